/*
 * Loads an encoder and a decoder whose key and value caches live outside the model, then turns mel
 * features into token ids by greedy search. encode() runs the encoder once over a fixed window and
 * reports how many output frames hold audio. decode() feeds the decoder one token per step, first
 * the prompt and then its own best choice, and hands the caches from each step to the next. The
 * cache length and element type found by loadModels() must reach decode() unchanged, since its
 * buffers are shaped from them. Both calls take the same mutex, so one pipeline runs them one at a
 * time.
 */
#include "Dezerezizi/Cohere/CoherePipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "Dezerezizi/Cohere/CohereAsrError.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {

using platform::ml::ComputeUnits;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayConstraint;
using platform::ml::MultiArrayDataType;
using platform::ml::Shape;
using platform::ml::ShapeConstraintType;

namespace {

// Must equal the size of the array from promptTokens(): the decode loop indexes the prompt up to
// promptLength - 1, and the step and capacity sums build on it.
constexpr int promptLength = 10;
// With a hop of 160 samples at 16000 Hz, 3500 frames span 560000 samples, or 35 seconds.
constexpr int melFrames = 3500;
constexpr int melRows = 128;
// Marks mask positions to be ignored. It lies within the range of float16, which ends at 65504, so
// it stays finite in a half-precision mask.
constexpr float masked = -10000.0f;

// Fills `count` elements from `offset` with one value, through raw storage
// for the floating types the runtime stores densely.
void fill(const MultiArray& array, std::int64_t offset, std::int64_t count, float value) {
  if (count <= 0) return;
  if (array.isContiguous() && array.dataType() == MultiArrayDataType::float16) {
    std::uint16_t half = 0;
    // The value is converted once and the resulting bit pattern is then copied to the whole range.
    platform::onnxrt::floatsToHalves(&value, &half, 1);
    std::fill_n(array.data<std::uint16_t>() + offset, count, half);
  } else if (array.isContiguous() && array.dataType() == MultiArrayDataType::float32) {
    std::fill_n(array.data<float>() + offset, count, value);
  } else {
    // Other element types and non-contiguous layouts go through setValue(), one element at a time.
    for (std::int64_t i = offset; i < offset + count; ++i) array.setValue(i, value);
  }
}

// The shape must hold at least one element, because element 0 is written without a check. Callers
// here pass {1} or {1, 1}.
MultiArray scalarInt(std::int32_t value, Shape shape) {
  MultiArray array(std::move(shape), MultiArrayDataType::int32);
  array.data<std::int32_t>()[0] = value;
  return array;
}

}  // namespace

// The local static is built on the first call, and the language makes concurrent first callers
// wait for that one construction.
const AppLogger& CoherePipeline::logger() {
  static const AppLogger instance("CoherePipeline");
  return instance;
}

// The v1 file name has no version suffix, so the names cannot be composed from name(variant).
std::string_view CoherePipeline::decoderFileName(DecoderVariant variant) noexcept {
  switch (variant) {
    case DecoderVariant::v3: return "cohere_decoder_cache_external_v3.mlmodelc";
    case DecoderVariant::v2: return "cohere_decoder_cache_external_v2.mlmodelc";
    case DecoderVariant::v1: return "cohere_decoder_cache_external.mlmodelc";
  }
  return "";
}

// v2 and v3 take a mask as long as the whole cache at each step, while v1 takes one that grows
// with the step. makeAttentionMask() builds either form.
bool CoherePipeline::hasStaticAttentionMask(DecoderVariant variant) noexcept { return variant != DecoderVariant::v1; }

std::string_view CoherePipeline::name(DecoderVariant variant) noexcept {
  switch (variant) {
    case DecoderVariant::v3: return "v3";
    case DecoderVariant::v2: return "v2";
    case DecoderVariant::v1: return "v1";
  }
  return "";
}

