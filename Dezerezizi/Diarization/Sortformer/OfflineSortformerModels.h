// The one model of the whole-recording Sortformer diarizer with its two
// input arrays, allocated once and refilled for every window: loading from
// the model hub or a local path, and one run per window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Dezerezizi/Diarization/Sortformer/OfflineSortformerConfig.h"
#include "Dezerezizi/Foundation/ANEMemoryOptimizer.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct OfflineSortformerModels {
  platform::ml::Model mainModel;
  double compilationDuration = 0;
  OfflineSortformerConfig config;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
  platform::ml::MultiArray melArray;        // [1, F, T x S], band after band
  platform::ml::MultiArray melLengthArray;  // [1], int32

  // Allocates both arrays zero-filled; passes the memory optimizer's error on.
  OfflineSortformerModels(platform::ml::Model mainModel, double compilationDuration, OfflineSortformerConfig config);

  // A model folder, or a model package compiled first.
  static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                      platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all);
  // The precision's offline model from the "sortformer" repository under
  // `cacheDirectory` (else the package's models folder), with one
  // re-download when loading fails in a way the cache may explain.
  static OfflineSortformerModels loadFromHub(const OfflineSortformerConfig& config,
                                             std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                                             platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all,
                                             ProgressHandler progressHandler = {}, std::stop_token stop = {});

  // One window: `melFrames` frame after frame (F values each), of which the
  // first `validFrames` count; the rest of the window is zero. Returns the
  // flat "speaker_preds" values, frame after frame. Overwrites the shared
  // input arrays: runs on one record (or its copies) must not overlap.
  // Throws SortformerError (inferenceFailed) and the model's own errors.
  std::vector<float> predict(std::span<const float> melFrames, std::int64_t validFrames) const;
};

}  // namespace dezerezizi
