/*
 * Passes speaker embeddings through the PLDA model in batches and compares the vectors that come
 * back. transform checks the lengths, makes a warm-up pass, then gives consecutive slices to
 * runBatch and joins the rows in input order. transformOne takes the same path with a list of one.
 * warmUp and runBatch both get the model through modelOf, which throws when there is none, while
 * similarity is plain arithmetic and needs no model.
 */
#include "Dezerezizi/Diarization/Offline/PLDATransform.h"

#include <cmath>

#include "Dezerezizi/Diarization/Offline/ModelOutputs.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"
#include "Dezerezizi/Foundation/ZeroCopyDiarizerFeatureProvider.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

using platform::ml::MultiArrayDataType;

namespace {
const platform::ml::Model& modelOf(const PLDATransform& t) {
  if (!t.pldaRhoModel) throw OfflineDiarizationError::modelNotLoaded("PldaRho");
  return *t.pldaRhoModel;
}
}  // namespace

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                         std::stop_token stop) const {
  if (embeddings.empty()) return {};
  // Lengths are checked before any prediction, because runBatch reads embeddingDimension values
  // from each row without looking at its size.
  for (const auto& e : embeddings) {
    if (static_cast<std::int64_t>(e.size()) != embeddingDimension)
      throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                          "-dim embeddings, got " + std::to_string(e.size()));
  }
  try {
    // A failed warm-up is only logged. A missing model still reaches the caller, since runBatch
    // asks for it again and throws.
    warmUp();
  } catch (const std::exception& error) {
    logger.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
  }
  platform::throwIfCancelled(stop);
  std::vector<std::vector<double>> out;
  out.reserve(embeddings.size());
  // A batch of at least 1 makes start advance on each turn. With a limit of 32, 70 embeddings are
  // sent as 0 to 32, 32 to 64 and 64 to 70; with a limit of 0, runBatch rejects the first slice.
  const auto batch = static_cast<std::size_t>(std::max<std::int64_t>(maxBatchSize, 1));
  for (std::size_t start = 0; start < embeddings.size(); start += batch) {
    // The first batch is skipped, as the token was checked just before the loop.
    if (start > 0) platform::throwIfCancelled(stop);
    auto rows = runBatch(embeddings, start, std::min(start + batch, embeddings.size()));
    for (auto& row : rows) out.push_back(std::move(row));
  }
  return out;
}

std::vector<double> PLDATransform::transformOne(const std::vector<float>& embedding) const {
  if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension)
    throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                        "-dim embedding, got " + std::to_string(embedding.size()));
  auto rows = transform({embedding});
  return rows.empty() ? std::vector<double>{} : rows.front();
}

double PLDATransform::similarity(const std::vector<double>& a, const std::vector<double>& b) const {
  if (static_cast<std::int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0;
  double p = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) p += a[i] * b[i], na += a[i] * a[i], nb += b[i] * b[i];
  const double d = std::sqrt(na) * std::sqrt(nb);
  // The norm product is zero if either vector is all zeros, and the test avoids dividing by it.
  return d <= 0 ? 0 : p / d;
}

void PLDATransform::warmUp() const {
  const auto& model = modelOf(*this);
  auto array = memoryOptimizer->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                                {1, embeddingDimension}, MultiArrayDataType::float32);
  float* data = array.data<float>();
  for (std::int64_t i = 0; i < array.storageSpan(); ++i) data[i] = 0;
  model.prediction(ZeroCopyDiarizerFeatureProvider({{"embeddings", array}}));
}

std::vector<std::vector<double>> PLDATransform::runBatch(const std::vector<std::vector<float>>& embeddings,
                                                         std::size_t start, std::size_t end) const {
  if (end <= start) return {};
  const auto n = static_cast<std::int64_t>(end - start);
  // Slices from transform stay within a positive limit; this guards direct calls.
  if (n > maxBatchSize)
    throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                    ", got " + std::to_string(n));
  const auto& model = modelOf(*this);
  auto array = memoryOptimizer->createAlignedArray({n, embeddingDimension}, MultiArrayDataType::float32);
  float* data = array.data<float>();
  const auto& strides = array.strides();
  for (std::int64_t j = 0; j < n; ++j) {
    const auto& row = embeddings[start + static_cast<std::size_t>(j)];
    // Values are placed by stride because rows may be padded. With strides {256, 1}, value 2 of
    // row 1 goes to element 258.
    for (std::int64_t c = 0; c < embeddingDimension; ++c) data[j * strides[0] + c * strides[1]] = row[static_cast<std::size_t>(c)];
  }
  const auto output = model.prediction(ZeroCopyDiarizerFeatureProvider({{"embeddings", array}}));
  const auto rho = diarization::outputArray(output, "rho");
  if (!rho) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
  // The values are read back as one flat list, row after row: with rhoDimension 128, row 1 starts
  // at index 128.
  const auto values = diarization::readFloats(*rho, n * rhoDimension, "rho");
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(rhoDimension)));
  for (std::int64_t j = 0; j < n; ++j)
    for (std::int64_t c = 0; c < rhoDimension; ++c)
      rows[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)] = values[static_cast<std::size_t>(j * rhoDimension + c)];
  return rows;
}

}  // namespace dezerezizi
