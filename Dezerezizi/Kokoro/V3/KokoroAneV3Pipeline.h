// The v3 Kokoro model set: the seven legacy stage models, static-shape
// ALBERT encoders per token bucket, static-shape decoders per frame bucket,
// the source generator and the native harmonic source. An utterance is
// padded to the smallest bucket that holds it; one longer than the largest
// runs on the flexible stage models.
//
// Everything is loaded by the constructor and never changes afterwards.
// Not safe for concurrent use: every synthesis runs under `lock()`.
// Packages are compiled once; the compiled folder is copied to a staging
// name beside its place and moved in with one no-replace rename, so a
// folder another loader may be reading is never swapped out.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneComputeUnits.h"
#include "Dezerezizi/Kokoro/KokoroAnePauses.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3NativeSource.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

// Milliseconds per model key, plus "NativeSource".
using KokoroAneV3Timings = std::map<std::string, double, std::less<>>;

struct KokoroAneV3Output {
  std::vector<float> samples;  // exactly 600 per acoustic frame
  int acousticFrames = 0;
  std::vector<std::int32_t> predictedDurations;
  KokoroAneV3Timings timings;
  bool usedSourceGenerator = false;
};

class KokoroAneV3Pipeline {
 public:
  using Model = platform::ml::Model;
  using MultiArray = platform::ml::MultiArray;
  using Inputs = platform::ml::DictionaryFeatureProvider::Dictionary;
  using Models = std::map<std::string, Model, std::less<>>;
  // One model run: the model, its key and the adapted inputs.
  using Predictor = std::function<platform::ml::DictionaryFeatureProvider(
      const Model& model, std::string_view key, const platform::ml::DictionaryFeatureProvider& inputs)>;
  using CopyRoutine = MultiArray (*)(const platform::ml::Shape&, const MultiArray&);

  static constexpr std::int32_t maxFrames = 2000;
  static constexpr std::size_t bertWidth = 768;

  // Loads from the "base", "fast" and "decoder" folders of a v3 asset
  // directory. Throws KokoroAneV3Error (missingModel with "Static buckets"
  // or a model's base name, the native source's invalidInput), the folder
  // listing's, compiler's, file system's and model loader's errors.
  KokoroAneV3Pipeline(const std::filesystem::path& baseDirectory, const std::filesystem::path& fastDirectory,
                      const std::filesystem::path& decoderDirectory, const KokoroAneComputeUnits& computeUnits);
  // A pipeline of models already loaded, for tests; buckets ascending.
  KokoroAneV3Pipeline(Models models, std::vector<int> albertBuckets, std::vector<int> decoderBuckets,
                      std::optional<KokoroAneV3NativeSource> source);
  KokoroAneV3Pipeline(const KokoroAneV3Pipeline&) = delete;
  KokoroAneV3Pipeline& operator=(const KokoroAneV3Pipeline&) = delete;

  // One utterance (the caller holds lock()). `style` is the 256-value voice
  // row: the timbre half, then the prosody half. Throws KokoroAneV3Error,
  // KokoroAneError (acousticFramesExceedCap, the pause silencing's
  // unexpectedOutputShape), platform::Cancelled and the models' errors.
  KokoroAneV3Output synthesize(std::span<const std::int32_t> inputIds, std::span<const float> style,
                               std::span<const KokoroAnePauses::Span> pauses, float speed,
                               std::stop_token stop = {}) const;

  // Sizes of the "<prefix><N>.mlpackage" and "<prefix><N>.mlmodelc"
  // entries, distinct and ascending; the listing error propagates.
  static std::vector<int> bucketSizes(const std::filesystem::path& folder, std::string_view prefix);
  // The compiled folder when it loads, else the package compiled and
  // installed (see the header comment).
  static Model loadModel(const std::filesystem::path& folder, const std::string& name,
                         platform::ml::ComputeUnits computeUnits, bool allowLowPrecisionAccumulationOnGPU);
  // Removes a file or folder; every error is ignored.
  static void removeItemIfPresent(const std::filesystem::path& path) noexcept;

  // Runs the model under `key` on the inputs, each converted to the type
  // the model declares for it when that differs (Float16 or Float32 only),
  // and sets timings[key] to the run's milliseconds. Throws
  // missingModel(key), platform::Cancelled before the run, and the
  // prediction's errors.
  platform::ml::DictionaryFeatureProvider predict(std::string_view key, Inputs inputs, KokoroAneV3Timings& timings,
                                                  std::stop_token stop = {}) const;
  // The copy routine's copy of the array in its own shape.
  static MultiArray convertedArray(const MultiArray& array, CopyRoutine copy);
  // A new Float16 array of rank 2 or 3 (first dimension 1) with its last
  // axis cut or zero-padded to n; anything else is invalidInput("Invalid
  // resize shape").
  static MultiArray resizeLastAxis(const MultiArray& array, std::int64_t n);

  std::mutex& lock() const noexcept { return lock_; }
  const std::vector<int>& albertBuckets() const noexcept { return albertBuckets_; }
  const std::vector<int>& decoderBuckets() const noexcept { return decoderBuckets_; }
  const std::optional<KokoroAneV3NativeSource>& source() const noexcept { return source_; }
  bool hasModel(std::string_view key) const { return models_.find(key) != models_.end(); }
  const Models& models() const noexcept { return models_; }

  // The prediction every run makes (Model::prediction unless replaced);
  // set before the pipeline is shared.
  void setPredictor(Predictor predictor);

 private:
  void loadAll(const std::filesystem::path& baseDirectory, const std::filesystem::path& fastDirectory,
               const std::filesystem::path& decoderDirectory, const KokoroAneComputeUnits& computeUnits);

  mutable std::mutex lock_;
  Models models_;
  std::vector<int> albertBuckets_;
  std::vector<int> decoderBuckets_;
  std::optional<KokoroAneV3NativeSource> source_;
  Predictor predictor_;
};

namespace KokoroAneV3PipelineCounters {
// Since the process started: packages compiled by loadModel, and inputs
// predict converted.
std::uint64_t compilations() noexcept;
std::uint64_t conversions() noexcept;
}  // namespace KokoroAneV3PipelineCounters

}  // namespace dezerezizi
