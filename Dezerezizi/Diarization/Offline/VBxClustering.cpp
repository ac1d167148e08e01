/*
 * Clusters embeddings by variational iterations, then corrects the result when its speaker count
 * falls outside given bounds. `cluster` flattens the features, builds soft assignments from the
 * starting labels and hands both to `iterate`, which alternates between speaker statistics and
 * frame assignments until its objective settles. The strongest assignment of each frame becomes
 * its hard label. `enforceSpeakerCountBounds` takes the finished output afterwards and replaces
 * only the labels, centroids and counts. Numeric trouble in a row or in the weights is answered
 * with uniform values, so later steps still have a distribution to work on.
 */
#include "Dezerezizi/Diarization/Offline/VBxClustering.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/NumberText.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

namespace {

// Constant term of a Gaussian log density, counted once per feature dimension in the per-frame
// term G.
constexpr double kLn2Pi = 1.8378770664093453;

const AppLogger& boundsLogger() {
  static const AppLogger logger("OfflineVBx");
  return logger;
}

// The ordered map lists labels in increasing order, so {2, 0, 2} gives "[0: 1, 2: 2]" whatever the
// input order.
std::string histogramText(const std::vector<std::int64_t>& labels) {
  std::map<std::int64_t, std::int64_t> counts;
  for (auto label : labels) ++counts[label];
  std::string text = "[";
  bool first = true;
  for (const auto& [label, count] : counts) {
    if (!first) text += ", ";
    first = false;
    text += std::to_string(label) + ": " + std::to_string(count);
  }
  return text + "]";
}

// NaN fails the first comparison, so one test covers zero, negative, infinite and NaN sums before
// they are divided by.
bool positiveFinite(double x) { return x > 0 && std::isfinite(x); }

// exp, without the library's slow underflow path for arguments whose
// exponential is 0 in double anyway (below about −745.1).
inline double exponential(double x) { return x < -746.0 ? 0.0 : std::exp(x); }

// Scales each row to sum to 1. A row whose sum cannot be divided by becomes uniform, for example
// 0.25 in each column when k is 4.
void normaliseRows(std::vector<double>& gamma, std::size_t n, std::size_t k) {
  for (std::size_t r = 0; r < n; ++r) {
    double* row = &gamma[r * k];
    double sum = 0;
    for (std::size_t c = 0; c < k; ++c) sum += row[c];
    if (positiveFinite(sum)) {
      for (std::size_t c = 0; c < k; ++c) row[c] /= sum;
    } else {
      for (std::size_t c = 0; c < k; ++c) row[c] = 1.0 / static_cast<double>(k);
    }
  }
}

}  // namespace

// CBLAS is called with int sizes here, so the 64-bit counts are checked before `iterate` narrows
// them; a narrowed overflow would describe a different matrix.
void VBxClustering::checkBlasDimensions(std::int64_t n, std::int64_t k, std::int64_t d) {
  constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
  if (n > limit || n < 0) throw ASRError::processingFailed("VBx frame count exceeds supported range");
  if (k > limit || k < 0) throw ASRError::processingFailed("VBx speaker count exceeds supported range");
  if (d > limit || d < 0) throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
}

