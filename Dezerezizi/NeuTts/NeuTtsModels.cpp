/*
 * Resolves the model folder, fills it if any expected path is absent, then loads the three models
 * and the tokenizer from it. The list from cachedPaths decides between the cached and the download
 * route, and both routes end in the same loading steps. Speaker references come through
 * downloadSamples, after the repository download. The stop token is passed to the downloads and
 * checked before each model load.
 */
#include "Dezerezizi/NeuTts/NeuTtsModels.h"

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/AssetDownloader.h"
#include "Dezerezizi/ModelRegistry/FolderDownload.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/NeuTts/NeuTtsConstants.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace NeuTtsNames = ModelNames::NeuTts;

namespace {

const AppLogger& neuTtsModelsLogger() {
  static const AppLogger instance("com.zoviva", "NeuTtsModels");
  return instance;
}

}  // namespace

NeuTtsModelLoader defaultNeuTtsModelLoader() {
  return [](const fs::path& folder, const ModelConfiguration& configuration) {
    return platform::ml::Model::load(folder, configuration);
  };
}

std::string NeuTtsModels::samplePath(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

const std::vector<std::string>& NeuTtsModels::cachedPaths() {
  // Built once, on the first call, and returned by reference afterwards; initialization of a local
  // static is thread-safe.
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> list{std::string(NeuTtsNames::prefillFile), std::string(NeuTtsNames::decodeFile),
                                  std::string(NeuTtsNames::codecDecoderFile), std::string(NeuTtsNames::tokenizerFile)};
    for (const std::string_view speaker : NeuTtsConstants::speakers) list.push_back(samplePath(speaker));
    return list;
  }();
  return paths;
}

void NeuTtsModels::downloadSamples(const fs::path& repoDir, std::stop_token stop) {
  fs::create_directories(repoDir / "samples");
  for (const std::string_view speaker : NeuTtsConstants::speakers) {
    const std::string path = samplePath(speaker);
    const fs::path destination = repoDir / path;
    // A repeated call after a failure fetches just the references still absent, and with none
    // absent the stop token is not looked at.
    if (ModelHub::itemExists(destination)) continue;
    platform::throwIfCancelled(stop);
    // The address builder applies the registry's repository override.
    const platform::net::Url url = ModelHub::resolveFileURL(Repo(Repo::neuTts).remotePath(), "main", path);
    const std::string body =
        AssetDownloader::fetchData(url, "neutts " + path, *ModelHub::sharedSession(), neuTtsModelsLogger(), stop);
    // The cache check looks at presence alone, so a half-written file under the final name would
    // count as cached.
    AssetDownloader::writeAtomically(body, destination);
  }
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, ProgressHandler progressHandler,
                                std::stop_token stop, const NeuTtsModelLoader& loader) {
  const fs::path base = directory ? *directory : TtsCacheDirectory::modelsDirectory();
  const fs::path repoDir = base / std::string(Repo(Repo::neuTts).folderName());
  bool cached = true;
  // One absent path is enough: without samples/dune.json the repository download runs as well,
  // then downloadSamples fetches that one file.
  for (const std::string& path : cachedPaths()) cached = cached && ModelHub::itemExists(repoDir / path);
  if (cached) {
    neuTtsModelsLogger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
  } else {
    neuTtsModelsLogger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
    // Takes base, the parent of repoDir. The progress handler is used here alone, so a load from
    // the cache reports no progress.
    ModelHub::downloadRepo(Repo::neuTts, base, std::nullopt, {}, DownloadConfig::defaults(), progressHandler,
                           std::nullopt, stop);
    downloadSamples(repoDir, stop);
  }

  const auto loadOne = [&](std::string_view name, ComputeUnits units) {
    // The loader gets no stop token, so a stop requested during one model's load takes effect
    // before the next one.
    platform::throwIfCancelled(stop);
    ModelConfiguration configuration;
    configuration.computeUnits = units;
    return loader(repoDir / std::string(name), configuration);
  };
  platform::ml::Model prefill = loadOne(NeuTtsNames::prefillFile, ComputeUnits::all);
  platform::ml::Model decode = loadOne(NeuTtsNames::decodeFile, ComputeUnits::cpuAndGPU);
  platform::ml::Model codec = loadOne(NeuTtsNames::codecDecoderFile, ComputeUnits::cpuAndNeuralEngine);
  auto tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / std::string(NeuTtsNames::tokenizerFile));
  // Aggregate order: prefill, decode and codec have the same type, so swapping two of them would
  // still compile.
  return {std::move(prefill), std::move(decode), std::move(codec), std::move(tokenizer), repoDir};
}

}  // namespace dezerezizi
