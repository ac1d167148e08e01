// One clean embedding per speaker from a finished diarization: chunk
// embeddings weighted by the time in which their speaker alone talks.
#include <algorithm>
#include <cmath>
#include <set>

#include "Dezerezizi/Diarization/Offline/OfflineReconstruction.h"
#include "Dezerezizi/Diarization/Speakers/SpeakerUtilities.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace dezerezizi {

using Interval = SpeakerUtilities::Interval;

// Returns sorted intervals with gaps between them. Empty, reversed and NaN intervals fail the
// first test and go; touching ones are joined, so [1, 3], [3, 4], [6, 7] become [1, 4], [6, 7].
std::vector<Interval> SpeakerUtilities::mergeIntervals(std::vector<Interval> list) {
  std::erase_if(list, [](const Interval& p) { return !(p.first < p.second); });
  std::stable_sort(list.begin(), list.end(),
                   [](const Interval& a, const Interval& b) { return platform::lessNanLast(a.first, b.first); });
  std::vector<Interval> merged;
  for (const auto& p : list) {
    if (!merged.empty() && p.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, p.second);
    } else {
      merged.push_back(p);
    }
  }
  return merged;
}

// Cuts each interval from left to right, so `cover` must be sorted by start, as mergeIntervals
// leaves it. [0, 10] without [2, 3] and [5, 12] gives [0, 2], then [3, 5], and nothing after 12.
// With the cover out of order, an earlier piece would be passed over and stay in the result.
std::vector<Interval> SpeakerUtilities::subtractIntervals(const std::vector<Interval>& list,
                                                          const std::vector<Interval>& cover) {
  std::vector<Interval> out;
  for (auto [s, e] : list) {
    for (const auto& [a, b] : cover) {
      if (s < b && a < e) {
        if (s < a) out.emplace_back(s, a);
        s = std::max(s, b);
      }
    }
    if (s < e) out.emplace_back(s, e);
  }
  return out;
}

// Sweeps over all starts and ends and splits each stretch of time equally among the lists active
// in it, so overlapping chunks don't count the same seconds twice. [0, 4] and [2, 6] get 2 + 1 and
// 1 + 2: 3 each, together the 6 seconds covered.
std::vector<float> SpeakerUtilities::sharedTimeWeights(const std::vector<std::vector<Interval>>& lists) {
  struct Event {
    double time;
    bool isEnd;
    std::size_t slot;
  };
  std::vector<double> weights(lists.size(), 0.0);
  std::vector<Event> events;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    for (const auto& [s, e] : lists[i]) {
      if (!(s < e)) continue;
      events.push_back({s, false, i});
      events.push_back({e, true, i});
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    const auto order = platform::compareNanLast(a.time, b.time);
    if (order != 0) return order < 0;
    return a.isEnd && !b.isEnd;
  });
  std::multiset<std::size_t> active;
  double previous = events.empty() ? 0 : events.front().time;
  for (const auto& event : events) {
    const double span = event.time - previous;
    if (span > 0 && !active.empty()) {
      const double share = span / static_cast<double>(active.size());
      for (std::size_t slot : active) weights[slot] += share;
    }
    if (event.isEnd) {
      const auto found = active.find(event.slot);
      // Erasing by iterator removes one copy; erasing by value would also end any other open
      // interval of the same slot.
      if (found != active.end()) active.erase(found);
    } else {
      active.insert(event.slot);
    }
    previous = event.time;
  }
  return std::vector<float>(weights.begin(), weights.end());
}

namespace {

// `slot` is the chunk's place in its speaker's overlap lists. It differs from the entry's own
// position once a chunk with too little exclusive time has been left out of the entries.
struct CleanEntry {
  std::vector<float> embedding;
  std::size_t slot = 0;
};

// Not divided by the total weight, because the caller scales the result to unit length. Each
// vector must have at least `dimension` values.
std::vector<float> weightedEmbeddingSum(const std::vector<const std::vector<float>*>& vectors, const std::vector<float>& weights,
                               std::size_t dimension) {
  std::vector<float> sum(dimension, 0.0f);
  const std::size_t count = std::min(vectors.size(), weights.size());
  for (std::size_t j = 0; j < count; ++j) {
    for (std::size_t i = 0; i < dimension; ++i) sum[i] += weights[j] * (*vectors[j])[i];
  }
  return sum;
}

}  // namespace