// Takes psi and gamma by value because both are rewritten in place. Each pass derives speaker
// statistics from gamma, then frame log-likelihoods from those statistics, then a new gamma and
// pi. With maxIterations at 0 the result is the smoothed gamma, uniform weights and no elbos.
VBxClustering::IterationResult VBxClustering::iterate(const std::vector<double>& x, std::vector<double> psi,
                                                      std::vector<double> gamma, std::int64_t n64, std::int64_t k64,
                                                      std::int64_t d64, const Parameters& p, std::stop_token stop) {
  checkBlasDimensions(n64, k64, d64);
  const auto N = static_cast<std::size_t>(n64), K = static_cast<std::size_t>(k64), D = static_cast<std::size_t>(d64);
  const int n = static_cast<int>(n64), k = static_cast<int>(k64), d = static_cast<int>(d64);

  // Softens hard starting labels with a softmax, so that no speaker starts at exactly zero. With
  // smoothing 7 and two speakers, the row {1, 0} becomes weights 1 and e^-7, or about 0.9991 and
  // 0.0009. A negative smoothing leaves gamma as given.
  if (p.smoothing >= 0) {
    for (std::size_t r = 0; r < N; ++r) {
      double* row = &gamma[r * K];
      double m = -std::numeric_limits<double>::infinity();
      // Subtracting the row's maximum makes the largest exponent 0, so the exponentials cannot
      // overflow.
      for (std::size_t c = 0; c < K; ++c) m = std::max(m, p.smoothing * row[c]);
      double sum = 0;
      for (std::size_t c = 0; c < K; ++c) {
        row[c] = exponential(p.smoothing * row[c] - m);
        sum += row[c];
      }
      if (positiveFinite(sum)) {
        for (std::size_t c = 0; c < K; ++c) row[c] /= sum;
      } else {
        for (std::size_t c = 0; c < K; ++c) row[c] = 1.0 / static_cast<double>(K);
      }
    }
  }
  // Matters when smoothing was skipped: the caller's rows need not sum to 1.
  normaliseRows(gamma, N, K);
  std::vector<double> pi(K, 1.0 / static_cast<double>(K));
  // The floor keeps the square roots below real and every dimension's prior variance above zero.
  for (auto& v : psi) v = std::max(v, 1e-12);
  std::vector<double> V(D);
  for (std::size_t c = 0; c < D; ++c) V[c] = std::sqrt(psi[c]);
  std::vector<double> rho(N * D), G(N);
  for (std::size_t r = 0; r < N; ++r) {
    double squares = 0;
    for (std::size_t c = 0; c < D; ++c) {
      const double v = x[r * D + c];
      // Scaling by the square root of psi here lets the loop use plain matrix products of rho and
      // alpha.
      rho[r * D + c] = v * V[c];
      squares += v * v;
    }
    // The part of a frame's log density that is the same for every speaker. It cancels when a row
    // is normalised but still counts in the evidence, and so in the objective.
    G[r] = -0.5 * (squares + static_cast<double>(D) * kLn2Pi);
  }

  const double ratio = p.fa / p.fb;
  // The log-likelihoods are written over gamma once the statistics that
  // need its last values are taken: one N × K buffer, not two.
  std::vector<double> ones(N, 1.0), Nk(K), invL(K * D), alpha(K * D), L(K), lpi(K), evidence(N);
  // Because this is the same storage as gamma, Nk and alpha must both be computed before the
  // product that writes logp; moving either below it would read log-likelihoods as assignments.
  std::vector<double>& logp = gamma;
  std::vector<double> elbos;
  for (std::int64_t t = 0; t < p.maxIterations; ++t) {
    platform::throwIfCancelled(stop);
    // The product of gamma transposed with ones sums each column: Nk[c] is the soft number of
    // frames held by speaker c.
    cblas_dgemv(CblasRowMajor, CblasTrans, n, k, 1.0, gamma.data(), k, ones.data(), 1, 0.0, Nk.data(), 1);
    for (std::size_t c = 0; c < K; ++c) {
      for (std::size_t j = 0; j < D; ++j) {
        // Posterior variance of each speaker mean, shrinking as frames gather. With fa 0.07, fb
        // 0.8, psi 1 and 100 frames, the ratio is 0.0875 and the result is 1 / 9.75, about 0.103;
        // with no frames it stays at 1.
        const double denominator = 1.0 + ratio * Nk[c] * psi[j];
        invL[c * D + j] = denominator <= 1e-12 ? 1e12 : 1.0 / denominator;
      }
    }
    // alpha = ratio × invL ∘ (gammaᵀ rho)
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, k, d, n, 1.0, gamma.data(), k, rho.data(), d, 0.0,
                alpha.data(), d);
    for (std::size_t i = 0; i < K * D; ++i) alpha[i] *= ratio * invL[i];
    for (std::size_t c = 0; c < K; ++c) {
      double sum = 0;
      // Expected squared length of the scaled speaker mean: its variance plus its squared
      // estimate, weighted by psi. Half of it is subtracted from every frame's score for that
      // speaker.
      for (std::size_t j = 0; j < D; ++j) sum += (invL[c * D + j] + alpha[c * D + j] * alpha[c * D + j]) * psi[j];
      L[c] = sum;
    }
    // logp = Fa × (rho alphaᵀ − 0.5 L + G)
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, k, d, 1.0, rho.data(), d, alpha.data(), d, 0.0,
                logp.data(), k);
    for (std::size_t r = 0; r < N; ++r)
      for (std::size_t c = 0; c < K; ++c) logp[r * K + c] = p.fa * (logp[r * K + c] - 0.5 * L[c] + G[r]);
    // The floor keeps the logarithm finite, so a speaker whose weight has dropped to zero is
    // strongly disfavoured but not ruled out for good.
    for (std::size_t c = 0; c < K; ++c) lpi[c] = std::log(std::max(pi[c], 1e-8));
    for (std::size_t r = 0; r < N; ++r) {
      double* a = &logp[r * K];
      double m = -std::numeric_limits<double>::infinity();
      for (std::size_t c = 0; c < K; ++c) {
        a[c] += lpi[c];
        m = std::max(m, a[c]);
      }
      // Each exponential once, kept in logp until the row's sum is known.
      double s = 0;
      for (std::size_t c = 0; c < K; ++c) s += (a[c] = exponential(a[c] - m));
      double* g = a;
      if (positiveFinite(s)) {
        for (std::size_t c = 0; c < K; ++c) g[c] = a[c] / s;
        // The log of the row's summed likelihood, with the maximum taken out before exponentiation
        // added back. Scores -1000 and -1000 give m = -1000 and s = 2, so about -999.31, where
        // direct exponentials would both be 0.
        evidence[r] = m + std::log(s);
      } else {
        for (std::size_t c = 0; c < K; ++c) g[c] = 1.0 / static_cast<double>(K);
        evidence[r] = m;
      }
    }
    // Taken from the new gamma, after its rows are normalised; the next pass uses these weights as
    // its prior.
    cblas_dgemv(CblasRowMajor, CblasTrans, n, k, 1.0, gamma.data(), k, ones.data(), 1, 0.0, pi.data(), 1);
    double total = 0;
    for (double v : pi) total += v;
    if (positiveFinite(total)) {
      for (auto& v : pi) v /= total;
    } else {
      std::fill(pi.begin(), pi.end(), 1.0 / static_cast<double>(K));
    }
    double evidenceSum = 0;
    for (double e : evidence) evidenceSum += e;
    double logInvL = 0, sumInvL = 0, sumAlpha2 = 0;
    for (std::size_t i = 0; i < K * D; ++i) {
      logInvL += std::log(invL[i]);
      sumInvL += invL[i];
      sumAlpha2 += alpha[i] * alpha[i];
    }
    // The evidence plus the term that ties the speaker means to their prior, scaled by fb. It uses
    // the invL and alpha this pass started from, not ones recomputed from the new gamma.
    const double elbo =
        evidenceSum + (p.fb * 0.5) * (logInvL - sumInvL - sumAlpha2 + static_cast<double>(K) * static_cast<double>(D));
    elbos.push_back(elbo);
    // The first pass has nothing to compare with. The absolute difference means a small fall stops
    // the loop as well as a small rise.
    if (t >= 1 && std::fabs(elbo - elbos[elbos.size() - 2]) < p.tolerance) break;
    if (t + 1 == p.maxIterations) break;
  }
  return {std::move(gamma), std::move(pi), std::move(elbos)};
}

