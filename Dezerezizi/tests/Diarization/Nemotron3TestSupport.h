// The generated Nemotron 3 models and diarizers over them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationDER.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Diarizer.h"

namespace dezerezizi::testing {

inline std::filesystem::path nemotron3Models() { return std::filesystem::path(NEMOTRON3_MODELS_DIR); }
// The scripted repository as the hub serves it.
inline std::filesystem::path nemotron3Hub() { return nemotron3Models() / "scripted" / "hub"; }
inline std::filesystem::path brokenNemotron3(const std::string& name) { return nemotron3Models() / "broken" / name; }

inline Nemotron3Models scriptedNemotron3Models(const Nemotron3Config& config) {
  const auto hub = nemotron3Hub();
  return Nemotron3Models::loadCompiled(config, hub / config.modelSubdirectory() / config.modelFileName, hub,
                                       platform::ml::ComputeUnits::cpuOnly);
}

inline Nemotron3Diarizer scriptedNemotron3(const Nemotron3Config& config = Nemotron3Config::offline) {
  return Nemotron3Diarizer(config, scriptedNemotron3Models(config));
}

// The segments (threshold 0.5, 10 ms frames, at least 20 ms) as DER
// hypotheses, one label per speaker column.
inline std::vector<DERSpeakerSegment> nemotron3Hypothesis(const std::vector<float>& probabilities,
                                                          std::int64_t frameCount) {
  std::vector<DERSpeakerSegment> out;
  for (const auto& s : Nemotron3Diarizer::segments(probabilities, frameCount, 8, 0.5f, 0.01f, 0.02f))
    out.push_back({"s" + std::to_string(s.speakerIndex), s.startSeconds, s.endSeconds});
  return out;
}

}  // namespace dezerezizi::testing
