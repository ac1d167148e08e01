/*
 * Carries the diarizer's memory from one model run to the next. An update takes one run's
 * embeddings and probabilities, returns the chunk's final and tentative probabilities, and queues
 * the core frames in the FIFO. When the FIFO outgrows its limit, its oldest frames feed the
 * silence mean, then join the speaker cache, and a cache grown too long is compressed by score.
 * Embeddings and probabilities are flat arrays in the same frame order, so a step that moves
 * frames has to move both and change the length by the same count.
 */
#include "Dezerezizi/Diarization/Sortformer/SortformerStateUpdater.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/Sortformer/SortformerError.h"

namespace dezerezizi {

namespace {

constexpr float kLn2 = 0.6931472f;
constexpr float kStrongBoost = 1.3862944f;  // 2 ln 2
// Marks a frame as dropped for one speaker; the boosts and the final selection pass over it.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr float kPosInf = std::numeric_limits<float>::infinity();

std::string counts(std::int64_t required, std::int64_t available) {
  return std::to_string(required) + " > " + std::to_string(available);
}

// Budget products truncated toward zero, as the scores' rates are floats.
std::int64_t budgetShare(std::int64_t budget, float rate) {
  // Casting a NaN or infinite product to an integer is undefined, so such a rate gives no share. A
  // budget of 22 at rate 0.75 is 16.5, so 16.
  const float product = static_cast<float>(budget) * rate;
  if (!std::isfinite(product)) return 0;
  return static_cast<std::int64_t>(product);
}

// Adds `boost` to the `count` highest finite scores of one speaker's column;
// equal scores go to the earlier frame first.
void boostTop(std::vector<float>& scores, std::int64_t frames, std::int64_t speakers, std::int64_t speaker,
              std::int64_t count, float boost, std::vector<std::int64_t>& scratch) {
  scratch.clear();
  for (std::int64_t f = 0; f < frames; ++f)
    if (scores[f * speakers + speaker] != kNegInf) scratch.push_back(f);
  const auto take = std::min<std::int64_t>(count, static_cast<std::int64_t>(scratch.size()));
  if (take <= 0) return;
  const auto higher = [&](std::int64_t a, std::int64_t b) {
    const float x = scores[a * speakers + speaker], y = scores[b * speakers + speaker];
    if (x != y) return x > y;
    return a < b;
  };
  // The set of the `take` highest is all that matters; the order is total.
  if (take < static_cast<std::int64_t>(scratch.size()))
    std::nth_element(scratch.begin(), scratch.begin() + take, scratch.end(), higher);
  // Added only after the selection, because `higher` reads these same scores while the frames are
  // partitioned.
  for (std::int64_t i = 0; i < take; ++i) scores[scratch[i] * speakers + speaker] += boost;
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : logger_("SortformerStateUpdater"), config_(std::move(config)) {}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunkEmbeddings,
                                                              std::span<const float> predictions,
                                                              std::int64_t leftContext,
                                                              std::int64_t rightContext) const {
  const std::int64_t S = config_.numSpeakers;
  const std::int64_t D = config_.preEncoderDims;
  const std::int64_t C = state.spkcacheLength;
  const std::int64_t F = state.fifoLength;
  const auto available = static_cast<std::int64_t>(predictions.size());
  const std::int64_t lc = leftContext, rc = rightContext;

  // The FIFO frames are predicted again with every chunk.
  if (F > 0) {
    if (available < S * (C + F))
      throw SortformerError::insufficientPredsLength("Not enough predictions for FIFO in streaming update: " +
                                                     counts(S * (C + F), available));
    // The FIFO's rows follow the cache's C rows. Replacing the older ones leaves exactly F rows,
    // to which the core's rows are appended below.
    state.fifoPreds.emplace(predictions.begin() + S * C, predictions.begin() + S * (C + F));
  }

  const std::int64_t T = D > 0 ? static_cast<std::int64_t>(chunkEmbeddings.size()) / D : 0;
  // The core is what lies between the contexts: 14 frames with 1 left and 7 right leave 6.
  const std::int64_t K = T - lc - rc;
  const auto embeddingCount = static_cast<std::int64_t>(chunkEmbeddings.size());
  if (K < 0 || lc < 0 || embeddingCount < (lc + K) * D) {
    // A chunk cannot carry more context than frames.
    const std::int64_t required = K < 0 ? (lc + rc) * D : (lc + K) * D;
    throw SortformerError::insufficientChunkLength("Not enough chunk embeddings for streaming update: " +
                                                   counts(required, embeddingCount));
  }

  // Offsets of the core's start, its end and the chunk's end in the flat output. With S = 4, C =
  // 10, F = 5, lc = 1, K = 6 and T = 14 they are 64, 88 and 116: 6 confirmed frames, then 7
  // tentative.
  const std::int64_t a = S * (C + F + lc), b = S * (C + F + lc + K), c = S * (C + F + T);
  if (available < b)
    throw SortformerError::insufficientPredsLength("Not enough predictions for chunk in streaming update: " +
                                                   counts(b, available));
  if (available < c)
    throw SortformerError::insufficientPredsLength(
        "Not enough predictions for tentative predictions in streaming update: " + counts(c, available));

  StreamingUpdateResult result;
  result.numSpeakers = S;
  result.confirmed.assign(predictions.begin() + a, predictions.begin() + b);
  result.tentative.assign(predictions.begin() + b, predictions.begin() + c);

  // Only the core is stored; the right context's frames are still tentative, and queuing them now
  // would enter them again when they become core.
  state.fifo.insert(state.fifo.end(), chunkEmbeddings.begin() + lc * D, chunkEmbeddings.begin() + (lc + K) * D);
  state.fifoLength += K;
  // A FIFO emptied by an earlier pop still holds an empty fifoPreds, so the other branch serves a
  // state that has had no predictions yet.
  if (state.fifoPreds) {
    state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());
  } else {
    state.fifoPreds = result.confirmed;
  }

