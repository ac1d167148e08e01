/*
 * Finds the synthesiser's assets on disk and fetches what is absent, returning the local path in
 * most cases. The functions share one scheme: build the folder from the optional models directory
 * or a repository folder, reuse what is already there, and download the rest. Failures of required
 * assets propagate, whereas the segmentation HMM, g2pW and English lexicon files are optional:
 * their failure is logged and returned as an empty folder, though a cancelled fetch is still
 * thrown. The only state changed here is the replaceable Japanese asset validator, guarded by its
 * own mutex.
 */
#include "Dezerezizi/Kokoro/KokoroAneResourceDownloader.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneModelCacheMigrationCoordinator.h"
#include "Dezerezizi/Kokoro/KokoroAneVoicePack.h"
#include "Dezerezizi/ModelRegistry/AssetDownloader.h"
#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/FolderDownload.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/PathSafety.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneConstants.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "Dezerezizi/TtsLanguages/Japanese/JapaneseMorphDictionary.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::KokoroAneResourceDownloader {

namespace fs = std::filesystem;
namespace C = KokoroAneConstants;

namespace {

constexpr std::string_view hubName = "Zoviva/kokoro-82m-coreml";

std::string describe(const std::exception& error) {
  if (const auto* kokoro = dynamic_cast<const KokoroAneError*>(&error)) return kokoro->localizedDescription();
  return error.what();
}

// Gives `catch (...)` blocks a text to log by rethrowing the exception being handled. Call it only
// from inside a handler: with no exception active, a bare `throw` ends the process.
std::string describeCurrent() {
  try {
    throw;
  } catch (const std::exception& error) {
    return describe(error);
  } catch (...) {
    return "unknown error";
  }
}

// A given directory is the models folder itself, not its parent; the models directory name is
// appended only to the default base directory.
fs::path modelsFolder(const OptionalFolder& directory) {
  return directory ? *directory : TtsCacheDirectory::baseDirectory() / std::string(modelsDirectoryName);
}

fs::path sharedKokoroFolder(const OptionalFolder& directory) {
  return modelsFolder(directory) / std::string(Repo(Repo::kokoro).folderName());
}

// Throws when the folder cannot be made. Callers for optional assets therefore keep this call
// inside their `try` block.
void createFolder(const fs::path& folder) {
  if (!fs::is_directory(folder)) fs::create_directories(folder);
}

bool isPresent(const fs::path& path) { return ModelHub::itemExists(path); }

// Never returns, so callers may use it as the last statement of a handler without a `return` after
// it.
[[noreturn]] void voiceNotFound(std::string_view voice, KokoroAneVariant variant) {
  std::vector<std::string> available;
  for (const auto name : availableVoices(variant)) available.emplace_back(name);
  throw KokoroAneError::voiceNotFound(std::string(voice), variant, std::move(available));
}

// Decides two things in `ensureVoicePack`: whether the pack lies directly in the repository folder
// or under voices/, and whether a JSON pack is tried when the binary one cannot be had.
bool sendsJsonFallback(KokoroAneVariant variant) {
  return variant == KokoroAneVariant::english || variant == KokoroAneVariant::spanish ||
         variant == KokoroAneVariant::french;
}

std::mutex validatorMutex;
// Hands out a reference to the shared slot, so the caller must hold `validatorMutex` for as long
// as it uses it.
JapaneseAssetValidator& validatorSlot() {
  static JapaneseAssetValidator slot;
  return slot;
}

// Returns a copy, so the validation itself runs without the lock. An empty slot means the default
// `validateJapaneseAsset`.
JapaneseAssetValidator currentValidator() {
  std::lock_guard lock(validatorMutex);
  return validatorSlot() ? validatorSlot() : JapaneseAssetValidator(validateJapaneseAsset);
}

std::string kilobytes(std::size_t count) { return std::to_string(count / 1024); }

}  // namespace

const AppLogger& logger() {
  static const AppLogger instance("com.zoviva", "KokoroAneResourceDownloader");
  return instance;
}

DownloadConfig downloadConfig() { return DownloadConfig{1800, 1'048'576, 120, 4}; }

