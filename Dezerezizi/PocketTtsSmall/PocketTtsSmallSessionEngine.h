// What a PocketTtsSmall session needs of its engine, so the generation
// loop can be driven by a scripted engine as well as the real one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsStateEngine.h"

namespace dezerezizi {

class PocketTtsSmallSessionEngine {
 public:
  struct Frame {
    std::vector<float> latent;  // ldim values
    std::vector<float> audio;   // frameSize samples
    float eos = 0;              // the end-of-speech value as the model gives it
  };

  virtual ~PocketTtsSmallSessionEngine() = default;
  virtual void resetMimi() = 0;
  virtual void restore(const PocketTtsStateEngine::Fp16Snapshot &snapshot) = 0;
  virtual void prefill(std::span<const float> embeddings, std::int64_t count) = 0;
  virtual Frame generate(std::span<const float> sequence, std::span<const float> noise) = 0;
  virtual float position() const = 0;
};

}  // namespace dezerezizi
