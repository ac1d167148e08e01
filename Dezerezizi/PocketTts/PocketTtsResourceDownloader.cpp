/*
 * Fills the local cache with model bundles, constants and voices, and treats what is on disk as
 * the record of what is done. ensureModels either finds a complete pack and tops up its small
 * constants files, or downloads the pack folder through packExclusionFilter; the encoder and voice
 * functions follow the same check, fetch, check again pattern. Single files go through fetchFile
 * and whole folders through downloadFolder. Cancellation passes out to the caller, while failures
 * of optional files are logged and swallowed on the way.
 */
#include "Dezerezizi/PocketTts/PocketTtsResourceDownloader.h"

#include <exception>
#include <system_error>

#include "Dezerezizi/ModelRegistry/AssetDownloader.h"
#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/FailureClassification.h"
#include "Dezerezizi/ModelRegistry/FolderDownload.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstants.h"
#include "Dezerezizi/PocketTts/PocketTtsConstantsLoader.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/AtomicFile.h"

namespace dezerezizi::PocketTtsResourceDownloader {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;

namespace {

constexpr std::string_view sharedEncoderFile = "mimi_encoderv2.mlmodelc";
constexpr std::string_view packEncoderFile = "mimi_encoderv3.mlmodelc";
constexpr std::string_view bosBeforeVoiceFile = "bos_before_voice.bin";

// Reads the exception being handled, so it has meaning just inside a catch block.
std::string currentDescription() { return describe(std::current_exception()); }

std::string raw(PocketTtsLanguage language) { return std::string(rawValue(language)); }

fs::path rootFolder(const OptionalFolder& directory) {
  return directory ? *directory : TtsCacheDirectory::baseDirectory();
}

// Builds a path inside the repository, with a forward slash as the separator; fetchFile and
// downloadFolder take it in this form.
std::string packPath(PocketTtsLanguage language, std::string_view rest) {
  return std::string(packSubdirectory(language)) + "/" + std::string(rest);
}

// The flag is true for fp16, the reverse of the one ensureModels gives to requiredModels. That
// inversion is what yields the bundle the chosen precision does not load.
std::string_view unusedVariant(PocketTtsPrecision precision) {
  return Names::flowlmStepFile(precision == PocketTtsPrecision::fp16);
}

// The body of the repository file at `path`, written atomically to `target`;
// returns its size.
std::size_t fetchFile(std::string_view path, const fs::path& target, std::string_view description,
                      std::stop_token stop) {
  platform::throwIfCancelled(stop);
  const auto url = ModelHub::resolveFileURL(Repo(Repo::pocketTts).remotePath(), "main", path);
  const std::string body = AssetDownloader::fetchData(url, description, *ModelHub::sharedSession(), logger(), stop);
  // The existence checks elsewhere take a file that is present as a finished one. The body is
  // therefore complete in memory before the target is touched, and a failed fetch leaves no
  // partial file behind to be mistaken for a good one.
  platform::files::writeFileAtomically(target, body);
  return body.size();
}

void downloadFolder(std::string_view subPath, const fs::path& destination, ProgressHandler progress,
                    ModelHub::SkipPredicate skip, std::stop_token stop) {
  ModelHub::downloadSubPath(Repo::pocketTts, subPath, destination, downloadConfig(), std::move(progress),
                            std::move(skip), std::nullopt, stop);
}

}  // namespace

const AppLogger& logger() {
  static const AppLogger instance("com.zoviva", "PocketTtsResourceDownloader");
  return instance;
}

DownloadConfig downloadConfig() { return DownloadConfig{1800, 1'048'576, 120, 4}; }

fs::path repositoryFolder(const OptionalFolder& directory) {
  return rootFolder(directory) / std::string(PocketTtsConstants::modelsDirectoryName) /
         std::string(Repo(Repo::pocketTts).folderName());
}

bool hasSpeakerProjection(PocketTtsLanguage language) noexcept {
  return language == PocketTtsLanguage::english || layerCount(language) == 24;
}

// Works on the pack in one of two ways. With all required bundles complete it needs the network
// just for small files that older caches may lack; otherwise it downloads the whole pack folder,
// where bundles already present can be resumed. Both ways remove the step bundle of the other
// precision, so a later call that needs that one must fetch it again.
fs::path ensureModels(PocketTtsLanguage language, const OptionalFolder& directory, PocketTtsPrecision precision,
                      PocketTtsModelPlacement placement, ProgressHandler progress, std::stop_token stop) {
  const fs::path repository = repositoryFolder(directory);
  const fs::path pack = repository / std::string(packSubdirectory(language));
  const auto required = Names::requiredModels(precision == PocketTtsPrecision::int8, placement);
  const std::string label = raw(language) + " (" + std::string(precisionName(precision)) + ")";

  // A bundle cut short by an interrupted download counts as missing, so
  // the next call resumes it instead of every load failing.
  bool complete = true;
  // The && stops the disk checks at the first bundle found missing or cut short.
  for (const auto& name : required) complete = complete && !ModelHub::isModelMissingOrIncomplete(name, pack);

  if (complete) {
    logger().info("PocketTTS " + label + " models found in cache");
    removeUnusedVariants(pack, precision);
    try {
      // This backfill lets its failures out, unlike the two below, so the catch blocks here
      // decide: cancellation ends the call, anything else becomes a warning, because voices
      // shipped as snapshots work without the file.
      backfillBosBeforeVoice(language, pack, stop);
    } catch (const platform::Cancelled&) {
      throw;
    } catch (...) {
      logger().warning("Failed to backfill bos_before_voice.bin for " + raw(language) + ": " + currentDescription() +
                       ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot voices "
                       "are unaffected.");
    }
    if (hasSpeakerProjection(language)) {
      // The weight file lies inside the pack's constants folder, so a full pack download already
      // covers it and just the cached case needs this call. The pinv file lies at the repository
      // root, outside the pack, and is therefore fetched on both ways.
      backfillSpeakerProjWeight(language, pack, stop);
      fetchEncoderRecoverPinv(repository, stop);
    }
    return pack;
  }

  // Checked before the log line, so a call that is already cancelled does not announce a download.
  platform::throwIfCancelled(stop);
  logger().info("Downloading PocketTTS " + label + " language pack from HuggingFace (" +
                std::string(packSubdirectory(language)) + ")...");
  downloadFolder(
      packSubdirectory(language), repository, std::move(progress),
      [required](std::string_view path) { return packExclusionFilter(path, required); }, stop);
  removeUnusedVariants(pack, precision);
  // A download cannot supply this bundle when the repository lacks it, so its absence is reported
  // here with the install folder rather than later as a load failure.
  if (placement == PocketTtsModelPlacement::aneState &&
      !ModelHub::itemExists(pack / std::string(Names::pocketStateFile))) {
    throw PocketTTSError::modelNotFound(
        "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. Install the "
        "(multifunction state model made by the state conversion script, pocket_flowlm_mf_state.mlmodelc) at " +
        pack.string() + ".");
  }
  if (hasSpeakerProjection(language)) fetchEncoderRecoverPinv(repository, stop);
  return pack;
}

// Unlike the per-language encoder below, this one has no fallback: a bundle still incomplete after
// the download is an error. The same completeness test runs before and after, so a path is
// returned just when the bundle passed it.
fs::path ensureMimiEncoder(const OptionalFolder& directory, std::stop_token stop) {
  const fs::path repository = repositoryFolder(directory);
  const fs::path target = repository / std::string(sharedEncoderFile);
  // A folder left empty or cut short by a download is no encoder.
  const auto complete = [&] { return !ModelHub::isModelMissingOrIncomplete(sharedEncoderFile, repository); };
  if (complete()) {
    logger().info("Mimi encoder found in cache");
    return target;
  }
  fs::create_directories(repository);
  logger().info("Downloading Mimi encoder for voice cloning...");
  downloadFolder(sharedEncoderFile, repository, {}, {}, stop);
  if (complete()) return target;
  throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
}

// Tries up to two downloads. The first can resume a partial bundle; if the result still fails the
// check, the folder is deleted and fetched afresh. A second failed check, or an exception other
// than cancellation, ends in nullopt.
std::optional<fs::path> ensurePerLanguageMimiEncoder(PocketTtsLanguage language, const OptionalFolder& directory,
                                                     std::stop_token stop) {
  const std::string path = packPath(language, packEncoderFile);
  try {
    const fs::path repository = repositoryFolder(directory);
    const fs::path target = repository / path;
    // The check takes the path relative to the repository, pack folder included, because that is
    // also the sub-path the download uses.
    if (!ModelHub::isModelMissingOrIncomplete(path, repository)) return target;
    fs::create_directories(repository);
    logger().info("Downloading per-language Mimi encoder for " + raw(language) + " voice cloning...");
    downloadFolder(path, repository, {}, {}, stop);
    if (!ModelHub::isModelMissingOrIncomplete(path, repository)) return target;
    logger().warning("Per-language Mimi encoder bundle for " + raw(language) +
                     " is corrupt after resume; clearing and re-downloading once...");
    std::error_code ignored;
    // A failed delete is ignored because the check after the second download decides the outcome
    // anyway.
    fs::remove_all(target, ignored);
    downloadFolder(path, repository, {}, {}, stop);
    if (!ModelHub::isModelMissingOrIncomplete(path, repository)) return target;
    logger().warning("Per-language Mimi encoder unavailable or incomplete for " + raw(language) +
                     "; falling back to the shared encoder + reprojection.");
    return std::nullopt;
  } catch (...) {
    // Cancellation may arrive as some other exception type from the download layer; it is turned
    // into platform::Cancelled so callers have one type to catch and a cancelled call is not
    // mistaken for a missing encoder.
    if (ModelHub::isCancellationError(std::current_exception())) throw platform::Cancelled();
    logger().warning("Failed to fetch per-language Mimi encoder for " + raw(language) + ": " + currentDescription() +
                     ". Falling back to the shared encoder + reprojection.");
    return std::nullopt;
  }
}

PocketTtsVoiceData ensureVoice(std::string_view voiceName, const fs::path& packFolder, PocketTtsLanguage language,
                               std::stop_token stop) {
  const std::string cleaned = PocketTtsConstantsLoader::cleanVoiceName(voiceName);
  // Rejected before a path is built; an empty name would otherwise ask for a file called
  // ".safetensors".
  if (cleaned.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + std::string(voiceName));
  const std::string file = cleaned + ".safetensors";
  const fs::path target = packFolder / std::string(Names::constantsFolder) / file;
  // A voice already on disk is read without touching the network.
  if (ModelHub::itemExists(target)) return PocketTtsConstantsLoader::loadVoice(voiceName, packFolder);
  logger().info("Downloading voice '" + cleaned + "' for " + raw(language) + " from HuggingFace (" + file + ")...");
  const std::size_t bytes = fetchFile(packPath(language, std::string(Names::constantsFolder) + "/" + file), target,
                                      cleaned + " voice prompt (" + raw(language) + ")", stop);
  // Integer division rounds down, so 2047 bytes are logged as 1 KB.
  logger().info("Downloaded voice '" + cleaned + "' (" + std::to_string(bytes / 1024) + " KB)");
  try {
    return PocketTtsConstantsLoader::loadVoice(voiceName, packFolder);
  } catch (...) {
    // Left in place, the bad file would fail every later call without a fetch.
    std::error_code ignored;
    fs::remove(target, ignored);
    // The loader's own exception goes on to the caller; an error from the delete is dropped so
    // that it cannot replace it.
    throw;
  }
}

// Deletes the step bundle of the other precision, if there is one. A failure costs disk space but
// does not stop the pack from being used, so it is logged and not thrown.
void removeUnusedVariants(const fs::path& packFolder, PocketTtsPrecision precision) {
  const std::string name(unusedVariant(precision));
  const fs::path path = packFolder / name;
  if (!ModelHub::itemExists(path)) return;
  try {
    fs::remove_all(path);
    logger().info("Removed unused PocketTTS variant on disk: " + name);
  } catch (...) {
    logger().warning("Failed to remove unused PocketTTS variant " + name + ": " + currentDescription());
  }
}

// Does nothing when the file exists. Failures to create the folder, fetch or write are thrown, and
// ensureModels turns them into a warning.
void backfillBosBeforeVoice(PocketTtsLanguage language, const fs::path& packFolder, std::stop_token stop) {
  const fs::path folder = packFolder / std::string(Names::constantsFolder);
  const fs::path target = folder / std::string(bosBeforeVoiceFile);
  if (ModelHub::itemExists(target)) return;
  logger().info("Backfilling bos_before_voice.bin for cached " + raw(language) + " pack...");
  fs::create_directories(folder);
  const std::size_t bytes =
      fetchFile(packPath(language, std::string(Names::constantsFolder) + "/" + std::string(bosBeforeVoiceFile)), target,
                "bos_before_voice.bin (" + raw(language) + ")", stop);
  logger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes) + " bytes)");
}

