/*
 * Turns text into samples in one pass: prompt, prefill, token loop, codec. The prefill reads the
 * whole prompt at once and yields the first logits and a key/value cache, which loadKVCache copies
 * into a fresh decode state. From then on sampleTopK draws a token and DecodeStep feeds it back
 * for the next logits, until the stop token or the end of the cache. The drawn tokens become
 * codes, and decodeAudio turns those into samples. The cache has to be in the state before the
 * first decode step.
 */
#include "Dezerezizi/NeuTts/NeuTtsSynthesizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/NeuTts/NeuTtsConstants.h"
#include "Dezerezizi/NeuTts/NeuTtsPrompt.h"
#include "platform/ml/Arrays/ElementCopy.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {

namespace ml = platform::ml;

using Clock = std::chrono::steady_clock;

namespace {

const AppLogger& neuTtsSynthesizerLogger() {
  static const AppLogger instance("com.zoviva", "NeuTtsSynthesizer");
  return instance;
}

constexpr std::string_view neuTtsPrefillOutputs = "logits_last/kv_k/kv_v";
// The last cache position; no token is fed there.
constexpr std::int64_t neuTtsLastCachePosition = NeuTtsConstants::maxContext - 1;

// The shape must have room for all the values. A shorter list fills the front only, as a prompt
// does in the prefill window.
ml::MultiArray neuTtsInt32Array(ml::Shape shape, std::span<const std::int64_t> values) {
  ml::MultiArray array(std::move(shape), ml::MultiArrayDataType::int32);
  auto* out = array.data<std::int32_t>();
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<std::int32_t>(values[i]);
  return array;
}

// At least 28 × 1,048,576 = 29,360,128 values, so that the last layer's slice in loadKVCache stays
// inside the array.
bool neuTtsHoldsCache(const ml::MultiArray& array) {
  const auto type = array.dataType();
  return (type == ml::MultiArrayDataType::float32 || type == ml::MultiArrayDataType::float16) &&
         array.count() >= NeuTtsConstants::layerCount * NeuTtsConstants::valuesPerLayer;
}

// A dense array of the same type holding the values in index order.
ml::MultiArray neuTtsDenseCopy(const ml::MultiArray& array) {
  // loadKVCache finds a layer by pointer offset, which works only on dense storage.
  if (array.isContiguous()) return array;
  ml::MultiArray dense(array.shape(), array.dataType());
  const ml::ElementType element = ml::elementTypeOf(array.dataType());
  ml::copyElements(array.shape(), {array.dataPointer(), element, array.strides()},
                   {dense.dataPointer(), element, dense.strides()});
  return dense;
}

// Whether any of the 16 values from `p` is above `floor`; NaN never is.
inline bool neuTtsAnyAbove(const float* p, float floor) {
#if defined(__SSE2__)
  const __m128 f = _mm_set1_ps(floor);
  // A greater-than comparison sets a lane to all ones, and comparisons with NaN give zero. The
  // loads are unaligned, so p may point anywhere with 16 readable floats.
  const __m128 a = _mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(p), f), _mm_cmpgt_ps(_mm_loadu_ps(p + 4), f));
  const __m128 b = _mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(p + 8), f), _mm_cmpgt_ps(_mm_loadu_ps(p + 12), f));
  return _mm_movemask_ps(_mm_or_ps(a, b)) != 0;
#else
  bool any = false;
  for (int j = 0; j < 16; ++j) any |= p[j] > floor;
  return any;