// A null extractor is replaced by one with default settings, so melExtractor_ is set once
// construction ends.
CoherePipeline::CoherePipeline(std::unique_ptr<CohereMelSpectrogram> melExtractor)
    : melExtractor_(std::move(melExtractor)) {
  if (!melExtractor_) melExtractor_ = std::make_unique<CohereMelSpectrogram>();
}

CoherePipeline::~CoherePipeline() = default;

std::string_view CoherePipeline::computeUnitsLabel(ComputeUnits units) noexcept {
  switch (units) {
    case ComputeUnits::cpuOnly: return "cpu-only";
    case ComputeUnits::cpuAndGPU: return "cpu-gpu";
    case ComputeUnits::all: return "all";
    case ComputeUnits::cpuAndNeuralEngine: return "cpu-ane";
  }
  return "unknown";
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const std::filesystem::path& encoderDirectory,
                                                        const std::filesystem::path& decoderDirectory,
                                                        const std::filesystem::path& vocabularyDirectory,
                                                        DecoderVariant variant,
                                                        std::optional<ComputeUnits> computeUnits,
                                                        std::optional<ComputeUnits> encoderComputeUnits,
                                                        std::optional<ComputeUnits> decoderComputeUnits) {
  // A setting for one model wins over the shared one, which wins over the default. With
  // computeUnits cpuOnly and decoderComputeUnits all, the encoder gets cpuOnly and the decoder
  // gets all.
  const ComputeUnits effective = computeUnits.value_or(ComputeUnits::cpuAndNeuralEngine);
  const ComputeUnits encoderUnits = encoderComputeUnits.value_or(effective);
  const ComputeUnits decoderUnits = decoderComputeUnits.value_or(effective);
  const auto encoderPath = encoderDirectory / "cohere_encoder.mlmodelc";
  const auto decoderPath = decoderDirectory / decoderFileName(variant);
  std::error_code error;
  // Checked before either load, so a missing decoder is reported with its variant before time goes
  // into loading the encoder. The error_code overload makes exists() return false, not throw, when
  // the path cannot be examined.
  if (!std::filesystem::exists(decoderPath, error)) {
    throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() +
                                        " (variant: " + std::string(name(variant)) + ").");
  }
  logger().info("Loading encoder from " + encoderPath.string() + " (" + std::string(computeUnitsLabel(encoderUnits)) +
                ")");
  Model encoder = Model::load(encoderPath, {.computeUnits = encoderUnits});
  logger().info("Loading decoder from " + decoderPath.string() + " (" + std::string(computeUnitsLabel(decoderUnits)) +
                ")");
  Model decoder = Model::load(decoderPath, {.computeUnits = decoderUnits});
  // Checks the decoder's declared inputs at load time, so an unfit model fails here and not in the
  // middle of a transcript.
  const int cacheLength = detectCacheLength(decoder, variant, decoderPath);
  MultiArrayDataType cacheType = MultiArrayDataType::float16;
  const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
  // detectCacheLength() has already thrown if k_cache_0 is absent, so the declared type is used
  // here. The caches and both masks are allocated in it, and decodeUnlocked() refuses returned
  // caches of another type.
  if (auto it = inputs.find("k_cache_0"); it != inputs.end()) cacheType = it->second.multiArrayConstraint.dataType;
  logger().info("Decoder " + std::string(name(variant)) + ": " + std::to_string(cacheLength) + "-slot KV cache");
  Vocabulary vocabulary = loadVocabulary(vocabularyDirectory);
  return LoadedModels{.encoder = std::move(encoder),
                      .decoder = std::move(decoder),
                      .vocabulary = std::move(vocabulary),
                      .decoderVariant = variant,
                      .cacheLength = cacheLength,
                      .cacheDataType = cacheType,
                      .encoderComputeUnits = encoderUnits,
                      .decoderComputeUnits = decoderUnits};
}

