// The one model of the Nemotron 3 diarizer with its two weight files, the
// input arrays allocated once and refilled for every chunk, and output
// backings the model writes into. Loads from the model cache (dropping a
// cache of an earlier release, fetching only what is missing) or from a
// folder; runs the fused graph on mel frames or the split graph on frames
// pre-encoded here with one matrix product.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Config.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3StreamingState.h"
#include "Dezerezizi/Foundation/ANEMemoryOptimizer.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/Model/Model.h"

namespace platform::onnxrt {
class PackedMatrix;
class Parallel;
}  // namespace platform::onnxrt

namespace dezerezizi {

struct Nemotron3Models {
  struct Output {
    std::vector<float> predictions;         // T positions × numSpeakers
    std::vector<float> highResPredictions;  // T × upsampleFactor frames × numSpeakers
    std::vector<float> chunkEmbeddings;     // chunk frames × preEncoderDims
    std::int64_t chunkLength = 0;           // valid model frames of the chunk
    double inputPrepSeconds = 0;
    double predictSeconds = 0;
    double readbackSeconds = 0;
  };

  platform::ml::Model model;
  std::vector<float> silenceEmbedding;
  std::optional<std::vector<float>> preEncodeProjection;
  // The projection packed once for the runtime's product, on the model's
  // threads (none where the processor has no vector unit it serves).
  std::shared_ptr<const platform::onnxrt::PackedMatrix> packedProjection;
  std::shared_ptr<const platform::onnxrt::Parallel> projectionThreads;
  double compilationDuration = 0;
  // Made first: it allocates the arrays below.
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
  platform::ml::MultiArray chunkArray;
  platform::ml::MultiArray chunkLengthArray;
  platform::ml::MultiArray spkcacheArray;
  platform::ml::MultiArray spkcacheLengthArray;
  platform::ml::MultiArray fifoArray;
  platform::ml::MultiArray fifoLengthArray;
  std::optional<platform::ml::MultiArray> packedArray;
  std::optional<platform::ml::MultiArray> attnBiasArray;
  std::optional<platform::ml::MultiArray> outputMaskArray;
  platform::ml::MultiArray predsBacking;
  platform::ml::MultiArray hiresBacking;
  std::optional<platform::ml::MultiArray> embsBacking;
  // Shared by copies: once the model rejects the backings, no copy offers
  // them again.
  std::shared_ptr<platform::ml::PredictionOptions> predictionOptions;

  // Allocates the arrays and the backings; passes allocation errors on.
  Nemotron3Models(const Nemotron3Config& config, platform::ml::Model model, std::vector<float> silenceEmbedding,
                  std::optional<std::vector<float>> preEncodeProjection, double compilationDuration);

  // The configuration's model from the "nemotron-3-diarization" folder of
  // `cacheDirectory` (else the package's models folder), fetching what is
  // missing. Throws Nemotron3Error::modelLoadFailed, download and model
  // errors.
  static Nemotron3Models loadFromHub(const Nemotron3Config& config,
                                     std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                                     platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all,
                                     ProgressHandler progressHandler = {}, std::stop_token stop = {});
  // From a folder holding the model (or its ".mlpackage") and the weight
  // files side by side; no folder: the model cache, as loadFromHub.
  static Nemotron3Models load(const Nemotron3Config& config, std::optional<std::filesystem::path> directory,
                              platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all);
  static Nemotron3Models loadCompiled(const Nemotron3Config& config, const std::filesystem::path& modelURL,
                                      const std::filesystem::path& weightsFolder,
                                      platform::ml::ComputeUnits computeUnits);
  // Removes a repository folder whose weights marker names another release;
  // only that folder, never what a symbolic link in it points to.
  static void invalidateStaleCache(const std::filesystem::path& repositoryFolder);

  static platform::ml::MultiArray makeOutputBacking(const platform::ml::Model& model, std::string_view outputName,
                                                    const std::vector<std::int64_t>& shape);
  static platform::ml::MultiArray makeMultiArray(
      const std::vector<std::int64_t>& shape, std::optional<platform::ml::MultiArrayDataType> dataType = std::nullopt);

  // Runs overwrite the record's arrays: runs on one record (or its copies)
  // must not overlap. Chunks longer than the chunk array are cut, shorter
  // ones zero-padded. Throws Nemotron3Error (inferenceFailed, invalidState)
  // and the model's errors.
  Output run(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
             const Nemotron3Config& config) const;
  Output runSplit(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
                  const Nemotron3Config& config) const;
  platform::ml::DictionaryFeatureProvider predictWithBackingFallback(const platform::ml::FeatureProvider& input) const;
  // Every value in row-major order, widened from float16 where needed.
  static std::vector<float> readFloats(const platform::ml::MultiArray& array);
};

}  // namespace dezerezizi
