// The CAM++ speaker embedder: one unit-length embedding for a stretch of
// 16 kHz mono speech, from the preprocessor's 80-value feature frames, mean
// normalised over the frames, through the embedding network. Embeddings
// compare by their dot product.
//
//   CampPlusEmbedder embedder(CampPlusModels::downloadAndLoad());
//   float same = CampPlusEmbedder::similarity(embedder.embed(a), embedder.embed(b));
//
// One embedding is computed at a time (a mutex).
#pragma once

#include <filesystem>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/SpeakerEmbedding/CampPlusModels.h"
#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

class CampPlusEmbedder {
 public:
  explicit CampPlusEmbedder(CampPlusModels models);
  virtual ~CampPlusEmbedder() = default;
  CampPlusEmbedder(const CampPlusEmbedder&) = delete;
  CampPlusEmbedder& operator=(const CampPlusEmbedder&) = delete;

  // The file converted whole to 16 kHz mono; conversion errors pass through.
  virtual std::vector<float> embedFile(const std::filesystem::path& file);
  // The whole input, nothing added or cut. Throws ASRError processingFailed
  // for missing features, features that are not float32 of three
  // dimensions, or a missing embedding; Core ML errors pass through.
  virtual std::vector<float> embed(std::span<const float> samples);

  static CampPlusEmbedder load(ProgressHandler progress = {}, std::stop_token stop = {});
  // The dot product over the positions both have; 0 when either is empty.
  static float similarity(std::span<const float> a, std::span<const float> b);

  // Subtracts from each feature of a float32 [1, T, F] array its mean over
  // the T frames (summed in double precision), in place through the
  // strides. T = 0 leaves it as it is.
  static void normaliseMeans(const platform::ml::MultiArray& features);
  // Divided by the Euclidean norm, or by 1e-9 when the norm is at most
  // that (so zeros stay zeros).
  static void normaliseLength(std::vector<float>& values);

  const CampPlusModels& models() const noexcept { return models_; }

 private:
  CampPlusModels models_;
  std::mutex mutex_;
};

}  // namespace dezerezizi