fs::path repoDirectory(KokoroAneVariant variant, const OptionalFolder& directory) {
  return modelsFolder(directory) / std::string(repo(variant).folderName());
}

// Brings the variant's model folder up to date and returns it. `additionalFiles` count as required
// in the cache check and are also passed to the download, so a folder lacking only one of them is
// still fetched.
fs::path ensureModels(KokoroAneVariant variant, const OptionalFolder& directory, const NameSet& additionalFiles,
                      ProgressHandler progress, std::stop_token stop) {
  const fs::path models = modelsFolder(directory);
  const Repo variantRepo = repo(variant);
  const fs::path folder = models / std::string(variantRepo.folderName());
  NameSet required = ModelNames::requiredModels(variantRepo);
  required.insert(additionalFiles.begin(), additionalFiles.end());

  platform::throwIfCancelled(stop);
  // Runs before the completeness check, so that anything the migration puts into `folder` is
  // counted as cached. `progress` is passed on without a move because the download below still
  // needs it.
  KokoroAneModelCacheMigrationCoordinator::shared().migrateIfNeeded(variantRepo, models, folder, progress, stop);

  // A bundle cut short by an interrupted download is not present: the
  // repository download resumes it instead of every later load failing.
  const bool complete = std::none_of(required.begin(), required.end(), [&](const std::string& name) {
    return ModelHub::isModelMissingOrIncomplete(name, folder);
  });
  if (complete) {
    logger().info("Kokoro models (" + std::string(rawValue(variant)) + ") found in cache at " + folder.string());
    return folder;
  }
  platform::throwIfCancelled(stop);
  logger().info("Downloading Kokoro models (" + std::string(rawValue(variant)) + ") from HuggingFace...");
  ModelHub::downloadRepo(variantRepo, models, std::nullopt, additionalFiles, downloadConfig(), std::move(progress),
                         std::nullopt, stop);
  return folder;
}

// Keeps or drops whole grapheme clusters, so a letter stays together with its combining marks.
// Since dots, slashes and hyphens are dropped, "../af_heart" becomes "af_heart" and the result is
// a single path component. Different inputs can give the same name, and the result can be empty.
std::string sanitizedVoiceName(std::string_view voice) {
  std::string out;
  for (const auto& character : platform::unicode::graphemeClusters(voice)) {
    const char32_t first = ttstext::firstScalar(character);
    if (first == U'_' || platform::unicode::isLetter(first) || ttstext::isNumberCharacter(character)) out += character;
  }
  return out;
}

platform::net::Url resolveURL(std::string_view path) { return ModelHub::resolveFileURL(hubName, "main", path); }

// Holds the whole body in memory and writes only after the fetch has succeeded, so a failed fetch
// leaves no file that a later presence check would accept. The parent folder is the caller's to
// create.
void storeAsset(std::string_view remotePath, const fs::path& to, std::string_view description, std::stop_token stop) {
  platform::throwIfCancelled(stop);
  const auto url = resolveURL(remotePath);
  const std::string body = AssetDownloader::fetchData(url, description, *ModelHub::sharedSession(), logger(), stop);
  platform::files::writeFileAtomically(to, body);
  logger().info("Cached " + to.filename().string() + " (" + kilobytes(body.size()) + " KB)");
}

