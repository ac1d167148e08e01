#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Diarization/Offline/VBxClustering.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {
namespace {

using Matrix = std::vector<std::vector<double>>;

class VBx : public testing::LogCapture {
 protected:
  VBxClustering vbx(std::vector<double> psi, std::int64_t maxIterations = 20) const {
    VBxClustering v;
    v.config.vbx.maxIterations = maxIterations;
    v.pldaTransform.psi = std::move(psi);
    return v;
  }
  bool logged(const std::string& text) const {
    const auto messages = loggedMessages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }
};

// Two groups far apart in a 4-dimensional space.
Matrix separated(std::size_t perGroup, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0, 0.1);
  Matrix out;
  for (std::size_t i = 0; i < 2 * perGroup; ++i) {
    const double sign = i < perGroup ? 1.0 : -1.0;
    out.push_back({12 * sign + noise(random), -10 * sign + noise(random), noise(random), 8 * sign + noise(random)});
  }
  return out;
}

TEST_F(VBx, SmoothedWarmStartWithoutIterationsAndOneEloPerIteration) {
  const auto features = separated(3, 1);
  const std::vector<std::int64_t> labels{0, 0, 0, 1, 1, 1};
  const auto start = vbx({1, 1, 1, 1}, 0).cluster(features, labels);
  ASSERT_EQ(start.gamma.size(), 6u);
  EXPECT_NEAR(start.gamma[0][0], 0.9991, 5e-5);
  EXPECT_NEAR(start.gamma[0][0], std::exp(7.0) / (std::exp(7.0) + 1), 1e-15);
  EXPECT_NEAR(start.gamma[5][1], std::exp(7.0) / (std::exp(7.0) + 1), 1e-15);
  EXPECT_EQ(start.pi, (std::vector<double>{0.5, 0.5}));
  EXPECT_TRUE(start.elbos.empty());
  EXPECT_EQ(start.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 0, 0, 1, 1, 1}}));
  EXPECT_EQ(start.numClusters, 2);
  EXPECT_FALSE(start.wasAdjusted);
  EXPECT_TRUE(start.centroids.empty());

  EXPECT_EQ(vbx({1, 1, 1, 1}, 1).cluster(features, labels).elbos.size(), 1u);
  const auto full = vbx({1, 1, 1, 1}).cluster(features, labels);
  EXPECT_EQ(full.hardClusters, start.hardClusters);
  EXPECT_GT(full.gamma[0][0], 0.999);
}

TEST_F(VBx, OneClusterConvergesOnTheSecondIteration) {
  const auto out = vbx({2, 2, 2, 2}).cluster(separated(2, 3), {4, 4, 4, 4});
  EXPECT_EQ(out.numClusters, 1);
  for (const auto& row : out.gamma) EXPECT_EQ(row, (std::vector<double>{1.0}));
  EXPECT_EQ(out.pi, (std::vector<double>{1.0}));
  EXPECT_EQ(out.elbos.size(), 2u);
  EXPECT_EQ(out.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 0, 0, 0}}));
}

TEST_F(VBx, EmptyInputsAndWrongPsiLength) {
  EXPECT_EQ(vbx({}).cluster({}, {}), VBxOutput{});
  EXPECT_EQ(vbx({}).cluster({{}, {}}, {0, 1}), VBxOutput{});
  EXPECT_TRUE(logged("VBx received empty feature vectors"));
  const auto out = vbx({1, 1}).cluster(separated(3, 2), {0, 0, 0, 1, 1, 1});
  EXPECT_TRUE(logged("PLDA psi dimension (2) mismatches rho dimension (4); falling back to identity"));
  EXPECT_EQ(out.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 0, 0, 1, 1, 1}}));
}

