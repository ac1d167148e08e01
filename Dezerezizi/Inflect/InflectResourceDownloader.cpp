/*
 * Returns the folder that holds a variant's models, downloading the repository first when a
 * required file is absent. The check on disk comes first, so a complete folder causes no download,
 * and a failed download reaches the caller as InflectError.
 */
#include "Dezerezizi/Inflect/InflectResourceDownloader.h"

#include <algorithm>
#include <exception>
#include <string>

#include "Dezerezizi/Inflect/InflectError.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"

namespace dezerezizi::InflectResourceDownloader {

namespace fs = std::filesystem;

const AppLogger& logger() {
  static const AppLogger instance("com.zoviva", "InflectResourceDownloader");
  return instance;
}

fs::path ensureModels(InflectVariant variant, const std::optional<fs::path>& directory, ProgressHandler progress) {
  const Repo repo = variant == InflectVariant::micro ? Repo::inflectMicro : Repo::inflectNano;
  const fs::path root = directory ? *directory : TtsCacheDirectory::modelsDirectory();
  const fs::path folder = root / std::string(repo.folderName());
  const std::string name(InflectVariants::rawValue(variant));
  const auto& required = ModelNames::Inflect::requiredModels();
  // Presence is tested, not content. One absent file is enough to start the download.
  if (std::all_of(required.begin(), required.end(),
                  [&](const std::string& file) { return ModelHub::itemExists(folder / file); })) {
    logger().info("Inflect " + name + " models found in cache at " + folder.string());
    return folder;
  }
  logger().info("Downloading Inflect " + name + " CoreML models from HuggingFace\u2026");
  try {
    // The call is given root rather than folder. Since folder is root / folderName(), the path
    // returned below is right only while the download writes under root by that same name.
    ModelHub::downloadRepo(repo, root, std::nullopt, {}, DownloadConfig::defaults(), std::move(progress));
  } catch (const std::exception& e) {
    throw InflectError::downloadFailed(e.what());
  } catch (...) {
    throw InflectError::downloadFailed("unknown error");
  }
  return folder;
}

}  // namespace dezerezizi::InflectResourceDownloader
