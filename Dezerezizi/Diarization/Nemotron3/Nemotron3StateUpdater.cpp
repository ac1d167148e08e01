#include "Dezerezizi/Diarization/Nemotron3/Nemotron3StateUpdater.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Error.h"
#include "platform/dsp/Vector/VectorOps.h"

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

// One integer per (score, position) that orders as the selections rank:
// the higher score first, then the smaller position. Scores here are never
// NaN; positions stay below 2^32.
std::uint64_t n3RankKey(float score, std::int64_t at) {
  std::uint32_t bits;
  std::memcpy(&bits, &score, sizeof bits);
  bits ^= (0u - (bits >> 31)) | 0x80000000u;  // ~bits when negative, else the sign bit set
  return (static_cast<std::uint64_t>(bits) << 32) | (0xffffffffu - static_cast<std::uint32_t>(at));
}
std::int64_t n3RankPosition(std::uint64_t key) { return 0xffffffffu - static_cast<std::uint32_t>(key & 0xffffffffu); }

// Without branches on the probabilities, which no predictor guesses: every
// value is written and the count advances only for those kept. kS fixes the
// speaker count at compile time (0: `speakers`).

// ln inputs of the rows with speech: max(1 − p, t) for every speaker, then
// max(p, t) for each speech entry. Returns their count.
template <std::int64_t kS>
std::uint64_t n3SpeechBits(const float* p) {
  static_assert(kS <= 64);
  std::uint64_t bits = 0;
  for (std::int64_t s = 0; s < kS; ++s) bits |= static_cast<std::uint64_t>(p[s] > 0.5f) << s;
  return bits;
}

// Whether a sample of rows has speech in at most a quarter of its entries:
// then stepping through the speech entries beats visiting all of them.
template <std::int64_t kS>
bool n3SparseSpeech(const float* probabilities, std::int64_t n) {
  const std::int64_t step = std::max<std::int64_t>(1, n / 64);
  std::int64_t rows = 0, speech = 0;
  for (std::int64_t r = 0; r < n; r += step, ++rows) speech += std::popcount(n3SpeechBits<kS>(probabilities + r * kS));
  return 4 * speech <= rows * kS;
}

template <std::int64_t kS>
std::size_t n3LogInputs(const float* __restrict probabilities, std::int64_t n, std::int64_t speakers, float t,
                        bool sparse, float* __restrict logs) {
  const std::int64_t S = kS > 0 ? kS : speakers;
  std::size_t used = 0;
  for (std::int64_t r = 0; r < n; ++r) {
    const float* p = probabilities + r * S;
    bool any = false;
    for (std::int64_t s = 0; s < S; ++s) any |= p[s] > 0.5f;
    if (!any) continue;
    // A NaN probability scores as no speech.
    for (std::int64_t s = 0; s < S; ++s) logs[used + s] = std::max(1 - (p[s] == p[s] ? p[s] : 0.0f), t);
    used += static_cast<std::size_t>(S);
    if (kS > 0 && sparse) {
      // The speech entries by their bits: as many steps as there are.
      for (std::uint64_t speech = n3SpeechBits<kS>(p); speech != 0; speech &= speech - 1)
        logs[used++] = std::max(p[std::countr_zero(speech)], t);
      continue;
    }
    for (std::int64_t s = 0; s < S; ++s) {
      logs[used] = std::max(p[s], t);
      used += p[s] > 0.5f;
    }
  }
  return used;
}

