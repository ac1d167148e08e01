/*
 * Turns a repository description into loaded models plus checked auxiliary assets. The shared
 * loader first looks for the files on disk and downloads when one is missing, then loads the
 * models in list order and runs the caller's loadAux callback. If that callback fails, the
 * auxiliary files are deleted, fetched and loaded once more, unless the process is offline or the
 * work was cancelled. The multilingual engine supplies its repository and callback, and picks its
 * models out of the result by position.
 */
#include "Dezerezizi/Chatterbox/ChatterboxModels.h"

#include <system_error>

#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "Dezerezizi/ModelRegistry/AssetDownloader.h"
#include "Dezerezizi/ModelRegistry/FailureClassification.h"
#include "Dezerezizi/ModelRegistry/FolderDownload.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace MultilingualNames = ModelNames::Chatterbox;

ChatterboxModelLoader defaultChatterboxModelLoader() {
  return [](const fs::path& folder, const ModelConfiguration& configuration) {
    return platform::ml::Model::load(folder, configuration);
  };
}

namespace chatterboxassets {

fs::path baseFolder(const std::optional<fs::path>& directory) {
  return directory ? *directory : TtsCacheDirectory::modelsDirectory();
}

// Rethrowing is the way to reach the type behind an exception_ptr. ChatterboxError derives from
// std::exception, so its handler has to come first. The pointer must not be null, as
// rethrow_exception requires.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ChatterboxError& e) {
    return e.localizedDescription();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void downloadAuxAssets(const Repository& repository, const fs::path& repoDir, std::stop_token stop) {
  for (const std::string& path : repository.auxFiles) {
    const fs::path destination = repoDir / path;
    // Presence alone counts as cached and the content isn't looked at, so a damaged file must be
    // deleted before this function will fetch it again.
    if (ModelHub::itemExists(destination)) continue;
    platform::throwIfCancelled(stop);
    // The paths have subfolders, such as "tables/tables.safetensors", which may not exist yet.
    fs::create_directories(destination.parent_path());
    // The registry's repository override is applied by the address builder.
    const platform::net::Url url = ModelHub::resolveFileURL(repository.repo.remotePath(), "main", path);
    const std::string body = AssetDownloader::fetchData(url, repository.descriptionPrefix + path,
                                                        *ModelHub::sharedSession(), *repository.logger, stop);
    // A partly written file under its final name would pass the existence check on the next run,
    // hence the atomic write.
    AssetDownloader::writeAtomically(body, destination);
  }
}

std::vector<platform::ml::Model> load(const Repository& repository, const fs::path& repoDir,
                                      const ProgressHandler& progress, std::stop_token stop,
                                      const ChatterboxModelLoader& loader, const std::function<void()>& loadAux) {
  const AppLogger& log = *repository.logger;
  // One missing model or auxiliary file is enough to take the download branch.
  bool cached = true;
  for (const auto* list : {&repository.modelNames, &repository.auxFiles}) {
    for (const std::string& path : *list) cached = cached && ModelHub::itemExists(repoDir / path);
  }
  if (cached) {
    log.info(repository.foundLine + repoDir.string());
  } else {
    log.info(repository.downloadLine);
    const OptionalText variant =
        repository.variant ? OptionalText(std::string_view(*repository.variant)) : OptionalText();
    ModelHub::downloadRepo(repository.repo, repoDir.parent_path(), variant, {}, DownloadConfig::defaults(), progress,
                           std::nullopt, stop);
    // Fetches whichever auxiliary files are still absent after the repository download; those
    // already in place are skipped.
    downloadAuxAssets(repository, repoDir, stop);
  }

  // The order of modelNames is kept, because callers index the result. An error here leaves the
  // function at once: the re-fetch below covers auxiliary files only.
  std::vector<platform::ml::Model> models;
  for (const std::string& name : repository.modelNames) {
    platform::throwIfCancelled(stop);
    ModelConfiguration configuration;
    configuration.computeUnits = ComputeUnits::cpuAndGPU;
    models.push_back(loader(repoDir / name, configuration));
  }

  // A cancellation raised in this block also lands in the handler, which has to tell it apart from
  // a damaged file.
  try {
    platform::throwIfCancelled(stop);
    loadAux();
    return models;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // Offline, the original error goes on to the caller and the files stay on disk, since deleting
    // them would leave nothing to replace them with.
    if (ModelHub::offlineMode()) {
      log.warning("Offline mode: aux assets failed to load and re-fetch blocked. " + describe(error));
      throw;
    }
    // Cancellation says nothing about the files, so it must not lead to deleting them.
    if (ModelHub::isCancellationError(error)) throw;
    log.warning("Aux assets failed to load (" + describe(error) + "); re-fetching");
  }
  // All auxiliary files go, not just the one that failed, as the caught error doesn't identify it.
  // The error_code overload keeps a file that is already missing or can't be removed from throwing
  // here.
  for (const std::string& path : repository.auxFiles) {
    std::error_code ignored;
    fs::remove(repoDir / path, ignored);
  }
  downloadAuxAssets(repository, repoDir, stop);
  // This second attempt is outside the try block, so another failure reaches the caller and there
  // is no endless retry.
  loadAux();
  return models;
}

}  // namespace chatterboxassets

