/*
 * Text becomes audio in one pass: the prepared text is encoded and embedded, the prefill model
 * reads it and yields the first logits and key/value caches, and the decode model then extends
 * those caches one speech token at a time. The finished tokens go through the flow and vocoder
 * helpers of ChatterboxSynthesizer. One SplitMix64 generator serves the sampler, the flow noise
 * and the vocoder in that order, so changing the number or order of draws changes the audio for a
 * given seed.
 */
#include "Dezerezizi/Chatterbox/ChatterboxNanoSynthesizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

#include "Dezerezizi/Chatterbox/ChatterboxAlignmentAnalyzer.h"
#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoConstants.h"

namespace dezerezizi {

namespace ml = platform::ml;
namespace tensors = chatterboxtensors;
using NC = ChatterboxNanoConstants;
using Clock = std::chrono::steady_clock;
using tensors::int32Scalar;
using tensors::requiredOutput;

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr std::int64_t nanoValuesPerLayer = 1'179'648;

// The logits as read: at least one, and none the speech table lacks.
void checkNanoLogits(std::string_view what, std::size_t count, std::int64_t speechRows) {
  tensors::requireValues(what, static_cast<std::int64_t>(count), 1);
  // A sampled index becomes a row of speechEmb in writeStepEmbedding, which does no check of its
  // own; more logits than rows could lead to a read past the table.
  if (static_cast<std::int64_t>(count) > speechRows) {
    throw ChatterboxError::processingFailed(std::string(what) + " holds " + std::to_string(count) +
                                            " values, more than the " + std::to_string(speechRows) +
                                            " speech embeddings");
  }
}

}  // namespace

// Each step edits the logits in place, marking cut tokens with negative infinity, so the caller's
// buffer is spent afterwards. Empty logits return 0 without using the generator; otherwise exactly
// one uniform is drawn.
int ChatterboxNanoSynthesizer::sampleToken(std::span<float> logits, std::span<const int> history, SplitMix64& rng,
                                           int topK, float temperature, float topP, float repetitionPenalty) {
  const std::size_t n = logits.size();
  if (n == 0) return 0;
  if (temperature > 0.0f && temperature != 1.0f) {
    const float scale = 1.0f / temperature;
    for (float& l : logits) l *= scale;
  }
  // Values equal to the k-th largest survive, so more than topK may remain: {4, 4, 1} with topK 1
  // keeps both fours. A topK below 1, or one not below the logit count, cuts nothing.
  if (topK >= 1 && static_cast<std::size_t>(topK) < n) {
    // NaN ranks below every number, so the plain comparison is a total order.
    std::vector<float> sorted(logits.begin(), logits.end());
    for (float& v : sorted) {
      if (std::isnan(v)) v = negativeInfinity;
    }
    // A full sort is not needed: with the descending comparison, position topK - 1 ends up holding
    // the k-th largest value.
    std::nth_element(sorted.begin(), sorted.begin() + (topK - 1), sorted.end(), [](float a, float b) { return a > b; });
    const float kth = sorted[static_cast<std::size_t>(topK - 1)];
    for (float& l : logits) {
      if (l < kth) l = negativeInfinity;
    }
  }
  // Softmax weights without the final division. Subtracting the peak makes the largest weight
  // exp(0) = 1, so large logits cannot overflow, and tokens already cut get weight 0.
  auto weights = [&](std::vector<float>& w) {
    float peak = negativeInfinity;
    for (const float l : logits) {
      if (l != negativeInfinity) peak = std::max(peak, l);
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      w[i] = logits[i] == negativeInfinity ? 0.0f : std::exp(logits[i] - peak);
      sum += w[i];
    }
    return sum;
  };
  std::vector<float> w(n);
  if (topP < 1.0f) {
    const float sum = weights(w);
    for (float& v : w) v /= sum;
    // Only the indices with a weight can be kept or cut; after top-k they
    // are few. Equal weights stay in index order.
    std::vector<int> order;
    for (std::size_t i = 0; i < n; ++i) {
      if (w[i] > 0.0f) order.push_back(static_cast<int>(i));
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return w[a] > w[b]; });
    float cumulative = 0.0f;
    for (std::size_t k = 0; k < order.size(); ++k) {
      cumulative += w[order[k]];
      // The token that reaches topP is itself kept. Weights 0.5, 0.3 and 0.2 with topP 0.7
      // accumulate to 0.5, then 0.8, so only the third is cut. The cut goes into the logits
      // because the weights are computed again after the penalty.
      if (cumulative >= topP) {
        for (std::size_t j = k + 1; j < order.size(); ++j) logits[order[j]] = negativeInfinity;
        break;
      }
    }
  }
  // The penalty comes after both cuts, so it shifts weight among the surviving tokens but cannot
  // bring back a cut one, which stays at negative infinity.
  if (repetitionPenalty != 1.0f) ChatterboxSynthesizer::applyRepetitionPenalty(logits, history, repetitionPenalty);
  const float sum = weights(w);
  // The weights were not divided by their sum, so the uniform draw is stretched by it instead.
  return ChatterboxSynthesizer::drawByWeight(w, static_cast<float>(rng.nextUniform()) * sum);
}