// From their logarithms, the scores of the speech entries that are not NaN,
// appended to their speaker's list (rows and scores, n per speaker), and
// per speaker the count of positive ones.
template <std::int64_t kS>
void n3Candidates(const float* __restrict probabilities, std::int64_t n, std::int64_t speakers, bool sparse,
                  const float* __restrict logs, std::uint32_t* __restrict rows, float* __restrict scores,
                  std::int64_t* __restrict counts, std::int64_t* __restrict positives) {
  const std::int64_t S = kS > 0 ? kS : speakers;
  const float* at = logs;
  for (std::int64_t r = 0; r < n; ++r) {
    const float* p = probabilities + r * S;
    bool any = false;
    for (std::int64_t s = 0; s < S; ++s) any |= p[s] > 0.5f;
    if (!any) continue;
    const float* absent = at;
    const float* present = at + S;
    float rowSum = 0;
    for (std::int64_t s = 0; s < S; ++s) rowSum += absent[s];
    if (kS > 0 && sparse) {
      for (std::uint64_t speech = n3SpeechBits<kS>(p); speech != 0; speech &= speech - 1) {
        const int s = std::countr_zero(speech);
        const float score = *present++ - absent[s] + rowSum + kN3Ln2;
        if (score != score) continue;
        positives[s] += score > 0;
        const std::int64_t k = s * n + counts[s]++;
        rows[k] = static_cast<std::uint32_t>(r);
        scores[k] = score;
      }
      at = present;
      continue;
    }
    for (std::int64_t s = 0; s < S; ++s) {
      const bool speech = p[s] > 0.5f;
      const float score = *present - absent[s] + rowSum + kN3Ln2;
      present += speech;
      const bool kept = speech & (score == score);
      positives[s] += kept & (score > 0);
      // A row at most fills its speaker's list: the write stays inside it.
      const std::int64_t k = s * n + counts[s];
      rows[k] = static_cast<std::uint32_t>(r);
      scores[k] = score;
      counts[s] += kept;
    }
    at = present;
  }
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

  // The FIFO with the core behind it, oldest first; J rows are popped.
  const std::int64_t I = F0 + core;
  std::int64_t J = 0;
  if (core == 0) {
    J = F0;
  } else if (I > config_.fifoLen) {
    J = std::min(I, std::max(config_.spkcacheUpdatePeriod, I - config_.fifoLen));
  }
  const auto joinedRow = [&](std::int64_t r) {
    return r < F0 ? state.fifo.data() + r * D : chunkEmbeddings.data() + (lc + r - F0) * D;
  };
  std::vector<float>& joinedPreds = scratchPreds_;
  joinedPreds.resize(static_cast<std::size_t>(I * S));
  const auto fifoPredictions = n3Rows(predictions, K0, F0, S);
  std::copy(fifoPredictions.begin(), fifoPredictions.end(), joinedPreds.begin());
  const auto corePredictions = n3Rows(predictions, coreStart, core, S);
  std::copy(corePredictions.begin(), corePredictions.end(), joinedPreds.begin() + F0 * S);

  // The cache first: it reads the old cache rows and the popped rows, some
  // of them still in the FIFO.
  const std::int64_t W = K0 + J;
  if (W > config_.spkcacheLen) {
    std::vector<float>& candidates = scratchCandidates_;
    candidates.resize(static_cast<std::size_t>(W * S));
    if (state.spkcacheCompressed) {
      std::copy_n(state.spkcachePreds.begin(), K0 * S, candidates.begin());
    } else {
      const auto cachePredictions = n3Rows(predictions, 0, K0, S);
      std::copy(cachePredictions.begin(), cachePredictions.end(), candidates.begin());
    }
    std::copy_n(joinedPreds.begin(), J * S, candidates.begin() + K0 * S);
    std::vector<float>& cache = spareCache_;
    cache.resize(state.spkcache.size());
    compressRows(
        candidates, W,
        [&](std::int64_t row) { return row < K0 ? state.spkcache.data() + row * D : joinedRow(row - K0); },
        cache.data(), state.spkcachePreds.data());
    // The old storage becomes the spare: no copy, and no allocation once
    // both exist.
    std::swap(state.spkcache, cache);
    state.spkcacheLength = config_.spkcacheLen;
    state.spkcacheCompressed = true;
  } else if (J > 0) {
    for (std::int64_t r = 0; r < J; ++r) std::copy_n(joinedRow(r), D, state.spkcache.begin() + (K0 + r) * D);
    std::copy_n(joinedPreds.begin(), J * S, state.spkcachePreds.begin() + K0 * S);
    state.spkcacheLength = W;
  }

  // Rows J to I − 1 become the FIFO: its own rows move forward, then the
  // core's follow.
  if (J < F0) std::copy(state.fifo.begin() + J * D, state.fifo.begin() + F0 * D, state.fifo.begin());
  for (std::int64_t r = std::max(J, F0); r < I; ++r) std::copy_n(joinedRow(r), D, state.fifo.begin() + (r - J) * D);
  std::fill(state.fifo.begin() + (I - J) * D, state.fifo.end(), 0.0f);
  std::copy(joinedPreds.begin() + J * S, joinedPreds.end(), state.fifoPreds.begin());
  std::fill(state.fifoPreds.begin() + (I - J) * S, state.fifoPreds.end(), 0.0f);
  state.fifoLength = I - J;
  return result;
}