  if (state.fifoLength > config_.fifoLen) {
    // Pops at least a whole update period, so that compression runs less often, but no more than
    // the FIFO holds. With 46 frames, a limit of 40 and a period of 30, 30 go and 16 stay; a
    // period of 60 takes all 46.
    const std::int64_t P = std::min<std::int64_t>(
        state.fifoLength, std::max<std::int64_t>(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
    // Both spans look into the FIFO's own vectors, so they must be used up before the erase below.
    const auto poppedEmbeddings = std::span<const float>(state.fifo).first(static_cast<std::size_t>(P * D));
    const auto poppedPreds = std::span<const float>(*state.fifoPreds).first(static_cast<std::size_t>(P * S));
    updateSilenceProfile(state, poppedEmbeddings, poppedPreds, P);

    state.spkcache.insert(state.spkcache.end(), poppedEmbeddings.begin(), poppedEmbeddings.end());
    state.spkcacheLength += P;
    if (state.spkcachePreds) {
      state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
    }
    bool overflow = state.spkcacheLength > config_.spkcacheLen;
    // Until the first overflow the cache has no stored predictions. This run's first C rows
    // describe its old frames, and the popped rows complete the C + P rows that compression reads.
    if (overflow && !state.spkcachePreds) {
      std::vector<float> preds(predictions.begin(), predictions.begin() + S * C);
      preds.insert(preds.end(), poppedPreds.begin(), poppedPreds.end());
      state.spkcachePreds = std::move(preds);
    }
    state.fifo.erase(state.fifo.begin(), state.fifo.begin() + P * D);
    state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + P * S);
    state.fifoLength -= P;
    // Needs the silence mean already updated with the popped frames, since that mean fills the
    // empty slots.
    if (overflow) compressSpkcache(state);
  }
  return result;
}

// A frame is silent when its probabilities over all speakers sum to less than the threshold; a NaN
// sum fails the test and is skipped. The mean is updated in place: a mean of 2 over 3 frames and a
// new value of 6 give (2 * 3 + 6) / 4 = 3. meanSilenceEmbedding must already hold preEncoderDims
// values.
void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embeddings,
                                                  std::span<const float> predictions, std::int64_t frames) const {
  const std::int64_t S = config_.numSpeakers;
  const std::int64_t D = config_.preEncoderDims;
  for (std::int64_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (std::int64_t s = 0; s < S; ++s) sum += predictions[i * S + s];
    if (!(sum < config_.silenceThreshold)) continue;
    const auto n = static_cast<float>(state.silenceFrameCount);
    for (std::int64_t j = 0; j < D; ++j) {
      float& mean = state.meanSilenceEmbedding[j];
      mean = (mean * n + embeddings[i * D + j]) / (n + 1);
    }
    ++state.silenceFrameCount;
  }
}

// Scores each pair of frame and speaker, lifts every speaker's best frames, then takes the highest
// scores overall as the new cache, grouped by speaker and in time order within a group. Slots
// without a usable frame get the silence mean. The stored predictions must have one row per cache
// frame.
void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
  if (!state.spkcachePreds) return;
  const std::int64_t S = config_.numSpeakers;
  const std::int64_t D = config_.preEncoderDims;
  const std::int64_t Lc = config_.spkcacheLen;
  const std::int64_t sil = config_.spkcacheSilFramesPerSpk;
  const std::int64_t L = state.spkcacheLength;
  const float t = config_.predScoreThreshold;
  const std::vector<float>& preds = *state.spkcachePreds;
  if (S < 1) return;

