/*
 * Turns decoder logits, frame weights and the waveform into timed text segments. The weights give
 * each piece a rough fire time, and a smoothed loudness envelope then moves the piece to a nearby
 * stretch of sound. A cursor carries the end of one piece to the next, so pieces are placed in
 * order. Pieces ending in "@@" are joined with their successors at the very end, once each has its
 * own times. Times are in seconds, envelope positions in frames of 10 ms.
 */
#include "Dezerezizi/Paraformer/ParaformerTimestamps.h"
#include "platform/dsp/Simd/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "Dezerezizi/Paraformer/LogitsReaders.h"
#include "Dezerezizi/Paraformer/ParaformerConfig.h"

namespace dezerezizi::paraformer {

namespace {

constexpr std::string_view wordMark = "\u2581";

// One vocabulary piece with its placed times in seconds, before "@@" pieces are joined.
struct RawSegment {
  std::string text;
  double start = 0;
  double end = 0;
};

std::string withoutLeadingMark(std::string text) {
  // The mark takes several bytes in UTF-8, so its full size is erased. At most one leading mark
  // goes.
  if (text.starts_with(wordMark)) text.erase(0, wordMark.size());
  return text;
}

// Sum of squares by lanes that vectorise.
TIRLOW_VECTOR_CLONES float sumOfSquares(const float* values, std::size_t count) {
  // The lane count and the order of additions fix how the float result rounds.
  // sumsOfSquaresOfEight repeats both, so a change here has to be made there too.
  constexpr std::size_t lanes = 16;
  float sums[lanes] = {};
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    for (std::size_t j = 0; j < lanes; ++j) sums[j] += values[i + j] * values[i + j];
  }
  float sum = 0;
  for (const float s : sums) sum += s;
  for (; i < count; ++i) sum += values[i] * values[i];
  return sum;
}

using Eight = float __attribute__((vector_size(32)));

// sumOfSquares of eight consecutive frames at once, each with the very same
// operations in the same order (its sixteen lanes, their sum from lane 0 up,
// then the tail), the frames side by side in the lanes of `total`; both
// clones contract like sumOfSquares's, so the sums are bit for bit its own.
TIRLOW_VECTOR_CLONES void sumsOfSquaresOfEight(const float* values,
                                                                                      std::size_t length, float* out) {
  // For each frame, `low` holds lanes 0 to 7 and `high` lanes 8 to 15 of the sixteen partial sums.
  Eight low[8], high[8];
  const std::size_t body = length / 16 * 16;
  for (std::size_t f = 0; f < 8; ++f) {
    Eight a = {}, b = {};
    for (std::size_t i = 0; i < body; i += 16) {
      Eight x, y;
      // memcpy loads the vector without requiring the samples to be aligned.
      std::memcpy(&x, values + f * length + i, sizeof x);
      std::memcpy(&y, values + f * length + i + 8, sizeof y);
      a += x * x;
      b += y * y;
    }
    low[f] = a;
    high[f] = b;
  }
  Eight total = {};
  // Each step gathers lane j of all eight frames, so position f of `total` adds up only frame f.
  // Low lanes come before high ones to keep the order of 0 to 15.
  for (int j = 0; j < 8; ++j) {
    total += Eight{low[0][j], low[1][j], low[2][j], low[3][j], low[4][j], low[5][j], low[6][j], low[7][j]};
  }
  for (int j = 0; j < 8; ++j) {
    total += Eight{high[0][j], high[1][j], high[2][j], high[3][j], high[4][j], high[5][j], high[6][j], high[7][j]};
  }
  for (std::size_t i = body; i < length; ++i) {
    const float* p = values + i;
    const Eight v = {p[0],          p[length],     p[2 * length], p[3 * length],
                     p[4 * length], p[5 * length], p[6 * length], p[7 * length]};
    total += v * v;
  }
  std::memcpy(out, &total, sizeof total);
}

}  // namespace

// Keeps a running sum and records the index where it reaches the threshold, at most once per
// index. With threshold 1, the weights 0.5, 0.6 and 0.95 fire at 1 and 2: the sum goes 0.5, 1.1,
// back to 0.1, then 1.05. One is subtracted rather than the threshold, so the overshoot carries
// on.
std::vector<std::int64_t> cifFirePositions(std::span<const float> weights, float threshold) {
  std::vector<std::int64_t> positions;
  float sum = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    sum += weights[i];
    if (sum >= threshold) {
      positions.push_back(static_cast<std::int64_t>(i));
      sum -= 1.0f;
    }
  }
  return positions;
}

