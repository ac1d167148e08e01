// The whole-recording path: the log-mel features of all the audio at once,
// handed out chunk by chunk with as much context as the recording offers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "Dezerezizi/ModelRegistry/SortformerConfig.h"

namespace dezerezizi {

struct SortformerFeatureChunk {
  std::vector<float> features;  // frame after frame, melFeatures values each
  std::int64_t length = 0;      // valid mel frames
  std::int64_t leftOffset = 0;  // context frames taken on each side
  std::int64_t rightOffset = 0;
};

struct SortformerFeatureLoader {
  // All lengths in mel frames.
  std::int64_t numChunks = 0;
  std::int64_t lc = 0;
  std::int64_t rc = 0;
  std::int64_t chunkLen = 0;
  std::int64_t melFeatures = 0;
  std::vector<float> featSeq;
  std::int64_t featLength = 0;
  std::int64_t featSeqLength = 0;
  std::int64_t startFeat = 0;
  std::int64_t endFeat = 0;

  // `audio`: 16 kHz mono.
  SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);
  // With a front end of the same fixed settings, kept by the caller.
  SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio, AudioMelSpectrogram& mel);

  std::optional<SortformerFeatureChunk> next();

  // The fixed front end: 512-point DFT, 160 hop, 400 symmetric Hann, 128
  // bands 0–8000 Hz, pre-emphasis 0.97, additive floor 2^-24.
  static AudioMelSpectrogram::Configuration melConfiguration();
};

}  // namespace dezerezizi
