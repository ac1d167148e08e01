// One window through the four models: preprocess, encode, the encoder
// states turned time-major with their mask, the cache-free greedy decoder
// loop, and the text of the ids.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Canary/CanaryManager.h"
#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::Shape;

namespace {

// Both sizes fix the layouts used below: the encoder output is read as [1, hidden, frames], and
// the decoder is given [1, frames, hidden].
constexpr std::int64_t frames = CanaryConfig::encoderFrames;
constexpr std::int64_t hidden = CanaryConfig::encoderHiddenSize;

// The cast narrows without a check, so callers pass values that fit Int32: preprocess caps its
// sample count first, and encode passes the clamped result of firstInteger.
MultiArray int32Array(std::int64_t value) {
  MultiArray array({1}, MultiArrayDataType::int32);
  array.data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
  return array;
}

// Element 0 as an integer, as the element accessor converts for Int32:
// toward zero, clamped, NaN as 0.
std::int64_t firstInteger(const MultiArray& array) {
  const double value = array.value(0);
  // NaN has to go before the clamp, which would pass it on to an integer cast with undefined
  // behaviour. Other values lose their fraction, so 1234.9 gives 1234 and -0.5 gives 0.
  if (std::isnan(value)) return 0;
  return static_cast<std::int64_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

// A view of `count` elements from storage offset `offset` on, `stride`
// apart; the array's storage must hold them.
MultiArray strided(const MultiArray& array, std::int64_t offset, Shape shape, Shape strides) {
  // The offset counts elements, so it is scaled to bytes here. The view points into the array's
  // own storage and must not outlive it.
  auto* base = static_cast<std::byte*>(array.dataPointer()) +
               offset * static_cast<std::int64_t>(platform::ml::elementSize(array.dataType()));
  return MultiArray(base, std::move(shape), array.dataType(), std::move(strides));
}

// out[i * outStride] = element (offset + i * stride) of the array's storage,
// for i < count: Float16 widened exactly (infinities, NaN payloads and
// subnormals included), Float32 as it is, any other type through the
// element accessor.
void readValues(const MultiArray& array, std::int64_t offset, std::int64_t stride, std::int64_t count, float* out,
                std::int64_t outStride) {
  switch (array.dataType()) {
    case MultiArrayDataType::float16: {
      const std::uint16_t* in = array.data<std::uint16_t>() + offset;
      for (std::int64_t i = 0; i < count; ++i) out[i * outStride] = platform::onnxrt::halfToFloat(in[i * stride]);
      return;
    }
    case MultiArrayDataType::float32: {
      const float* in = array.data<float>() + offset;
      for (std::int64_t i = 0; i < count; ++i) out[i * outStride] = in[i * stride];
      return;
    }
    default: {
      // The caller's buffer is wrapped as an array with stride outStride, so copyValues writes
      // straight into the places the two fast cases would fill.
      MultiArray target(out, {count}, MultiArrayDataType::float32, {outStride});
      copyValues(target, strided(array, offset, {count}, {stride}));
    }
  }
}

// Rank 3 or more, no empty dimension, and at least `second` and `third`
// along dimensions 1 and 2; otherwise the model gave an output that cannot
// be read without running past it.
void requireExtents(const MultiArray& array, std::string_view what, std::int64_t second, std::int64_t third) {
  const Shape& shape = array.shape();
  // The rank is tested first because the later operands index shape[1] and shape[2]. Larger
  // extents pass, since the callers read just the leading part they need.
  const bool fits = shape.size() >= 3 && std::all_of(shape.begin(), shape.end(), [](std::int64_t e) { return e >= 1; }) &&
                    shape[1] >= second && shape[2] >= third;
  if (fits) return;
  throw ASRError::processingFailed("Canary " + std::string(what) + " has shape " + platform::ml::shapeText(shape) +
                                   "; expected [1, at least " + std::to_string(second) + ", at least " +
                                   std::to_string(third) + "]");
}

// Every match of "<\|[^|]*\|>" removed.
std::string withoutControlPieces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // With "<|en|>Hi" the next bar is at 4 and ">" follows it, so the scan jumps to 6 and "Hi" is
    // left. With "<|a|b" no ">" follows the bar, so the "<" is copied as plain text and the scan
    // goes on one character later. At the last character compare sees a shorter piece, which does
    // not match.
    if (text.compare(i, 2, "<|") == 0) {
      const std::size_t bar = text.find('|', i + 2);
      if (bar != std::string_view::npos && bar + 1 < text.size() && text[bar + 1] == '>') {
        i = bar + 2;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

namespace canary {

// The extents are checked before any read, because readValues works on raw storage offsets and has
// no bounds check. Just the first batch entry is read.
std::pair<MultiArray, MultiArray> makeEncoderInputs(const MultiArray& encoder, std::int64_t encoderLength) {
  requireExtents(encoder, "encoder output `encoder`", hidden, frames);
  MultiArray embeddings({1, frames, hidden}, MultiArrayDataType::float32);
  // Channel d of every frame t goes to place (0, t, d).
  const Shape& s = encoder.strides();
  float* out = embeddings.data<float>();
  // s[1] is the step between channels and s[2] the step between frames, so padded encoder outputs
  // are read correctly too. Each pass fills one column of the result: channel 2 goes to out[2],
  // out[2 + hidden], out[2 + 2 * hidden] and so on.
  for (std::int64_t d = 0; d < hidden; ++d) readValues(encoder, d * s[1], s[2], frames, out + d, hidden);
  MultiArray mask({1, frames}, MultiArrayDataType::float32);
  // At least one frame stays valid, so the mask is never all zero: a length of 0 or below counts
  // as 1, and one above the window counts as all frames.
  const std::int64_t valid = std::clamp<std::int64_t>(encoderLength, 1, frames);
  float* m = mask.data<float>();
  for (std::int64_t t = 0; t < frames; ++t) m[t] = t < valid ? 1.0f : 0.0f;
  return {std::move(embeddings), std::move(mask)};
}

// The strict comparison keeps the first of equal maxima, so [0.5, 2.0, 2.0] gives 1. NaN compares
// false and is passed over. An empty array, or one of nothing but NaN or minus infinity, gives 0,
// so a caller that must tell these apart has to check beforehand.
std::int64_t argmax(const MultiArray& array) {
  float best = -std::numeric_limits<float>::max();
  std::int64_t index = 0;
  const std::int64_t count = array.count();
  const auto consider = [&](std::int64_t i, float value) {
    if (value > best) {
      best = value;
      index = i;
    }
  };
  // The two typed loops index raw storage, which matches the element order just for contiguous
  // arrays; a strided array has to take the accessor loop even when its type is Float32 or
  // Float16.
  if (array.isContiguous() && array.dataType() == MultiArrayDataType::float32) {
    const float* v = array.data<float>();
    for (std::int64_t i = 0; i < count; ++i) consider(i, v[i]);
  } else if (array.isContiguous() && array.dataType() == MultiArrayDataType::float16) {
    const std::uint16_t* v = array.data<std::uint16_t>();
    for (std::int64_t i = 0; i < count; ++i) consider(i, platform::onnxrt::halfToFloat(v[i]));
  } else {
    for (std::int64_t i = 0; i < count; ++i) consider(i, static_cast<float>(array[i]));
  }
  return index;
}

}  // namespace canary

std::pair<MultiArray, MultiArray> CanaryManager::preprocess(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  std::int64_t n = static_cast<std::int64_t>(samples.size());
  if (n > CanaryConfig::maxAudioSamples) {
    canary::managerLogger().warning("Audio " + std::to_string(n) + " samples > 15 s window; truncating to " +
                                    std::to_string(CanaryConfig::maxAudioSamples));
    // The shortened count is also what goes out as `audio_length`, so the copy and the length the
    // model sees agree.
    n = CanaryConfig::maxAudioSamples;
  }
  MultiArray signal({1, CanaryConfig::maxAudioSamples}, MultiArrayDataType::float32);
  // An empty span may have a null data pointer, which memcpy does not accept even for zero bytes.
  if (n > 0) std::memcpy(signal.data<float>(), samples.data(), static_cast<std::size_t>(n) * sizeof(float));
  const auto out = models_.preprocessor.prediction(
      DictionaryFeatureProvider({{"audio_signal", FeatureValue(signal)}, {"audio_length", FeatureValue(int32Array(n))}}));
  auto processed = out.multiArray("processed");
  auto processedLength = out.multiArray("processed_length");
  if (!processed || !processedLength) throw ASRError::processingFailed("Canary preprocessor produced no `processed`");
  return {std::move(*processed), std::move(*processedLength)};
}

std::pair<MultiArray, std::int64_t> CanaryManager::encode(const MultiArray& processed,
                                                          const MultiArray& processedLength) {
  std::lock_guard lock(mutex_);
  // The length is rebuilt as a one-element Int32 array, whatever numeric type the preprocessor
  // gave it.
  const auto out = models_.encoder.prediction(DictionaryFeatureProvider(
      {{"features", FeatureValue(processed)}, {"features_length", FeatureValue(int32Array(firstInteger(processedLength)))}}));
  auto encoder = out.multiArray("encoder");
  if (!encoder) throw ASRError::processingFailed("Canary encoder produced no `encoder`");
  const auto length = out.multiArray("encoder_length");
  // `encoder_length` is optional, unlike `encoder`: without it the whole window counts as valid,
  // and makeEncoderInputs then masks nothing out.
  return {std::move(*encoder), length ? firstInteger(*length) : frames};
}

// The sequence length comes from the last dimension the model declares for `input_ids`; the
// configured length stands in when that input is missing, is not an array or declares no shape.
std::int64_t CanaryManager::decoderLength() const {
  const auto& inputs = models_.decoder.modelDescription().inputDescriptionsByName;
  const auto found = inputs.find("input_ids");
  if (found == inputs.end() || found->second.type != platform::ml::FeatureType::multiArray) {
    return CanaryConfig::maxDecoderLength;
  }
  const Shape& shape = found->second.multiArrayConstraint.shape;
  return shape.empty() ? CanaryConfig::maxDecoderLength : shape.back();
}

std::vector<std::int64_t> CanaryManager::decode(const MultiArray& encoderEmbeddings, const MultiArray& encoderMask) {
  std::lock_guard lock(mutex_);
  // A negative declared length becomes 0, so the arrays below get a valid shape and the method
  // returns no tokens.
  const std::int64_t length = std::max<std::int64_t>(decoderLength(), 0);
  MultiArray ids({1, length}, MultiArrayDataType::int32);
  MultiArray mask({1, length}, MultiArrayDataType::float32);
  std::int32_t* idValues = ids.data<std::int32_t>();
  float* maskValues = mask.data<float>();
  const std::int64_t promptLength = static_cast<std::int64_t>(prompt_.size());
  for (std::int64_t i = 0; i < std::min(length, promptLength); ++i) {
    idValues[i] = prompt_[static_cast<std::size_t>(i)];
    maskValues[i] = 1.0f;
  }
  MultiArray state({1, hidden}, MultiArrayDataType::float32);
  std::vector<std::int64_t> tokens;
  // A prompt that fills the sequence leaves no place for a new token, so no model is run.
  if (promptLength >= length) return tokens;
  // The provider is built once, while the loop keeps writing through idValues and maskValues.
  // Later steps see the new ids only as long as the feature values share storage with `ids` and
  // `mask`; otherwise the provider would have to be rebuilt in each step.
  const DictionaryFeatureProvider input({{"input_ids", FeatureValue(ids)},
                                         {"decoder_mask", FeatureValue(mask)},
                                         {"encoder_embeddings", FeatureValue(encoderEmbeddings)},
                                         {"encoder_mask", FeatureValue(encoderMask)}});
  // `filled` is both the count of ids in place and the index of the next free one. With a prompt
  // of 10 and a length of 12 at most two tokens are produced, at places 10 and 11.
  for (std::int64_t filled = promptLength; filled < length;) {
    // Each step's outputs go when the step ends.
    const auto out = models_.decoder.prediction(input);
    const auto states = out.multiArray("decoder");
    if (!states) throw ASRError::processingFailed("Canary decoder produced no `decoder`");
    requireExtents(*states, "decoder output `decoder`", length, hidden);
    const Shape& s = states->strides();
    // The state at the last filled position is the one that predicts the next token: with 10 ids
    // in place row 9 is read. This needs a prompt of at least one id.
    readValues(*states, (filled - 1) * s[1], s[2], hidden, state.data<float>(), 1);
    const auto logits =
        models_.projection.prediction(DictionaryFeatureProvider({{"hidden", FeatureValue(state)}})).multiArray("logits");
    if (!logits) throw ASRError::processingFailed("Canary projection produced no `logits`");
    // Without this check argmax would return 0 for an empty output, and that would be taken for a
    // real token.
    if (logits->count() == 0) throw ASRError::processingFailed("Canary projection output `logits` is empty");
    const std::int64_t token = canary::argmax(*logits);
    // The end token is not added to the result, so an immediate end gives an empty list.
    if (token == CanaryConfig::endOfSequence) break;
    tokens.push_back(token);
    idValues[filled] = static_cast<std::int32_t>(token);
    maskValues[filled] = 1.0f;
    ++filled;
  }
  return tokens;
}

std::string CanaryManager::detokenize(std::span<const std::int64_t> ids) const {
  const std::string joined = models_.tokenizer->decode(ids);
  // Control pieces go before the trim because removing them can bare a space: "<|en|> Hi" becomes
  // " Hi" and then "Hi".
  return std::string(StringUtils::trimmingHorizontalSpace(withoutControlPieces(joined)));
}

std::vector<std::int64_t> CanaryManager::decodeWindow(std::span<const float> samples) {
  // The three stages lock the same mutex again on this thread, so it has to be a recursive one.
  // Holding it here keeps another caller's stages from running in between.
  std::lock_guard lock(mutex_);
  const auto [processed, processedLength] = preprocess(samples);
  const auto [encoder, encoderLength] = encode(processed, processedLength);
  const auto [embeddings, mask] = canary::makeEncoderInputs(encoder, encoderLength);
  return decode(embeddings, mask);
}

}  // namespace dezerezizi
