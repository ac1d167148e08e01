// Turns one Supertonic-3 text chunk into mono samples: the text processor's
// ids and mask, the duration predictor, the text encoder, `steps` passes of
// the flow-matching vector estimator over a latent of Gaussian noise (the
// model makes each whole update), and the vocoder, cut to the predicted
// duration. A value: copies share the store and the processor, and each
// call runs its predictions on the calling thread.
//
//   Supertonic3Synthesizer synthesizer(store, Supertonic3UnicodeProcessor(indexer));
//   auto [samples, seconds] = synthesizer.synthesize("Hello world", "en", voice, 8, 1.05f);
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Supertonic3/Supertonic3Config.h"
#include "Dezerezizi/Supertonic3/Supertonic3ModelStore.h"
#include "Dezerezizi/Supertonic3/Supertonic3Noise.h"
#include "Dezerezizi/Supertonic3/Supertonic3UnicodeProcessor.h"
#include "Dezerezizi/Supertonic3/Supertonic3VoiceStyle.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

class Supertonic3Synthesizer {
 public:
  struct Result {
    std::vector<float> samples;  // at the configuration's sample rate
    float duration = 0;          // seconds: the first predicted duration
    bool operator==(const Result&) const = default;
  };

  // The noise latent of `sampleInitialLatent`: batch × channels × length
  // values in row-major order and a batch × length mask.
  struct InitialLatent {
    std::vector<float> values;
    std::vector<float> mask;
    std::int64_t batch = 0;
    std::int64_t channels = 0;
    std::int64_t length = 0;
  };

  using Inputs = std::vector<std::pair<std::string, platform::ml::MultiArray>>;

  // The random source draws the latent's noise; the system's by default.
  Supertonic3Synthesizer(AppLogger logger, std::shared_ptr<Supertonic3ModelStore> store,
                         Supertonic3UnicodeProcessor processor,
                         Supertonic3Noise::RandomSource random = Supertonic3Noise::systemRandomSource());

  // Throws Supertonic3Error: unsupportedLanguage and emptyText of the
  // processor, notInitialized for a model the store lacks, inferenceFailed
  // with the stage ("duration_predictor", "text_encoder",
  // "vector_estimator", "vocoder") for a failed prediction, a missing
  // output, a duration that is no number of samples or a negative `steps`,
  // and invalidTensorShape ("tensor", "vector_estimator") for inputs or
  // latents of the wrong size.
  Result synthesize(std::string_view text, std::string_view language, const Supertonic3VoiceStyle& voiceStyle,
                    int steps, float speed) const;

  // A synchronous prediction; its failure is inferenceFailed(stage, text).
  static platform::ml::DictionaryFeatureProvider runModel(std::string_view stage, const platform::ml::Model& model,
                                                          Inputs inputs);
  // makeFloat32 or makeInt32, a failure being invalidTensorShape("tensor",
  // the shape, "len=<count> (<error>)").
  static platform::ml::MultiArray makeTensor(std::span<const float> values, const platform::ml::Shape& shape);
  static platform::ml::MultiArray makeTensor(std::span<const std::int32_t> values, const platform::ml::Shape& shape);
  // A vector-estimator output as a float32 array of `shape`: itself when it
  // already is one, rebuilt when only its shape or type differ, and
  // invalidTensorShape("vector_estimator", shape, "count=<n>") when its
  // element count differs.
  static platform::ml::MultiArray conformLatent(const platform::ml::MultiArray& latent,
                                                const platform::ml::Shape& shape);
  // Each duration divided by max(speed, 0.05), then at least 0.05 s.
  static std::vector<float> scaledDurations(std::span<const float> durations, float speed);
  // Int(duration × rate), or inferenceFailed("duration_predictor", …) when
  // the product is not finite or leaves the 64-bit range.
  static std::int64_t sampleCount(float duration, std::int64_t sampleRate);
  // The noise latent for these durations (one batch item each): T frames
  // for the longest, and each item's frames past its own length zeroed and
  // masked.
  static InitialLatent sampleInitialLatent(std::span<const float> durations, const Supertonic3Config& config,
                                           const Supertonic3Noise::RandomSource& random);

  const std::shared_ptr<Supertonic3ModelStore>& store() const noexcept { return store_; }
  const Supertonic3UnicodeProcessor& processor() const noexcept { return processor_; }

 private:
  AppLogger logger_;
  std::shared_ptr<Supertonic3ModelStore> store_;
  Supertonic3UnicodeProcessor processor_;
  Supertonic3Noise::RandomSource random_;
};

}  // namespace dezerezizi