  // Frames per speaker after its silence pads: 100 slots, 4 speakers and 3 pads give 25 - 3 = 22.
  const std::int64_t budget = Lc / S - sil;
  const std::int64_t strongK = budgetShare(budget, config_.strongBoostRate);
  const std::int64_t weakK = budgetShare(budget, config_.weakBoostRate);
  const std::int64_t minPos = budgetShare(budget, config_.minPosScoresRate);

  // Scores: high when the frame is clearly this speaker's alone.
  std::vector<float> scores(static_cast<std::size_t>(L * S));
  // Counted over all frames before the next loop, which needs the final counts to decide what to
  // drop.
  std::vector<std::int64_t> positives(static_cast<std::size_t>(S), 0);
  std::vector<float> absent(static_cast<std::size_t>(S));
  for (std::int64_t f = 0; f < L; ++f) {
    // ln(1 − min(p, 1 − t)) once per entry: its own term and the row's sum.
    float rowSum = 0;
    for (std::int64_t s = 0; s < S; ++s) {
      // The cap keeps a probability of 1 from giving minus infinity here, which would turn the
      // score into infinity minus infinity, a NaN.
      absent[s] = std::log1p(-std::min(preds[f * S + s], 1 - t));
      rowSum += absent[s];
    }
    for (std::int64_t s = 0; s < S; ++s) {
      const float p = preds[f * S + s];
      // Taking absent[s] off the row's sum leaves the other speakers' terms, so this is ln(2 * p *
      // product of (1 - q)). With t below 0.1, p = 0.9 beside q = 0.1 scores ln 1.62 = 0.48, while
      // 0.9 beside 0.9 scores ln 0.18 = -1.71.
      const float score = std::log(std::max(p, t)) - absent[s] + kLn2 + rowSum;
      scores[f * S + s] = score;
      if (p > 0.5f && score > 0) ++positives[s];
    }
  }
  for (std::int64_t f = 0; f < L; ++f) {
    for (std::int64_t s = 0; s < S; ++s) {
      const float p = preds[f * S + s];
      float& score = scores[f * S + s];
      // Not speech (a NaN probability included) is never kept.
      if (!(p > 0.5f) || std::isnan(score)) {
        // One NaN probability spreads through rowSum, so its frame is dropped for every speaker.
        score = kNegInf;
      } else if (score <= 0 && positives[s] >= minPos) {
        // Overlapped speech goes only when the speaker has enough clear frames; otherwise it stays
        // as the best there is.
        score = kNegInf;
      }
    }
  }
  // After an earlier compression the cache held exactly Lc frames, so indices from Lc on are the
  // newly added ones.
  for (std::int64_t f = std::max<std::int64_t>(Lc, 0); f < L; ++f)
    for (std::int64_t s = 0; s < S; ++s)
      if (scores[f * S + s] != kNegInf) scores[f * S + s] += config_.scoresBoostLatest;

