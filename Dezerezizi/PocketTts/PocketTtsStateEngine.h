// The stateful PocketTts placement: one model keeps the flow LM's key-value
// cache in its state ("k_cache" + i and "v_cache" + i, half precision, 512
// positions of 1024 values, position-major). The engine conditions the
// cache in batches of up to 256 rows, steps it one 80 ms frame at a time,
// and moves it in and out of half-precision host snapshots so that a voice
// can be restored before every chunk. Every operation holds the engine's
// lock for its whole run; predictions are synchronous.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsStateModels.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceCacheSnapshot.h"
#include "platform/ml/Model/State.h"

namespace dezerezizi {

class PocketTtsStateEngine {
 public:
  static constexpr std::int64_t bufferElements = 524288;  // 512 positions x 1024

  // A host copy of the whole cache: the raw half-precision bits of each
  // layer's key and value buffer, and the position it was taken at.
  struct Fp16Snapshot {
    std::vector<std::vector<std::uint16_t>> kBuffers;
    std::vector<std::vector<std::uint16_t>> vBuffers;
    float position = 0;
    bool operator==(const Fp16Snapshot&) const = default;
  };

  class StateError : public std::runtime_error {
   public:
    enum class Case { stateBufferMismatch, unsupportedStateLayout, missingOutput };
    static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
    static StateError unsupportedStateLayout(std::string name);
    static StateError missingOutput(std::string name);
    Case which() const noexcept { return case_; }
    // The state buffer's or the output feature's name.
    const std::string& name() const noexcept { return name_; }
    std::int64_t expected() const noexcept { return expected_; }
    std::int64_t actual() const noexcept { return actual_; }

   private:
    StateError(Case which, std::string name, std::int64_t expected, std::int64_t actual, const std::string& text);
    Case case_;
    std::string name_;
    std::int64_t expected_ = 0;
    std::int64_t actual_ = 0;
  };

  struct Step {
    std::vector<float> latent;  // 32 values
    float eosLogit = 0;
  };

  // The state is made from `models.generate` and used by both functions.
  PocketTtsStateEngine(PocketTtsStateModels models, int layers);

  float position() const;
  int layers() const noexcept { return layers_; }

  // Writes every layer's buffers (keys, then values, layer by layer) and
  // then sets the position. Lists of other than `layers` entries and
  // positions outside [0, 512] are refused before anything is written; a
  // buffer that fails its copy stops the loop, earlier layers stay written
  // and the position keeps its value.
  void restore(const std::vector<std::vector<std::uint16_t>>& kBuffers,
               const std::vector<std::vector<std::uint16_t>>& vBuffers, float position);
  void restore(const Fp16Snapshot& snapshot) { restore(snapshot.kBuffers, snapshot.vBuffers, snapshot.position); }
  // Zeros every buffer, then sets the position to 0.
  void reset();
  Fp16Snapshot snapshot() const;

  // `count` rows of 1024 values, at most 256 per call; 0 rows make no call.
  void prefill(std::span<const float> embeddings, std::int64_t count);
  // One step from the previous latent and the noise (32 values each).
  Step generate(std::span<const float> sequence, std::span<const float> noise);

  // A pack voice's fp32 caches (keys then values of cacheSeqLen positions
  // per layer) as half-precision buffers; the position is the first layer's
  // offset. PocketTTSError.processingFailed on a layer count other than
  // modelLayers, more than 512 positions, or a layer of the wrong size.
  static Fp16Snapshot makeVoiceSnapshot(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                                        std::int64_t cacheSeqLen, std::int64_t modelLayers);
  // The same into `into`, reusing its buffers (every element is written);
  // on an error `into` is left as it was.
  static void makeVoiceSnapshot(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                                std::int64_t cacheSeqLen, std::int64_t modelLayers, Fp16Snapshot& into);
  // Whether the strides are the dense row-major ones of the shape.
  static bool isContiguous(std::span<const std::int64_t> shape, std::span<const std::int64_t> strides) noexcept;
  // The first `count` values as floats, converting any data type by value;
  // PocketTTSError.processingFailed when the array holds fewer.
  static std::vector<float> readFloats(const platform::ml::MultiArray& array, std::int64_t count);

  // One state buffer's copies: half precision, as many elements as the host
  // buffer, dense (one block move) or padded rank 4 (element by element).
  static void copyIntoBuffer(const platform::ml::MultiArray& buffer, const std::string& name,
                             std::span<const std::uint16_t> values);
  static std::vector<std::uint16_t> copyFromBuffer(const platform::ml::MultiArray& buffer, const std::string& name);

 private:
  void setPosition(float value);
  void copyIntoState(const std::string& name, std::span<const std::uint16_t> values);

  PocketTtsStateModels models_;
  platform::ml::State state_;
  int layers_;
  float position_ = 0;
  mutable std::mutex mutex_;
};

}  // namespace dezerezizi
