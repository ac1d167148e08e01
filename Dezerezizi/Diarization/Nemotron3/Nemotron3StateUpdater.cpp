#include "Dezerezizi/Diarization/Nemotron3/Nemotron3StateUpdater.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Error.h"

namespace dezerezizi {

namespace {

constexpr float kN3Ln2 = 0.6931472f;
constexpr float kN3NegInf = -std::numeric_limits<float>::infinity();
constexpr float kN3PosInf = std::numeric_limits<float>::infinity();

std::int64_t n3Share(std::int64_t budget, float rate) {
  const float product = static_cast<float>(budget) * rate;
  return std::isfinite(product) ? static_cast<std::int64_t>(product) : 0;
}

void n3Require(std::string_view list, std::size_t have, std::int64_t need) {
  if (static_cast<std::int64_t>(have) < need)
    throw Nemotron3Error::inferenceFailed(std::string(list) + " holds " + std::to_string(have) + " values, " +
                                          std::to_string(need) + " needed");
}

std::span<const float> n3Rows(std::span<const float> values, std::int64_t from, std::int64_t count,
                            std::int64_t width) {
  return values.subspan(static_cast<std::size_t>(from * width), static_cast<std::size_t>(count * width));
}

}  // namespace

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)) {}

Nemotron3StateUpdater::Result Nemotron3StateUpdater::streamingUpdate(
    Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings, std::int64_t chunkLength,
    std::span<const float> predictions, std::span<const float> highResPredictions, std::int64_t leftContext,
    std::int64_t rightContext) const {
  const std::int64_t S = config_.numSpeakers, D = config_.preEncoderDims, U = config_.upsampleFactor;
  const std::int64_t K0 = state.spkcacheLength, F0 = state.fifoLength;
  const std::int64_t lc = std::max<std::int64_t>(leftContext, 0);
  const std::int64_t most = config_.chunkFrames() - lc - std::max<std::int64_t>(rightContext, 0);
  const std::int64_t core = std::max<std::int64_t>(0, std::min(chunkLength - lc, most));
  const std::int64_t coreStart = K0 + F0 + lc;

  n3Require("speaker_preds", predictions.size(), (coreStart + core) * S);
  n3Require("speaker_preds_10ms", highResPredictions.size(), (coreStart + core) * U * S);
  n3Require("chunk_pre_encode_embs", chunkEmbeddings.size(), (lc + core) * D);
  if (static_cast<std::int64_t>(state.fifo.size()) < config_.fifoLen * D ||
      static_cast<std::int64_t>(state.spkcache.size()) < config_.spkcacheLen * D ||
      static_cast<std::int64_t>(state.fifoPreds.size()) < config_.fifoLen * S ||
      static_cast<std::int64_t>(state.spkcachePreds.size()) < config_.spkcacheLen * S)
    throw Nemotron3Error::invalidState("streaming state does not fit the configuration");

  Result result;
  result.numSpeakers = S;
  result.frameCount = core * U;
  const auto hires = n3Rows(highResPredictions, coreStart * U, core * U, S);
  result.probabilities.assign(hires.begin(), hires.end());

  // The FIFO with the core behind it, oldest first.
  const std::int64_t I = F0 + core;
  std::int64_t J = 0;
  if (core == 0) {
    J = F0;
  } else if (I > config_.fifoLen) {
    J = std::min(I, std::max(config_.spkcacheUpdatePeriod, I - config_.fifoLen));
  }
  std::vector<float> joined(static_cast<std::size_t>(I * D));
  std::vector<float> joinedPreds(static_cast<std::size_t>(I * S));
  std::copy_n(state.fifo.begin(), F0 * D, joined.begin());
  const auto coreEmbeddings = n3Rows(chunkEmbeddings, lc, core, D);
  std::copy(coreEmbeddings.begin(), coreEmbeddings.end(), joined.begin() + F0 * D);
  const auto fifoPredictions = n3Rows(predictions, K0, F0, S);
  std::copy(fifoPredictions.begin(), fifoPredictions.end(), joinedPreds.begin());
  const auto corePredictions = n3Rows(predictions, coreStart, core, S);
  std::copy(corePredictions.begin(), corePredictions.end(), joinedPreds.begin() + F0 * S);

  // Cache first: it reads the old cache rows and the popped rows.
  const std::int64_t W = K0 + J;
  if (W > config_.spkcacheLen) {
    std::vector<float> embeddings(static_cast<std::size_t>(W * D));
    std::vector<float> probabilities(static_cast<std::size_t>(W * S));
    std::copy_n(state.spkcache.begin(), K0 * D, embeddings.begin());
    std::copy_n(joined.begin(), J * D, embeddings.begin() + K0 * D);
    if (state.spkcacheCompressed) {
      std::copy_n(state.spkcachePreds.begin(), K0 * S, probabilities.begin());
    } else {
      const auto cachePredictions = n3Rows(predictions, 0, K0, S);
      std::copy(cachePredictions.begin(), cachePredictions.end(), probabilities.begin());
    }
    std::copy_n(joinedPreds.begin(), J * S, probabilities.begin() + K0 * S);
    auto compressed = compressSpeakerCache(embeddings, probabilities, W);
    std::copy(compressed.embeddings.begin(), compressed.embeddings.end(), state.spkcache.begin());
    std::copy(compressed.predictions.begin(), compressed.predictions.end(), state.spkcachePreds.begin());
    state.spkcacheLength = config_.spkcacheLen;
    state.spkcacheCompressed = true;
  } else if (J > 0) {
    std::copy_n(joined.begin(), J * D, state.spkcache.begin() + K0 * D);
    std::copy_n(joinedPreds.begin(), J * S, state.spkcachePreds.begin() + K0 * S);
    state.spkcacheLength = W;
  }

  std::fill(state.fifo.begin(), state.fifo.end(), 0.0f);
  std::fill(state.fifoPreds.begin(), state.fifoPreds.end(), 0.0f);
  std::copy(joined.begin() + J * D, joined.end(), state.fifo.begin());
  std::copy(joinedPreds.begin() + J * S, joinedPreds.end(), state.fifoPreds.begin());
  state.fifoLength = I - J;
  return result;
}