  if (L >= 1) {
    std::vector<std::int64_t> scratch;
    scratch.reserve(static_cast<std::size_t>(L));
    if (strongK >= 1)
      for (std::int64_t s = 0; s < S; ++s) boostTop(scores, L, S, s, std::min(strongK, L), kStrongBoost, scratch);
    // Ranks the scores already raised by the strong pass, so a frame can receive both boosts.
    if (weakK >= 1)
      for (std::int64_t s = 0; s < S; ++s) boostTop(scores, L, S, s, std::min(weakK, L), kLn2, scratch);
  }

  // Speaker-major flat indices over the frames and the silence pads.
  const std::int64_t N = L + std::max<std::int64_t>(sil, 0);
  std::vector<float> flat(static_cast<std::size_t>(S * N), kPosInf);
  for (std::int64_t s = 0; s < S; ++s)
    for (std::int64_t f = 0; f < L; ++f) flat[s * N + f] = scores[f * S + s];
  std::vector<std::int64_t> order(static_cast<std::size_t>(S * N));
  std::iota(order.begin(), order.end(), std::int64_t{0});
  const std::int64_t k = std::max<std::int64_t>(std::min<std::int64_t>(S * N, Lc), 0);
  const auto higher = [&](std::int64_t a, std::int64_t b) {
    const float x = flat[a], y = flat[b];
    if (x != y) return x > y;
    return a < b;
  };
  if (k < S * N) std::nth_element(order.begin(), order.begin() + k, order.end(), higher);
  // Stands for an unfilled slot, so it must exceed every flat index: a smaller value could be
  // mistaken for a frame and would not sort to the end.
  const std::int64_t marker = config_.maxIndex;
  std::vector<std::int64_t> slots(static_cast<std::size_t>(std::max<std::int64_t>(Lc, 0)), marker);
  for (std::int64_t i = 0; i < k; ++i)
    if (flat[order[i]] != kNegInf) slots[i] = order[i];
  // Selection leaves no useful order; ascending indices restore speaker blocks, each in time order
  // with its pads last.
  std::sort(slots.begin(), slots.end());

  // The new cache is built in the updater's spare buffer, which then takes
  // the old one: no allocation once both have grown.
  std::vector<float>& cache = spareCache_;
  std::vector<float>& cachePreds = sparePreds_;
  cache.reserve(static_cast<std::size_t>((Lc + std::max(config_.spkcacheUpdatePeriod, 0)) * D));
  cachePreds.reserve(static_cast<std::size_t>((Lc + std::max(config_.spkcacheUpdatePeriod, 0)) * S));
  cache.resize(static_cast<std::size_t>(Lc * D));
  // Zeroed because silent slots write no predictions. At the next compression their zeros fail the
  // speech test, so old pads are not kept as frames.
  cachePreds.assign(static_cast<std::size_t>(Lc * S), 0.0f);
  for (std::int64_t j = 0; j < Lc; ++j) {
    // The remainder drops the speaker, so a frame chosen for two speakers is copied twice.
    const std::int64_t frame = slots[j] == marker ? -1 : slots[j] % N;
    if (frame < 0 || frame >= L) {
      std::copy_n(state.meanSilenceEmbedding.begin(), D, cache.begin() + j * D);
      continue;
    }
    std::copy_n(state.spkcache.begin() + frame * D, D, cache.begin() + j * D);
    std::copy_n(preds.begin() + frame * S, S, cachePreds.begin() + j * S);
  }
  std::swap(state.spkcache, cache);
  state.spkcacheLength = Lc;
  std::swap(*state.spkcachePreds, cachePreds);
}

}  // namespace dezerezizi