// Finds the largest size a model input accepts along one dimension, or 0 if the default shape has
// no such dimension. Enumerated sizes of 64, 128 and 256 give 256; candidate shapes with too few
// dimensions are passed over.
std::int64_t CoherePipeline::maxDimension(const MultiArrayConstraint& constraint, std::size_t dimension) {
  const Shape& shape = constraint.shape;
  if (dimension >= shape.size()) return 0;
  const auto& shapes = constraint.shapeConstraint;
  switch (shapes.type) {
    case ShapeConstraintType::fixed: return shape[dimension];
    case ShapeConstraintType::enumerated: {
      std::optional<std::int64_t> largest;
      for (const Shape& candidate : shapes.enumeratedShapes) {
        if (dimension < candidate.size()) largest = std::max(largest.value_or(candidate[dimension]), candidate[dimension]);
      }
      return largest.value_or(shape[dimension]);
    }
    case ShapeConstraintType::range: {
      // An unbounded range names no largest size: the default shape stands.
      if (dimension >= shapes.sizeRangeForDimension.size()) return shape[dimension];
      // The upper bound counts, not the default size, so a flexible cache is used at its full
      // length.
      return shapes.sizeRangeForDimension[dimension].upperBound.value_or(shape[dimension]);
    }
  }
  return shape[dimension];
}

// Takes the number of cache slots from the model's own description. The caches are laid out as
// batch, heads, slots and head dimension, so the length is dimension 2: a shape of 1, 8, 108, 128
// gives 108. Throws if k_cache_0 is missing, is not rank 4, or disagrees with a static mask.
int CoherePipeline::detectCacheLength(const Model& decoder, DecoderVariant variant,
                                      const std::filesystem::path& decoderPath) {
  const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
  const auto key = inputs.find("k_cache_0");
  if (key == inputs.end() || key->second.type != platform::ml::FeatureType::multiArray ||
      key->second.multiArrayConstraint.shape.size() != 4) {
    throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                         " is not cache-external (missing rank-4 k_cache_0).");
  }
  const std::int64_t length = maxDimension(key->second.multiArrayConstraint, 2);
  if (length < 1) {
    throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() + " declares an empty KV cache (k_cache_0 shape " +
                                         platform::ml::shapeText(key->second.multiArrayConstraint.shape) + ").");
  }
  // Has to come before the cast, which would otherwise cut a 64-bit size down to some unrelated
  // int.
  if (length > std::numeric_limits<int>::max()) {
    throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() + " declares a KV cache of " +
                                         std::to_string(length) + " slots, more than can be held.");
  }
  const int cacheLength = static_cast<int>(length);
  // A growing mask has no fixed length to compare with, so v1 is done here.
  if (!hasStaticAttentionMask(variant)) return cacheLength;
  const auto mask = inputs.find("attention_mask");
  if (mask != inputs.end() && mask->second.type == platform::ml::FeatureType::multiArray &&
      !mask->second.multiArrayConstraint.shape.empty()) {
    const auto& constraint = mask->second.multiArrayConstraint;
    // The last dimension of a static mask counts cache slots. If it differed from the cache
    // length, the mask built for each step would not fit the model's input, so such a decoder is
    // refused.
    if (maxDimension(constraint, constraint.shape.size() - 1) == length) return cacheLength;
  }
  throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                       ": static attention_mask length does not match the " +
                                       std::to_string(cacheLength) + "-slot KV cache (variant " +
                                       std::string(name(variant)) + ").");
}

