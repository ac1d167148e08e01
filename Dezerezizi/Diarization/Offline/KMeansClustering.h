// Seeded k-means with restarts (re-clustering to a required speaker count)
// and the resolution of the configured speaker-count settings into bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

namespace dezerezizi {

// Knuth's MMIX linear congruential generator with unbiased bounded draws.
class KMeansRandom {
 public:
  explicit KMeansRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // A draw below m (m > 0).
  std::uint64_t below(std::uint64_t m);
  // Shuffles 0 … n − 1 in place.
  void shuffle(std::vector<std::size_t>& values);

 private:
  std::uint64_t state_;
};

struct KMeansResult {
  std::vector<std::int64_t> labels;
  std::vector<std::vector<double>> centroids;
  bool operator==(const KMeansResult&) const = default;
};

// Both throw platform::Cancelled at the next iteration after `stop`.
struct KMeansClustering {
  static KMeansResult cluster(const std::vector<std::vector<double>>& vectors, std::int64_t k,
                              std::int64_t maxIterations, std::optional<std::uint64_t> seed,
                              std::stop_token stop = {});
  // The run of least inertia over seeds seed … seed + restarts − 1, the
  // earliest on a tie.
  static KMeansResult bestOf(const std::vector<std::vector<double>>& vectors, std::int64_t k,
                             std::int64_t maxIterations, std::int64_t restarts, std::uint64_t seed,
                             std::stop_token stop = {});
};

struct SpeakerCountConstraints {
  std::optional<std::int64_t> numSpeakers;
  std::int64_t minSpeakers = 1;
  std::int64_t maxSpeakers = 1;

  static SpeakerCountConstraints resolve(std::int64_t count, std::optional<std::int64_t> numSpeakers,
                                         std::optional<std::int64_t> minSpeakers,
                                         std::optional<std::int64_t> maxSpeakers);
  bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace dezerezizi
