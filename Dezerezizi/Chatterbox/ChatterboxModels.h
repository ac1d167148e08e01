// Everything the multilingual Chatterbox engine loads: the repository
// "chatterbox-multilingual-coreml" in the local model cache (downloaded on
// first use), its four compiled models on CPU and GPU, and the tokenizer,
// tables and default voice, checked against each other. A damaged auxiliary
// file is fetched once more. Copies share the models and the assets.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Chatterbox/ChatterboxTables.h"
#include "Dezerezizi/Chatterbox/ChatterboxTokenizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

using ChatterboxModelLoader = ModelLoader<platform::ml::Model>;

// platform::ml::Model::load.
ChatterboxModelLoader defaultChatterboxModelLoader();

struct ChatterboxModels {
  platform::ml::Model prefill;
  platform::ml::Model decode;
  platform::ml::Model flow;
  platform::ml::Model vocoder;
  std::shared_ptr<const ChatterboxTokenizer> tokenizer;
  std::shared_ptr<const ChatterboxTables> tables;
  std::shared_ptr<const ChatterboxTables::Voice> voice;
  std::filesystem::path repoDir;

  // "tables/tables.safetensors", "tables/voice-default.safetensors",
  // "tokenizer/grapheme_mtl_merged_expanded_v1.json", in this order.
  static const std::vector<std::string>& auxFiles();

  // `directory` (else TtsCacheDirectory::modelsDirectory()) + "chatterbox-
  // multilingual". Throws the download, model-load, file and asset errors.
  static ChatterboxModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                               ProgressHandler progressHandler = {}, std::stop_token stop = {},
                               const ChatterboxModelLoader& loader = defaultChatterboxModelLoader());

  struct AuxAssets {
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
  };
  // Tokenizer, tables and voice from the repository folder, validated.
  static AuxAssets loadAuxAssets(const std::filesystem::path& repoDir);
  // Fetches the auxiliary files missing from the folder.
  static void downloadAuxAssets(const std::filesystem::path& repoDir, std::stop_token stop = {});
};

// The loading both Chatterbox engines share.
namespace chatterboxassets {

struct Repository {
  Repo repo;
  std::optional<std::string> variant;
  std::vector<std::string> modelNames;  // in load order
  std::vector<std::string> auxFiles;
  std::string foundLine;  // + the folder
  std::string downloadLine;
  std::string descriptionPrefix;  // + the path
  const AppLogger* logger;
};

std::filesystem::path baseFolder(const std::optional<std::filesystem::path>& directory);

// The cache check, the download, the models loaded in order (CPU and GPU)
// and `loadAux` with its one re-fetch; returns the models.
std::vector<platform::ml::Model> load(const Repository& repository, const std::filesystem::path& repoDir,
                                      const ProgressHandler& progress, std::stop_token stop,
                                      const ChatterboxModelLoader& loader, const std::function<void()>& loadAux);

void downloadAuxAssets(const Repository& repository, const std::filesystem::path& repoDir, std::stop_token stop);

// A ChatterboxError's localized description, else what().
std::string describe(const std::exception_ptr& error);

}  // namespace chatterboxassets

}  // namespace dezerezizi