// Rows are laid out as voice conditioning, text, then one start-of-speech embedding. Positions
// after these are not written here; input_len tells the model where the content ends. The ids must
// already fit the window, which synthesize checks before calling.
ml::MultiArray ChatterboxNanoSynthesizer::buildPrefillEmbeddings(std::span<const std::int64_t> textIds) const {
  const ChatterboxTables::Nano& tables = *models.tables;
  const ChatterboxTables::Voice& voice = *models.voice;
  constexpr std::int64_t H = NC::hiddenSize;
  ml::MultiArray array({1, NC::prefillWindow, H}, ml::MultiArrayDataType::float32);
  float* out = array.data<float>();
  out = std::copy(voice.condEmb.values.begin(), voice.condEmb.values.end(), out);
  for (const std::int64_t id : textIds) {
    const float* text = tables.textEmb.values.data() + id * H;
    out = std::copy(text, text + H, out);
  }
  const float* start = tables.speechEmb.values.data() + static_cast<std::int64_t>(NC::startOfSpeechToken) * H;
  std::copy(start, start + H, out);
  return array;
}

// The array is overwritten through its data pointer, which lets the decode loop reuse one buffer
// for every step. The token must be a valid row of speechEmb.
void ChatterboxNanoSynthesizer::writeStepEmbedding(const ml::MultiArray& array, int token) const {
  constexpr std::int64_t H = NC::hiddenSize;
  const float* speech = models.tables->speechEmb.values.data() + static_cast<std::int64_t>(token) * H;
  std::copy(speech, speech + H, array.data<float>());
}