// Not being able to get this file is expected for some packs, so a failure is logged at debug
// level; cancellation is still thrown.
void backfillSpeakerProjWeight(PocketTtsLanguage language, const fs::path& packFolder, std::stop_token stop) {
  const fs::path folder = packFolder / std::string(Names::constantsFolder);
  const fs::path target = folder / std::string(Names::speakerProjectionWeightFile);
  if (ModelHub::itemExists(target)) return;
  try {
    fs::create_directories(folder);
    const std::size_t bytes = fetchFile(
        packPath(language, std::string(Names::constantsFolder) + "/" + std::string(Names::speakerProjectionWeightFile)),
        target, "speaker_proj_weight.bin (" + raw(language) + ")", stop);
    logger().info("Backfilled speaker_proj_weight.bin for " + raw(language) + " (" + std::to_string(bytes) + " bytes)");
  } catch (const platform::Cancelled&) {
    throw;
  } catch (...) {
    logger().debug("No speaker_proj_weight.bin for " + raw(language) + " (" + currentDescription() +
                   "); voice cloning there is unaffected or unsupported.");
  }
}

// One file serves the whole repository, so once one language has fetched it, calls for the others
// return at the existence check.
void fetchEncoderRecoverPinv(const fs::path& repositoryFolder, std::stop_token stop) {
  const fs::path target = repositoryFolder / std::string(Names::encoderRecoverPinvFile);
  if (ModelHub::itemExists(target)) return;
  try {
    fs::create_directories(repositoryFolder);
    logger().info("Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
    const std::size_t bytes =
        fetchFile(Names::encoderRecoverPinvFile, target, std::string(Names::encoderRecoverPinvFile), stop);
    logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(bytes) + " bytes)");
  } catch (const platform::Cancelled&) {
    throw;
  } catch (...) {
    logger().warning("Failed to fetch encoder_recover_pinv.bin: " + currentDescription() +
                     ". Non-English live voice cloning will not re-project correctly until it is available; other "
                     "paths are unaffected.");
  }
}