#endif
}

}  // namespace

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::missingOutput(std::string name) {
  std::string description = "Model output '" + name + "' missing or has unexpected type";
  return SynthesisError(Kind::missingOutput, std::move(name), std::move(description));
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::noSpeechGenerated() {
  return SynthesisError(Kind::noSpeechGenerated, {}, "The language model produced no speech tokens");
}

double NeuTtsSynthesizer::secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void NeuTtsSynthesizer::readFloats(const ml::MultiArray& array, std::vector<float>& into) {
  const ml::MultiArrayDataType type = array.dataType();
  if (type != ml::MultiArrayDataType::float16 && type != ml::MultiArrayDataType::float32) {
    // The type code takes the place of the output name in the message.
    throw SynthesisError::missingOutput("unexpected dataType " + std::to_string(ml::code(type)));
  }
  const std::int64_t n = array.count();
  // A vector reused across calls keeps its capacity, so decode steps with logits of equal size do
  // not allocate it again.
  into.resize(static_cast<std::size_t>(n));
  if (n == 0) return;
  if (!array.isContiguous()) {
    // A strided or broadcast view: its storage may hold fewer values than
    // it has elements, so it is read by index.
    const ml::Shape dense = ml::MultiArray::denseStrides(array.shape());
    ml::copyElements(array.shape(), {array.dataPointer(), ml::elementTypeOf(type), array.strides()},
                     {into.data(), ml::ElementType::float32, dense});
    return;
  }
  if (type == ml::MultiArrayDataType::float16) {
    platform::onnxrt::halvesToFloats(static_cast<const std::uint16_t*>(array.dataPointer()), into.data(), n);
  } else {
    std::memcpy(into.data(), array.dataPointer(), static_cast<std::size_t>(n) * sizeof(float));
  }
}

std::vector<float> NeuTtsSynthesizer::readFloats(const ml::MultiArray& array) {
  std::vector<float> values;
  readFloats(array, values);
  return values;
}

void NeuTtsSynthesizer::loadKVCache(const ml::State& state, const ml::MultiArray& kvK, const ml::MultiArray& kvV) {
  // Both arrays are checked before the first write to the state.
  if (!neuTtsHoldsCache(kvK) || !neuTtsHoldsCache(kvV))
    throw SynthesisError::missingOutput(std::string(neuTtsPrefillOutputs));
  constexpr std::int64_t perLayer = NeuTtsConstants::valuesPerLayer;
  for (const auto& [cache, prefix] : {std::pair{&kvK, "kv_k_"}, std::pair{&kvV, "kv_v_"}}) {
    const ml::MultiArray source = neuTtsDenseCopy(*cache);
    const bool half = source.dataType() == ml::MultiArrayDataType::float16;
    for (int layer = 0; layer < NeuTtsConstants::layerCount; ++layer) {
      state.withMultiArray(prefix + std::to_string(layer), [&](const ml::MultiArray& buffer) {
        // The state's buffers must match exactly, since they are written as plain half floats. A
        // failure here can leave earlier layers filled; synthesize lets the error pass and drops
        // that state.
        if (buffer.dataType() != ml::MultiArrayDataType::float16 || buffer.count() != perLayer ||
            !buffer.isContiguous()) {
          throw SynthesisError::missingOutput(std::string(neuTtsPrefillOutputs));
        }
        auto* to = static_cast<std::uint16_t*>(buffer.dataPointer());
        // Layers lie one after another in the prefill output: layer 2 starts at value 2,097,152.
        const std::int64_t from = layer * perLayer;
        if (half) {
          // Float16 widened and narrowed again is the same bits.
          std::memcpy(to, static_cast<const std::uint16_t*>(source.dataPointer()) + from,
                      static_cast<std::size_t>(perLayer) * sizeof(std::uint16_t));
        } else {
          platform::onnxrt::floatsToHalves(static_cast<const float*>(source.dataPointer()) + from, to, perLayer);
        }
      });
    }
  }
}

// Keeps the k largest logits in unsorted slots, applies softmax to them and draws one. For k 2 and
// logits 1, 3, 2, 5 the slots end as ids 3 and 1 with values 5 and 3. At temperature 1 their
// weights are about 0.88 and 0.12, so a uniform 0.9 passes the first slot and returns id 1.
std::int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, int k, std::optional<std::int64_t> excluded,
                                           SplitMix64& random, float temperature) {
  const auto n = static_cast<std::int64_t>(logits.size());
  // An excluded id outside the logits removes nothing and must not lower the candidate count.
  const bool excludes = excluded && *excluded >= 0 && *excluded < n;
  const std::int64_t candidates = std::max<std::int64_t>(n - (excludes ? 1 : 0), 1);
  // Ten logits with one excluded give at most 9 slots, even for k 50. A k of zero or below becomes
  // 1, which picks the largest logit.
  const auto slots = static_cast<std::size_t>(std::clamp<std::int64_t>(k, 1, candidates));
  constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
  std::vector<std::int64_t> ids(slots, -1);
  std::vector<float> values(slots, negativeInfinity);

  // Slot m holds the first smallest value; only a larger logit enters.
  std::size_t m = 0;
  float floor = negativeInfinity;
  const std::int64_t skip = excludes ? *excluded : -1;
  const float* p = logits.data();
  const auto visit = [&](std::int64_t i) {
    // Written as a negation so that NaN is rejected too. Equal values do not enter either, so on a
    // tie with the floor the earlier id stays.
    if (!(p[i] > floor) || i == skip) return;
    ids[m] = i;
    values[m] = p[i];
    m = 0;
    // Finds the smallest slot again. Slots not yet filled hold negative infinity, so they are used
    // up before a real value is replaced.
    for (std::size_t j = 1; j < slots; ++j) {
      if (values[j] < values[m]) m = j;
    }
    floor = values[m];
  };
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // The floor never falls, so a block with nothing above it can be skipped whole. In other
    // blocks visit compares each value again, because the floor may rise within the block.
    if (!neuTtsAnyAbove(p + i, floor)) continue;
    for (std::int64_t j = i; j < i + 16; ++j) visit(j);
  }
  for (; i < n; ++i) visit(i);

  const float peak = *std::max_element(values.begin(), values.end());
  // Zero and negative temperatures count as 0.000001, which is close to greedy: a logit 0.001
  // below the peak gets exp(-1000), which is 0 in float.
  const float scale = 1.0f / (temperature <= 0.000001f ? 0.000001f : temperature);
  std::vector<float> weights(slots);
  float sum = 0.0f;
  for (std::size_t j = 0; j < slots; ++j) {
    // With the peak subtracted the largest exponent is 0, so exp cannot overflow for large finite
    // logits.
    weights[j] = std::exp((values[j] - peak) * scale);
    sum += weights[j];
  }
  // Catches a NaN sum as well as zero, and returns without using up a random number.
  if (!(sum > 0.0f)) return ids[0];
  for (float& w : weights) w /= sum;
  float u = static_cast<float>(random.nextUniform());
  for (std::size_t j = 0; j < slots; ++j) {
    u -= weights[j];
    if (!(u > 0.0f)) return ids[j];
  }
  // Reached when rounding leaves the weights' sum slightly below the drawn number.
  return ids.back();
}

