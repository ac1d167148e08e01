/*
 * Makes sure the model files and voice files are on disk and returns their paths, downloading only
 * when something is missing. ensureAssets covers the models a variant needs, ensureVoice one voice
 * file, and loadVoiceStyle parses what ensureVoice returns. Both checks look in the same
 * repository folder, and download failures of either kind leave as downloadFailed.
 */
#include "Dezerezizi/Supertonic3/Supertonic3ResourceDownloader.h"

#include <algorithm>
#include <exception>

#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/FolderDownload.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "platform/foundation/Errors/ExceptionText.h"

namespace dezerezizi::Supertonic3ResourceDownloader {

namespace fs = std::filesystem;

namespace {

// Both ensure functions take their folder from here, so models and voices land under the same base
// whether it was given or is the shared default.
fs::path supertonicRepoFolder(const OptionalFolder& directory) {
  const fs::path base = directory ? *directory : TtsCacheDirectory::modelsDirectory();
  return base / std::string(Repo(Repo::supertonic3).folderName());
}

}  // namespace

const AppLogger& logger() {
  static const AppLogger instance("com.zoviva", "Supertonic3ResourceDownloader");
  return instance;
}

fs::path ensureAssets(const OptionalFolder& directory, const std::optional<std::string>& variant,
                      ProgressHandler progress) {
  const fs::path folder = supertonicRepoFolder(directory);
  // The variant narrows the required set and is passed on to the download as well, so what is
  // checked and what is fetched follow the same tag.
  const OptionalText tag = variant ? OptionalText(std::string_view(*variant)) : OptionalText();
  const NameSet required = ModelNames::requiredModels(Repo::supertonic3, tag);
  // Tests presence, not content: a file that exists counts as cached. A single missing name leads
  // to the repository download.
  if (std::all_of(required.begin(), required.end(),
                  [&](const std::string& name) { return ModelHub::itemExists(folder / name); })) {
    logger().info("Supertonic-3 assets found in cache at " + folder.string());
    return folder;
  }
  logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
  try {
    // Takes the parent of the repository folder, unlike downloadSubPath below, which is given the
    // folder itself.
    ModelHub::downloadRepo(Repo::supertonic3, folder.parent_path(), tag, {}, DownloadConfig::defaults(),
                           std::move(progress));
  } catch (...) {
    // Catching everything, not just std::exception, keeps the promise that a failed download
    // surfaces as Supertonic3Error with the cause's text.
    throw Supertonic3Error::downloadFailed(platform::exceptionText(std::current_exception()));
  }
  return folder;
}

fs::path ensureVoice(Supertonic3Voice voice, const OptionalFolder& directory, ProgressHandler progress) {
  const fs::path folder = supertonicRepoFolder(directory);
  const std::string relative = voice.relativePath();
  const std::string raw(voice.rawValue());
  const fs::path file = folder / relative;
  if (ModelHub::itemExists(file)) {
    logger().info("Supertonic-3 voice " + raw + " found in cache");
    return file;
  }
  logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
  try {
    // The predicate is true for each path other than this voice's own file, compared as exact
    // text. It holds its own copy of the relative path and so does not depend on this function's
    // locals.
    ModelHub::downloadSubPath(Repo::supertonic3, "voice_styles", folder, DownloadConfig::defaults(),
                              std::move(progress), [relative](std::string_view path) { return path != relative; });
  } catch (...) {
    throw Supertonic3Error::downloadFailed("voice " + raw + ": " + platform::exceptionText(std::current_exception()));
  }
  // A download can return without error and still not have brought this file, for instance when no
  // listed path equals the relative one. Checking again means a returned path did exist.
  if (!ModelHub::itemExists(file)) throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
  return file;
}

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const OptionalFolder& directory,
                                     ProgressHandler progress) {
  // The file is ensured before it is parsed, so a failed download throws before any parsing
  // starts.
  return Supertonic3VoiceStyle::load(ensureVoice(voice, directory, std::move(progress)));
}

}  // namespace dezerezizi::Supertonic3ResourceDownloader
