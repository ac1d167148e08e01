// What the suggestions find of what a listener hears: held-out dialogue with
// fillers and pauses at known times under a mains hum, pink noise and room
// tone, made now by the filler training script's generator (espeak-ng),
// through the filler step and the suggestion builder as a project sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/Model/Sensitivity.h"
#include "TirlowEngine/Model/SuggestionBuilder.h"
#include "TirlowEngine/Preparing/Checkpoints.h"
#include "TirlowEngine/Preparing/EngineSteps.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace tirlow;

namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool overlaps(const TimeRange& a, const TimeRange& b) { return a.end > b.start && a.start < b.end; }

struct Recall {
  int fillers = 0;
  int fillersFound = 0;
  int pauses = 0;
  int pausesFound = 0;
  int falsePauses = 0;  // pause suggestions over spoken words
  double fillerRecall() const { return fillers ? double(fillersFound) / fillers : 0; }
  double pauseRecall() const { return pauses ? double(pausesFound) / pauses : 0; }
};

constexpr double kPauseLimit = 0.75;
// The three sensitivities a person meets: both ends of the slider and a new
// project's.
constexpr double kSensitivities[] = {0.0, 0.5, 1.0};

// Per background, per sensitivity.
using Figures = std::map<std::string, std::map<double, Recall>>;

Figures measure() {
  auto folder = platform::PrivateTempFolder::create("suggestion-recall-");
  const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                              "/scripts/train-filler-models' --recall-data '" + folder.path().string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const auto index = nlohmann::json::parse(readAll(folder.path() / "index.json"));
  Figures figures;
  const EngineSteps::FindingFillers step;
  for (const auto& name : index) {
    const auto base = folder.path() / name.get<std::string>();
    const std::string bytes = readAll(base.string() + ".f32");
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    const auto meta = nlohmann::json::parse(readAll(base.string() + ".json"));

    // The transcript a recogniser gives: the sentences, not the fillers.
    std::vector<Word> words;
    for (const auto& w : meta.at("words"))
      words.emplace_back(w.at("text").get<std::string>(), w.at("start").get<double>(), w.at("end").get<double>(),
                         1.0f, false, 0);
    const auto mixFolder = folder.path() / (name.get<std::string>() + "-mix");
    std::filesystem::create_directories(mixFolder);
    MixWriter writer(mixFolder / std::string(kMixFileName));
    writer.append(samples);
    const MixFile mix = writer.finish();
    const auto findings = step.find(mix, words, "en", {}, {});

    Analysis analysis;
    analysis.transcript.language = "en";
    analysis.transcript.words = words;
    analysis.fillerProbabilities = findings.probabilities;
    analysis.music = findings.music;
    analysis.sounds = findings.sounds;
    analysis.hesitations = findings.hesitations;
    analysis.fillerModel = findings.fillerModel;
    analysis.duration = double(samples.size()) / 16000;
    analysis.trackCount = 1;

    std::vector<TimeRange> fillers, pauses;
    for (const auto& f : meta.at("fillers")) fillers.emplace_back(f.at(0).get<double>(), f.at(1).get<double>());
    for (const auto& p : meta.at("pauses")) pauses.emplace_back(p.at(0).get<double>(), p.at(1).get<double>());

    for (const double sensitivity : kSensitivities) {
      Recall& r = figures[meta.at("background").get<std::string>()][sensitivity];
      const auto suggestions = SuggestionBuilder::build(analysis, Sensitivity::threshold(sensitivity), kPauseLimit);
      for (const auto& f : fillers) {
        ++r.fillers;
        if (std::any_of(suggestions.begin(), suggestions.end(), [&](const Suggestion& s) {
              return s.kind == SuggestionKind::filler && overlaps(s.range, f);
            }))
          ++r.fillersFound;
      }
      // A pause a listener notices: silence clearly over the limit. Found
      // when pause suggestions cover most of it.
      for (const auto& p : pauses) {
        if (p.end - p.start < kPauseLimit + 0.25) continue;
        ++r.pauses;
        double covered = 0;
        for (const auto& s : suggestions)
          if (s.kind == SuggestionKind::pause)
            covered += std::max(0.0, std::min(s.range.end, p.end) - std::max(s.range.start, p.start));
        if (covered >= 0.5 * (p.end - p.start)) ++r.pausesFound;
      }
      // A pause suggestion may run across a filler suggestion (the filler
      // goes, the silences either side join) but never over spoken words.
      for (const auto& s : suggestions) {
        if (s.kind != SuggestionKind::pause) continue;
        if (std::any_of(words.begin(), words.end(), [&](const Word& w) {
              return std::min(s.range.end, w.end) - std::max(s.range.start, w.start) > 0.02;
            }))
          ++r.falsePauses;
      }
    }
  }
  return figures;
}

}  // namespace

// Fillers are found under every background at a new project's sensitivity
// and at the top of the slider, and long pauses are found whatever the
// recording's own noise floor: a steady hum is the floor, not a sound.
TEST(SuggestionRecall, FillersAndPausesUnderHumPinkNoiseAndRoomTone) {
  const auto figures = measure();
  ASSERT_EQ(figures.size(), 3u);
  for (const auto& [background, bySensitivity] : figures) {
    for (const auto& [sensitivity, r] : bySensitivity) {
      std::printf("%s, sensitivity %.1f: fillers found %d of %d (%.0f %%), long pauses found %d of %d (%.0f %%), "
                  "pause suggestions over speech %d\n",
                  background.c_str(), sensitivity, r.fillersFound, r.fillers, 100 * r.fillerRecall(), r.pausesFound,
                  r.pauses, 100 * r.pauseRecall(), r.falsePauses);
    }
    SCOPED_TRACE(background);
    const auto& standard = bySensitivity.at(0.5);
    const auto& highest = bySensitivity.at(1.0);
    EXPECT_GE(standard.fillers, 8);
    EXPECT_GE(standard.pauses, 8);
    EXPECT_GE(standard.fillerRecall(), 0.75);
    EXPECT_GE(highest.fillerRecall(), standard.fillerRecall());
    EXPECT_GE(standard.pauseRecall(), 0.9);
    EXPECT_EQ(standard.falsePauses, 0);
  }
}