ChatterboxSynthesizer::Output ChatterboxNanoSynthesizer::synthesize(std::string_view text, int topK, std::uint64_t seed,
                                                                    float temperature, float topP,
                                                                    float repetitionPenalty) const {
  const ChatterboxTables::Voice& voice = *models.voice;
  const std::int64_t speechRows = models.tables->speechEmb.rows;
  const std::vector<std::int64_t> ids = models.tokenizer->encode(ChatterboxNanoTokenizer::prepareText(text));
  const auto T = static_cast<std::int64_t>(ids.size());
  const std::int64_t rows = voice.condEmb.rows;
  // The extra 1 is the start-of-speech row. The error reports the text length beside the room left
  // once that row and the voice rows are taken.
  const std::int64_t L = rows + T + 1;
  if (L > NC::prefillWindow) throw ChatterboxError::textTooLong(T, NC::prefillWindow - 1 - rows);

  ChatterboxSynthesizer::Output output;
  const ml::MultiArray embeds = buildPrefillEmbeddings(ids);
  auto start = Clock::now();
  const auto prefillOut = models.prefill.prediction(
      ml::DictionaryFeatureProvider({{"inputs_embeds", embeds}, {"input_len", int32Scalar(L)}}));
  constexpr std::string_view prefillMissing = "prefill outputs missing";
  const ml::MultiArray logitsArray = requiredOutput(prefillOut, "logits", prefillMissing);
  const ml::MultiArray kvK = requiredOutput(prefillOut, "kv_k", prefillMissing);
  const ml::MultiArray kvV = requiredOutput(prefillOut, "kv_v", prefillMissing);
  std::vector<float> logits = tensors::readMultiArrayFloats(logitsArray);
  output.prefillSeconds = ChatterboxSynthesizer::secondsSince(start);

  // The decode state starts as a copy of the prefill caches, so decoding continues from position L
  // without reading the text again.
  const ml::State state = models.decode.makeState();
  tensors::fillStateLayers(state, kvK, "kv_k", "kv_k_", NC::layerCount, nanoValuesPerLayer);
  tensors::fillStateLayers(state, kvV, "kv_v", "kv_v_", NC::layerCount, nanoValuesPerLayer);
  start = Clock::now();

  const ChatterboxSynthesizer::Stages stages{flowTokens(models.capacity), vocoderFrames(models.capacity)};
  const auto P = static_cast<std::int64_t>(voice.promptTokens.size());
  // The step limit keeps the highest cur_len, L + M - 1, at or below cacheLength - 2, inside the
  // cache.
  const int M = static_cast<int>(std::min<std::int64_t>(NC::cacheLength - 1 - L, NC::maxNewTokens));
  // This equals max(flowTokens - P - flowMargin, 0), the same value maxSpeechTokens gives: 347 for
  // 500 flow tokens and 150 prompt tokens.
  const std::int64_t budget = std::max<std::int64_t>(stages.flowTokens - P, NC::flowMargin) - NC::flowMargin;
  SplitMix64 rng(seed);
  std::vector<int> sampled;
  std::vector<std::int32_t> speech;

  // Used as history for the first draw only. Later draws penalise the sampled tokens, which do not
  // include the start token.
  const std::vector<int> opening{NC::startOfSpeechToken};
  checkNanoLogits("prefill output logits", logits.size(), speechRows);
  int token = sampleToken(logits, opening, rng, topK, temperature, topP, repetitionPenalty);
  sampled.push_back(token);
  ml::MultiArray stepEmbeds({1, 1, NC::hiddenSize}, ml::MultiArrayDataType::float32);
  while (true) {
    const int n = static_cast<int>(sampled.size());
    if (token == NC::stopSpeechToken) {
      output.decodeSteps = n;
      break;
    }
    // Ids from the start token upwards are not speech and are left out of the result, yet they are
    // still fed back to the decoder.
    if (token >= 0 && token < NC::startOfSpeechToken) speech.push_back(token);
    // Checked before each decode step, so a runaway generation stops at the first token over the
    // budget instead of overrunning the flow input.
    if (static_cast<std::int64_t>(speech.size()) > budget) {
      throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speech.size()), budget);
    }
    writeStepEmbedding(stepEmbeds, token);
    const auto decodeOut = models.decode.prediction(
        ml::DictionaryFeatureProvider({{"inputs_embeds", stepEmbeds}, {"cur_len", int32Scalar(L + n - 1)}}), state);
    const ml::MultiArray stepLogits = requiredOutput(decodeOut, "logits", "decode outputs missing");
    // At the limit, the newest token has already been recorded and the last logits go unused.
    if (n == M) {
      output.decodeSteps = M;
      break;
    }
    logits = tensors::readMultiArrayFloats(stepLogits);
    checkNanoLogits("decode output logits", logits.size(), speechRows);
    token = sampleToken(logits, sampled, rng, topK, temperature, topP, repetitionPenalty);
    sampled.push_back(token);
  }
  output.decodeSeconds = ChatterboxSynthesizer::secondsSince(start);

  if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
  // The budget left flowMargin positions free for these, so prompt, speech and silence together
  // still fit the flow input. They count as speech tokens from here on and so lengthen the audio.
  speech.insert(speech.end(), 3, NC::silenceSpeechToken);
  output.speechTokenCount = static_cast<int>(speech.size());

  start = Clock::now();
  const std::vector<float> mel = ChatterboxSynthesizer::runFlow(models.flow, voice, speech, rng, stages);
  output.flowSeconds = ChatterboxSynthesizer::secondsSince(start);
  start = Clock::now();
  output.samples =
      ChatterboxSynthesizer::runVocoder(models.vocoder, mel, static_cast<int>(P), output.speechTokenCount, rng, stages);
  output.vocoderSeconds = ChatterboxSynthesizer::secondsSince(start);
  return output;
}

}  // namespace dezerezizi