// The iterations written plainly, loop by loop.
VBxClustering::IterationResult reference(const Matrix& x, std::vector<double> psi, Matrix gamma, double fa, double fb,
                                         int maxIterations, double tolerance) {
  const std::size_t N = x.size(), D = x[0].size(), K = gamma[0].size();
  for (auto& row : gamma) {
    double m = -1e300, s = 0;
    for (double g : row) m = std::max(m, 7.0 * g);
    for (auto& g : row) s += (g = std::exp(7.0 * g - m));
    for (auto& g : row) g /= s;
  }
  std::vector<double> pi(K, 1.0 / K), elbos;
  for (auto& p : psi) p = std::max(p, 1e-12);
  Matrix rho(N, std::vector<double>(D));
  std::vector<double> G(N);
  for (std::size_t n = 0; n < N; ++n) {
    double s = 0;
    for (std::size_t d = 0; d < D; ++d) rho[n][d] = x[n][d] * std::sqrt(psi[d]), s += x[n][d] * x[n][d];
    G[n] = -0.5 * (s + D * std::log(2 * M_PI));
  }
  for (int t = 0; t < maxIterations; ++t) {
    Matrix invL(K, std::vector<double>(D)), alpha(K, std::vector<double>(D));
    std::vector<double> L(K, 0);
    for (std::size_t k = 0; k < K; ++k) {
      double nk = 0;
      for (std::size_t n = 0; n < N; ++n) nk += gamma[n][k];
      for (std::size_t d = 0; d < D; ++d) {
        invL[k][d] = 1 / (1 + fa / fb * nk * psi[d]);
        double s = 0;
        for (std::size_t n = 0; n < N; ++n) s += gamma[n][k] * rho[n][d];
        alpha[k][d] = fa / fb * invL[k][d] * s;
        L[k] += (invL[k][d] + alpha[k][d] * alpha[k][d]) * psi[d];
      }
    }
    double evidence = 0;
    for (std::size_t n = 0; n < N; ++n) {
      std::vector<double> a(K);
      double m = -1e300, s = 0;
      for (std::size_t k = 0; k < K; ++k) {
        double dot = 0;
        for (std::size_t d = 0; d < D; ++d) dot += rho[n][d] * alpha[k][d];
        a[k] = fa * (dot - 0.5 * L[k] + G[n]) + std::log(std::max(pi[k], 1e-8));
        m = std::max(m, a[k]);
      }
      for (double v : a) s += std::exp(v - m);
      for (std::size_t k = 0; k < K; ++k) gamma[n][k] = std::exp(a[k] - m) / s;
      evidence += m + std::log(s);
    }
    double total = 0;
    for (std::size_t k = 0; k < K; ++k) {
      pi[k] = 0;
      for (std::size_t n = 0; n < N; ++n) pi[k] += gamma[n][k];
      total += pi[k];
    }
    for (auto& p : pi) p /= total;
    double extra = 0;
    for (std::size_t k = 0; k < K; ++k)
      for (std::size_t d = 0; d < D; ++d) extra += std::log(invL[k][d]) - invL[k][d] - alpha[k][d] * alpha[k][d];
    elbos.push_back(evidence + fb * 0.5 * (extra + double(K * D)));
    if (t >= 1 && std::fabs(elbos[t] - elbos[t - 1]) < tolerance) break;
  }
  std::vector<double> flat;
  for (const auto& row : gamma) flat.insert(flat.end(), row.begin(), row.end());
  return {flat, pi, elbos};
}

TEST_F(VBx, MatchesThePlainReference) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> noise(0, 1);
  for (int trial = 0; trial < 6; ++trial) {
    const std::size_t N = 40 + 10 * trial, D = 16, K = 2 + trial % 3;
    Matrix x(N, std::vector<double>(D));
    std::vector<std::int64_t> labels(N);
    for (std::size_t n = 0; n < N; ++n) {
      labels[n] = static_cast<std::int64_t>(n % K);
      for (std::size_t d = 0; d < D; ++d) x[n][d] = noise(random) + (d % K == n % K ? 2.0 : 0.0);
    }
    std::vector<double> psi(D);
    for (auto& p : psi) p = 0.5 + std::fabs(noise(random));
    VBxClustering v;
    v.pldaTransform.psi = psi;
    const auto ours = v.cluster(x, labels);
    Matrix start(N, std::vector<double>(K, 0.0));
    for (std::size_t n = 0; n < N; ++n) start[n][n % K] = 1.0;
    const auto plain = reference(x, psi, start, 0.07, 0.8, 20, 1e-4);
    ASSERT_EQ(ours.elbos.size(), plain.elbos.size());
    for (std::size_t i = 0; i < plain.elbos.size(); ++i)
      EXPECT_NEAR(ours.elbos[i], plain.elbos[i], 1e-9 * std::max(1.0, std::fabs(plain.elbos[i])));
    for (std::size_t k = 0; k < K; ++k) EXPECT_NEAR(ours.pi[k], plain.pi[k], 1e-9);
    for (std::size_t n = 0; n < N; ++n)
      for (std::size_t k = 0; k < K; ++k) EXPECT_NEAR(ours.gamma[n][k], plain.gamma[n * K + k], 1e-9);
  }
}