// Frames are rows of `features`, and the first row sets the dimension for all. Empty input returns
// a default output before any logging of clusters.
VBxOutput VBxClustering::cluster(const std::vector<std::vector<double>>& features,
                                 const std::vector<std::int64_t>& initialLabels, std::stop_token stop) const {
  platform::throwIfCancelled(stop);
  VBxOutput output;
  const std::size_t N = features.size();
  if (N == 0) return output;
  const std::size_t D = features.front().size();
  if (D == 0) {
    logger.error("VBx received empty feature vectors");
    return output;
  }
  auto interval = signposter.beginInterval("VBx Clustering Algorithm");
  std::vector<double> psi = pldaTransform.psi;
  if (psi.size() != D) {
    logger.warning("PLDA psi dimension (" + std::to_string(psi.size()) + ") mismatches rho dimension (" +
                   std::to_string(D) + "); falling back to identity");
    // With every psi at 1, all dimensions weigh the same and the square-root scaling has no
    // effect.
    psi.assign(D, 1.0);
  }
  std::vector<std::int64_t> distinct = initialLabels;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Labels are expected to run from 0 without gaps, since they are used as column indexes and
  // clamped to K - 1. With no labels at all, K is 1.
  const std::size_t K = std::max<std::size_t>(1, distinct.size());
  logger.debug("VBx warm start clusters: " + std::to_string(K) + " histogram: " + histogramText(initialLabels));

  std::vector<double> x(N * D, 0.0);
  // Rows shorter than the first are padded with zeros and longer ones are cut to its length.
  for (std::size_t r = 0; r < N; ++r)
    for (std::size_t c = 0; c < D && c < features[r].size(); ++c) x[r * D + c] = features[r][c];
  // Built by a function because it may be needed twice: the first matrix is given away to
  // `iterate`, and the error path needs a new one. Frames past the end of the labels start
  // uniform.
  const auto warmStart = [&] {
    std::vector<double> start(N * K, 0.0);
    for (std::size_t r = 0; r < N; ++r) {
      if (r < initialLabels.size()) {
        const auto label = std::clamp<std::int64_t>(initialLabels[r], 0, static_cast<std::int64_t>(K) - 1);
        start[r * K + static_cast<std::size_t>(label)] = 1.0;
      } else {
        for (std::size_t c = 0; c < K; ++c) start[r * K + c] = 1.0 / static_cast<double>(K);
      }
    }
    return start;
  };
  Parameters parameters{config.vbx.maxIterations, config.vbx.convergenceTolerance, config.clustering.warmStartFa,
                        config.clustering.warmStartFb, 7.0};
  IterationResult run;
  try {
    run = iterate(x, psi, warmStart(), static_cast<std::int64_t>(N), static_cast<std::int64_t>(K),
                  static_cast<std::int64_t>(D), parameters, stop);
  } catch (const ASRError& error) {
    logger.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
    // The starting assignment stands in for a result, so hard labels still follow the initial
    // clustering. Only ASRError is handled here.
    run.gamma = warmStart();
    run.pi.assign(K, 1.0 / static_cast<double>(K));
    run.elbos.clear();
  }

  output.gamma.assign(N, std::vector<double>(K));
  std::vector<std::int64_t> hard(N, 0);
  for (std::size_t r = 0; r < N; ++r) {
    std::copy_n(&run.gamma[r * K], K, output.gamma[r].begin());
    // Ties go to the lower index because the comparison is strict. With one cluster every label
    // stays 0.
    if (K >= 2) {
      std::size_t best = 0;
      for (std::size_t c = 1; c < K; ++c) {
        if (output.gamma[r][c] > output.gamma[r][best]) best = c;
      }
      hard[r] = static_cast<std::int64_t>(best);
    }
  }
  if (run.pi.empty()) {
    logger.debug("VBx mixture weights unavailable");
  } else {
    const auto [mn, mx] = std::minmax_element(run.pi.begin(), run.pi.end());
    logger.debug("VBx mixture weights \u2013 min: " + diarization::decimalText(*mn) + ", max: " +
                 diarization::decimalText(*mx) + ", count: " + std::to_string(K));
  }
  interval.end();
  output.pi = std::move(run.pi);
  output.hardClusters = {std::move(hard)};
  // The number of clusters the run started with; some may hold no frame in hardClusters.
  output.numClusters = static_cast<std::int64_t>(K);
  output.elbos = std::move(run.elbos);
  return output;
}

