// VBx: variational Bayes clustering of PLDA-projected speaker embeddings
// (a Bayesian Gaussian mixture whose speaker means carry the PLDA prior),
// warm-started from the agglomerative labels; and the speaker-count bounds
// that re-cluster with k-means when VBx's count falls outside them.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationTypes.h"
#include "Dezerezizi/Diarization/Offline/KMeansClustering.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerConfig.h"
#include "Dezerezizi/Diarization/Offline/PLDATransform.h"
#include "Dezerezizi/Diarization/Offline/Signposter.h"
#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

struct VBxClustering {
  OfflineDiarizerConfig config;
  PLDATransform pldaTransform;  // only its psi is read
  AppLogger logger{"OfflineVBx"};
  Signposter signposter;

  // Throws platform::Cancelled at the next iteration after `stop`.
  VBxOutput cluster(const std::vector<std::vector<double>>& features, const std::vector<std::int64_t>& initialLabels,
                    std::stop_token stop = {}) const;

  // Throws platform::Cancelled within a k-means iteration of `stop`.
  static VBxOutput enforceSpeakerCountBounds(VBxOutput output,
                                             const std::vector<std::vector<double>>& embeddings,
                                             const std::optional<SpeakerCountConstraints>& constraints,
                                             std::stop_token stop = {});

  struct IterationResult {
    std::vector<double> gamma;  // N × K, row-major
    std::vector<double> pi;
    std::vector<double> elbos;
  };
  struct Parameters {
    std::int64_t maxIterations = 20;
    double tolerance = 1e-4;
    double fa = 0.07;
    double fb = 0.8;
    double smoothing = 7.0;
  };
  // The iterations over flat row-major X (N × D) and gamma (N × K). Throws
  // ASRError.processingFailed when N, K or D does not fit 32 bits.
  static IterationResult iterate(const std::vector<double>& x, std::vector<double> psi, std::vector<double> gamma,
                                 std::int64_t n, std::int64_t k, std::int64_t d, const Parameters& parameters,
                                 std::stop_token stop = {});
  // The BLAS argument check that `iterate` runs first.
  static void checkBlasDimensions(std::int64_t n, std::int64_t k, std::int64_t d);
};

}  // namespace dezerezizi