TEST(VBxBlasArguments, DimensionsBeyondThirtyTwoBitsAreProcessingFailures) {
  const std::int64_t big = std::int64_t{1} << 31;
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string>> cases = {
      {big, 1, 1, "ASR processing failed: VBx frame count exceeds supported range"},
      {1, big, big, "ASR processing failed: VBx speaker count exceeds supported range"},
      {1, 1, big, "ASR processing failed: VBx feature dimension exceeds supported range"},
  };
  for (const auto& [n, k, d, text] : cases) {
    try {
      VBxClustering::checkBlasDimensions(n, k, d);
      ADD_FAILURE() << text;
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
      EXPECT_EQ(error.description(), text);
    }
  }
  EXPECT_NO_THROW(VBxClustering::checkBlasDimensions(big - 1, 1, 1));
}

TEST_F(VBx, SpeakerCountBoundsReclusterWithKMeans) {
  const auto features = separated(4, 5);
  const auto one = vbx({1, 1, 1, 1}).cluster(features, std::vector<std::int64_t>(8, 0));
  EXPECT_EQ(VBxClustering::enforceSpeakerCountBounds(one, features, std::nullopt), one);
  const auto inside = SpeakerCountConstraints::resolve(8, std::nullopt, 1, 3);
  EXPECT_EQ(VBxClustering::enforceSpeakerCountBounds(one, features, inside), one);
  const auto two = SpeakerCountConstraints::resolve(8, std::nullopt, 2, 2);
  const auto adjusted = VBxClustering::enforceSpeakerCountBounds(one, features, two);
  EXPECT_TRUE(adjusted.wasAdjusted);
  EXPECT_EQ(adjusted.numClusters, 2);
  EXPECT_EQ(adjusted.originalClusterCount, 1);
  EXPECT_EQ(adjusted.centroids.size(), 2u);
  EXPECT_EQ(adjusted.gamma, one.gamma);
  const auto& hard = adjusted.hardClusters[0];
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(hard[i], hard[i < 4 ? 0 : 4]);
  EXPECT_NE(hard[0], hard[4]);
  EXPECT_TRUE(logged("Speaker count 1 outside bounds [2, 2]; re-clustering to 2"));

  // A weight at or below 1e-7 is no speaker.
  VBxOutput faint;
  faint.pi = {0.5, 0.5 - 1e-8, 1e-8};
  faint.numClusters = 3;
  const auto atMostTwo = SpeakerCountConstraints::resolve(8, std::nullopt, 1, 2);
  EXPECT_FALSE(VBxClustering::enforceSpeakerCountBounds(faint, features, atMostTwo).wasAdjusted);
}

TEST(ASRError, CasesDescribeThemselves) {
  const auto underlying = std::make_exception_ptr(std::runtime_error("disk gone"));
  const std::vector<std::pair<ASRError, std::string>> cases = {
      {ASRError::processingFailed("Invalid encoder output"), "ASR processing failed: Invalid encoder output"},
      {ASRError::unsupportedPlatform("needs a newer system"), "needs a newer system"},
      {ASRError::streamingConversionFailed(underlying), "Streaming audio conversion failed: disk gone"},
      {ASRError::fileAccessFailed("/data/a.wav", underlying), "Failed to access audio file at /data/a.wav: disk gone"},
      {ASRError::encoderInstantiationFailed("no program"), "Encoder ANE program failed to instantiate: no program"},
      {ASRError::notInitialized(), "AsrManager not initialized. Call initialize() first."},
      {ASRError::invalidAudioData(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
      {ASRError::modelLoadFailed(), "Failed to load Parakeet CoreML models."},
      {ASRError::modelCompilationFailed(), "CoreML model compilation failed after recovery attempts."},
  };
  int kind = 0;
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(static_cast<int>(error.kind()), kind++);
    EXPECT_EQ(error.description(), text);
    EXPECT_STREQ(error.what(), text.c_str());
  }
}

TEST(OperatingSystemVersion, ReportsTwentySixUnlessATestSetsAnother) {
  EXPECT_EQ(platform::currentOperatingSystemVersion(), (platform::OperatingSystemVersion{26, 0, 0}));
  EXPECT_TRUE(platform::operatingSystemAtLeast(15));
  platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{14, 6, 1});
  EXPECT_EQ(platform::currentOperatingSystemVersion().major, 14);
  EXPECT_FALSE(platform::operatingSystemAtLeast(15));
  EXPECT_TRUE(platform::operatingSystemAtLeast(14, 6, 1));
  EXPECT_FALSE(platform::operatingSystemAtLeast(14, 6, 2));
  platform::setOperatingSystemVersionForTesting(std::nullopt);
  EXPECT_EQ(platform::currentOperatingSystemVersion(), platform::OperatingSystemVersion{});
}

}  // namespace
}  // namespace dezerezizi