VBxOutput VBxClustering::enforceSpeakerCountBounds(VBxOutput output,
                                                   const std::vector<std::vector<double>>& embeddings,
                                                   const std::optional<SpeakerCountConstraints>& constraints,
                                                   std::stop_token stop) {
  if (!constraints) return output;
  const std::int64_t weightCount = output.activePriorCount();
  // Counts the clusters that win frames, and falls back on the weights when gamma is empty or the
  // count is zero.
  std::int64_t hardCount = output.gamma.empty() ? weightCount : output.dominantClusterCount();
  if (hardCount == 0) hardCount = weightCount;
  const auto inside = [&](std::int64_t c) { return c >= constraints->minSpeakers && c <= constraints->maxSpeakers; };
  // Both counts must lie inside the bounds for the output to pass unchanged. With bounds 2 to 4, a
  // hard count of 3 and a weight count of 6, 6 is judged and the target is 4; a hard count of 1 is
  // judged itself and gives 2.
  const std::int64_t judged = inside(hardCount) ? weightCount : hardCount;
  if (inside(judged)) return output;
  const std::int64_t target = judged < constraints->minSpeakers ? constraints->minSpeakers : constraints->maxSpeakers;
  boundsLogger().info("Speaker count " + std::to_string(judged) + " outside bounds [" +
                      std::to_string(constraints->minSpeakers) + ", " + std::to_string(constraints->maxSpeakers) +
                      "]; re-clustering to " + std::to_string(target));
  auto kmeans = KMeansClustering::bestOf(embeddings, target, 100, 10, 0, stop);
  // gamma, pi and elbos stay as the variational run left them, so after this they need not agree
  // with the new labels.
  VBxOutput adjusted = std::move(output);
  adjusted.hardClusters = {std::move(kmeans.labels)};
  adjusted.centroids = std::move(kmeans.centroids);
  adjusted.numClusters = target;
  adjusted.wasAdjusted = true;
  adjusted.originalClusterCount = judged;
  return adjusted;
}

}  // namespace dezerezizi
