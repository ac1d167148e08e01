/*
 * Finds or fetches the assets of one variant and returns their folder. ensureAssets checks the
 * variant name, looks for each required item, and calls the model hub with downloadConfig only
 * when something is missing. Failures leave it as LuxTtsError::downloadFailed, while a stop keeps
 * its own exception type.
 */
#include "Dezerezizi/LuxTts/LuxTtsResourceDownloader.h"

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/LuxTts/LuxTtsError.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Errors/ExceptionText.h"

namespace dezerezizi::LuxTtsResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& downloaderLogger() {
  static const AppLogger instance("com.zoviva", "LuxTtsResourceDownloader");
  return instance;
}

}  // namespace

bool isKnownVariant(std::string_view variant) noexcept {
  // The match is exact and case-sensitive, so "GPU" is refused.
  for (const std::string_view known : ModelNames::LuxTts::variants) {
    if (variant == known) return true;
  }
  return false;
}

DownloadConfig downloadConfig() {
  return {.timeout = 1800, .minStallBytes = 1'048'576, .stallWindow = 120, .maxConcurrentFiles = 4};
}

fs::path ensureAssets(const std::optional<fs::path>& directory, const std::string& variant,
                      ProgressHandler progressHandler, std::stop_token stop) {
  if (!isKnownVariant(variant)) {
    throw LuxTtsError::downloadFailed("unknown variant '" + variant + "'; expected gpu or ane");
  }
  const fs::path base = directory ? *directory : TtsCacheDirectory::modelsDirectory();
  const fs::path folder = base / std::string(Repo(Repo::luxtts).folderName());
  bool complete = true;
  for (const std::string& name : ModelNames::LuxTts::requiredModels(variant)) {
    // Once one item is missing, the short-circuit skips the remaining lookups. Only presence is
    // tested; a damaged model shows up later, as corruptedModel from the store.
    complete = complete && ModelHub::itemExists(folder / name);
  }
  if (complete) {
    downloaderLogger().info("LuxTTS assets found in cache at " + folder.string());
    return folder;
  }
  downloaderLogger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
  try {
    // Receives base, not folder: the hub must place the repository under the same folder name that
    // the check above and the return value use.
    ModelHub::downloadRepo(Repo::luxtts, base, variant, {}, downloadConfig(), std::move(progressHandler),
                           std::nullopt, stop);
  } catch (const platform::Cancelled&) {
    // This handler has to precede the catch-all, which would otherwise rewrap a stop as
    // downloadFailed.
    throw;
  } catch (...) {
    // A stop can also surface as some other error from the interrupted transfer; the token decides
    // which of the two is reported.
    if (stop.stop_requested()) throw platform::Cancelled();
    throw LuxTtsError::downloadFailed(platform::exceptionText(std::current_exception()));
  }
  return folder;
}

}  // namespace dezerezizi::LuxTtsResourceDownloader
