// Slides the analysis window over a recording, runs the powerset
// segmentation model on batches of windows and decodes every frame into
// the activity of up to three local speakers.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationTypes.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerConfig.h"
#include "Dezerezizi/Diarization/Offline/Signposter.h"
#include "Dezerezizi/Foundation/ANEMemoryOptimizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioSampleSource.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct OfflineSegmentationProcessor {
  // Returns true once the consumer has gone; later windows are not handed over.
  using ChunkHandler = std::function<bool(const SegmentationChunk&)>;

  AppLogger logger{"OfflineSegmentation"};
  Signposter signposter;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
  std::vector<std::vector<int>> powerset{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};

  SegmentationOutput process(const AudioSampleSource& audio, const platform::ml::Model& model,
                             const OfflineDiarizerConfig& config, const ChunkHandler& handler = {},
                             std::stop_token stop = {}) const;
  void warmUp(const platform::ml::Model& model, std::int64_t chunkSize) const;
};

}  // namespace dezerezizi