std::vector<float> NeuTtsSynthesizer::decodeAudio(std::span<const std::int64_t> codes) const {
  // 2000 codes are 960,000 samples, or 40 seconds. The loop in synthesize draws at most 2047 - P
  // tokens, so it exceeds this only for prompts shorter than 47 tokens.
  const std::size_t n = std::min<std::size_t>(codes.size(), NeuTtsConstants::maxCodecFrames);
  if (codes.size() > n) {
    neuTtsSynthesizerLogger().warning("NeuTTS generated " + std::to_string(codes.size()) +
                                      " codes; the codec takes the first " +
                                      std::to_string(NeuTtsConstants::maxCodecFrames));
  }
  const ml::MultiArray input = neuTtsInt32Array({1, static_cast<std::int64_t>(n)}, codes.first(n));
  const auto out = models.codec.prediction(ml::DictionaryFeatureProvider({{"codes", input}}));
  const auto audio = out.multiArray("audio");
  if (!audio) throw SynthesisError::missingOutput("audio");
  return readFloats(*audio);
}

// The input arrays and their provider are made once for all steps. Each step overwrites the
// numbers in place and passes the same inputs_, which therefore has to refer to the arrays' own
// storage.
NeuTtsSynthesizer::DecodeStep::DecodeStep(ml::Model decode, ml::State state)
    : decode_(std::move(decode)),
      state_(std::move(state)),
      inputIds_({1, 1}, ml::MultiArrayDataType::int32),
      curLen_({1}, ml::MultiArrayDataType::int32),
      inputs_({{"input_ids", inputIds_}, {"cur_len", curLen_}}) {}

std::span<const float> NeuTtsSynthesizer::DecodeStep::operator()(std::int64_t token, std::int64_t position) {
  inputIds_.data<std::int32_t>()[0] = static_cast<std::int32_t>(token);
  curLen_.data<std::int32_t>()[0] = static_cast<std::int32_t>(position);
  const auto out = decode_.prediction(inputs_, state_);
  const auto logits = out.multiArray("logits");
  if (!logits) throw SynthesisError::missingOutput("logits");
  readFloats(*logits, logits_);
  // The span points into logits_, which the next call overwrites; sample from it before stepping
  // again.
  return logits_;
}