Nemotron3StateUpdater::Compressed Nemotron3StateUpdater::compressSpeakerCache(std::span<const float> embeddings,
                                                                             std::span<const float> predictions,
                                                                             std::int64_t n) const {
  const std::int64_t S = config_.numSpeakers, D = config_.preEncoderDims, Lc = config_.spkcacheLen;
  const std::int64_t sil = std::max<std::int64_t>(config_.spkcacheSilFramesPerSpk, 0);
  const std::int64_t budget = S > 0 ? Lc / S - config_.spkcacheSilFramesPerSpk : 0;
  const std::int64_t strongK = n3Share(budget, config_.strongBoostRate);
  const std::int64_t weakK = n3Share(budget, config_.weakBoostRate);
  const std::int64_t minPos = n3Share(budget, config_.minPosScoresRate);

  std::vector<float> scores = logPredictionScores(predictions, n);
  disableLowScores(predictions, scores, n, minPos);
  if (config_.scoresBoostLatest > 0)
    for (std::int64_t r = std::max<std::int64_t>(Lc, 0); r < n; ++r)
      for (std::int64_t s = 0; s < S; ++s)
        if (scores[r * S + s] != kN3NegInf) scores[r * S + s] += config_.scoresBoostLatest;
  boostTopKScores(scores, n, strongK, 2);
  boostTopKScores(scores, n, weakK, 1);
  scores.resize(static_cast<std::size_t>((n + sil) * S), kN3PosInf);
  const Selection selection = topKIndices(scores, n + sil);

  Compressed out;
  out.embeddings.resize(static_cast<std::size_t>(Lc * D));
  out.predictions.assign(static_cast<std::size_t>(Lc * S), 0.0f);
  for (std::int64_t slot = 0; slot < Lc; ++slot) {
    float* target = out.embeddings.data() + slot * D;
    if (selection.disabled[static_cast<std::size_t>(slot)]) {
      for (std::int64_t d = 0; d < D; ++d)
        target[d] = d < static_cast<std::int64_t>(silenceEmbedding_.size()) ? silenceEmbedding_[d] : 0.0f;
      continue;
    }
    const std::int64_t row = selection.indices[static_cast<std::size_t>(slot)];
    std::copy_n(embeddings.begin() + row * D, D, target);
    std::copy_n(predictions.begin() + row * S, S, out.predictions.begin() + slot * S);
  }
  return out;
}

