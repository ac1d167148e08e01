// Everything the NeuTts engine loads: the repository "neutts-2e-coreml" in
// the local model cache (downloaded on first use, with the four speaker
// references fetched beside it), the prefill on all compute units, the
// stateful decode on CPU and GPU, the codec on CPU and Neural Engine, and
// the tokenizer. The cache check is by presence only and nothing is
// fetched again after a failed load. Copies share the models and the
// tokenizer.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/NeuTts/NeuTtsBpeTokenizer.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

using NeuTtsModelLoader = ModelLoader<platform::ml::Model>;

// platform::ml::Model::load.
NeuTtsModelLoader defaultNeuTtsModelLoader();

struct NeuTtsModels {
  platform::ml::Model prefill;
  platform::ml::Model decode;
  platform::ml::Model codec;
  std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
  std::filesystem::path repoDir;

  // The seven paths the cache check looks for: the three bundles,
  // "tokenizer.json", then "samples/<label>.json" in speaker order.
  static const std::vector<std::string>& cachedPaths();
  // "samples/<label>.json".
  static std::string samplePath(std::string_view speaker);

  // `directory` (else TtsCacheDirectory::modelsDirectory()) + "neutts-2e".
  // Throws the download, file, model and tokenizer errors unchanged.
  static NeuTtsModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                           ProgressHandler progressHandler = {}, std::stop_token stop = {},
                           const NeuTtsModelLoader& loader = defaultNeuTtsModelLoader());

  // Fetches the speaker references missing from the folder, in speaker
  // order, each written atomically; throws AssetDownloader::Error for an
  // answer outside 2xx, with the files fetched before it left in place.
  static void downloadSamples(const std::filesystem::path& repoDir, std::stop_token stop = {});
};

}  // namespace dezerezizi
