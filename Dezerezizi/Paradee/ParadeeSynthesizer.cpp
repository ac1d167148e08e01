/*
 * Runs one piece through two models in turn, with plain array arithmetic between the calls.
 * synthesizeChunk drives the rest: it checks the input, runs the text model through predict,
 * copies three outputs with readFloatOutput, turns the durations into whole frames and stretches
 * both feature matrices by that one frame list before the second predict. The list also fixes the
 * noise length and the audio length expected back, so all sizes follow from it. Nothing is kept
 * between calls, so the noise depends on the seed and its length alone.
 */
#include "Dezerezizi/Paradee/ParadeeSynthesizer.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Paradee/ParadeeConstants.h"
#include "Dezerezizi/Paradee/ParadeeError.h"
#include "platform/foundation/Errors/ExceptionText.h"

namespace dezerezizi::ParadeeSynthesizer {

namespace C = ParadeeConstants;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::Shape;

namespace {

constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ull;

// Copies values into a new array. The caller keeps T, type and the element count of shape in
// agreement with values, since the copy goes by the byte size of values alone.
template <class T>
MultiArray arrayOf(Shape shape, MultiArrayDataType type, std::span<const T> values) {
  MultiArray array(std::move(shape), type);
  std::memcpy(array.dataPointer(), values.data(), values.size_bytes());
  return array;
}

std::string nameText(std::string_view name) { return std::string(name); }

// The uniform value of stream output k: the top 24 bits, in (0, 1].
inline float uniformAt(std::uint64_t state, std::uint64_t k) noexcept {
  // Computed from the state and k directly, with no running counter, so a position can be drawn on
  // its own; the arithmetic wraps modulo 2^64.
  std::uint64_t z = state + k * kGamma;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  // The + 1 turns 0...2^24 - 1 into 1...2^24, so gaussianNoise never takes the logarithm of 0;
  // 2^24 still fits a float exactly.
  return static_cast<float>((z >> 40) + 1) * 0x1p-24f;
}

}  // namespace

DictionaryFeatureProvider predict(const platform::ml::Model& model, const Inputs& inputs) {
  // The dictionary is built inside the try as well, so a failure there is reported the same way as
  // one in the model.
  try {
    DictionaryFeatureProvider::Dictionary dictionary;
    for (const auto& [name, array] : inputs) dictionary.emplace(name, array);
    return model.prediction(DictionaryFeatureProvider(std::move(dictionary)));
  } catch (...) {
    throw ParadeeError::predictionFailed(platform::exceptionText(std::current_exception()));
  }
}

std::vector<float> readFloatOutput(const platform::ml::FeatureProvider& output, std::string_view name,
                                   std::int64_t channels, std::int64_t length) {
  const auto value = output.featureValue(name);
  if (!value) throw ParadeeError::predictionFailed("missing output '" + nameText(name) + "'");
  const MultiArray& array = value->multiArrayValue();
  if (array.dataType() != MultiArrayDataType::float32) {
    throw ParadeeError::predictionFailed("output '" + nameText(name) + "' is not float32");
  }
  const Shape& shape = array.shape();
  const std::int64_t expected = channels * length;
  const auto mismatch = [&] {
    return ParadeeError::predictionFailed("output '" + nameText(name) + "' has shape " +
                                          platform::ml::shapeText(shape) + ", expected " + std::to_string(channels) +
                                          "\u00D7" + std::to_string(length));
  };
  // The empty test comes first because back() needs an element. Only a shape that passes leads to
  // the allocation below.
  if (shape.empty() || shape.back() != length || array.count() != expected) throw mismatch();

  std::vector<float> values(static_cast<std::size_t>(expected));
  const float* data = array.data<float>();
  const std::size_t rank = shape.size();
  // One strided pass when the leading dimensions are 1 and the one before
  // the last holds the channels; any other arrangement of the same count
  // is read element by element in logical order, so odd strides never
  // reach outside the storage.
  bool leadingOnes = true;
  // Written as d + 2 < rank because rank - 2 would wrap around for rank 1.
  for (std::size_t d = 0; d + 2 < rank; ++d) leadingOnes = leadingOnes && shape[d] == 1;
  // With 224 channels, [1, 224, N] takes the strided pass, while [224, 1, N] has the same count
  // and last dimension but goes element by element.
  const bool strided = rank == 1 ? channels == 1 : leadingOnes && shape[rank - 2] == channels;
  if (strided) {
    const std::int64_t s1 = array.strides()[rank - 1];
    const std::int64_t s0 = rank > 1 ? array.strides()[rank - 2] : 0;
    for (std::int64_t c = 0; c < channels; ++c) {
      float* row = values.data() + c * length;
      const float* source = data + c * s0;
      // Rows are copied one at a time even when their values are adjacent, since s0 may be larger
      // than length.
      if (s1 == 1) {
        std::memcpy(row, source, static_cast<std::size_t>(length) * sizeof(float));
      } else {
        for (std::int64_t t = 0; t < length; ++t) row[t] = source[t * s1];
      }
    }
  } else {
    for (std::int64_t i = 0; i < expected; ++i) values[static_cast<std::size_t>(i)] = data[array.storageOffset(i)];
  }
  return values;
}

std::vector<std::int64_t> frameDurations(std::span<const float> durations, float speed) {
  // 2^63 as a float; anything at or above it saturates.
  constexpr float kLimit = 9.2233720368547758e18f;
  std::vector<std::int64_t> frames(durations.size());
  for (std::size_t k = 0; k < durations.size(); ++k) {
    if (!std::isfinite(durations[k])) {
      throw ParadeeError::predictionFailed("output 'duration' holds a value that is not a finite frame count");
    }
    // nearbyint follows the current rounding mode, half to even by default: at speed 1, 2.5 gives
    // 2 and 3.5 gives 4.
    const float rounded = std::nearbyint(durations[k] / speed);
    std::int64_t count = std::numeric_limits<std::int64_t>::max();
    // Converting a float of 2^63 or more to int64 is undefined, so such a value keeps the maximum
    // set above. A finite duration divided by a tiny speed can become infinity and ends here too.
    if (!(rounded >= kLimit)) count = static_cast<std::int64_t>(rounded);
    // 0.4 rounds to 0 and is raised to 1; expandByDurations rejects anything lower.
    frames[k] = count < 1 ? 1 : count;
  }
  return frames;
}

std::int64_t totalFrames(std::span<const std::int64_t> durations) noexcept {
  std::int64_t sum = 0;
  for (const std::int64_t frames : durations) {
    // A wrapped sum could turn negative and slip under the frame limit in synthesizeChunk; the
    // maximum cannot.
    if (__builtin_add_overflow(sum, frames, &sum)) return std::numeric_limits<std::int64_t>::max();
  }
  return sum;
}

std::vector<float> expandByDurations(std::span<const float> features, std::size_t channels,
                                     std::span<const std::int64_t> durations) {
  const std::size_t tokens = durations.size();
  if (features.size() != channels * tokens) {
    throw std::invalid_argument("expandByDurations: " + std::to_string(features.size()) + " values for " +
                                std::to_string(channels) + " channels of " + std::to_string(tokens) + " tokens");
  }
  for (const std::int64_t frames : durations) {
    if (frames < 1) throw std::invalid_argument("expandByDurations: a duration below 1");
  }
  const std::int64_t total = totalFrames(durations);
  // Dividing the limit rather than multiplying the sizes keeps the test itself from overflowing,
  // and a saturated total fails it too. Zero channels skip the division and give an empty result.
  if (channels != 0 && static_cast<std::uint64_t>(total) > std::numeric_limits<std::size_t>::max() / 8 / channels) {
    throw std::invalid_argument("expandByDurations: too many frames");
  }
  const auto frameCount = static_cast<std::size_t>(total);
  std::vector<float> out(channels * frameCount);
  for (std::size_t c = 0; c < channels; ++c) {
    const float* in = features.data() + c * tokens;
    float* row = out.data() + c * frameCount;
    // Two channels {1, 2} and {3, 4} with durations {2, 1} become {1, 1, 2} and {3, 3, 4}. The
    // runs add up to frameCount, so row ends exactly at the next channel.
    for (std::size_t k = 0; k < tokens; ++k) {
      const auto run = static_cast<std::size_t>(durations[k]);
      std::fill_n(row, run, in[k]);
      row += run;
    }
  }
  return out;
}

std::vector<float> gaussianNoise(std::size_t count, std::uint64_t seed) {
  // Seed 0 and seed kGamma therefore give the same noise.
  const std::uint64_t state = seed == 0 ? kGamma : seed;
  // One unit below the float nearest 2 pi.
  const float twoPi = std::bit_cast<float>(0x40C90FDAu);
  std::vector<float> values(count);
  float* out = values.data();
  const std::size_t pairs = count / 2;
  for (std::size_t j = 0; j < pairs; ++j) {
    // Pair j uses stream outputs 2j + 1 and 2j + 2, so each value depends on its position and not
    // on count.
    const float u1 = uniformAt(state, 2 * j + 1);
    const float u2 = uniformAt(state, 2 * j + 2);
    const float r = std::sqrt(-2.0f * logf(u1));
    // glibc's sincosf computes exactly what its cosf and sinf do, once.
    float sine = 0;
    float cosine = 0;
    // u2 can be exactly 1; the slightly low twoPi keeps the angle under a full turn even then.
    sincosf(u2 * twoPi, &sine, &cosine);
    out[2 * j] = r * cosine;
    out[2 * j + 1] = r * sine;
  }
  // The last value of an odd count is the cosine half of the next pair: for count 5 it uses
  // outputs 5 and 6, and the sine is dropped.
  if (count % 2 == 1) {
    const float u1 = uniformAt(state, 2 * pairs + 1);
    const float u2 = uniformAt(state, 2 * pairs + 2);
    values[count - 1] = std::sqrt(-2.0f * logf(u1)) * cosf(u2 * twoPi);
  }
  return values;
}

std::vector<float> synthesizeChunk(std::span<const std::int32_t> ids, std::optional<std::int32_t> voiceId,
                                   std::uint64_t seed, const platform::ml::Model& textModel,
                                   const platform::ml::Model& acousticModel, float speed) {
  const std::size_t n = ids.size();
  if (n < C::minTokens || n > C::maxTokens) {
    throw ParadeeError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (3..." +
                                              std::to_string(C::maxTokens) + ")");
  }
  // Written as a negation so that NaN is refused as well.
  if (!(speed > 0.0f)) {
    throw ParadeeError::inputProcessingFailed("speed must be > 0, got " + diarization::decimalText(speed));
  }
  const auto tokens = static_cast<std::int64_t>(n);

  // Stays empty without a voice id, and then neither model is given a "voice" input.
  Inputs voice;
  if (voiceId) {
    const std::int32_t id = *voiceId;
    voice.insert_or_assign("voice", arrayOf<std::int32_t>({1}, MultiArrayDataType::int32, std::span(&id, 1)));
  }
  Inputs textInputs;
  textInputs.insert_or_assign("input_ids", arrayOf<std::int32_t>({1, tokens}, MultiArrayDataType::int32, ids));
  for (const auto& [name, array] : voice) textInputs.insert_or_assign(name, array);
  const DictionaryFeatureProvider text = predict(textModel, textInputs);

  const std::vector<float> duration = readFloatOutput(text, "duration", 1, tokens);
  const std::vector<float> d = readFloatOutput(text, "d", C::durationChannels, tokens);
  const std::vector<float> asr = readFloatOutput(text, "asr_tok", C::asrChannels, tokens);

  const std::vector<std::int64_t> frames = frameDurations(duration, speed);
  const std::int64_t total = totalFrames(frames);
  // Tested before the expansion and the noise, whose sizes grow with total. Durations 1, 1.5 and 2
  // at speed 1 make 1 + 2 + 2 = 5 frames, or 3000 samples at 600 per frame.
  if (total > C::maxFrames) throw ParadeeError::durationOverflow(total, C::maxFrames);

  const std::size_t samples = static_cast<std::size_t>(total) * C::samplesPerFrame;
  const auto frameCount = total;
  Inputs acousticInputs;
  // The text model's "d" goes in as "en" and its "asr_tok" as "asr". Both are stretched by the
  // same frames, so a frame index means the same token in each.
  acousticInputs.insert_or_assign(
      "en", arrayOf<float>({1, static_cast<std::int64_t>(C::durationChannels), frameCount}, MultiArrayDataType::float32,
                           expandByDurations(d, C::durationChannels, frames)));
  acousticInputs.insert_or_assign(
      "asr", arrayOf<float>({1, static_cast<std::int64_t>(C::asrChannels), frameCount}, MultiArrayDataType::float32,
                            expandByDurations(asr, C::asrChannels, frames)));
  acousticInputs.insert_or_assign("noise", arrayOf<float>({1, 1, static_cast<std::int64_t>(samples)},
                                                          MultiArrayDataType::float32, gaussianNoise(samples, seed)));
  for (const auto& [name, array] : voice) acousticInputs.insert_or_assign(name, array);
  const DictionaryFeatureProvider acoustic = predict(acousticModel, acousticInputs);
  // An audio output of any other length is an error; it is neither cut nor padded.
  return readFloatOutput(acoustic, "audio", 1, static_cast<std::int64_t>(samples));
}

}  // namespace dezerezizi::ParadeeSynthesizer