Nemotron3StateUpdater::Compressed Nemotron3StateUpdater::compressSpeakerCache(std::span<const float> embeddings,
                                                                              std::span<const float> predictions,
                                                                              std::int64_t n) const {
  const std::int64_t D = config_.preEncoderDims;
  Compressed out;
  out.embeddings.resize(static_cast<std::size_t>(config_.spkcacheLen * D));
  out.predictions.resize(static_cast<std::size_t>(config_.spkcacheLen * config_.numSpeakers));
  compressRows(
      predictions, n, [&](std::int64_t row) { return embeddings.data() + row * D; }, out.embeddings.data(),
      out.predictions.data());
  return out;
}

void Nemotron3StateUpdater::compressRows(std::span<const float> predictions, std::int64_t n,
                                         const std::function<const float*(std::int64_t)>& row, float* cache,
                                         float* cachePreds) const {
  const std::int64_t S = std::max<std::int64_t>(config_.numSpeakers, 0), D = config_.preEncoderDims;
  const std::int64_t Lc = std::max<std::int64_t>(config_.spkcacheLen, 0);
  const std::int64_t sil = std::max<std::int64_t>(config_.spkcacheSilFramesPerSpk, 0);
  const std::int64_t budget = S > 0 ? config_.spkcacheLen / S - config_.spkcacheSilFramesPerSpk : 0;
  const std::int64_t strongK = n3Share(budget, config_.strongBoostRate);
  const std::int64_t weakK = n3Share(budget, config_.weakBoostRate);
  const std::int64_t minPos = n3Share(budget, config_.minPosScoresRate);
  const float t = config_.predScoreThreshold;
  const std::int64_t stride = n + sil;  // rows per speaker in the ranking

  // The same scores as logPredictionScores, disableLowScores, the boosts and
  // topKIndices give, computed only where they can matter: an entry that is
  // not speech ends at −∞ and is never ranked, so only rows with speech take
  // logarithms, and only their speech entries a score.
  std::vector<float>& logs = scratchLogs_;
  logs.resize(static_cast<std::size_t>(2 * n * S + S));
  const float* const probabilities = predictions.data();
  const bool sparse = S == 8 && n3SparseSpeech<8>(probabilities, n);
  const std::size_t used = S == 8 ? n3LogInputs<8>(probabilities, n, S, t, sparse, logs.data())
                                  : n3LogInputs<0>(probabilities, n, S, t, false, logs.data());
  platform::dsp::naturalLogs(logs.data(), logs.data(), used);

  // Per speaker, its candidates in row order.
  std::vector<std::uint32_t>& rows = scratchRows_;
  std::vector<float>& scores = scratchScores_;
  rows.resize(static_cast<std::size_t>(n * S));
  scores.resize(static_cast<std::size_t>(n * S));
  std::vector<std::int64_t>& counts = scratchCounts_;
  counts.assign(static_cast<std::size_t>(S), 0);
  std::vector<std::int64_t>& positives = scratchPositives_;
  positives.assign(static_cast<std::size_t>(S), 0);
  std::uint32_t* const rowsAt = rows.data();
  float* const scoresAt = scores.data();
  std::int64_t* const countsAt = counts.data();
  std::int64_t* const positivesAt = positives.data();
  if (S == 8)
    n3Candidates<8>(probabilities, n, S, sparse, logs.data(), rowsAt, scoresAt, countsAt, positivesAt);
  else
    n3Candidates<0>(probabilities, n, S, false, logs.data(), rowsAt, scoresAt, countsAt, positivesAt);

  std::vector<std::uint64_t>& ranked = scratchRanked_;
  const float latest = config_.scoresBoostLatest > 0 ? config_.scoresBoostLatest : 0.0f;
  for (std::int64_t s = 0; s < S; ++s) {
    std::uint32_t* rowsOf = rowsAt + s * n;
    float* scoresOf = scoresAt + s * n;
    const bool dropWeak = positivesAt[s] >= minPos;
    std::int64_t kept = 0;
    for (std::int64_t i = 0; i < countsAt[s]; ++i) {
      const float score = scoresOf[i];
      const std::uint32_t row = rowsOf[i];
      rowsOf[kept] = row;
      scoresOf[kept] = row >= Lc && latest > 0 ? score + latest : score;
      kept += (score != kN3NegInf) & !(dropWeak & (score <= 0));
    }
    countsAt[s] = kept;
    // Ranked by list position, which orders as the row does.
    const auto boost = [&](std::int64_t k, float scale) {
      const std::int64_t take = std::min(k, kept);
      if (take <= 0) return;
      ranked.resize(static_cast<std::size_t>(kept));
      for (std::int64_t i = 0; i < kept; ++i) ranked[i] = n3RankKey(scoresOf[i], i);
      if (take < kept) std::nth_element(ranked.begin(), ranked.begin() + take, ranked.end(), std::greater<>());
      for (std::int64_t i = 0; i < take; ++i) scoresOf[n3RankPosition(ranked[i])] += scale * kN3Ln2;
    };
    const std::int64_t strongTake = std::min(strongK, kept), weakTake = std::min(weakK, kept);
    if (strongTake > 0 && weakTake >= strongTake) {
      // The strong boost only raises its own entries, which stay on top:
      // the weak selection is the strong one and the next best before it.
      ranked.resize(static_cast<std::size_t>(kept));
      for (std::int64_t i = 0; i < kept; ++i) ranked[i] = n3RankKey(scoresOf[i], i);
      if (weakTake < kept) std::nth_element(ranked.begin(), ranked.begin() + weakTake, ranked.end(), std::greater<>());
      if (strongTake < weakTake)
        std::nth_element(ranked.begin(), ranked.begin() + strongTake, ranked.begin() + weakTake, std::greater<>());
      for (std::int64_t i = 0; i < strongTake; ++i) scoresOf[n3RankPosition(ranked[i])] += 2 * kN3Ln2;
      for (std::int64_t i = 0; i < weakTake; ++i) scoresOf[n3RankPosition(ranked[i])] += 1 * kN3Ln2;
    } else {
      boost(strongK, 2);
      boost(weakK, 1);
    }
  }

  // All speakers' candidates and their silence rows (+∞), speaker-major:
  // entry numbers order as the positions speaker × (n + sil) + row do.
  std::int64_t entries = 0;
  for (std::int64_t s = 0; s < S; ++s) entries += countsAt[s] + sil;
  ranked.resize(static_cast<std::size_t>(entries));
  {
    std::uint64_t* key = ranked.data();
    std::int64_t entry = 0;
    for (std::int64_t s = 0; s < S; ++s) {
      for (std::int64_t i = 0; i < countsAt[s]; ++i) *key++ = n3RankKey(scoresAt[s * n + i], entry++);
      for (std::int64_t r = 0; r < sil; ++r) *key++ = n3RankKey(kN3PosInf, entry++);
    }
  }
  const std::int64_t keep = std::min(stride * S, Lc);
  const auto kept = std::min(keep, entries);
  if (kept < entries) std::nth_element(ranked.begin(), ranked.begin() + kept, ranked.end(), std::greater<>());
  // The kept entries in entry order, which is position order: marked, then
  // gathered in one pass.
  std::vector<std::uint8_t>& picked = scratchPicked_;
  picked.assign(static_cast<std::size_t>(entries), 0);
  for (std::int64_t i = 0; i < kept; ++i) picked[static_cast<std::size_t>(n3RankPosition(ranked[i]))] = 1;
  std::vector<std::int64_t>& values = scratchValues_;
  values.resize(static_cast<std::size_t>(Lc + 1));
  {
    std::int64_t* value = values.data();
    const std::uint8_t* mark = picked.data();
    std::int64_t out = 0;
    for (std::int64_t s = 0; s < S; ++s) {
      const std::uint32_t* rowsOf = rowsAt + s * n;
      for (std::int64_t i = 0; i < countsAt[s]; ++i) {
        value[out] = s * stride + rowsOf[i];
        out += *mark++;
      }
      for (std::int64_t r = 0; r < sil; ++r) {
        value[out] = s * stride + n + r;
        out += *mark++;
      }
    }
  }
  std::fill(values.begin() + kept, values.end(), config_.maxIndex);
  if (kept > 0 && values[kept - 1] > config_.maxIndex) std::sort(values.begin(), values.begin() + Lc);

  std::fill(cachePreds, cachePreds + Lc * S, 0.0f);
  const std::int64_t silenceWidth = std::min<std::int64_t>(D, static_cast<std::int64_t>(silenceEmbedding_.size()));
  for (std::int64_t slot = 0; slot < Lc; ++slot) {
    float* target = cache + slot * D;
    const std::int64_t value = values[slot];
    const std::int64_t index = value % std::max<std::int64_t>(stride, 1);
    if (value == config_.maxIndex || index >= stride - sil) {
      std::copy_n(silenceEmbedding_.begin(), silenceWidth, target);
      std::fill(target + silenceWidth, target + D, 0.0f);
      continue;
    }
    std::copy_n(row(index), D, target);
    std::copy_n(predictions.begin() + index * S, S, cachePreds + slot * S);
  }
}