// Works out when each speaker talks alone, measures how much of that time each chunk covers,
// discards chunks far from the speaker's most central one, and averages the rest by their share of
// the time. A speaker that fails a threshold has no entry in the result.
std::map<std::string, std::vector<float>> SpeakerUtilities::cleanEmbeddingsBySpeaker(
    const DiarizationResult& result, std::int64_t minEmbeddings, double minExclusiveSeconds, double minTotalSeconds,
    float maxDistanceToMedoid, double minKeptFraction) {
  std::map<std::string, std::vector<float>> output;
  if (!result.chunkEmbeddings) {
    logger().warning("cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true");
    return output;
  }
  const auto& chunks = *result.chunkEmbeddings;
  if (chunks.empty()) return output;

  std::map<std::string, std::vector<Interval>> speakerRanges;
  for (const auto& segment : result.segments) {
    if (segment.startTimeSeconds() < segment.endTimeSeconds()) {
      speakerRanges[segment.speakerId()].emplace_back(segment.startTimeSeconds(), segment.endTimeSeconds());
    }
  }
  std::map<std::string, std::vector<Interval>> exclusiveRanges;
  for (const auto& chunk : chunks) {
    // The ranges depend only on the speaker, so they are computed at its first chunk; the loop
    // below finds them ready for every named chunk.
    if (chunk.speakerId.empty() || exclusiveRanges.contains(chunk.speakerId)) continue;
    std::vector<Interval> others;
    for (const auto& [id, ranges] : speakerRanges) {
      if (id != chunk.speakerId) others.insert(others.end(), ranges.begin(), ranges.end());
    }
    const auto own = speakerRanges.find(chunk.speakerId);
    // A speaker with chunks but no segments gets no exclusive time.
    exclusiveRanges[chunk.speakerId] =
        subtractIntervals(own == speakerRanges.end() ? std::vector<Interval>{} : mergeIntervals(own->second),
                          mergeIntervals(std::move(others)));
  }

  std::map<std::string, std::vector<std::vector<Interval>>> overlapLists;
  std::map<std::string, std::vector<CleanEntry>> entries;
  for (const auto& chunk : chunks) {
    if (chunk.speakerId.empty()) continue;
    if (!std::all_of(chunk.embedding256.begin(), chunk.embedding256.end(), [](float v) { return std::isfinite(v); })) {
      continue;
    }
    if (!validateEmbedding(chunk.embedding256, 0.1f)) continue;
    std::vector<Interval> overlap;
    double covered = 0;
    for (const auto& [s, e] : exclusiveRanges[chunk.speakerId]) {
      const double lo = std::max(chunk.startTimeSeconds, s);
      const double hi = std::min(chunk.endTimeSeconds, e);
      if (lo < hi) {
        overlap.emplace_back(lo, hi);
        covered += hi - lo;
      }
    }
    auto& lists = overlapLists[chunk.speakerId];
    const std::size_t slot = lists.size();
    // Stored before the minimum is tested, so a chunk too short to be an entry still takes its
    // share of the time and counts in the total below.
    lists.push_back(std::move(overlap));
    if (covered < minExclusiveSeconds) continue;
    entries[chunk.speakerId].push_back({l2Normalized(chunk.embedding256), slot});
  }

  for (const auto& [id, speakerEntries] : entries) {
    const std::size_t dimension = speakerEntries.front().embedding.size();
    if (std::any_of(speakerEntries.begin(), speakerEntries.end(),
                    [&](const CleanEntry& e) { return e.embedding.size() != dimension; })) {
      logger().warning("Mixed embedding sizes for speaker " + id + "; skipping");
      continue;
    }
    const std::size_t n = speakerEntries.size();
    std::vector<float> distances(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        const float d = cosineDistance(speakerEntries[i].embedding, speakerEntries[j].embedding);
        distances[i * n + j] = d;
        distances[j * n + i] = d;
      }
    }
    std::vector<std::size_t> kept;
    if (n == 1) {
      kept = {0};
    } else if (n == 2) {
      // Two entries are equally central, so neither can be called the outlier: both stay or the
      // speaker is skipped. The negated test also skips a NaN distance.
      if (!(distances[1] <= maxDistanceToMedoid)) continue;
      kept = {0, 1};
    } else {
      // The medoid is the entry with the smallest summed distance, the earlier one on a tie. With
      // distances 0.1 (0 to 1), 0.7 (0 to 2) and 0.65 (1 to 2) the sums are 0.8, 0.75 and 1.35, so
      // entry 1 wins, and a limit of 0.5 keeps entries 0 and 1.
      std::size_t medoid = 0;
      float bestSum = std::numeric_limits<float>::infinity();
      for (std::size_t i = 0; i < n; ++i) {
        float sum = 0;
        for (std::size_t j = 0; j < n; ++j) sum += distances[i * n + j];
        if (i == 0 || sum < bestSum) {
          bestSum = sum;
          medoid = i;
        }
      }
      for (std::size_t m = 0; m < n; ++m) {
        if (m == medoid || distances[m * n + medoid] <= maxDistanceToMedoid) kept.push_back(m);
      }
    }
    if (static_cast<std::int64_t>(kept.size()) < minEmbeddings) continue;
    // Weighs all the speaker's lists, discarded chunks included, so that `total` is the whole
    // exclusive time covered and the kept part can be compared with it.
    const std::vector<float> weights = sharedTimeWeights(overlapLists[id]);
    float total = 0;
    for (float w : weights) total += w;
    std::vector<float> keptWeights;
    std::vector<const std::vector<float>*> keptVectors;
    float keptSum = 0;
    for (std::size_t k : kept) {
      keptWeights.push_back(weights[speakerEntries[k].slot]);
      // The pointers stay valid because `entries` doesn't change during this loop.
      keptVectors.push_back(&speakerEntries[k].embedding);
      keptSum += keptWeights.back();
    }
    // Requires enough kept time both in seconds and as a part of the total: 6 of 10 seconds passes
    // a fraction of 0.5 but fails a minimum of 8 seconds.
    if (static_cast<double>(keptSum) < minTotalSeconds ||
        static_cast<double>(keptSum) < minKeptFraction * static_cast<double>(total)) {
      continue;
    }
    output[id] = l2Normalized(weightedEmbeddingSum(keptVectors, keptWeights, dimension));
  }
  return output;
}

}  // namespace dezerezizi
