/*
 * Turns token ids into audio samples with two model calls. synthesize pads the ids to the
 * encoder's fixed length, has durations turn the log-durations into whole frame counts, repeats
 * each token's mean and deviation over its frames with noise from InflectNoise, and runs the
 * synthesizer of the bucket that fits. The store's encoder must be loaded beforehand, since
 * requireEncoder does not load it. Both calls go through predict and readOutput, which report
 * failures as InflectError.
 */
#include "Dezerezizi/Inflect/InflectSynthesizer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/Inflect/InflectConstants.h"
#include "Dezerezizi/Inflect/InflectError.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2MultiArray.h"

namespace dezerezizi {

namespace {

namespace A = StyleTTS2MultiArray;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

constexpr std::int64_t inflectPositions = InflectConstants::maxTokens;

void inflectRequireAtLeast(const std::vector<float>& values, std::int64_t needed, const char* name) {
  if (static_cast<std::int64_t>(values.size()) < needed) {
    throw InflectError::predictionFailed("'" + std::string(name) + "' holds " + std::to_string(values.size()) +
                                         " values; at least " + std::to_string(needed) + " needed");
  }
}

// Two durations at the cap of 2^62 add up to 2^63, one past the int64 range; the sum then stays at
// the maximum and the frame limit in synthesize rejects it.
std::int64_t inflectSaturatingAdd(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

}  // namespace

// Adding 1 keeps zero out, where the logarithm in nextGaussian would be infinite. The whole
// numbers 1 to 2^24 are exact in a float, so the top value gives exactly 1.
float InflectNoise::nextUniform() noexcept {
  // The top 24 bits, which the generator's last mixing step leaves alone.
  return static_cast<float>((generator_.next() >> 40) + 1) * 0x1.0p-24f;
}

float InflectNoise::nextGaussian() noexcept {
  if (hasPending_) {
    hasPending_ = false;
    return pending_;
  }
  // Two statements fix which draw is u1; inside one expression the order would be unspecified and
  // the same seed could give other noise.
  const float u1 = nextUniform();
  const float u2 = nextUniform();
  const float radius = std::sqrt(-2.0f * std::log(u1));
  const float theta = twoPi * u2;
  pending_ = radius * std::sin(theta);
  hasPending_ = true;
  return radius * std::cos(theta);
}

DictionaryFeatureProvider InflectSynthesizer::predict(const platform::ml::Model& model,
                                                      const std::map<std::string, MultiArray>& inputs) {
  try {
    DictionaryFeatureProvider::Dictionary features;
    for (const auto& [name, array] : inputs) features.emplace(name, array);
    return model.prediction(DictionaryFeatureProvider(std::move(features)));
  } catch (const std::exception& e) {
    throw InflectError::predictionFailed(e.what());
  } catch (...) {
    throw InflectError::predictionFailed("unknown error");
  }
}

std::vector<float> InflectSynthesizer::readOutput(const DictionaryFeatureProvider& output, std::string_view name) {
  const auto array = output.multiArray(name);
  if (!array) throw InflectError::predictionFailed("missing output '" + std::string(name) + "'");
  switch (array->dataType()) {
    case MultiArrayDataType::float16:
    case MultiArrayDataType::float32:
    case MultiArrayDataType::float64: break;
    default: throw InflectError::predictionFailed("unsupported dtype for '" + std::string(name) + "'");
  }
  std::vector<float> values(static_cast<std::size_t>(array->count()));
  // An empty vector may have a null data pointer, so it is not wrapped below.
  if (values.empty()) return values;
  // A dense view over the memory of values: the copy lands there in element order, whatever
  // strides the model's array has.
  const MultiArray floats(values.data(), array->shape(), MultiArrayDataType::float32,
                          MultiArray::denseStrides(array->shape()));
  copyValues(floats, *array);
  return values;
}

void InflectSynthesizer::applyFades(std::vector<float>& samples) noexcept {
  const std::size_t n = samples.size();
  if (n < 2) return;
  // For n = 1000, c is 120: sample 0 becomes 0, sample 60 is halved and sample 120 is untouched.
  // For n = 10, c is 5 and the gains are 0, 0.2, 0.4, 0.6 and 0.8, so the two ramps meet without
  // overlapping.
  const std::size_t c = n < 240 ? n / 2 : 120;
  for (std::size_t k = 0; k < c; ++k) {
    const float gain = static_cast<float>(k) / static_cast<float>(c);
    samples[k] *= gain;
    samples[n - 1 - k] *= gain;
  }
}

std::vector<std::int64_t> InflectSynthesizer::durations(std::span<const float> logw, std::int64_t tokenCount,
                                                        float speed) {
  const float inverse = 1.0f / speed;
  std::vector<std::int64_t> out(static_cast<std::size_t>(tokenCount));
  for (std::int64_t i = 0; i < tokenCount; ++i) {
    // A log-duration of 1 gives e = 2.718, so 3 frames at speed 1 and 2 at speed 2. ceil gives a
    // positive value at least one frame; a very negative log-duration underflows to 0 and gives
    // none.
    const float frames = std::ceil(std::exp(logw[static_cast<std::size_t>(i)]) * inverse);
    if (!std::isfinite(frames)) {
      throw InflectError::inputProcessingFailed("non-finite duration at token " + std::to_string(i));
    }
    // Past 2^62 the count only has to report an overflow.
    constexpr float ceiling = 0x1.0p62f;
    // The cap comes before the cast, as converting a float outside the int64 range is undefined.
    out[static_cast<std::size_t>(i)] =
        frames <= 0.0f ? 0 : frames >= ceiling ? std::int64_t{1} << 62 : static_cast<std::int64_t>(frames);
  }
  return out;
}

std::vector<float> InflectSynthesizer::synthesize(std::span<const std::int32_t> tokenIds, std::uint64_t seed,
                                                  float noiseScale, float speed) const {
  const auto T = static_cast<std::int64_t>(tokenIds.size());
  if (T < 1 || T > inflectPositions) {
    throw InflectError::inputProcessingFailed("token count " + std::to_string(T) + " out of range (1..." +
                                              std::to_string(inflectPositions) + ")");
  }
  // Written as a negated comparison so that NaN is rejected too.
  if (!(speed > 0.0f) || !std::isfinite(speed)) {
    throw InflectError::inputProcessingFailed("speed must be a positive finite number");
  }
  std::vector<std::int32_t> tokens(inflectPositions, 0);
  std::vector<float> mask(inflectPositions, 0.0f);
  std::copy(tokenIds.begin(), tokenIds.end(), tokens.begin());
  std::fill_n(mask.begin(), T, 1.0f);

  const platform::ml::Model encoder = store->requireEncoder();
  const auto encoded = predict(encoder, {{"tokens", A::makeInt32(tokens, {1, inflectPositions})},
                                         {"x_mask", A::makeFloat32(mask, {1, 1, inflectPositions})}});
  const auto means = readOutput(encoded, "m_p");
  const auto logDeviations = readOutput(encoded, "logs_p");
  const auto logw = readOutput(encoded, "logw");
  const std::int64_t C = InflectConstants::latentChannels(variant);
  // Rows are inflectPositions long whatever T is: channel 2 of token 5 is at 2 * 512 + 5 = 1029.
  // The rows are therefore needed in full, while logw is read only up to T.
  inflectRequireAtLeast(means, C * inflectPositions, "m_p");
  inflectRequireAtLeast(logDeviations, C * inflectPositions, "logs_p");
  inflectRequireAtLeast(logw, T, "logw");

  const auto frames = durations(logw, T, speed);
  std::int64_t D = 0;
  for (const std::int64_t d : frames) D = inflectSaturatingAdd(D, d);
  if (D < 1) throw InflectError::inputProcessingFailed("predicted zero total duration");
  // Past this check D is between 1 and maxFrames, so the bucket has F >= D and the frame mask and
  // the loops below stay within F.
  if (D > InflectConstants::maxFrames) throw InflectError::durationOverflow(D, InflectConstants::maxFrames);

  const auto [model, bucket] = store->bucketModel(D);
  const std::int64_t F = bucket;
  std::vector<float> z(static_cast<std::size_t>(C * F), 0.0f);
  std::vector<float> frameMask(static_cast<std::size_t>(F), 0.0f);
  std::fill_n(frameMask.begin(), D, 1.0f);
  // One stream for the call: frame by frame, channel by channel.
  InflectNoise noise(seed);
  std::vector<float> deviations(static_cast<std::size_t>(C));
  std::int64_t f = 0;
  for (std::int64_t u = 0; u < T; ++u) {
    const auto d = frames[static_cast<std::size_t>(u)];
    // A token without frames draws no noise. With frames {2, 0, 3}, f is 0 and 1 for token 0, then
    // 2 to 4 for token 2, and ends at D = 5.
    if (d == 0) continue;
    for (std::int64_t c = 0; c < C; ++c) deviations[static_cast<std::size_t>(c)] = std::exp(logDeviations[static_cast<std::size_t>(c * inflectPositions + u)]);
    for (std::int64_t k = 0; k < d; ++k, ++f) {
      // Channels are the inner loop although z is stored channel by channel; swapping the loops
      // would hand the draws to other cells and change the audio for a given seed.
      for (std::int64_t c = 0; c < C; ++c) {
        const float n = noise.nextGaussian();
        z[static_cast<std::size_t>(c * F + f)] =
            means[static_cast<std::size_t>(c * inflectPositions + u)] + noiseScale * n * deviations[static_cast<std::size_t>(c)];
      }
    }
  }

  const auto synthesized = predict(model, {{"z_p", A::makeFloat32(z, {1, C, F})},
                                           {"y_mask", A::makeFloat32(frameMask, {1, 1, F})}});
  auto audio = readOutput(synthesized, "audio");
  inflectRequireAtLeast(audio, 1, "audio");
  // Samples past the D real frames belong to the padding. They are cut before applyFades, so that
  // the fade falls on the end of the speech.
  const auto keep = static_cast<std::size_t>(D * InflectConstants::samplesPerFrame);
  if (audio.size() > keep) audio.resize(keep);
  applyFades(audio);
  for (float& sample : audio) sample = std::clamp(sample, -1.0f, 1.0f);
  return audio;
}

}  // namespace dezerezizi