std::vector<float> Nemotron3StateUpdater::logPredictionScores(std::span<const float> predictions,
                                                              std::int64_t n) const {
  const std::int64_t S = config_.numSpeakers;
  const float t = config_.predScoreThreshold;
  const auto count = static_cast<std::size_t>(n * S);
  // ln(max(p, t)) in the first half, ln(max(1 − p, t)) in the second, in
  // one vector call.
  std::vector<float> logs(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    // A NaN probability scores as no speech (its own entry is dropped).
    const float p = std::isnan(predictions[i]) ? 0.0f : predictions[i];
    logs[i] = std::max(p, t);
    logs[count + i] = std::max(1 - p, t);
  }
  platform::dsp::naturalLogs(logs.data(), logs.data(), logs.size());
  std::vector<float> scores(count);
  for (std::int64_t r = 0; r < n; ++r) {
    const float* present = logs.data() + r * S;
    const float* absent = logs.data() + count + r * S;
    float rowSum = 0;
    for (std::int64_t s = 0; s < S; ++s) rowSum += absent[s];
    for (std::int64_t s = 0; s < S; ++s) scores[r * S + s] = present[s] - absent[s] + rowSum + kN3Ln2;
  }
  return scores;
}

void Nemotron3StateUpdater::disableLowScores(std::span<const float> predictions, std::vector<float>& scores,
                                             std::int64_t n, std::int64_t minPositive) const {
  const std::int64_t S = config_.numSpeakers;
  std::vector<std::int64_t> positives(static_cast<std::size_t>(S), 0);
  for (std::int64_t r = 0; r < n; ++r)
    for (std::int64_t s = 0; s < S; ++s) positives[s] += (predictions[r * S + s] > 0.5f) & (scores[r * S + s] > 0);
  // Without branches: the choices follow the probabilities, which no
  // predictor guesses. A NaN probability or score counts as no speech.
  for (std::int64_t r = 0; r < n; ++r) {
    for (std::int64_t s = 0; s < S; ++s) {
      const float score = scores[r * S + s];
      const bool speech = (predictions[r * S + s] > 0.5f) & (score == score);
      const bool weak = (score <= 0) & (positives[s] >= minPositive);
      scores[r * S + s] = (speech & !weak) ? score : kN3NegInf;
    }
  }
}

