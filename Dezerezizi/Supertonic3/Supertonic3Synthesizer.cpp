/*
 * Runs four models in a fixed order, each stage handing its tensors to the next. The predicted
 * seconds set the latent's frame count T, T selects the estimator and its run length B, and the
 * latent is padded to B for the flow and cut back to T for the vocoder. The static helpers keep no
 * state and turn failures into Supertonic3Error with the stage's name, while synthesize chains
 * them and reads models and configuration from the shared store on each call. The same scaled
 * duration sizes the noise at the start and cuts the samples at the end, so both must use the same
 * sample rate.
 */
#include "Dezerezizi/Supertonic3/Supertonic3Synthesizer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "Dezerezizi/Supertonic3/Supertonic3Constants.h"
#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "Dezerezizi/Supertonic3/Supertonic3MultiArray.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

namespace ml = platform::ml;
using ml::MultiArray;
using ml::Shape;

namespace {

// Rethrowing is the only way to look inside an exception_ptr. The text is returned as a
// std::string, so it outlives the exception that owned it.
std::string synthesizerDescribe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// T is deduced from the two makeTensor overloads, so the else branch is the int32 case. Whatever
// the factory throws becomes invalidTensorShape carrying the wanted shape and the real value
// count.
template <class T>
MultiArray synthesizerTensor(std::span<const T> values, const Shape& shape) {
  try {
    if constexpr (std::is_same_v<T, float>) {
      return Supertonic3MultiArray::makeFloat32(values, shape);
    } else {
      return Supertonic3MultiArray::makeInt32(values, shape);
    }
  } catch (...) {
    throw Supertonic3Error::invalidTensorShape(
        "tensor", ml::shapeText(shape),
        "len=" + std::to_string(values.size()) + " (" + synthesizerDescribe(std::current_exception()) + ")");
  }
}

// [1] followed by the voice's dims without their first entry.
Shape supertonicStyleShape(const std::vector<std::int64_t>& dims) {
  // The batch entry is replaced by 1 whatever the voice file says: dims {3, 50, 256} give {1, 50,
  // 256}. The size test keeps begin() + 1 valid for an empty list, and a list of zero or one entry
  // gives just {1}.
  Shape shape{1};
  if (dims.size() > 1) shape.insert(shape.end(), dims.begin() + 1, dims.end());
  return shape;
}

// The models are addressed by output name, so an absent name is reported with its stage here
// instead of failing later as an empty value.
MultiArray supertonicRequiredOutput(const ml::DictionaryFeatureProvider& outputs, std::string_view name,
                                    std::string_view stage) {
  if (auto array = outputs.multiArray(name)) return *array;
  throw Supertonic3Error::inferenceFailed(std::string(stage), "missing '" + std::string(name) + "' output");
}

MultiArray supertonicStepTensor(float value) {
  MultiArray array({1}, ml::MultiArrayDataType::float32);
  array.data<float>()[0] = value;
  return array;
}

// Every row of `width` values cut to (or padded with zeros to) `to` values.
std::vector<float> supertonicResizedRows(std::span<const float> values, std::int64_t rows, std::int64_t width,
                                         std::int64_t to) {
  // The zero fill is the padding: the copy below touches only the first min(width, to) places of
  // each row. With rows = 2, width = 3 and to = 5, the second row is read from index 3 and written
  // from index 5, leaving indexes 8 and 9 at zero. The input must hold at least rows × width
  // values.
  std::vector<float> out(static_cast<std::size_t>(rows * to), 0.0f);
  const std::int64_t kept = std::min(width, to);
  for (std::int64_t r = 0; r < rows; ++r) {
    std::copy_n(values.begin() + r * width, kept, out.begin() + r * to);
  }
  return out;
}

}  // namespace

Supertonic3Synthesizer::Supertonic3Synthesizer(AppLogger logger, std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor,
                                               Supertonic3Noise::RandomSource random)
    : logger_(std::move(logger)),
      store_(std::move(store)),
      processor_(std::move(processor)),
      random_(std::move(random)) {}

