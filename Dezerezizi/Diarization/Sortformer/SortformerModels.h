// The one model of the streaming Sortformer diarizer with its six input
// arrays, allocated once and refilled for every chunk: loading from the
// model hub or a local path, the compute units when none are given, the
// chunk geometry the model carries, and one run per chunk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Dezerezizi/Foundation/ANEMemoryOptimizer.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/SortformerConfig.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct SortformerModels {
  struct EmbeddedConfig {
    std::int64_t chunkLen = 0;
    std::int64_t chunkLeftContext = 0;
    std::int64_t chunkRightContext = 0;
    std::int64_t fifoLen = 0;
    std::int64_t spkcacheLen = 0;
    friend bool operator==(const EmbeddedConfig&, const EmbeddedConfig&) = default;
  };

  struct MainModelOutput {
    std::vector<float> predictions;
    std::vector<float> chunkEmbeddings;
    std::int64_t chunkLength = 0;
  };

  // The machine's physical memory in bytes.
  using PhysicalMemoryReader = std::function<std::uint64_t()>;

  platform::ml::Model mainModel;
  double compilationDuration = 0;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
  platform::ml::MultiArray chunkArray;
  platform::ml::MultiArray chunkLengthArray;
  platform::ml::MultiArray fifoArray;
  platform::ml::MultiArray fifoLengthArray;
  platform::ml::MultiArray spkcacheArray;
  platform::ml::MultiArray spkcacheLengthArray;

  // Allocates the six arrays for the configuration's sizes; passes the
  // memory optimizer's error on.
  SortformerModels(const SortformerConfig& config, platform::ml::Model mainModel, double compilationDuration);

  // The configuration's bundle from the "sortformer" repository under
  // `cacheDirectory` (else the package's models folder), with one
  // re-download when loading fails in a way the cache may explain.
  static SortformerModels loadFromHub(const SortformerConfig& config,
                                      std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                                      std::optional<platform::ml::ComputeUnits> computeUnits = std::nullopt,
                                      ProgressHandler progressHandler = {}, std::stop_token stop = {});
  // A model folder, or a ".mlpackage" compiled first.
  static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                               std::optional<platform::ml::ComputeUnits> computeUnits = std::nullopt);

  // cpuOnly for the large fp16 high-context heads below 8 GiB of memory,
  // else all.
  static platform::ml::ComputeUnits defaultComputeUnits(const SortformerConfig& config,
                                                        const PhysicalMemoryReader& physicalMemory = {});

  // The five chunk sizes of the model's metadata; none when one is missing
  // or not a whole decimal number.
  std::optional<EmbeddedConfig> embeddedConfig() const;

  // Overwrites the shared input arrays: runs on one record (or its copies)
  // must not overlap. Throws SortformerError (inferenceFailed, invalidState)
  // and the model's own errors.
  MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength, std::span<const float> spkcache,
                               std::int64_t spkcacheLength, std::span<const float> fifo, std::int64_t fifoLength) const;
};

}  // namespace dezerezizi