// Expects one JSON object whose keys are token ids written as decimal text and whose values are
// the token strings.
CoherePipeline::Vocabulary CoherePipeline::loadVocabulary(const std::filesystem::path& directory) {
  const std::string text = platform::files::readWholeFile(directory / "vocab.json");
  const auto document = platform::json::parse(text);
  if (!document.is_object()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
  // Checks all values before storing one, so a single value that is not a string rejects the file
  // as a whole.
  for (const auto& [key, value] : document.items()) {
    if (!value.is_string()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
  }
  Vocabulary vocabulary;
  for (const auto& [key, value] : document.items()) {
    // A key that does not parse as a decimal integer is skipped without an error, so the logged
    // count can be lower than the number of entries in the file.
    if (auto id = StringUtils::parseSignedDecimal(key)) vocabulary[*id] = value.get<std::string>();
  }
  logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
  return vocabulary;
}

// Scales a count of mel frames to the encoder's coarser time axis. It rounds up so that a partly
// filled last frame still counts: 1000 valid frames at 438 per 3500 give 125.14, so 126. The
// result is capped at encoderFrames but is at least 1, so even input without valid frames leaves
// one frame unmasked. Working in double avoids both integer overflow and early truncation.
int CoherePipeline::encoderValidLength(int validFrames, int encoderFrames, int melFramesPerWindow,
                                       int encoderFramesPerWindow) noexcept {
  const double scaled = std::ceil(static_cast<double>(validFrames) * encoderFramesPerWindow / melFramesPerWindow);
  return static_cast<int>(std::max(1.0, std::min(static_cast<double>(encoderFrames), scaled)));
}

// The step that feeds the last prompt token already yields the first new token, hence the + 1: a
// cache of 108 slots has room for 108 - 10 + 1 = 99 tokens. No limit means the full capacity, a
// negative limit means 0, and a cache of fewer than ten slots has room for none.
int CoherePipeline::maxTokens(int cacheLength, std::optional<int> maxNewTokens) noexcept {
  const int capacity = std::max(0, cacheLength - promptLength + 1);
  if (!maxNewTokens) return capacity;
  if (*maxNewTokens < 0) return 0;
  return std::min(capacity, *maxNewTokens);
}

// Counts decoder calls: ten prompt steps bring the first token and each further token costs one
// more, so 20 tokens need 29 steps, cut to the number of cache slots. With maxTokens 0 the loop
// stops after 9 steps, before a token is stored. The sum is done in 64 bits because a maxTokens
// near the int limit would overflow.
int CoherePipeline::totalSteps(int cacheLength, int maxTokens) noexcept {
  return static_cast<int>(std::min<long long>(cacheLength, static_cast<long long>(promptLength) + maxTokens - 1));
}

// Writes just the tail past the valid frames: with 438 frames and 126 valid, positions 126 to 437
// are masked. A valid count at or above the frame count masks nothing, and a negative one masks
// everything.
MultiArray CoherePipeline::makeCrossAttentionMask(std::int64_t frames, int valid, MultiArrayDataType type) {
  MultiArray mask({1, 1, 1, frames}, type);
  const std::int64_t from = std::max<std::int64_t>(0, valid);
  if (from < frames) fill(mask, from, frames - from, masked);
  return mask;
}

// At step s the cache holds s earlier positions and the current one, so s + 1 positions are
// visible. The growing form is exactly that long and masks nothing. The static form spans the
// cache and masks the rest: step 4 with 108 slots leaves 0 to 4 open and masks 5 to 107.
MultiArray CoherePipeline::makeAttentionMask(int step, int cacheLength, bool isStatic, MultiArrayDataType type) {
  if (!isStatic) return MultiArray({1, 1, 1, static_cast<std::int64_t>(step) + 1}, type);
  MultiArray mask({1, 1, 1, cacheLength}, type);
  if (step + 1 < cacheLength) fill(mask, step + 1, cacheLength - (step + 1), masked);
  return mask;
}

// Flattens an array of any shape into count() floats. Dense float16 and float32 data is converted
// or copied in bulk; other types and layouts are read element by element.
std::vector<float> CoherePipeline::floatValues(const MultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  if (array.isContiguous() && array.dataType() == MultiArrayDataType::float16) {
    platform::onnxrt::halvesToFloats(array.data<std::uint16_t>(), values.data(), array.count());
  } else if (array.isContiguous() && array.dataType() == MultiArrayDataType::float32) {
    std::memcpy(values.data(), array.data<float>(), values.size() * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  }
  return values;
}

// Ties go to the lowest index. A comparison with NaN is false, so a NaN score is never chosen; an
// empty span, or one with nothing but NaN, gives 0.
int CoherePipeline::argmax(std::span<const float> scores) noexcept {
  // Eight running maxima the compiler keeps in one register, then the first
  // index that holds the largest.
  constexpr std::size_t lanes = 8;
  float best[lanes];
  std::fill_n(best, lanes, -std::numeric_limits<float>::infinity());
  const std::size_t n = scores.size();
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    for (std::size_t l = 0; l < lanes; ++l) best[l] = scores[i + l] > best[l] ? scores[i + l] : best[l];
  }
  float top = -std::numeric_limits<float>::infinity();
  for (std::size_t l = 0; l < lanes; ++l) top = best[l] > top ? best[l] : top;
  // Takes in the up to seven scores left after the last full group of eight. The maxima carry no
  // positions, which is why a second scan has to look up the index.
  for (; i < n; ++i) top = scores[i] > top ? scores[i] : top;
  for (std::size_t j = 0; j < n; ++j) {
    if (scores[j] == top) return static_cast<int>(j);
  }
  return 0;
}

// Makes tokens that are already in the history less likely, for a penalty above 1. A negative
// score is multiplied because dividing it would raise it: with penalty 2, a score of 4 becomes 2
// and -4 becomes -8. A penalty of 1 changes nothing and returns early.
void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, std::span<const int> history, float penalty) {
  if (penalty == 1.0f || history.empty()) return;
  // Each distinct id once, however often it occurs.
  std::vector<char> seen(scores.size(), 0);
  for (int id : history) {
    // The history also holds prompt ids, which need not fit the score vector, so ids out of range
    // are skipped.
    if (id < 0 || static_cast<std::size_t>(id) >= scores.size() || seen[static_cast<std::size_t>(id)]) continue;
    seen[static_cast<std::size_t>(id)] = 1;
    float& score = scores[static_cast<std::size_t>(id)];
    score = score >= 0 ? score / penalty : score * penalty;
  }
}

// Bans each token that would complete an n-gram the history already contains. The last size - 1
// tokens are compared with each earlier window, and where they match, the token that followed is
// banned. With size 3 and history 5 6 7 5 6, the suffix 5 6 matches at the start, so 7 is banned.
// A size below 1 turns the ban off.
void CoherePipeline::blockRepeatedNgrams(std::vector<float>& scores, std::span<const int> history, int size) {
  const auto h = static_cast<std::int64_t>(history.size());
  if (size < 1 || h < size - 1) return;
  auto ban = [&](int id) {
    // Overwriting the score, not removing the entry, keeps each index equal to its token id. The
    // value is finite, so argmax() still finds a maximum if all tokens are banned.
    if (id >= 0 && static_cast<std::size_t>(id) < scores.size()) scores[static_cast<std::size_t>(id)] = -1e9f;
  };
  // Size 1 forbids any token to occur twice, prompt tokens included, since the decode loop records
  // those in the history as well.
  if (size == 1) {
    for (int id : history) ban(id);
    return;
  }
  const std::int64_t n = size;
  const auto suffix = history.subspan(static_cast<std::size_t>(h - (n - 1)));
  // The bound demands a following token inside the history, which also keeps the suffix from
  // matching itself.
  for (std::int64_t i = 0; i + n <= h; ++i) {
    if (std::equal(suffix.begin(), suffix.end(), history.begin() + i)) ban(history[static_cast<std::size_t>(i + n - 1)]);
  }
}

// Locking is kept apart from the work, so a caller that already holds mutex_ can use
// encodeUnlocked() directly.
CoherePipeline::Encoded CoherePipeline::encode(const std::vector<std::vector<float>>& mel, int validFrames,
                                               const Model& encoder) {
  std::lock_guard lock(mutex_);
  return encodeUnlocked(mel, validFrames, encoder);
}

CoherePipeline::Encoded CoherePipeline::encodeUnlocked(const std::vector<std::vector<float>>& mel, int validFrames,
                                                       const Model& encoder) {
  // Surplus rows and columns are ignored, but too few are refused, because the copy below reads
  // exactly 3500 values from each of 128 rows. Shorter features have to be padded first, as
  // CohereMelSpectrogram::fitFrames() does.
  if (mel.size() < static_cast<std::size_t>(melRows)) {
    throw CohereAsrError::invalidInput("Encoder needs " + std::to_string(melRows) + " mel rows, got " +
                                       std::to_string(mel.size()));
  }
  for (int r = 0; r < melRows; ++r) {
    if (mel[static_cast<std::size_t>(r)].size() < static_cast<std::size_t>(melFrames)) {
      throw CohereAsrError::invalidInput("Encoder needs " + std::to_string(melFrames) + " mel frames, row " +
                                         std::to_string(r) + " has " +
                                         std::to_string(mel[static_cast<std::size_t>(r)].size()));
    }
  }
  MultiArray features({1, melRows, melFrames}, MultiArrayDataType::float32);
  float* data = features.data<float>();
  for (int r = 0; r < melRows; ++r) {
    // Rows lie end to end, so mel bin r starts at element r * 3500 and bin 2 at 7000.
    std::copy_n(mel[static_cast<std::size_t>(r)].data(), melFrames, data + static_cast<std::ptrdiff_t>(r) * melFrames);
  }
  DictionaryFeatureProvider inputs(
      {{"input_features", features}, {"feature_length", scalarInt(validFrames, {1})}});
  const auto outputs = encoder.prediction(inputs);
  const auto hidden = outputs.multiArray("hidden_states");
  // The rank is checked before shape()[1] is read as the number of encoder frames.
  if (!hidden || hidden->rank() != 3) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
  const auto frames = static_cast<int>(hidden->shape()[1]);
  return Encoded{*hidden, encoderValidLength(validFrames, frames, melFrames, 438)};
}

// Holds the lock for the whole token loop, so another encode() or decode() on this pipeline waits
// until the transcript ends or an error is thrown.
CoherePipeline::Decoded CoherePipeline::decode(const MultiArray& encoderHiddenStates, int encodedLength,
                                               CohereAsrConfig::Language language, int maxTokens,
                                               int noRepeatNgramSize, const Model& decoder, int cacheLength,
                                               MultiArrayDataType cacheDataType, bool hasStaticAttentionMask,
                                               float repetitionPenalty) {
  std::lock_guard lock(mutex_);
  return decodeUnlocked(encoderHiddenStates, encodedLength, language, maxTokens, noRepeatNgramSize, decoder,
                        cacheLength, cacheDataType, hasStaticAttentionMask, repetitionPenalty);
}

// Each step feeds one token at position `step`, scores the next one and carries the updated caches
// over. The loop ends in one of three ways: the end token returns the tokens so far, running out
// of steps returns them with hitCap set, and a missing or ill-shaped output throws, which loses
// the tokens gathered until then.
CoherePipeline::Decoded CoherePipeline::decodeUnlocked(const MultiArray& encoderHiddenStates, int encodedLength,
                                                       CohereAsrConfig::Language language, int maxTokens,
                                                       int noRepeatNgramSize, const Model& decoder, int cacheLength,
                                                       MultiArrayDataType cacheDataType, bool hasStaticAttentionMask,
                                                       float repetitionPenalty) {
  constexpr int layers = CohereAsrConfig::decoderLayers;
  const Shape cacheShape = {1, CohereAsrConfig::decoderHeads, cacheLength, CohereAsrConfig::decoderHeadDim};
  std::vector<MultiArray> keys;
  std::vector<MultiArray> values;
  // Each layer has its own key and value cache, and both are replaced as a whole after a step.
  for (int i = 0; i < layers; ++i) {
    keys.emplace_back(cacheShape, cacheDataType);
    values.emplace_back(cacheShape, cacheDataType);
  }
  const std::int64_t frames = encoderHiddenStates.rank() >= 2 ? encoderHiddenStates.shape()[1] : 0;
  // The audio does not change between steps, so this mask is built once, unlike the attention
  // mask, which depends on the step.
  const MultiArray crossMask = makeCrossAttentionMask(frames, encodedLength, cacheDataType);
  const auto prompt = CohereAsrConfig::promptTokens(language);
  const int steps = totalSteps(cacheLength, maxTokens);
  Decoded result;
  // Happens for a cache without slots or a maxTokens below -8, and is reported as a reached cap
  // with no tokens.
  if (steps < 1) {
    result.hitCap = true;
    return result;
  }
  std::vector<int> history;
  int next = prompt[0];
  // The names are built ahead of the loop so that no step has to compose them again. Layer 3 reads
  // k_cache_3 and gets its update back as k_cache_3_out.
  std::vector<std::string> keyNames, valueNames, keyOutputs, valueOutputs;
  for (int i = 0; i < layers; ++i) {
    keyNames.push_back("k_cache_" + std::to_string(i));
    valueNames.push_back("v_cache_" + std::to_string(i));
    keyOutputs.push_back(keyNames.back() + "_out");
    valueOutputs.push_back(valueNames.back() + "_out");
  }
  for (int step = 0;;) {
    DictionaryFeatureProvider inputs({{"input_id", scalarInt(next, {1, 1})},
                                      {"position_id", scalarInt(step, {1, 1})},
                                      {"encoder_hidden_states", encoderHiddenStates},
                                      {"cross_attention_mask", crossMask},
                                      {"attention_mask", makeAttentionMask(step, cacheLength, hasStaticAttentionMask,
                                                                           cacheDataType)}});
    for (int i = 0; i < layers; ++i) {
      inputs.set(keyNames[static_cast<std::size_t>(i)], keys[static_cast<std::size_t>(i)]);
      inputs.set(valueNames[static_cast<std::size_t>(i)], values[static_cast<std::size_t>(i)]);
    }
    const auto outputs = decoder.prediction(inputs);
    const auto logits = outputs.multiArray("logits");
    if (!logits) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
    std::vector<float> scores = floatValues(*logits);
    // The token just fed belongs to the history the penalty and the ban
    // see: without it the ban would forbid what followed the token before
    // it, and a token could repeat itself unpenalised.
    history.push_back(next);
    applyRepetitionPenalty(scores, history, repetitionPenalty);
    blockRepeatedNgrams(scores, history, noRepeatNgramSize);
    const int best = argmax(scores);
    // While the prompt is being fed, the model's own choice is dropped and the next prompt token
    // takes its place. Steps 0 to 8 queue prompt tokens 1 to 9; step 9 feeds the last of them, and
    // its best score becomes the first token of the transcript.
    if (step < promptLength - 1) {
      next = prompt[static_cast<std::size_t>(step + 1)];
    } else {
      // Tested before the token is stored, so the end token does not appear in the result and
      // hitCap is not set on this path.
      if (best == CohereAsrConfig::SpecialTokens::endOfSequence) return result;
      result.tokens.push_back(best);
      next = best;
    }
    for (int i = 0; i < layers; ++i) {
      auto key = outputs.multiArray(keyOutputs[static_cast<std::size_t>(i)]);
      auto value = outputs.multiArray(valueOutputs[static_cast<std::size_t>(i)]);
      // The returned arrays become the next step's inputs as they are, so they must match the
      // original shape and element type exactly.
      auto fits = [&](const std::optional<MultiArray>& array) {
        return array && array->shape() == cacheShape && array->dataType() == cacheDataType;
      };
      if (!fits(key) || !fits(value)) {
        throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(i));
      }
      keys[static_cast<std::size_t>(i)] = std::move(*key);
      values[static_cast<std::size_t>(i)] = std::move(*value);
    }
    step += 1;
    // Here step equals the number of finished decoder calls. With 29 steps, the calls at positions
    // 9 to 28 store 20 tokens, and the loop then stops without having seen an end token.
    if (step == steps) {
      result.hitCap = true;
      return result;
    }
  }
}

}  // namespace dezerezizi