// Judges a path by its components, so it works at any depth. Bundles outside the required set are
// left out with all their contents, while loose files pass unless a rule names them. With
// "a.mlmodelc" not required, "pack/a.mlmodelc/weights/w.bin" is excluded even though the file name
// itself matches no rule.
bool packExclusionFilter(std::string_view path, const NameSet& required) {
  std::vector<std::string_view> components;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    // Empty components are dropped: "a//b/" yields "a" and "b".
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  // An empty path, or one made of slashes alone, is not excluded.
  if (components.empty()) return false;
  const auto endsWith = [](std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
  };
  const std::string_view last = components.back();
  if (last == ".DS_Store" || last == "verify.wav") return true;
  // The first test catches the package itself, the second a file inside it.
  if (endsWith(last, ".mlpackage") || path.find(".mlpackage/") != std::string_view::npos) return true;
  for (const auto component : components) {
    if (endsWith(component, ".mlmodelc")) {
      if (!required.contains(std::string(component))) return true;
      // The outermost bundle decides; a bundle nested inside a required one is not looked up, so a
      // required bundle arrives whole.
      break;
    }
  }
  for (const auto component : components) {
    // The whole component must match, so a folder named "constants_bin" passes.
    if (component == "constants") return true;
  }
  return false;
}

}  // namespace dezerezizi::PocketTtsResourceDownloader
