// One loaded set of multilingual Nemotron models for many streams, and the
// local side of the multilingual model repository: which variant folder a
// language and chunk size need, a reused or downloaded copy of it, the
// repair of a cached tokenizer with a stray "<blank>" entry, the newer
// encoder and the split encoder folder.
//
//   auto shared = SharedNemotronMultilingualModels::load("de", 1120);
//   for (auto& manager : managers) manager.loadSharedModels(shared);
//
// The value is immutable; copies share the models and the tokenizer, which
// any number of managers use at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualTokenizer.h"
#include "Dezerezizi/Nemotron/NemotronStreamingConfig.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

struct SharedNemotronMultilingualModels {
  static constexpr int defaultChunkMs = 2240;
  static constexpr std::string_view repositoryFolder = "nemotron-multilingual";

  platform::ml::Model encoder;
  std::optional<platform::ml::Model> decoder;
  std::optional<platform::ml::Model> joint;
  std::optional<platform::ml::Model> decoderJoint;
  std::optional<platform::ml::Model> decoderJointArgmax;
  std::optional<platform::ml::Model> decoderJointNoEncProj;
  std::optional<platform::ml::Model> jointNoEncProjBatched;
  bool encoderIsStateful = false;
  NemotronMultilingualStreamingConfig config;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
  platform::ml::ModelConfiguration mlConfiguration;

  // ---- Preload ----
  // Loads a variant folder once: metadata, the single encoder, the bare
  // pair, the first fused network of argmax, noencproj and plain, the
  // batched joint, the tokenizer. Throws ASRError::processingFailed for a
  // missing metadata file or encoder, a folder without a decode path and a
  // batched joint without the bare pair; the readers' and runtime's errors
  // unchanged.
  static SharedNemotronMultilingualModels preload(
      const std::filesystem::path& directory,
      std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt);
  // `download` with the encoder, then `preload`.
  static SharedNemotronMultilingualModels load(
      std::string_view language, int chunkMs = defaultChunkMs,
      const std::optional<std::filesystem::path>& directory = std::nullopt,
      std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt, ProgressHandler progress = {});

  // ---- Repository ----
  // <root>/nemotron-multilingual/<family>/<chunkMs>ms made usable.
  static std::filesystem::path download(std::string_view language, int chunkMs = defaultChunkMs,
                                        const std::optional<std::filesystem::path>& directory = std::nullopt,
                                        bool includeEncoder = true, ProgressHandler progress = {});
  // <root>/nemotron-multilingual/encoder-split/2240ms, fetched unless
  // complete.
  static std::filesystem::path downloadSplitEncoder(
      const std::optional<std::filesystem::path>& directory = std::nullopt, ProgressHandler progress = {});
  // "latin" for languages starting with en, es, fr, it, pt or de (any
  // letter case), else "multilingual".
  static std::string familyFolder(std::string_view language);
  // A "<blank>" entry at an id other than the metadata's blank; false for
  // anything unreadable.
  static bool hasCorruptBlankEntry(const std::filesystem::path& tokenizerFile,
                                   const std::filesystem::path& metadataFile) noexcept;
  // "encoder_v2.mlmodelc" when a complete one is in the folder, else
  // "encoder.mlmodelc".
  static std::string encoderFileName(const std::filesystem::path& directory);
  // Whether the variant request downloads a repository path.
  static bool shouldSkipFile(std::string_view path, bool includeEncoder, int chunkMs);
  static DownloadConfig downloadConfig();

  // The default configuration: CPU and Neural Engine, low-precision
  // accumulation on the GPU allowed.
  static platform::ml::ModelConfiguration defaultConfiguration();
};

}  // namespace dezerezizi
