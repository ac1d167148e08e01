// Projects 256-value speaker embeddings into the 128-value PLDA space
// ("rho") through the PldaRho model, and carries the PLDA psi vector that
// VBx reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "Dezerezizi/Foundation/ANEMemoryOptimizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct PLDATransform {
  std::optional<platform::ml::Model> pldaRhoModel;
  std::vector<double> psi;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
  AppLogger logger{"OfflinePLDA"};
  std::int64_t embeddingDimension = 256;
  std::int64_t rhoDimension = 128;
  std::int64_t maxBatchSize = 32;

  // One rho vector per embedding, in order; an empty list runs nothing.
  // Throws OfflineDiarizationError (a wrong length, a missing or short
  // "rho" output), the model's errors, and platform::Cancelled between
  // batches.
  std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                             std::stop_token stop = {}) const;
  std::vector<double> transformOne(const std::vector<float>& embedding) const;
  // Cosine similarity of two rho vectors; 0 for wrong lengths or zero norms.
  double similarity(const std::vector<double>& a, const std::vector<double>& b) const;

  void warmUp() const;
  std::vector<std::vector<double>> runBatch(const std::vector<std::vector<float>>& embeddings, std::size_t start,
                                            std::size_t end) const;
};

}  // namespace dezerezizi