ml::DictionaryFeatureProvider Supertonic3Synthesizer::runModel(std::string_view stage, const ml::Model& model,
                                                               Inputs inputs) {
  ml::DictionaryFeatureProvider::Dictionary dictionary;
  // inputs is taken by value, so names and arrays can be moved out of it. If a name occurs twice,
  // the later array wins.
  for (auto& [name, array] : inputs) dictionary.insert_or_assign(std::move(name), ml::FeatureValue(std::move(array)));
  const ml::DictionaryFeatureProvider provider(std::move(dictionary));
  try {
    return model.prediction(provider);
  } catch (...) {
    throw Supertonic3Error::inferenceFailed(std::string(stage), synthesizerDescribe(std::current_exception()));
  }
}

MultiArray Supertonic3Synthesizer::makeTensor(std::span<const float> values, const Shape& shape) {
  return synthesizerTensor(values, shape);
}

MultiArray Supertonic3Synthesizer::makeTensor(std::span<const std::int32_t> values, const Shape& shape) {
  return synthesizerTensor(values, shape);
}

MultiArray Supertonic3Synthesizer::conformLatent(const MultiArray& latent, const Shape& shape) {
  // The count is compared before anything else, because a rebuild may change the shape or type but
  // never the number of elements. An empty shape counts as one element.
  std::int64_t expected = 1;
  for (const std::int64_t extent : shape) expected *= extent;
  if (latent.count() != expected) {
    throw Supertonic3Error::invalidTensorShape("vector_estimator", ml::shapeText(shape),
                                               "count=" + std::to_string(latent.count()));
  }
  if (latent.shape() == shape && latent.dataType() == ml::MultiArrayDataType::float32) return latent;
  return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::floatValues(latent), shape);
}

std::vector<float> Supertonic3Synthesizer::scaledDurations(std::span<const float> durations, float speed) {
  // The floor on the divisor keeps a zero or negative speed from dividing by zero or turning
  // durations negative. At speed 1.05, 2.1 s becomes 2.0 s; at speed 0 the divisor is 0.05 and 2.1
  // s becomes 42 s. A NaN passes through std::max here, as it is the first argument, and is then
  // refused by sampleCount.
  const float divisor = std::max(speed, Supertonic3Constants::minDuration);
  std::vector<float> scaled(durations.begin(), durations.end());
  for (float& d : scaled) d = std::max(d / divisor, Supertonic3Constants::minDuration);
  return scaled;
}

std::int64_t Supertonic3Synthesizer::sampleCount(float duration, std::int64_t sampleRate) {
  // The product is formed in double, so a large duration × rate cannot overflow an integer before
  // it is checked.
  const double product = static_cast<double>(duration) * static_cast<double>(sampleRate);
  // 2^63: the doubles at or above it, and NaN, have no Int.
  constexpr double limit = 9223372036854775808.0;
  // Written as a negated range test so that NaN, for which both comparisons are false, also lands
  // in the error branch. Converting such a value to int64 would be undefined behaviour.
  if (!(product > -limit && product < limit)) {
    throw Supertonic3Error::inferenceFailed(
        "duration_predictor", "duration " + platform::json::shortestText(duration) + " s is not a usable length");
  }
  // The cast drops the fraction toward zero, so 1.5 s at 44100 gives 66150 and a product of 99.9
  // gives 99.
  return static_cast<std::int64_t>(product);
}

