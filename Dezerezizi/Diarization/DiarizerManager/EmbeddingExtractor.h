// One 256-value voice embedding per frame mask of a chunk, from the voice
// embedding model: the model takes 3 rows of 160,000 samples and 3 mask
// rows of F frames; only row 0 carries data. Shorter audio is tiled to
// fill the window and each mask tiled in step with it.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "Dezerezizi/Foundation/ANEMemoryOptimizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class EmbeddingExtractor {
 public:
  static constexpr std::int64_t windowLength = 160000;
  static constexpr std::int64_t batchRows = 3;
  static constexpr std::size_t embeddingLength = 256;

  explicit EmbeddingExtractor(platform::ml::Model voiceEmbeddingModel);

  // One embedding per mask, in mask order; a mask whose activity is below
  // the threshold, or a model without an "embedding" output, gives 256
  // zeros. F is the first mask's length; another mask is copied up to F
  // and zero-filled. Throws the allocation and model errors, and
  // DiarizerError processingFailed when row 0 of "embedding" holds fewer
  // than 256 values.
  std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio, const std::vector<std::vector<float>>& masks,
                                                float minActivityThreshold) const;

  platform::ml::Model voiceEmbeddingModel;
  AppLogger logger{"EmbeddingExtractor"};
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
};

}  // namespace dezerezizi
