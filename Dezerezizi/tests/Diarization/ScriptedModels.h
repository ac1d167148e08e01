// The scripted diarizer models the build generates, loaded straight from
// their folder, and audio with known speaker turns.
#pragma once

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationDER.h"
#include "Dezerezizi/Diarization/DiarizerManager/DiarizerModels.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerModels.h"

namespace dezerezizi::testing {

inline std::filesystem::path diarizerModels(const std::string& profile = "scripted") {
  return std::filesystem::path(DIARIZER_MODELS_DIR) / profile;
}

inline OfflineDiarizerModels loadModelSet(const std::filesystem::path& folder) {
  using platform::ml::Model;
  return {Model::load(folder / "Segmentation.mlmodelc"), Model::load(folder / "FBank.mlmodelc"),
          Model::load(folder / "Embedding.mlmodelc"), Model::load(folder / "PldaRho.mlmodelc"),
          OfflineDiarizerModels::loadPLDAPsi(folder), 0.25};
}

// The streaming diarizer's pair from a folder of the generated models
// ("voice", "voice-600", or a broken case "voice/<case>").
inline DiarizerModels loadVoiceModels(const std::filesystem::path& folder) {
  return DiarizerModels::load(folder / "powerset_segmentation.mlmodelc", folder / "voice_embedding_v2.mlmodelc",
                              platform::ml::ModelConfiguration{});
}

struct Turn {
  std::string speaker;
  double start;
  double end;
  double fundamental;  // 0: silence
};

// Harmonic tones (1, 0.4, 0.2 for the first three partials) over a noise
// floor at −60 dBFS, 16 kHz. Turns may overlap.
inline std::vector<float> harmonicTurns(const std::vector<Turn>& turns, double seconds, std::uint64_t seed = 1) {
  const auto n = static_cast<std::size_t>(seconds * 16000);
  std::vector<float> out(n);
  std::mt19937_64 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.001f);
  for (auto& v : out) v = noise(random);
  for (const auto& t : turns) {
    for (auto i = static_cast<std::size_t>(t.start * 16000); i < std::min(n, static_cast<std::size_t>(t.end * 16000)); ++i) {
      const double x = 2 * M_PI * t.fundamental * static_cast<double>(i) / 16000.0;
      out[i] += static_cast<float>(0.2 * (std::sin(x) + 0.4 * std::sin(2 * x) + 0.2 * std::sin(3 * x)));
    }
  }
  return out;
}

// Held voices 15 % or more apart in pitch, several inside one of the broad
// bands (60–150, 150–250, 250–420 Hz) or across an edge: each case's voices
// in turn with 0.6 s gaps, then each again.
struct PitchCase {
  std::string name;
  std::vector<double> pitches;
};

inline const std::vector<PitchCase>& closePitchCases() {
  static const std::vector<PitchCase> cases{
      {"110 and 190 Hz", {110, 190}},    {"110 and 126.5 Hz", {110, 126.5}}, {"160 and 184 Hz", {160, 184}},
      {"140 and 161 Hz", {140, 161}},    {"250 and 288 Hz", {250, 288}},     {"260, 299 and 344 Hz", {260, 299, 344}},
      {"90 to 138 Hz", {90, 104, 120, 138}}};
  return cases;
}

inline std::vector<Turn> pitchTurns(const PitchCase& c) {
  std::vector<Turn> turns;
  double at = 0.5;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t v = 0; v < c.pitches.size(); ++v) {
      turns.push_back({"v" + std::to_string(v), at, at + 2.0, c.pitches[v]});
      at += 2.6;
    }
  }
  return turns;
}

inline double pitchTurnsSeconds(const std::vector<Turn>& turns) { return turns.back().end + 0.5; }

inline std::vector<DERSpeakerSegment> reference(const std::vector<Turn>& turns) {
  std::vector<DERSpeakerSegment> out;
  for (const auto& t : turns) out.push_back({t.speaker, t.start, t.end});
  return out;
}

}  // namespace dezerezizi::testing

#include <fstream>
#include <sstream>

namespace dezerezizi::testing {

inline std::filesystem::path diarizationFixture(const std::string& name) {
  return std::filesystem::path(DIARIZATION_FIXTURES_DIR) / name;
}

// The "<name>.turns" list beside a fixture.
inline std::vector<DERSpeakerSegment> fixtureTurns(const std::string& name) {
  std::ifstream in(diarizationFixture(name + ".turns"));
  std::vector<DERSpeakerSegment> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    DERSpeakerSegment s;
    if (fields >> s.speaker >> s.start >> s.end) out.push_back(s);
  }
  return out;
}

}  // namespace dezerezizi::testing
