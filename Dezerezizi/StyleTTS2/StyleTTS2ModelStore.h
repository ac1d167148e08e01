// The StyleTTS2 engine's compiled models: the eight default bundles of the
// "styletts2" folder (fetched on the first load) for inputs of up to 57
// tokens, and the BERT and sampler bundles of the token buckets 64, 128 and
// 256, fetched and loaded when a longer input first needs them. Each stage
// is loaded with its own compute units.
//
// The mutex guards the models, the bucket maps and the folder; it is held
// across model loads but never across a download. Two first requests for
// one bucket may both fetch and load it: the later model is kept.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class StyleTTS2ModelStore {
 public:
  using Loader = ModelLoader<platform::ml::Model>;

  // The default bundles in load order.
  enum class Stage {
    textEncoder,
    bert,
    refEncoder,
    fusedDiffusionSampler,
    durationPredictor,
    fusedF0nHarSource,
    decoderPre,
    decoderUpsample,
  };
  static constexpr std::array<Stage, 8> stages{Stage::textEncoder,       Stage::bert,
                                               Stage::refEncoder,        Stage::fusedDiffusionSampler,
                                               Stage::durationPredictor, Stage::fusedF0nHarSource,
                                               Stage::decoderPre,        Stage::decoderUpsample};

  // platform::ml::Model::load.
  static Loader defaultLoader();
  // "text_encoder_fp16.mlmodelc" and so on.
  static std::string_view fileName(Stage stage) noexcept;
  // "bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc".
  static std::string bucketFileName(Stage stage, int bucket);
  // The stage's units: the text encoder, duration predictor, F0 and
  // upsampling stages on the CPU always; BERT and the sampler on all units,
  // the reference encoder on CPU and GPU and the decoder pre-stage on CPU
  // and Neural Engine, unless the engine is configured CPU-only.
  static ComputeUnits stageComputeUnits(Stage stage, ComputeUnits configured) noexcept;
  // The smallest bucket of 64, 128, 256 holding n tokens; noBucketAvailable
  // above 256.
  static int bucketForTokenCount(std::int64_t tokenCount);

  // No input or output. No directory means TtsCacheDirectory::modelsDirectory().
  StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, ComputeUnits computeUnits,
                      Loader loader = defaultLoader());
  StyleTTS2ModelStore(const StyleTTS2ModelStore&) = delete;
  StyleTTS2ModelStore& operator=(const StyleTTS2ModelStore&) = delete;

  // Returns at once when all eight are loaded; else ensures the default
  // bundles and loads them in order. Throws StyleTTS2Error: downloadFailed,
  // modelFileNotFound, corruptedModel. A failure keeps the models loaded
  // before it, and the next call loads again.
  void loadIfNeeded();
  bool isLoaded() const;

  // The loaded default model; notInitialized before.
  platform::ml::Model model(Stage stage) const;
  platform::ml::Model textEncoder() const { return model(Stage::textEncoder); }
  platform::ml::Model bert() const { return model(Stage::bert); }
  platform::ml::Model refEncoder() const { return model(Stage::refEncoder); }
  platform::ml::Model fusedDiffusionSampler() const { return model(Stage::fusedDiffusionSampler); }
  platform::ml::Model durationPredictor() const { return model(Stage::durationPredictor); }
  platform::ml::Model fusedF0nHarSource() const { return model(Stage::fusedF0nHarSource); }
  platform::ml::Model decoderPre() const { return model(Stage::decoderPre); }
  platform::ml::Model decoderUpsample() const { return model(Stage::decoderUpsample); }

  // Up to 57 tokens the default model; else the bucket's, fetched and
  // loaded on first need. Throws noBucketAvailable above 256 tokens,
  // notInitialized before loadIfNeeded set the folder, and the bucket's
  // download and load errors.
  platform::ml::Model bertModelForTokenCount(std::int64_t tokenCount);
  platform::ml::Model samplerModelForTokenCount(std::int64_t tokenCount);

  // notInitialized until loadIfNeeded found the folder.
  std::filesystem::path requireRepoDirectory() const;
  std::optional<std::filesystem::path> repoDirectory() const;
  // Drops every model; the folder stays known.
  void unload();

  const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
  ComputeUnits computeUnits() const noexcept { return computeUnits_; }

 private:
  platform::ml::Model bucketModel(Stage stage, std::int64_t tokenCount);
  // Under the lock: the bundle at folder / name, loaded with the stage's units.
  platform::ml::Model loadBundle(Stage stage, const std::filesystem::path& folder, const std::string& name) const;

  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;
  const Loader loader_;

  mutable std::mutex mutex_;
  std::map<Stage, platform::ml::Model> models_;
  std::map<int, platform::ml::Model> bucketBertModels_;
  std::map<int, platform::ml::Model> bucketSamplerModels_;
  std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace dezerezizi