std::vector<float> frameRMS(std::span<const float> samples, int sampleRate, double frameSeconds) {
  const std::size_t length = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate * frameSeconds));
  // Audio no longer than a single frame gives no envelope. Otherwise an incomplete last frame is
  // dropped: 500 samples at length 160 give three frames, and 20 samples go unused.
  if (length >= samples.size()) return {};
  const std::size_t frames = samples.size() / length;
  std::vector<float> values(frames);
  std::size_t f = 0;
  // Full groups of eight use the batch routine and the rest go singly; both give identical sums,
  // so a frame's value does not depend on its group.
  for (; f + 8 <= frames; f += 8) sumsOfSquaresOfEight(samples.data() + f * length, length, values.data() + f);
  for (; f < frames; ++f) values[f] = sumOfSquares(samples.data() + f * length, length);
  for (float& v : values) v = std::sqrt(v / static_cast<float>(length));
  return values;
}

std::vector<float> movingAverage(std::span<const float> values, int window) {
  if (window < 2 || static_cast<std::size_t>(window) >= values.size()) return {values.begin(), values.end()};
  const std::int64_t half = window / 2;
  const std::int64_t last = static_cast<std::int64_t>(values.size()) - 1;
  std::vector<float> out(values.size());
  for (std::int64_t i = 0; i <= last; ++i) {
    // The window shrinks at the ends and the divisor follows it. Window 3 turns 3, 6, 9, 12 into
    // 4.5, 6, 9, 10.5.
    const std::int64_t from = std::max<std::int64_t>(0, i - half);
    const std::int64_t to = std::min(last, i + half);
    float sum = 0;
    for (std::int64_t k = from; k <= to; ++k) sum += values[static_cast<std::size_t>(k)];
    out[static_cast<std::size_t>(i)] = sum / static_cast<float>(to - from + 1);
  }
  return out;
}

float quantile(std::span<const float> values, float q) {
  if (values.empty()) return 0;
  std::vector<float> sorted(values.begin(), values.end());
  const std::int64_t count = static_cast<std::int64_t>(sorted.size());
  // The position is cut down to a whole index without interpolation: q 0.1 over 25 values gives
  // 2.4, so the third smallest is returned. The clamp keeps a q outside 0 to 1 within the values.
  const std::int64_t index =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(q * static_cast<float>(count - 1)), 0, count - 1);
  // Only that element is placed. Total order: the envelope is finite, but
  // NaN must not break the selection.
  const auto at = sorted.begin() + index;
  std::nth_element(sorted.begin(), at, sorted.end(),
                   [](float a, float b) { return std::isless(a, b) || (!std::isnan(a) && std::isnan(b)); });
  return *at;
}

