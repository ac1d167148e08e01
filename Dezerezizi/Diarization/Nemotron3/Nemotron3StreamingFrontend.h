// Audio arriving piece by piece becomes log-mel frames as soon as the
// samples of each frame's span are there, each computed once, and the
// frames are cut into the same chunks as a whole recording's. Only the
// samples of one frame span and the next chunk's left context are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Config.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3FeatureLoader.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"

namespace dezerezizi {

struct Nemotron3StreamingFrontend {
  Nemotron3Config config;
  std::shared_ptr<AudioMelSpectrogram> mel;
  float preemph = 0.97f;
  std::vector<float> audio;
  std::int64_t audioStart = 0;
  std::int64_t samplesReceived = 0;
  std::vector<float> melCache;
  std::int64_t melCacheStart = 0;
  std::int64_t melFramesComputed = 0;
  std::int64_t nextCoreMel = 0;

  explicit Nemotron3StreamingFrontend(Nemotron3Config config);

  void append(std::span<const float> samples);
  void reset();
  void computeNewMelFrames(bool isFinal);
  std::optional<Nemotron3Chunk> nextChunk(bool isFinal);
};

}  // namespace dezerezizi