Supertonic3Synthesizer::InitialLatent Supertonic3Synthesizer::sampleInitialLatent(
    std::span<const float> durations, const Supertonic3Config& config, const Supertonic3Noise::RandomSource& random) {
  // This is the divisor for all frame counts below, so the configuration must give a positive
  // value.
  const std::int64_t frameSamples = config.samplesPerLatentFrame();
  const std::int64_t rate = config.ae.sampleRate;
  // Every duration is checked before anything is made.
  std::vector<std::int64_t> lengths;
  lengths.reserve(durations.size());
  std::int64_t longest = 0;
  float longestDuration = 0;
  for (const float d : durations) {
    const std::int64_t samples = sampleCount(d, rate);
    // Rounds up to whole frames: with 100 samples per frame, 250 samples give 2 + 1 = 3 frames.
    // Testing the remainder avoids adding to samples, which could overflow near the top of the
    // range. A negative count may give a negative length here, which the clamp further down turns
    // into 0.
    lengths.push_back(samples / frameSamples + (samples % frameSamples > 0 ? 1 : 0));
    // The first duration is taken unconditionally, so the error text below names a real duration
    // even if none is above zero. A negative longest length counts as 0 samples.
    if (lengths.size() == 1 || d > longestDuration) {
      longestDuration = d;
      longest = std::max<std::int64_t>(samples, 0);
    }
  }
  InitialLatent latent;
  latent.batch = static_cast<std::int64_t>(durations.size());
  latent.channels = config.latentChannels();
  latent.length = longest / frameSamples + (longest % frameSamples > 0 ? 1 : 0);
  std::int64_t count = 0;
  // A finite but huge duration passes sampleCount and can still overflow the element count, so
  // both multiplications are checked before the buffer is sized from the result.
  if (__builtin_mul_overflow(latent.batch, latent.channels, &count) ||
      __builtin_mul_overflow(count, latent.length, &count)) {
    throw Supertonic3Error::inferenceFailed(
        "duration_predictor",
        "duration " + platform::json::shortestText(longestDuration) + " s is not a usable length");
  }
  latent.values.resize(static_cast<std::size_t>(count));
  // Noise is drawn for every place, padding included, and the padding is zeroed afterwards. The
  // number of values asked for thus depends on the padded size, not on each item's own length.
  Supertonic3Noise::fillStandardNormal(latent.values, random);
  latent.mask.assign(static_cast<std::size_t>(latent.batch * latent.length), 0.0f);
  const std::int64_t T = latent.length;
  for (std::int64_t b = 0; b < latent.batch; ++b) {
    // Each item keeps its first `own` frames. For lengths 3 and 5, T is 5: the first mask row is 1
    // 1 1 0 0 and the second is all ones.
    const std::int64_t own = std::clamp<std::int64_t>(lengths[static_cast<std::size_t>(b)], 0, T);
    std::fill_n(latent.mask.begin() + b * T, own, 1.0f);
    for (std::int64_t c = 0; c < latent.channels; ++c) {
      // Row-major position of channel c of item b: with 2 channels and T = 5, item 1, channel 1
      // starts at (1 × 2 + 1) × 5 = 15.
      const auto row = latent.values.begin() + (b * latent.channels + c) * T;
      std::fill(row + own, row + T, 0.0f);
    }
  }
  return latent;
}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::synthesize(std::string_view text, std::string_view language,
                                                                  const Supertonic3VoiceStyle& voiceStyle, int steps,
                                                                  float speed) const {
  // Refused before any model runs. Zero is accepted: the flow loop then makes no pass and the
  // vocoder receives the initial noise.
  if (steps < 0) {
    throw Supertonic3Error::inferenceFailed("vector_estimator",
                                            "steps must not be negative (got " + std::to_string(steps) + ")");
  }
  // 1. Text and style tensors.
  const auto processed = processor_.process({std::string(text)}, {std::string(language)});
  // These tests also guard the front() calls below, which would be undefined on empty vectors.
  if (processed.textIds.empty() || processed.textMasks.empty() || processed.textMasks.front().empty()) {
    throw Supertonic3Error::emptyText();
  }
  const std::vector<std::int64_t>& idRow = processed.textIds.front();
  std::vector<std::int32_t> ids(idRow.size());
  // The ids are 64-bit but the tensor is int32, so an id out of range is held at the nearest limit
  // instead of wrapping to some unrelated id.
  std::transform(idRow.begin(), idRow.end(), ids.begin(), [](std::int64_t id) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  });
  const auto n = static_cast<std::int64_t>(ids.size());
  const MultiArray textIds = makeTensor(std::span<const std::int32_t>(ids), {1, n});
  const std::vector<float>& maskRow = processed.textMasks.front().front();
  const MultiArray textMask =
      makeTensor(std::span<const float>(maskRow), {1, 1, static_cast<std::int64_t>(maskRow.size())});
  const MultiArray styleTtl =
      makeTensor(std::span<const float>(voiceStyle.ttlValues), supertonicStyleShape(voiceStyle.ttlDims));
  const MultiArray styleDp =
      makeTensor(std::span<const float>(voiceStyle.dpValues), supertonicStyleShape(voiceStyle.dpDims));

  // 2. Durations.
  const ml::Model durationPredictor = store_->durationPredictor();
  const auto durationOutputs = runModel("duration_predictor", durationPredictor,
                                        {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
  // Speed is applied only here. Everything later, from the latent length to the final cut, works
  // on the scaled durations.
  const std::vector<float> durations = scaledDurations(
      Supertonic3MultiArray::floatValues(supertonicRequiredOutput(durationOutputs, "duration", "duration_predictor")),
      speed);

  // 3. Text embedding, passed on as the encoder gives it.
  const ml::Model textEncoder = store_->textEncoder();
  const auto encoderOutputs =
      runModel("text_encoder", textEncoder, {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
  const MultiArray textEmb = supertonicRequiredOutput(encoderOutputs, "text_emb", "text_encoder");

  // 4. Noise latent.
  const Supertonic3Config config = store_->config();
  // Has to come before the estimator is chosen, since T is known only from the durations.
  InitialLatent initial = sampleInitialLatent(durations, config, random_);
  const std::int64_t C = initial.channels, T = initial.length;

  // 5. The estimator and the length it runs at; padded frames are zero and masked.
  const auto [estimator, B] = store_->vectorEstimator(T);
  // Values have one row per item and channel, the mask one row per item. Zero padding in the mask
  // is what marks the added frames as not part of the speech.
  if (B > T) {
    initial.values = supertonicResizedRows(initial.values, initial.batch * C, T, B);
    initial.mask = supertonicResizedRows(initial.mask, initial.batch, T, B);
  }
  // The leading 1 fixes the batch at one item, so the values fit this shape only when the
  // predictor gave a single duration.
  MultiArray latent = makeTensor(std::span<const float>(initial.values), {1, C, B});
  const MultiArray latentMask = makeTensor(std::span<const float>(initial.mask), {1, 1, B});

  // 6, 7. The flow: the model makes each pass's whole update.
  const MultiArray totalStep = supertonicStepTensor(static_cast<float>(steps));
  // current_step counts from 0: with 8 steps the model sees 0 to 7 against a total_step of 8.
  for (int h = 0; h < steps; ++h) {
    const auto outputs = runModel("vector_estimator", estimator,
                                  {{"noisy_latent", latent},
                                   {"text_emb", textEmb},
                                   {"style_ttl", styleTtl},
                                   {"latent_mask", latentMask},
                                   {"text_mask", textMask},
                                   {"current_step", supertonicStepTensor(static_cast<float>(h))},
                                   {"total_step", totalStep}});
    // The output is the next pass's noisy_latent, so it is brought to the exact input shape and
    // type on every pass.
    latent = conformLatent(supertonicRequiredOutput(outputs, "denoised_latent", "vector_estimator"), {1, C, B});
  }

  // 8. Back to T frames.
  if (B != T) {
    // The padded tail of each channel is dropped so the vocoder makes no audio for it. Rows are
    // just C, because the batch is one.
    const std::vector<float> cut = supertonicResizedRows(Supertonic3MultiArray::floatValues(latent), C, B, T);
    latent = makeTensor(std::span<const float>(cut), {1, C, T});
  }

  // 9. Vocoder.
  const ml::Model vocoder = store_->vocoder();
  const auto vocoderOutputs = runModel("vocoder", vocoder, {{"latent", latent}});
  std::vector<float> samples =
      Supertonic3MultiArray::floatValues(supertonicRequiredOutput(vocoderOutputs, "wav", "vocoder"));

  // 10. Cut to the first predicted duration.
  const float duration = durations.empty() ? 0.0f : durations.front();
  // Frames were rounded up, so the vocoder can give more than the predicted length. For 2.0 s at
  // 44100, wanted is 88200, and 90000 samples are cut to that.
  const std::int64_t wanted = sampleCount(duration, config.ae.sampleRate);
  const auto kept = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), wanted);
  // kept never exceeds the present size, so this only shortens and never pads with silence. A
  // count below 1 leaves the output uncut.
  if (kept >= 1) samples.resize(static_cast<std::size_t>(kept));
  logger_.debug("Supertonic-3 chunk: " + std::to_string(T) + " latent frames (estimator at " + std::to_string(B) +
                "), " + std::to_string(steps) + " steps, " + std::to_string(samples.size()) + " samples");
  // The duration is the scaled prediction, not a length measured from the samples, so the two can
  // differ slightly.
  return {std::move(samples), duration};
}

}  // namespace dezerezizi