std::vector<float> Nemotron3StateUpdater::logPredictionScores(std::span<const float> predictions,
                                                              std::int64_t n) const {
  const std::int64_t S = config_.numSpeakers;
  const float t = config_.predScoreThreshold;
  std::vector<float> scores(static_cast<std::size_t>(n * S));
  std::vector<float> absent(static_cast<std::size_t>(S));
  for (std::int64_t r = 0; r < n; ++r) {
    const float* p = predictions.data() + r * S;
    float rowSum = 0;
    for (std::int64_t s = 0; s < S; ++s) {
      absent[s] = std::log(std::max(1 - p[s], t));
      rowSum += absent[s];
    }
    for (std::int64_t s = 0; s < S; ++s) scores[r * S + s] = std::log(std::max(p[s], t)) - absent[s] + rowSum + kN3Ln2;
  }
  return scores;
}

void Nemotron3StateUpdater::disableLowScores(std::span<const float> predictions, std::vector<float>& scores,
                                             std::int64_t n, std::int64_t minPositive) const {
  const std::int64_t S = config_.numSpeakers;
  std::vector<std::int64_t> positives(static_cast<std::size_t>(S), 0);
  for (std::int64_t r = 0; r < n; ++r)
    for (std::int64_t s = 0; s < S; ++s)
      if (predictions[r * S + s] > 0.5f && scores[r * S + s] > 0) ++positives[s];
  for (std::int64_t r = 0; r < n; ++r) {
    for (std::int64_t s = 0; s < S; ++s) {
      float& score = scores[r * S + s];
      // A NaN probability or score counts as no speech: the selection's
      // ordering needs comparable scores.
      if (!(predictions[r * S + s] > 0.5f) || std::isnan(score)) {
        score = kN3NegInf;
      } else if (score <= 0 && positives[s] >= minPositive) {
        score = kN3NegInf;
      }
    }
  }
}

void Nemotron3StateUpdater::boostTopKScores(std::vector<float>& scores, std::int64_t n, std::int64_t k,
                                            float scale) const {
  const std::int64_t S = config_.numSpeakers;
  if (k <= 0 || n <= 0) return;
  std::vector<std::int64_t> candidates;
  candidates.reserve(static_cast<std::size_t>(n));
  for (std::int64_t s = 0; s < S; ++s) {
    candidates.clear();
    for (std::int64_t r = 0; r < n; ++r)
      if (scores[r * S + s] != kN3NegInf) candidates.push_back(r);
    const auto take = std::min<std::int64_t>(k, static_cast<std::int64_t>(candidates.size()));
    if (take <= 0) continue;
    const auto higher = [&](std::int64_t a, std::int64_t b) {
      const float x = scores[a * S + s], y = scores[b * S + s];
      return x != y ? x > y : a < b;
    };
    if (take < static_cast<std::int64_t>(candidates.size()))
      std::nth_element(candidates.begin(), candidates.begin() + take, candidates.end(), higher);
    for (std::int64_t i = 0; i < take; ++i) scores[candidates[i] * S + s] += scale * kN3Ln2;
  }
}

Nemotron3StateUpdater::Selection Nemotron3StateUpdater::topKIndices(std::span<const float> scores,
                                                                    std::int64_t n) const {
  const std::int64_t S = config_.numSpeakers, Lc = std::max<std::int64_t>(config_.spkcacheLen, 0);
  const std::int64_t silRows = std::max<std::int64_t>(config_.spkcacheSilFramesPerSpk, 0);
  // Speaker-major flat index: speaker × n + row.
  const auto score = [&](std::int64_t flat) { return scores[(flat % n) * S + flat / n]; };
  std::vector<std::int64_t> order(static_cast<std::size_t>(n * S));
  std::iota(order.begin(), order.end(), std::int64_t{0});
  const std::int64_t keep = std::min(n * S, Lc);
  const auto higher = [&](std::int64_t a, std::int64_t b) {
    const float x = score(a), y = score(b);
    return x != y ? x > y : a < b;
  };
  if (keep < n * S) std::nth_element(order.begin(), order.begin() + keep, order.end(), higher);
  std::vector<std::int64_t> values(static_cast<std::size_t>(Lc), config_.maxIndex);
  for (std::int64_t i = 0; i < keep; ++i)
    if (score(order[i]) != kN3NegInf) values[i] = order[i];
  std::sort(values.begin(), values.end());
  Selection out;
  out.indices.assign(static_cast<std::size_t>(Lc), 0);
  out.disabled.assign(static_cast<std::size_t>(Lc), true);
  for (std::int64_t i = 0; i < Lc; ++i) {
    if (values[i] == config_.maxIndex) continue;
    const std::int64_t row = values[i] % n;
    if (row >= n - silRows) continue;
    out.indices[i] = row;
    out.disabled[i] = false;
  }
  return out;
}

}  // namespace dezerezizi