// Tries three sources in turn: a local file of the exact size, the binary pack of the variant and,
// for the variants of `sendsJsonFallback`, a JSON pack converted to binary. Either download is
// stored under the same local path, so later calls look for one format only.
fs::path ensureVoicePack(std::string_view voice, KokoroAneVariant variant, const fs::path& repoDirectory,
                         std::stop_token stop) {
  const std::string name = sanitizedVoiceName(voice);
  // Tested on the cleaned name: a voice such as "--" leaves nothing, and would otherwise become a
  // file called ".bin".
  if (name.empty()) throw KokoroAneError::downloadFailed("Invalid voice name: " + std::string(voice));
  const bool topLevel = sendsJsonFallback(variant);
  const std::string localPath = topLevel ? name + ".bin" : "voices/" + name + ".bin";
  const fs::path local = repoDirectory / localPath;

  // A cached pack of another size would fail every load; it is fetched
  // again and replaced whole.
  if (const auto size = ModelHub::localFileSize(local); size && *size == voicePackByteCount) return local;
  createFolder(local.parent_path());

  const std::string variantName(rawValue(variant));
  logger().info("Downloading voice pack '" + name + "' (" + variantName + ") from HuggingFace...");
  platform::throwIfCancelled(stop);
  // Stays empty when the fetch fails for a reason that is not rethrown below; such a failure moves
  // on to the JSON pack or to `voiceNotFound`.
  std::optional<std::string> binary;
  try {
    // The remote path repeats the local layout below the repository's sub-path. That sub-path is
    // dereferenced unchecked, so every variant's repository must have one.
    const std::string remote = std::string(*repo(variant).subPath()) + "/" + localPath;
    binary = AssetDownloader::fetchData(resolveURL(remote), name + " voice pack", *ModelHub::sharedSession(), logger(),
                                        stop);
  } catch (const platform::Cancelled&) {
    throw;
  } catch (const DownloadError& error) {
    // Offline, the pack is not missing: the fetch was refused.
    if (error.kind() == DownloadError::Kind::networkDisabled) throw;
  } catch (const std::exception&) {
  }
  // A body of another size is treated like a failed fetch and is not written, as the size test at
  // the top would refuse it on the next call anyway.
  if (binary && binary->size() == voicePackByteCount) {
    platform::files::writeFileAtomically(local, *binary);
    logger().info("Downloaded voice pack '" + name + "' (" + kilobytes(binary->size()) + " KB)");
    return local;
  }
  if (!topLevel) voiceNotFound(voice, variant);

  std::string json;
  try {
    // JSON packs are read from voices/ at the root of the hub repository, not from the variant's
    // sub-path, although the converted file is stored directly in the repository folder.
    json = AssetDownloader::fetchData(resolveURL("voices/" + name + ".json"), name + " voice pack (json)",
                                      *ModelHub::sharedSession(), logger(), stop);
  } catch (const platform::Cancelled&) {
    throw;
  } catch (const std::exception&) {
    voiceNotFound(voice, variant);
  }
  std::vector<float> values;
  // Decoding finishes before anything is written, so a malformed JSON pack ends as `voiceNotFound`
  // and leaves the local path untouched.
  try {
    values = KokoroAneVoicePack::decodeJSON(json);
  } catch (const std::exception&) {
    voiceNotFound(voice, variant);
  }
  platform::files::writeFileAtomically(local, KokoroAneVoicePack::binaryData(values));
  logger().info("Converted voice pack '" + name + "' from voices/" + name + ".json (" + kilobytes(json.size()) +
                " KB → 510 KB)");
  return local;
}

// Both pinyin tables are required: the first failure propagates. A table stored before that stays
// and is skipped on the next call.
fs::path ensureMandarinG2PAssets(const fs::path& repoDirectory, std::stop_token stop) {
  const fs::path folder = repoDirectory / std::string(C::g2pDirectoryName);
  createFolder(folder);
  for (const auto name : {C::pinyinPhrasesFile, C::pinyinSingleFile}) {
    const fs::path file = folder / std::string(name);
    if (isPresent(file)) continue;
    logger().info("Downloading Mandarin G2P asset '" + std::string(name) + "' from " + std::string(hubName) + "/" +
                  std::string(C::mandarinAssetsSubPath) + "/...");
    storeAsset(std::string(C::mandarinAssetsSubPath) + "/" + std::string(name), file,
               "Mandarin G2P asset " + std::string(name), stop);
  }
  return folder;
}

