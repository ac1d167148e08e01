// One chunk of Inflect ids to 24 kHz mono samples: the encoder's priors and
// log-durations, whole-frame durations, the priors expanded to frames with
// seeded Gaussian noise, and the synthesizer model of the smallest frame
// bucket that holds them; the audio is cut to its frames, faded at both
// ends and clamped to ±1. The same ids, seed, noise scale and speed give
// the same samples.
//
//   InflectSynthesizer synthesizer{store, InflectVariant::micro};
//   std::vector<float> samples = synthesizer.synthesize(ids, 7, 0.667f, 1.0f);
//
// A value: calls run on the calling thread and share only the store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/Inflect/InflectModelStore.h"
#include "Dezerezizi/Inflect/InflectVariant.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

// The latent noise: SplitMix64 uniforms ((x >> 40) + 1) / 2^24 in (0, 1],
// and Box-Muller pairs r·cos θ then r·sin θ, all in single precision.
// Seed 0 stands for 0x9e3779b97f4a7c15.
class InflectNoise {
 public:
  static constexpr std::uint64_t zeroSeedReplacement = 0x9e3779b97f4a7c15ull;
  // The decimal 6.283185 in single precision (0x40C90FDA), not 2π.
  static constexpr float twoPi = 6.283185f;

  explicit InflectNoise(std::uint64_t seed) noexcept : generator_(seed == 0 ? zeroSeedReplacement : seed) {}

  float nextUniform() noexcept;
  float nextGaussian() noexcept;

 private:
  SplitMix64 generator_;
  float pending_ = 0.0f;
  bool hasPending_ = false;
};

struct InflectSynthesizer {
  // Throws InflectError: inputProcessingFailed for a count outside 1...512,
  // a speed that is not a positive finite number, a non-finite duration or
  // a zero total; durationOverflow above 2048 frames; notInitialized
  // without an encoder; predictionFailed for prediction errors and missing
  // or short outputs; and the store's bucket load errors.
  std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::uint64_t seed, float noiseScale,
                                float speed) const;

  // The model's prediction over the named arrays; any error becomes
  // predictionFailed with its text.
  static platform::ml::DictionaryFeatureProvider predict(
      const platform::ml::Model& model, const std::map<std::string, platform::ml::MultiArray>& inputs);
  // The named output as floats in element order (float16 widened, float64
  // narrowed); predictionFailed when it is missing or of another type.
  static std::vector<float> readOutput(const platform::ml::DictionaryFeatureProvider& output, std::string_view name);
  // Fades both ends over c = n / 2 samples (n below 240) or 120: sample k
  // and n − 1 − k are scaled by k / c. Fewer than 2 samples stay as they are.
  static void applyFades(std::vector<float>& samples) noexcept;
  // Per token ceil(exp(logw) × (1 / speed)) in single precision, 0 when
  // negative; inputProcessingFailed("non-finite duration at token <i>").
  static std::vector<std::int64_t> durations(std::span<const float> logw, std::int64_t tokenCount, float speed);

  std::shared_ptr<InflectModelStore> store;
  InflectVariant variant = InflectVariant::micro;
};

}  // namespace dezerezizi
