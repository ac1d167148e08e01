// Chunks of a whole recording's mel frames: a core of chunkLen model
// frames with the left and right context that exist, always zero-padded to
// the chunk's full capacity. The streaming front end cuts the same chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Config.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"

namespace dezerezizi {

// Contexts and length in mel frames; features hold capacity × melFeatures
// values, zero behind the valid frames.
struct Nemotron3Chunk {
  std::vector<float> features;
  std::int64_t length = 0;
  std::int64_t leftContext = 0;
  std::int64_t rightContext = 0;
};

struct Nemotron3FeatureLoader {
  std::int64_t lcMel = 0;
  std::int64_t rcMel = 0;
  std::int64_t coreMel = 0;
  std::int64_t melFeatures = 0;
  std::int64_t capacityMel = 0;
  std::vector<float> featSeq;
  std::int64_t featLength = 0;
  std::int64_t featSeqLength = 0;
  std::int64_t startFeat = 0;

  Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, std::int64_t featLength,
                         std::int64_t featSeqLength);

  std::optional<Nemotron3Chunk> next();

  // The log-mel settings of both producers, pre-emphasis as given.
  static AudioMelSpectrogram::Configuration melConfiguration(float preemph);
};

}  // namespace dezerezizi