// All three HMM tables or none: one failed fetch gives an empty result, even if the others are on
// disk. Those already stored are kept, so a later call asks only for the rest.
OptionalFolder ensureSegHmmAssets(const fs::path& repoDirectory, std::stop_token stop) {
  const fs::path folder = repoDirectory / std::string(C::g2pDirectoryName);
  try {
    createFolder(folder);
  } catch (const std::exception& error) {
    logger().warning("Could not create segmentation HMM cache dir: " + describe(error));
    return std::nullopt;
  }
  for (const auto name : {C::segHmmStartFile, C::segHmmTransFile, C::segHmmEmitFile}) {
    const fs::path file = folder / std::string(name);
    if (isPresent(file)) continue;
    logger().info("Downloading segmentation HMM asset '" + std::string(name) + "' from " + std::string(hubName) + "/" +
                  std::string(C::mandarinAssetsSubPath) + "/...");
    try {
      storeAsset(std::string(C::mandarinAssetsSubPath) + "/" + std::string(name), file,
                 "segmentation HMM asset " + std::string(name), stop);
    } catch (const platform::Cancelled&) {
      throw;
    } catch (...) {
      logger().warning("Segmentation HMM asset '" + std::string(name) + "' unavailable (" + describeCurrent() +
                       "); HMM segmentation disabled.");
      return std::nullopt;
    }
  }
  return folder;
}

// Returns the folder only when the vocabulary, the character list and the model bundle are all
// there. The two small files are fetched when absent.
OptionalFolder ensureG2pwAssets(const fs::path& repoDirectory, std::stop_token stop) {
  const fs::path folder = repoDirectory / std::string(C::g2pwDirectoryName);
  try {
    createFolder(folder);
  } catch (const std::exception& error) {
    logger().info("g2pW assets unavailable (could not create cache dir: " + describe(error) + ")");
    return std::nullopt;
  }
  for (const auto name : {C::g2pwVocabFile, C::polyphonicCharsFile}) {
    const fs::path file = folder / std::string(name);
    if (isPresent(file)) continue;
    try {
      storeAsset(std::string(C::g2pwRemoteSubPath) + "/" + std::string(name), file,
                 "Mandarin g2pW asset " + std::string(name), stop);
    } catch (const platform::Cancelled&) {
      throw;
    } catch (...) {
      logger().info("g2pW asset '" + std::string(name) + "' unavailable (" + describeCurrent() +
                    ") — Mandarin G2P will run dict-only");
      return std::nullopt;
    }
  }
  // The bundle is only looked for, never fetched here; it has to reach the folder by another
  // route.
  const fs::path bundle = folder / std::string(C::g2pwModelFile);
  if (isPresent(bundle)) return folder;
  logger().info("g2pW CoreML bundle missing at " + bundle.string() + " — Mandarin G2P will run dict-only");
  return std::nullopt;
}

void validateJapaneseAsset(std::string_view name, const fs::path& file) {
  JapaneseMorphDictionary::validateAsset(name, file);
}

// Unlike the Mandarin tables, a cached file must also pass the validator; a rejected one is
// deleted and fetched again. Download errors propagate, since all of these files are required.
fs::path ensureJapaneseG2PAssets(const fs::path& repoDirectory, std::stop_token stop) {
  const fs::path folder = repoDirectory / std::string(C::g2pDirectoryName);
  createFolder(folder);
  // Taken once before the loop, so all files of one call meet the same validator even if another
  // thread replaces it meanwhile.
  const auto validator = currentValidator();
  for (const auto name : C::japaneseAssetFiles) {
    const std::string fileName(name);
    const fs::path file = folder / fileName;
    if (isPresent(file)) {
      try {
        validator(name, file);
        // Reached only when the validator did not throw; a rejection goes through the handler to
        // the download below.
        continue;
      } catch (const std::exception& error) {
        logger().warning("Cached Japanese G2P asset '" + fileName + "' rejected (" + describe(error) +
                         "); re-downloading");
        // The error-code overload keeps a failed removal from throwing out of the handler; the
        // download is attempted either way.
        std::error_code ignored;
        fs::remove_all(file, ignored);
      }
    }
    platform::throwIfCancelled(stop);
    logger().info("Downloading Japanese G2P asset '" + fileName + "' from " + std::string(hubName) + "/" +
                  std::string(C::japaneseAssetsSubPath) + "/...");
    const AssetDownloader::Descriptor descriptor{
        "Japanese G2P asset " + fileName, resolveURL(std::string(C::japaneseAssetsSubPath) + "/" + fileName), file,
        true, AssetDownloader::TransferMode::file(AssetDownloader::moveIntoPlace)};
    AssetDownloader::fetch(descriptor, *ModelHub::sharedSession(), logger(), stop);
  }
  return folder;
}

