/*
 * Tests the steps that group speaker embeddings: the tree cut of AHC, seeded k-means, stopping of
 * the passes, the threshold stretched for noisy recordings, the noise measure and the limits on
 * the speaker count. Small inputs have labels worked out by hand; larger ones come from seeded
 * generators, so a run repeats. Properties are then compared between calls: the same seed gives
 * the same result, and the best of several runs equals a search written out in the test. The AHC
 * fixture also reads the captured log, since bad thresholds and core failures are reported there
 * and not thrown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "Dezerezizi/Diarization/Offline/AHCClustering.h"
#include "Dezerezizi/Diarization/Offline/KMeansClustering.h"
#include "Dezerezizi/Diarization/Offline/RecordingNoise.h"
#include "Dezerezizi/Diarization/Offline/VBxClustering.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

using Vectors = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

class AHC : public testing::LogCapture {};

TEST_F(AHC, ThresholdCutsAndSanitising) {
  const AHCClustering ahc;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Vectors embeddings;
    double threshold;
    Labels expected;
  };
  // Vectors are scaled to unit length before distances are taken, and the cut includes its own
  // value: a distance of 1 merges at 1.0 but not at 0.99. A NaN threshold still lets identical
  // vectors share a label, as they are 0 apart. Thresholds above 2 are clamped, which loses
  // nothing because unit vectors are at most 2 apart.
  const std::vector<Case> cases = {
      {{}, 0.5, {}},
      {{{}, {}}, 0.5, {0, 0}},
      {{{3, 4}}, 0.5, {0}},
      {{{1, 0}, {2, 0}}, 0.0, {0, 0}},    // identical once normalised
      {{{1, 0}, {2, 0}}, nan, {0, 0}},
      {{{0, 1}, {1, 0}, {0, -1}}, 2.0, {0, 0, 0}},
      {{{0, 1}, {1, 0}, {0, -1}}, 5.0, {0, 0, 0}},
      // The zero vector sits at distance 1 from a unit vector.
      {{{0, 0}, {1, 0}}, 0.99, {0, 1}},
      {{{0, 0}, {1, 0}}, 1.0, {0, 0}},
      // Labels start at 0 with the first embedding.
      {{{0, 1}, {1, 0}, {0, 1.1}, {1, 0.05}, {-1, 0}}, 0.3, {0, 1, 0, 1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(ahc.cluster(c.embeddings, c.threshold), c.expected) << c.threshold;
  const auto messages = loggedMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Clustering threshold is NaN; disabling AHC merging"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Clustering threshold 5.0 outside [0, 2]; clamping"),
            messages.end());
}

TEST_F(AHC, CoreFailureMakesEachVectorItsOwnCluster) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Vectors 0 and 2 are identical yet get different labels, which shows that the fallback groups
  // nothing once the core has refused the NaN.
  EXPECT_EQ(AHCClustering().cluster({{1, 0}, {nan, 1}, {1, 0}}, 1.0), (Labels{0, 1, 2}));
  const auto messages = loggedMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "clustering core failed with status 5"), messages.end());
}

TEST(AHCCut, SubtreeBelowThresholdStaysOneClusterEvenWithAnInnerMergeAbove) {
  // Leaves 0..2: row 0 merges 0 and 1 at 2.0, row 1 merges 2 with node 3 at 1.8.
  const std::vector<double> tree{0, 1, 2.0, 2, 2, 3, 1.8, 3};
  // The topmost merge at or below the cut decides: 1.8 is under 1.9, so its whole subtree is one
  // cluster although the inner merge lies at 2.0. At 1.7 both merges are above the cut and the
  // leaves stay apart.
  EXPECT_EQ(AHCClustering::cutTree(tree, 3, 1.9), (Labels{0, 0, 0}));
  EXPECT_EQ(AHCClustering::cutTree(tree, 3, 1.7), (Labels{0, 1, 2}));
}

TEST(KMeansRandom, MmixStepsAndPermutingShuffle) {
  KMeansRandom random(0);
  // Each step multiplies the state, adds the increment and returns the full new state. From seed 0
  // the first value is therefore the increment itself. Unsigned arithmetic wraps modulo 2^64,
  // which the expected product below relies on.
  EXPECT_EQ(random.next(), 1442695040888963407ull);
  EXPECT_EQ(random.next(), 1442695040888963407ull * 6364136223846793005ull + 1442695040888963407ull);
  KMeansRandom a(5), b(5);
  for (int i = 0; i < 100; ++i) {
    const auto x = a.below(7);
    EXPECT_LT(x, 7u);
    EXPECT_EQ(x, b.below(7));
  }
  std::vector<std::size_t> order(10);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  random.shuffle(order);
  // Sorting a copy must give back 0 to 9, so the shuffle neither loses nor repeats an index.
  auto sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
}

// Vector i belongs to blob i % blobCount, whose centre is the unit vector of that axis, so members
// of the blobs alternate. The dimension must be at least blobCount, or the write of the 1.0 leaves
// the vector.
Vectors blobs(std::uint64_t seed, std::size_t perBlob, std::size_t blobCount, std::size_t dimension, double spread) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0, spread);
  Vectors out;
  for (std::size_t i = 0; i < perBlob * blobCount; ++i) {
    std::vector<double> v(dimension, 0.0);
    v[i % blobCount] = 1.0;
    for (auto& x : v) x += noise(random);
    out.push_back(v);
  }
  return out;
}

// Sum of squared distances from the normalised vectors to their centroids, the measure by which
// bestOf is expected to choose. A zero vector would divide by zero here, so callers pass none.
double inertia(const Vectors& vectors, const KMeansResult& run) {
  double total = 0;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    double s = 0;
    for (double x : vectors[i]) s += x * x;
    const double norm = std::sqrt(s);
    const auto& c = run.centroids[static_cast<std::size_t>(run.labels[i])];
    for (std::size_t j = 0; j < c.size(); ++j) total += std::pow(vectors[i][j] / norm - c[j], 2);
  }
  return total;
}

TEST(KMeans, DeterministicSmallCasesAndSeparatedBlobs) {
  const Vectors three{{1, 0}, {0, 1}, {-1, 0}};
  EXPECT_EQ(KMeansClustering::cluster({}, 2, 10, 0), KMeansResult{});
  EXPECT_EQ(KMeansClustering::cluster({{}, {}}, 2, 10, 0).labels, (Labels{0, 0}));
  // A k of 0 acts as one cluster.
  EXPECT_EQ(KMeansClustering::cluster(three, 0, 10, 0).labels, (Labels{0, 0, 0}));
  // With k at or above the number of vectors, each becomes its own cluster and no seed is needed.
  const auto all = KMeansClustering::cluster({{3, 4}, {0, 2}}, 5, 10, std::nullopt);
  EXPECT_EQ(all.labels, (Labels{0, 1}));
  EXPECT_EQ(all.centroids, (Vectors{{3, 4}, {0, 2}}));  // not normalised
  // Zero iterations: the start labels and the drawn (normalised) centroids.
  const auto start = KMeansClustering::cluster({{2, 0}, {0, 3}, {0, 4}}, 2, 0, 1);
  EXPECT_EQ(start.labels, (Labels{0, 0, 0}));
  for (const auto& c : start.centroids) EXPECT_NEAR(std::hypot(c[0], c[1]), 1.0, 1e-12);
  // With k = 1 the first assignment equals the all-zero start and the run
  // stops at once with the drawn centroid.
  const auto one = KMeansClustering::cluster(three, 1, 50, 3);
  EXPECT_EQ(one.labels, (Labels{0, 0, 0}));
  ASSERT_EQ(one.centroids.size(), 1u);
  // The inputs already have length 1, so normalising leaves them as they are and the drawn
  // centroid can be compared exactly.
  EXPECT_TRUE(one.centroids[0] == three[0] || one.centroids[0] == three[1] || one.centroids[0] == three[2]);

  const auto points = blobs(1, 20, 3, 8, 0.05);
  const auto run = KMeansClustering::cluster(points, 3, 100, 42);
  EXPECT_EQ(run, KMeansClustering::cluster(points, 3, 100, 42));
  // Point i % 3 is the first member of the same blob. Labels are compared with it and not with
  // fixed numbers, because which blob gets which label depends on the draw.
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(run.labels[i], run.labels[i % 3]);
}

TEST(KMeans, BestOfKeepsTheEarliestRunOfLeastInertia) {
  const auto points = blobs(9, 15, 4, 6, 0.4);
  double best = std::numeric_limits<double>::infinity();
  KMeansResult expected;
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    const auto run = KMeansClustering::cluster(points, 4, 100, seed);
    const double value = inertia(points, run);
    // The strict comparison keeps the earlier seed when two runs are equally good, the rule bestOf
    // must share for the results to match.
    if (value < best) best = value, expected = run;
  }
  EXPECT_EQ(KMeansClustering::bestOf(points, 4, 100, 10, 0), expected);
  // The last argument is the first seed: a single run from 6 is the plain run with seed 6.
  EXPECT_EQ(KMeansClustering::bestOf(points, 4, 100, 1, 6), KMeansClustering::cluster(points, 4, 100, 6));
}

// Each clustering pass polls the stop it is given.
TEST(ClusteringPasses, AStoppedTokenEndsEachPass) {
  std::mt19937_64 random(3);
  std::normal_distribution<double> g(0, 1);
  std::vector<std::vector<double>> vectors(200, std::vector<double>(16));
  for (auto& v : vectors)
    for (auto& x : v) x = g(random);
  std::stop_source stop;
  // The stop is requested before the first call, so a pass that never polls would return normally
  // and fail its check.
  stop.request_stop();
  EXPECT_THROW(AHCClustering().cluster(vectors, 0.6, stop.get_token()), platform::Cancelled);
  EXPECT_THROW(KMeansClustering::cluster(vectors, 3, 100, 0, stop.get_token()), platform::Cancelled);
  EXPECT_THROW(KMeansClustering::bestOf(vectors, 3, 100, 10, 0, stop.get_token()), platform::Cancelled);
  // VBx iterate takes the vectors as one array, row after row: 200 rows of 16 values.
  std::vector<double> flat;
  for (const auto& v : vectors) flat.insert(flat.end(), v.begin(), v.end());
  EXPECT_THROW(VBxClustering::iterate(flat, std::vector<double>(16, 1.0), std::vector<double>(200 * 2, 0.5), 200, 2, 16,
                                      VBxClustering::Parameters{}, stop.get_token()),
               platform::Cancelled);
  VBxClustering vbx;
  vbx.pldaTransform.psi.assign(16, 1.0);
  EXPECT_THROW(vbx.cluster(vectors, std::vector<std::int64_t>(200, 0), stop.get_token()), platform::Cancelled);
  // Unstopped, the same calls run.
  EXPECT_EQ(AHCClustering().cluster(vectors, 0.6, std::stop_token{}).size(), 200u);
  EXPECT_EQ(KMeansClustering::bestOf(vectors, 3, 100, 10, 0, std::stop_token{}).labels.size(), 200u);
}

// Unit vectors whose cosine is the Gaussian kernel of points `gap` apart on
// a line (in units of the kernel's width), as random-feature embeddings are.
Vectors kernelPair(double gap) {
  // The cosine is exp(-gap^2 / 2): a gap of 0 gives the same vector twice, and a gap of 1 gives a
  // cosine of about 0.607 and a distance of about 0.887.
  const double angle = std::acos(std::exp(-gap * gap / 2));
  return {{1, 0}, {std::cos(angle), std::sin(angle)}};
}

TEST(AHCStretch, PointsMergeAtTheStretchedCutAsThoseStretchedApartAtThePlainCut) {
  const AHCClustering ahc;
  struct Case {
    double threshold, stretch;
  };
  for (const Case c : {Case{0.6, 1.15}, Case{0.6, 2.0}, Case{0.3, 1.3}, Case{1.2, 1.5}}) {
    // The gap at which a pair stretched apart sits exactly at the plain cut.
    const double cut = std::sqrt(-2 * std::log(1 - c.threshold * c.threshold / 2)) / c.stretch;
    // Threshold 0.6 means a cosine of 1 - 0.36 / 2 = 0.82, which is a gap of 0.630. Divided by a
    // stretch of 1.15 that is 0.548, whose cosine 0.861 is a distance of about 0.528, the
    // stretched threshold.
    const double stretched = AHCClustering::stretchedThreshold(c.threshold, c.stretch);
    EXPECT_LT(stretched, c.threshold) << c.threshold;
    // The gaps keep 1% away from the cut on either side, since at the cut itself rounding would
    // decide.
    for (const double gap : {0.9 * cut, 0.99 * cut, 1.01 * cut, 1.1 * cut}) {
      const Labels apart = ahc.cluster(kernelPair(gap * c.stretch), c.threshold);
      EXPECT_EQ(apart, gap < cut ? (Labels{0, 0}) : (Labels{0, 1})) << gap;
      EXPECT_EQ(ahc.cluster(kernelPair(gap), stretched), apart) << c.threshold << " " << c.stretch << " " << gap;
    }
  }
  // No stretch, or none that can be used, leaves the cut alone.
  for (const double stretch : {1.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(AHCClustering::stretchedThreshold(0.6, stretch), 0.6) << stretch;
}

// Bursts of a tone, the last second of every `period`, over a noise.
std::vector<float> bursts(double toneHz, double toneAmplitude, const std::function<double(std::mt19937&)>& noise,
                          double seconds = 20, std::size_t period = 2) {
  std::mt19937 random(7);
  const auto n = static_cast<std::size_t>(seconds * 16000);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Whole seconds are counted from 0, so a period of 2 puts the tone in seconds 1, 3, 5 and a
    // period of 20 in seconds 19, 39, 59.
    const bool on = (i / 16000) % period == period - 1;
    const double tone = on ? toneAmplitude * std::sin(2 * 3.14159265358979 * toneHz * static_cast<double>(i) / 16000) : 0;
    x[i] = static_cast<float>(tone + noise(random));
  }
  return x;
}

TEST(RecordingNoise, SpeechOverTheRecordingsOwnFloor) {
  std::normal_distribution<double> gauss(0, 1);
  const auto none = [](std::mt19937&) { return 0.0; };
  // A tone of power 0.045; white noise 10 dB under it.
  const double white = std::sqrt(0.0045);
  const auto hiss = [&](std::mt19937& r) { return white * gauss(r); };
  const auto hum = [](std::mt19937&) { return 0.0; };
  struct Case {
    const char* name;
    std::vector<float> samples;
    double low, high;  // the measure's bounds
  };
  std::vector<float> humming = bursts(3000, 0.3, hum);
  // Mains hum as loud as the tone: the plain signal is nearly all noise,
  // its first difference nearly all tone.
  for (std::size_t i = 0; i < humming.size(); ++i)
    humming[i] += static_cast<float>(0.3 * std::sin(2 * 3.14159265358979 * 50 * static_cast<double>(i) / 16000));
  std::vector<Case> cases;
  cases.push_back({"tone in exact silence", bursts(300, 0.3, none), RecordingNoise::kClear, RecordingNoise::kClear});
  cases.push_back({"tone 10 dB over white noise", bursts(300, 0.3, hiss), 9.5, 12});
  // A first difference scales a frequency f by 2 sin(pi f / 16000): about 1.11 at 3000 Hz but
  // 0.0196 at 50 Hz. The tone so gains about 35 dB on the equally loud hum, which clears the bound
  // of 30.
  cases.push_back({"tone as loud as mains hum", std::move(humming), 30, RecordingNoise::kClear});
  // Speech a twentieth of the time, 30 dB over a room's hiss.
  const auto room = [&](std::mt19937& r) { return white / std::sqrt(100.0) * gauss(r); };
  // A tenth of the amplitude of the white noise is 20 dB less power, so the tone stands 30 dB
  // above it. It sounds in just 3 of the 60 seconds.
  cases.push_back({"seldom a tone, 30 dB over hiss", bursts(300, 0.3, room, 60, 20), 29, 32});
  cases.push_back({"white noise alone", bursts(300, 0.0, hiss), 0, 2});
  std::vector<float> broken = bursts(300, 0.3, hiss);
  for (std::size_t i = 1000; i < broken.size(); i += 7919) broken[i] = std::numeric_limits<float>::quiet_NaN();
  broken[5000] = std::numeric_limits<float>::infinity();
  // The bounds are those of the same signal without broken samples, so a NaN or an infinity must
  // not spread into the measure.
  cases.push_back({"tone over white noise with samples that are no number", std::move(broken), 9.5, 12});
  cases.push_back({"exact silence", std::vector<float>(320000, 0.0f), RecordingNoise::kClear, RecordingNoise::kClear});
  cases.push_back({"too short to tell", std::vector<float>(6000, 0.5f), RecordingNoise::kClear, RecordingNoise::kClear});
  for (auto& c : cases) {
    // The samples are moved out of the case, which is why the loop takes it by a reference that is
    // not const.
    const ArrayAudioSampleSource source(std::move(c.samples));
    const auto noise = RecordingNoise::measure(source, 16000);
    EXPECT_GE(noise.snrDb(), c.low) << c.name;
    EXPECT_LE(noise.snrDb(), c.high) << c.name;
  }
}

TEST(SpeakerCountConstraints, ResolveTable) {
  struct Case {
    std::int64_t count;
    std::optional<std::int64_t> num, min, max;
    SpeakerCountConstraints expected;
  };
  // Expected values are the exact count, the minimum and the maximum. An exact count overrides the
  // bounds and is capped by the number of embeddings: 3 asked of 2 gives 2. When the minimum 5
  // exceeds the maximum 2, the maximum wins, and bounds that meet fix the count. With no
  // embeddings the answer is still 1.
  const std::vector<Case> cases = {
      {2, 3, std::nullopt, std::nullopt, {2, 2, 2}},
      {10, std::nullopt, 5, 2, {2, 2, 2}},
      {10, std::nullopt, std::nullopt, 4, {std::nullopt, 1, 4}},
      {10, std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 1, 10}},
      {0, std::nullopt, std::nullopt, std::nullopt, {1, 1, 1}},
      {10, 4, 1, 9, {4, 4, 4}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SpeakerCountConstraints::resolve(c.count, c.num, c.min, c.max), c.expected) << c.count;
}

}  // namespace
}  // namespace dezerezizi