namespace {

const AppLogger& modelsLogger() {
  static const AppLogger instance("com.zoviva", "ChatterboxModels");
  return instance;
}

// The four model names stand in the order prefill, decode, flow, vocoder that load relies on when
// it indexes the results. The logger is a function-local static too, so the stored pointer stays
// valid.
const chatterboxassets::Repository& repository() {
  static const chatterboxassets::Repository instance{
      Repo::chatterbox,
      std::nullopt,
      {std::string(MultilingualNames::prefillFile), std::string(MultilingualNames::decodeFile),
       std::string(MultilingualNames::flowFile), std::string(MultilingualNames::hiftFile)},
      ChatterboxModels::auxFiles(),
      "Chatterbox assets found in cache at ",
      "Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026",
      "chatterbox ",
      &modelsLogger()};
  return instance;
}

}  // namespace

const std::vector<std::string>& ChatterboxModels::auxFiles() {
  static const std::vector<std::string> files{std::string(MultilingualNames::tablesFile),
                                              std::string(MultilingualNames::defaultVoiceFile),
                                              std::string(MultilingualNames::graphemeTokenizerFile)};
  return files;
}

ChatterboxModels::AuxAssets ChatterboxModels::loadAuxAssets(const fs::path& repoDir) {
  AuxAssets assets;
  auto tokenizer =
      std::make_shared<ChatterboxTokenizer>(repoDir / std::string(MultilingualNames::graphemeTokenizerFile));
  auto tables =
      std::make_shared<ChatterboxTables>(ChatterboxTables::load(repoDir / std::string(MultilingualNames::tablesFile)));
  auto voice = std::make_shared<ChatterboxTables::Voice>(
      ChatterboxTables::Voice::load(repoDir / std::string(MultilingualNames::defaultVoiceFile)));
  // The cross-checks run before anything is returned, so a mismatch between files throws inside
  // loadAux and triggers the same re-fetch as an unreadable file. Token ids are checked against
  // the row count of the text embedding table.
  ChatterboxTables::validate(*tables, *voice);
  tokenizer->validateIds(tables->textEmb.rows);
  return {std::move(tokenizer), std::move(tables), std::move(voice)};
}

void ChatterboxModels::downloadAuxAssets(const fs::path& repoDir, std::stop_token stop) {
  chatterboxassets::downloadAuxAssets(repository(), repoDir, stop);
}

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory, ProgressHandler progressHandler,
                                        std::stop_token stop, const ChatterboxModelLoader& loader) {
  const fs::path repoDir = chatterboxassets::baseFolder(directory) / std::string(Repo(Repo::chatterbox).folderName());
  AuxAssets assets;
  // The callback may run twice. It assigns assets only after loadAuxAssets has returned, so a
  // failed first attempt leaves them empty for the second to fill.
  auto models = chatterboxassets::load(repository(), repoDir, progressHandler, stop, loader,
                                       [&] { assets = loadAuxAssets(repoDir); });
  // Positions follow the name list in repository(); reordering that list without this one would
  // swap models.
  return {models[0],
          models[1],
          models[2],
          models[3],
          std::move(assets.tokenizer),
          std::move(assets.tables),
          std::move(assets.voice),
          repoDir};
}

}  // namespace dezerezizi