namespace {

void fetchRootFile(std::string_view name, const fs::path& file, std::stop_token stop) {
  platform::throwIfCancelled(stop);
  const AssetDownloader::Descriptor descriptor{std::string(name), resolveURL(name), file, true,
                                               AssetDownloader::TransferMode::data(AssetDownloader::writeAtomically)};
  AssetDownloader::fetch(descriptor, *ModelHub::sharedSession(), logger(), stop);
}

}  // namespace

// Returns the file itself, not its folder. The path is checked before the presence test, so a name
// that is refused fails even if something exists there.
fs::path ensureKokoroFile(std::string_view name, const OptionalFolder& directory, std::stop_token stop) {
  const fs::path folder = sharedKokoroFolder(directory);
  createFolder(folder);
  // The name comes from the caller; it must stay inside the shared folder.
  const fs::path file = ModelHub::joinOrThrow(folder, name);
  if (isPresent(file)) return file;
  fetchRootFile(name, file, stop);
  return file;
}

// Returns the folder holding the cache rather than the file. Creating the folder is inside the
// `try` too, so a disk error also ends in the empty result and not in an exception.
OptionalFolder ensureEnglishLexiconCache(const OptionalFolder& directory, bool british, std::stop_token stop) {
  const std::string name = british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json";
  try {
    const fs::path folder = sharedKokoroFolder(directory);
    createFolder(folder);
    if (isPresent(folder / name)) return folder;
    fetchRootFile(name, folder / name, stop);
    return folder;
  } catch (const platform::Cancelled&) {
    throw;
  } catch (...) {
    logger().warning("English lexicon cache unavailable (" + describeCurrent() + ") — falling back to BART G2P only");
    return std::nullopt;
  }
}

// One absent file is enough to start the download. `downloadRepo` is given the parent `models`,
// while the presence test looks in the repository's folder below it.
void ensureSharedG2PAssets(const OptionalFolder& directory, ProgressHandler progress, std::stop_token stop) {
  const fs::path models = modelsFolder(directory);
  const fs::path folder = models / std::string(Repo(Repo::kokoro).folderName());
  const NameSet required = ModelNames::requiredModels(Repo::kokoro);
  if (std::all_of(required.begin(), required.end(),
                  [&](const std::string& name) { return isPresent(folder / name); })) {
    return;
  }
  logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
  ModelHub::downloadRepo(Repo::kokoro, models, std::string_view("g2p-only"), {}, downloadConfig(), std::move(progress),
                         std::nullopt, stop);
}

// The bundles are those listed for the multilingual repository, but each is fetched from the
// shared Kokoro repository into its folder. An error stops the loop, and complete bundles are
// skipped on the next call.
void ensureMultilingualG2PModels(const OptionalFolder& directory, ProgressHandler progress, std::stop_token stop) {
  const fs::path folder = sharedKokoroFolder(directory);
  const NameSet set = ModelNames::requiredModels(Repo::multilingualG2p);
  std::vector<std::string> bundles(set.begin(), set.end());
  // Sorting fixes the download order, whatever order the set iterates in.
  std::sort(bundles.begin(), bundles.end());
  for (const auto& bundle : bundles) {
    // Our compiled folders name their graphs in model.mil; the landed check
    // follows those names.
    if (!ModelHub::isModelMissingOrIncomplete(bundle, folder)) continue;
    logger().info("Downloading " + bundle + " from HuggingFace...");
    // `progress` is copied for each bundle; moving it would leave the later ones without a
    // handler.
    ModelHub::downloadSubPath(Repo::kokoro, bundle, folder, downloadConfig(), progress, {}, std::nullopt, stop);
  }
}

namespace testing {
// Passing an empty validator restores the default check. A call that has already taken its copy is
// not affected.
void setJapaneseAssetValidator(JapaneseAssetValidator validator) {
  std::lock_guard lock(validatorMutex);
  validatorSlot() = std::move(validator);
}
}  // namespace testing

}  // namespace dezerezizi::KokoroAneResourceDownloader