NeuTtsSynthesizer::Output NeuTtsSynthesizer::synthesize(std::string_view text, std::string_view speaker,
                                                        std::string_view emotion, int topK, std::uint64_t seed,
                                                        float temperature) const {
  // Checked before the label becomes part of a file path.
  if (std::find(NeuTtsConstants::speakers.begin(), NeuTtsConstants::speakers.end(), speaker) ==
      NeuTtsConstants::speakers.end()) {
    throw NeuTtsPrompt::PromptError::unknownSpeaker(std::string(speaker));
  }
  const auto reference = NeuTtsPrompt::SpeakerReference::read(models.repoDir / NeuTtsModels::samplePath(speaker));
  const NeuTtsBpeTokenizer& tokenizer = *models.tokenizer;
  const std::vector<std::int64_t> prompt =
      NeuTtsPrompt::build(tokenizer, text, reference.codes, reference.text, emotion);
  const auto P = static_cast<std::int64_t>(prompt.size());
  // Looked up before the prefill, so a tokenizer without the stop token fails before any model
  // runs.
  const std::int64_t stop = NeuTtsPrompt::tokenId(NeuTtsPrompt::speechGenerationEnd, tokenizer);

  Output output;
  auto start = Clock::now();
  const ml::MultiArray inputIds = neuTtsInt32Array({1, NeuTtsConstants::prefillWindow}, prompt);
  // The prompt fills the front of the fixed 768-token window; this length tells the model where it
  // ends.
  const std::int64_t length[] = {P};
  const auto prefillOut = models.prefill.prediction(
      ml::DictionaryFeatureProvider({{"input_ids", inputIds}, {"input_len", neuTtsInt32Array({1}, length)}}));
  const auto logitsLast = prefillOut.multiArray("logits_last");
  const auto kvK = prefillOut.multiArray("kv_k");
  const auto kvV = prefillOut.multiArray("kv_v");
  if (!logitsLast || !kvK || !kvV) throw SynthesisError::missingOutput(std::string(neuTtsPrefillOutputs));
  output.prefillSeconds = secondsSince(start);

  const ml::State state = models.decode.makeState();
  // Falls between two timers, so the cache copy is counted in none of the reported durations.
  loadKVCache(state, *kvK, *kvV);

  start = Clock::now();
  std::vector<float> first = readFloats(*logitsLast);
  // Views first until the first step, then the buffer inside step; both live until the loop ends.
  std::span<const float> logits = first;
  DecodeStep step(models.decode, state);
  // Created per call, so equal seeds give the same sequence of random numbers.
  SplitMix64 random(seed);
  std::vector<std::int64_t> drawn;
  // The prompt occupies cache positions 0 to P - 1, so the first drawn token goes to P.
  for (std::int64_t position = P;;) {
    // Bars the stop token from draws 1 to 50, so a loop that ends on it has made at least 51
    // draws.
    const bool barred = drawn.size() < static_cast<std::size_t>(NeuTtsConstants::minNewTokens);
    const std::int64_t token =
        sampleTopK(logits, topK, barred ? std::optional(stop) : std::nullopt, random, temperature);
    drawn.push_back(token);
    // The stop token is already in drawn: it counts as a decode step, and speechCodes drops it
    // later.
    if (token == stop) break;
    logits = step(token, position);
    // With P at 768 the steps feed positions 768 to 2046, which is 1279 tokens at most; the logits
    // of the last one are not sampled.
    if (++position == neuTtsLastCachePosition) break;
  }
  output.decodeSeconds = secondsSince(start);
  output.decodeSteps = static_cast<int>(drawn.size());

  const std::vector<std::int64_t> codes = NeuTtsPrompt::speechCodes(tokenizer, drawn);
  // Thrown before the codec runs, which would otherwise get an input of zero length.
  if (codes.empty()) throw SynthesisError::noSpeechGenerated();
  // Counted before decodeAudio cuts the list, so it can be larger than the number of codes heard
  // in the samples.
  output.codeCount = static_cast<int>(codes.size());
  start = Clock::now();
  output.samples = decodeAudio(codes);
  output.codecSeconds = secondsSince(start);
  return output;
}

}  // namespace dezerezizi