std::vector<TimestampedSegment> buildTimestampedSegments(const platform::ml::MultiArray& logits,
                                                         std::int64_t tokenCount, std::span<const float> alphas,
                                                         std::span<const float> samples,
                                                         const TokenVocabulary& vocabulary) {
  // A. Pieces.
  std::vector<std::string> pieces;
  if (tokenCount > 0 && logits.rank() >= 3) {
    // Ids without text are skipped, so there can be fewer pieces than tokens. The fire times below
    // are matched to the pieces, not to tokenCount.
    for (const std::int64_t id : ctcGreedyArgmax(logits, std::min(tokenCount, logits.shape()[1]))) {
      if (id < ParaformerConfig::firstTextTokenId) continue;
      const auto it = vocabulary.find(id);
      if (it == vocabulary.end() || it->second.empty()) continue;
      pieces.push_back(it->second);
    }
  }
  if (pieces.empty()) return {};

  // B. Fire times on the 20 ms grid.
  std::vector<float> weights;
  weights.reserve(alphas.size() * 3 + 1);
  // Each weight is repeated three times, so one encoder frame covers three grid steps, or 0.06 s.
  for (const float a : alphas) weights.insert(weights.end(), 3, a);
  weights.push_back(ParaformerConfig::tailThreshold);
  constexpr float fireThreshold = 0.9999f;
  std::vector<std::int64_t> fires = cifFirePositions(weights, fireThreshold);
  // One fire more than there are pieces, so that every piece has a following fire to end at.
  const std::int64_t wanted = static_cast<std::int64_t>(pieces.size()) + 1;
  if (static_cast<std::int64_t>(fires.size()) != wanted) {
    float sum = 0;
    for (const float w : weights) sum += w;
    if (sum <= 1e-6f) sum = 1e-6f;
    // Scaling makes the weights sum to the wanted number of fires. Ten pieces want 11; with a sum
    // of 30.45 the factor is about 0.361. The floor above avoids dividing by zero, and the
    // threshold just under 1 keeps rounding from losing the last fire.
    const float scale = static_cast<float>(wanted) / sum;
    for (float& w : weights) w *= scale;
    fires = cifFirePositions(weights, fireThreshold);
  }
  // Even after scaling the number of fires can differ from the wanted one, but a span needs at
  // least two.
  if (fires.size() < 2) return {};
  std::vector<double> fireTimes;
  fireTimes.reserve(fires.size());
  for (const std::int64_t p : fires) fireTimes.push_back(static_cast<double>(p) * 0.02);

  // C. Energy envelope.
  const double duration = static_cast<double>(samples.size()) / 16000.0;
  const std::vector<float> envelope = movingAverage(frameRMS(samples, 16000, 0.01), 3);
  float threshold = 1e-4f;
  if (!envelope.empty()) {
    // Sound counts as speech above 2.5 times the quiet level, taken as the 10% quantile: 0.002
    // gives 0.005. The floor keeps the threshold above zero for digital silence.
    threshold = 2.5f * quantile(envelope, 0.1f);
    if (threshold <= 1e-4f) threshold = 1e-4f;
  }

  // D. Segment count and typical span.
  const std::size_t count = std::min(fires.size() - 1, pieces.size());
  double typical = static_cast<double>(0.6f);
  if (count >= 2) {
    std::vector<float> gaps;
    for (std::size_t i = 1; i < count; ++i) gaps.push_back(static_cast<float>(fireTimes[i] - fireTimes[i - 1]));
    // Twice the median gap between fires: gaps of 0.2, 0.24 and 0.3 s give 0.48 s. With a single
    // piece the default of 0.6 s stays.
    typical = 2.0 * static_cast<double>(quantile(gaps, 0.5f));
  }

  // E. Spans.
  std::vector<RawSegment> raw;
  raw.reserve(count);
  double cursor = 0;
  const std::int64_t envelopeLength = static_cast<std::int64_t>(envelope.size());
  for (std::size_t i = 0; i < count; ++i) {
    const double fire = fireTimes[i];
    double span = 0;
    if (i + 1 < count) {
      span = fireTimes[i + 1] - fire;
    } else {
      const double rest = duration - fire;
      // The last piece has no following fire in use, so it gets the typical span, but no less than
      // 0.4 s unless the audio ends sooner.
      span = typical > 0.4 ? std::min(typical, rest) : std::min(rest, 0.4);
    }
    std::optional<std::pair<double, double>> placed;
    if (!envelope.empty()) {
      // The search runs from the end of the previous piece to some way past this one's span: a
      // fire at 1.0 s with a span of 0.2 s is searched up to 1.45 s.
      const double searchEnd = std::min(span * 1.5 + fire + 0.15, duration);
      if (searchEnd > cursor) {
        const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(cursor / 0.01));
        const std::int64_t lastCandidate = static_cast<std::int64_t>(searchEnd / 0.01);
        if (first < envelopeLength) {
          const std::int64_t end = std::min(std::max(first, lastCandidate), envelopeLength - 1);
          std::optional<std::pair<std::int64_t, std::int64_t>> best;
          std::int64_t bestDistance = 0;
          // Doubled so that it can be compared with first + last of a run, which is twice the
          // run's centre, without halving integers. For fire frame 100, the run 98 to 104 has
          // distance |202 - 200| = 2.
          const std::int64_t target = 2 * static_cast<std::int64_t>(fire / 0.01);
          std::int64_t k = first;
          while (k <= end) {
            if (envelope[static_cast<std::size_t>(k)] > threshold) {
              std::int64_t c = k + 1;
              while (c <= end && envelope[static_cast<std::size_t>(c)] > threshold) ++c;
              // Runs shorter than three frames, 30 ms, are ignored as too brief. The strict
              // comparison below keeps the earlier run when two are equally near.
              if (c - k >= 3) {
                const std::int64_t distance = std::llabs(k + (c - 1) - target);
                if (!best || distance < bestDistance) {
                  best = std::pair{k, c - 1};
                  bestDistance = distance;
                }
              }
              // Resumes after the run, so its frames are not examined again.
              k = c;
            } else {
              ++k;
            }
          }
          if (best)
            placed = std::pair{static_cast<double>(best->first) * 0.01, static_cast<double>(best->second) * 0.01};
        }
      }
    }
    // Without a usable run the piece simply follows the previous one, for its span or at least 0.1
    // s, cut at the end of the audio.
    if (!placed) {
      const double end = span > 0.1 ? std::min(cursor + span, duration) : std::min(cursor + 0.1, duration);
      placed = std::pair{cursor, end};
    }
    raw.push_back({pieces[i], placed->first, placed->second});
    // Must be updated for every piece, placed by sound or not, since the next search and the next
    // fallback both start here.
    cursor = placed->second;
  }

  // F. Merging "@@" chains and cleaning.
  std::vector<TimestampedSegment> segments;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string text = raw[i].text;
    const double start = raw[i].start;
    double end = raw[i].end;
    // Repeats because the appended piece may itself end in "@@": "he@@" and "llo" become "hello",
    // with the start of the first and the end of the last. Advancing `i` here keeps the outer loop
    // from visiting joined pieces again. At the end of the list the marker is just removed.
    while (text.ends_with("@@")) {
      text.erase(text.size() - 2);
      if (i + 1 >= raw.size()) break;
      ++i;
      text += withoutLeadingMark(raw[i].text);
      end = raw[i].end;
    }
    text = withoutLeadingMark(std::move(text));
    // A piece that was nothing but a mark or "@@" leaves no text and gives no segment.
    if (!text.empty()) segments.push_back({std::max(start, 0.0), end, std::move(text)});
  }
  return segments;
}

}  // namespace dezerezizi::paraformer
