// Sizes and thresholds of the Nemotron 3 diarizer: the nine ready
// configurations, the lookup by variant name (with the split-graph and
// "-int8" variants) and the values derived from them. Chunk, context, FIFO
// and cache lengths are model frames of 80 ms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dezerezizi {

struct Nemotron3Config {
  std::int64_t numSpeakers = 8;
  std::int64_t preEncoderDims = 512;
  std::int64_t subsamplingFactor = 8;
  std::int64_t melFeatures = 128;
  std::int64_t sampleRate = 16000;
  std::int64_t upsampleFactor = 8;
  std::int64_t chunkLen = 0;
  std::int64_t chunkLeftContext = 0;
  std::int64_t chunkRightContext = 0;
  std::int64_t fifoLen = 0;
  std::int64_t spkcacheLen = 264;
  std::int64_t spkcacheUpdatePeriod = 0;
  float silenceThreshold = 0.2f;
  float predScoreThreshold = 0.25f;
  float scoresBoostLatest = 0.05f;
  float strongBoostRate = 0.75f;
  float weakBoostRate = 1.5f;
  float minPosScoresRate = 0.5f;
  std::int64_t spkcacheSilFramesPerSpk = 1;
  std::int64_t maxIndex = 99999;
  bool debugMode = false;
  std::string modelFileName;
  bool splitGraph = false;

  Nemotron3Config() = default;
  // The eight varying values; every other field takes its fixed value.
  Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                  std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                  std::string modelFileName, bool splitGraph);

  static const Nemotron3Config offline;
  static const Nemotron3Config low;
  static const Nemotron3Config veryLow;
  static const Nemotron3Config ultra;
  static const Nemotron3Config fast;
  static const Nemotron3Config efficient;
  static const Nemotron3Config fast24;
  static const Nemotron3Config fast32;
  static const Nemotron3Config fast128;

  // One of the fifteen variant names, optionally followed by "-int8" (the
  // model file then ends "_int8.mlmodelc"); none for any other name.
  static std::optional<Nemotron3Config> forVariant(std::string_view name);

  static constexpr float frameDurationSeconds = 0.01f;
  double chunkDurationSeconds() const { return static_cast<double>(chunkLen * subsamplingFactor) * 0.01; }
  double latencySeconds() const {
    return static_cast<double>((chunkLen + chunkRightContext) * subsamplingFactor) * 0.01;
  }
  std::int64_t chunkFrames() const { return chunkLen + chunkLeftContext + chunkRightContext; }
  std::int64_t chunkMelFrames() const { return chunkFrames() * subsamplingFactor; }
  std::int64_t totalSequenceFrames() const { return fifoLen + spkcacheLen + chunkFrames(); }
  std::string modelSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }

  friend bool operator==(const Nemotron3Config&, const Nemotron3Config&) = default;
};

}  // namespace dezerezizi