void Nemotron3StateUpdater::boostTopKScores(std::vector<float>& scores, std::int64_t n, std::int64_t k,
                                            float scale) const {
  const std::int64_t S = config_.numSpeakers;
  if (k <= 0 || n <= 0) return;
  std::vector<std::uint64_t>& candidates = scratchRanked_;
  for (std::int64_t s = 0; s < S; ++s) {
    candidates.clear();
    for (std::int64_t r = 0; r < n; ++r)
      if (scores[r * S + s] != kN3NegInf) candidates.push_back(n3RankKey(scores[r * S + s], r));
    const auto take = std::min<std::int64_t>(k, static_cast<std::int64_t>(candidates.size()));
    if (take <= 0) continue;
    if (take < static_cast<std::int64_t>(candidates.size()))
      std::nth_element(candidates.begin(), candidates.begin() + take, candidates.end(), std::greater<>());
    for (std::int64_t i = 0; i < take; ++i) scores[n3RankPosition(candidates[i]) * S + s] += scale * kN3Ln2;
  }
}

Nemotron3StateUpdater::Selection Nemotron3StateUpdater::topKIndices(std::span<const float> scores,
                                                                    std::int64_t n) const {
  const std::int64_t S = config_.numSpeakers, Lc = std::max<std::int64_t>(config_.spkcacheLen, 0);
  const std::int64_t silRows = std::max<std::int64_t>(config_.spkcacheSilFramesPerSpk, 0);
  // Entries numbered speaker-major: speaker × n + row. Those at −∞ are
  // never kept, so they need not enter the ranking.
  std::vector<std::uint64_t>& entries = scratchRanked_;
  entries.clear();
  for (std::int64_t s = 0; s < S; ++s)
    for (std::int64_t r = 0; r < n; ++r)
      if (scores[r * S + s] != kN3NegInf) entries.push_back(n3RankKey(scores[r * S + s], s * n + r));
  const std::int64_t keep = std::min(n * S, Lc);
  const auto kept = std::min<std::int64_t>(keep, static_cast<std::int64_t>(entries.size()));
  if (kept < static_cast<std::int64_t>(entries.size()))
    std::nth_element(entries.begin(), entries.begin() + kept, entries.end(), std::greater<>());
  std::vector<std::int64_t> values(static_cast<std::size_t>(Lc), config_.maxIndex);
  for (std::int64_t i = 0; i < kept; ++i) values[i] = n3RankPosition(entries[i]);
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
