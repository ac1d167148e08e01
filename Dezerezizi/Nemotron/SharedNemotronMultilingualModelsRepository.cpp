// The local side of the multilingual model repository. Layout below the
// models root R:
//   R/nemotron-multilingual/<family>/<n>ms/     a variant (download destination
//                                               is R/nemotron-multilingual)
//   R/nemotron-multilingual/encoder-split/2240ms/
// Remote: "<family>/<n>ms" (metadata, tokenizer, compiled models, maybe
// packages), "encoder-v2/<n>ms/encoder_v2.mlmodelc" for 560, 1120 and 2240,
// "encoder-split/2240ms".
#include <algorithm>
#include <charconv>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/FolderDownload.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualEncoder.h"
#include "Dezerezizi/Nemotron/SharedNemotronMultilingualModels.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronMultilingualStreaming;

namespace {

constexpr std::string_view encoderV2Prefix = "encoder-v2/";

// Decides which encoder a chunk size uses: for a listed size `download` fetches the newer one and
// `shouldSkipFile` leaves the older one out.
bool hasEncoderV2Chunk(int chunkMs) {
  return std::find(names::supportedChunkMs.begin(), names::supportedChunkMs.end(), chunkMs) !=
         names::supportedChunkMs.end();
}

// The error-code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool repositoryItemExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The `directory` argument stands for the models root, not for the repository folder: "/m" gives
// "/m/nemotron-multilingual".
fs::path multilingualRepositoryRoot(const std::optional<fs::path>& directory) {
  return directory.value_or(MLModelConfigurationUtils::defaultModelsDirectory()) /
         SharedNemotronMultilingualModels::repositoryFolder;
}

// The caller's progress mapped into [offset, offset + scale]; compiling
// events that close a phase dropped unless forwarded.
ProgressHandler variantProgressRange(ProgressHandler handler, bool forwardsCompilingEvents, double offset,
                                     double scale) {
  // The returned lambda is non-empty even around an empty handler and calls it unchecked, so
  // callers wrap only after testing that `progress` is set.
  return [handler = std::move(handler), forwardsCompilingEvents, offset, scale](const DownloadProgress& progress) {
    if (!forwardsCompilingEvents && progress.phase.kind == DownloadPhase::Kind::compiling &&
        progress.phase.modelName.empty())
      return;
    DownloadProgress mapped = progress;
    // With offset 0.5 and scale 0.5, a fraction of 0.4 is reported as 0.7, so two downloads in a
    // row read as one rising bar.
    mapped.fractionCompleted = offset + progress.fractionCompleted * scale;
    handler(mapped);
  };
}

// A decimal id with an optional sign; no overflow, nothing else.
std::optional<std::int64_t> tokenizerKeyId(std::string_view key) {
  std::string_view digits = key;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Rejects "", "-", "1a" and " 7" before parsing; "+7" and "007" both pass and give 7.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // All characters are digits by now, so what can still fail here is a number too large for 64
  // unsigned bits.
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
  constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  // The negative range reaches one further than the positive. A magnitude of 9223372036854775808
  // is valid only with a minus sign, and it is returned as the minimum directly because it does
  // not fit the signed type before negation.
  if (magnitude > maxPositive + 1) return std::nullopt;
  return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
}

// Fetches into a staging folder inside the variant, then moves the finished model to the name
// `encoderFileName` looks for. A download that throws therefore leaves an existing target
// untouched.
void fetchMultilingualEncoderV2(int chunkMs, const fs::path& variant, ProgressHandler progress) {
  // For 1120 this is "encoder-v2/1120ms", used both as the remote path and, below the variant
  // folder, as the landing place.
  const std::string subPath = std::string(encoderV2Prefix) + hubtext::decimal(chunkMs) + "ms";
  // The prefix without its trailing slash, so the whole "encoder-v2" tree is removed and not just
  // the folder of one chunk size.
  const fs::path staging = variant / encoderV2Prefix.substr(0, encoderV2Prefix.size() - 1);
  // The staging folder goes whatever happens: a failed fetch must not leave
  // a part-written encoder behind.
  const auto removeStaging = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  try {
    ModelHub::downloadSubPath(Repo::nemotronMultilingual, subPath, variant,
                              SharedNemotronMultilingualModels::downloadConfig(), std::move(progress));
    const fs::path landed = variant / subPath / names::encoderV2File;
    const fs::path target = variant / names::encoderV2File;
    // A compiled model is a folder, and a rename cannot replace a folder that has content, so the
    // incomplete earlier copy has to go first.
    if (repositoryItemExists(target)) fs::remove_all(target);
    fs::rename(landed, target);
  } catch (...) {
    removeStaging();
    throw;
  }
  removeStaging();
}

}  // namespace

DownloadConfig SharedNemotronMultilingualModels::downloadConfig() {
  // Shared by the variant, newer encoder and split encoder downloads, so a change here affects all
  // three.
  return DownloadConfig{.timeout = 1800, .minStallBytes = 1'048'576, .stallWindow = 120, .maxConcurrentFiles = 4};
}

std::string SharedNemotronMultilingualModels::familyFolder(std::string_view language) {
  // Lowercasing first lets "DE-at" match "de" and give "latin"; "ja" and an empty string fall
  // through to "multilingual".
  const std::string lower = hubtext::asciiLowercased(language);
  for (const std::string_view prefix : {"en", "es", "fr", "it", "pt", "de"}) {
    if (hubtext::startsWith(lower, prefix)) return "latin";
  }
  return "multilingual";
}

bool SharedNemotronMultilingualModels::shouldSkipFile(std::string_view path, bool includeEncoder, int chunkMs) {
  // Tested before the encoder rule, so packages are left out whatever `includeEncoder` says.
  if (path.find(".mlpackage") != std::string_view::npos) return true;
  // The older encoder is wanted only where no newer one exists for the chunk size; otherwise it
  // would be a large download that `encoderFileName` passes over.
  const bool keepEncoder = includeEncoder && !hasEncoderV2Chunk(chunkMs);
  std::size_t start = 0;
  // Compares whole path components, so files inside the encoder folder match too, while
  // "encoder_v2.mlmodelc" does not. "latin/1120ms/encoder.mlmodelc/x" matches at its third
  // component. A missing slash is clamped to the path's end, which makes the next start exceed the
  // size and ends the loop.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == names::encoderFile) return !keepEncoder;
    start = end + 1;
  }
  return false;
}

std::string SharedNemotronMultilingualModels::encoderFileName(const fs::path& directory) {
  // A half-fetched or damaged v2 must not outrank a good encoder.
  if (!ModelHub::isModelMissingOrIncomplete(names::encoderV2File, directory)) return std::string(names::encoderV2File);
  // Returned without a check, so the name alone does not prove that an encoder is there.
  return std::string(names::encoderFile);
}

bool SharedNemotronMultilingualModels::hasCorruptBlankEntry(const fs::path& tokenizerFile,
                                                            const fs::path& metadataFile) noexcept {
  try {
    const auto config = NemotronMultilingualStreamingConfig::fromMetadata(metadataFile);
    const auto document = platform::json::parse(platform::files::readWholeFile(tokenizerFile));
    if (!document.is_object()) return false;
    // A first pass over all entries: one value that is not a string means this is not the expected
    // id-to-text map, and no verdict is given on it.
    for (const auto& [key, value] : document.items()) {
      if (!value.is_string()) return false;
    }
    for (const auto& [key, value] : document.items()) {
      if (value.get<std::string>() != "<blank>") continue;
      const auto id = tokenizerKeyId(key);
      // With blank id 1024, the entry "1024": "<blank>" is fine and "7": "<blank>" is corrupt.
      // Keys that are not numbers are passed over.
      if (id && *id != config.blankIdx) return true;
    }
  } catch (...) {
  }
  return false;
}

// Works in two stages: first the variant folder is downloaded, reused or repaired, then the newer
// encoder is added if the chunk size has one and it is not complete yet.
fs::path SharedNemotronMultilingualModels::download(std::string_view language, int chunkMs,
                                                    const std::optional<fs::path>& directory, bool includeEncoder,
                                                    ProgressHandler progress) {
  const AppLogger logger{std::string(StreamingNemotronMultilingualAsrManager::logCategory)};
  const std::string variantPath = familyFolder(language) + "/" + hubtext::decimal(chunkMs) + "ms";
  const fs::path root = multilingualRepositoryRoot(directory);
  const fs::path variant = root / variantPath;
  const fs::path metadata = variant / names::metadataFile;
  const fs::path tokenizer = variant / names::tokenizerFile;

  // At most one of the two flags is set. For a size with a newer encoder, a missing
  // encoder.mlmodelc does not cause a full download.
  bool needsEncoderV2 = false;
  bool needsFullDownload = false;
  if (includeEncoder) {
    if (hasEncoderV2Chunk(chunkMs)) {
      needsEncoderV2 = ModelHub::isModelMissingOrIncomplete(names::encoderV2File, variant);
    } else {
      needsFullDownload = ModelHub::isModelMissingOrIncomplete(names::encoderFile, variant);
    }
  }
  // Without a tokenizer every load fails: as good as no variant at all.
  const bool cached = repositoryItemExists(metadata) && repositoryItemExists(tokenizer);
  const auto skip = [includeEncoder, chunkMs](std::string_view path) {
    return shouldSkipFile(path, includeEncoder, chunkMs);
  };

  bool variantDownloaded = false;
  if (!cached || needsFullDownload) {
    logger.info("Downloading multilingual variant " + variantPath + " (" +
                (includeEncoder ? ".mlmodelc only" : ".mlmodelc only, no encoder") + ")...");
    // When the newer encoder follows, this stage reports 0 to 0.5 and hides the closing compile
    // events, which would otherwise announce the end halfway. `progress` is copied, as the second
    // stage still needs it.
    ProgressHandler handler = needsEncoderV2 && progress ? variantProgressRange(progress, false, 0.0, 0.5) : progress;
    ModelHub::downloadSubPath(Repo::nemotronMultilingual, variantPath, root, downloadConfig(), std::move(handler),
                              skip);
    variantDownloaded = true;
  } else if (!hasCorruptBlankEntry(tokenizer, metadata)) {
    logger.info("Using cached multilingual variant at " + variant.string());
  } else {
    logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                   " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
    // The bad file is set aside rather than deleted, so it can come back if the download fails.
    fs::path backup = tokenizer;
    backup += ".corrupt";
    std::error_code ignored;
    // A backup left by an interrupted repair would be in the way of the rename.
    fs::remove_all(backup, ignored);
    // Outside the try block on purpose: if this rename throws, the tokenizer is still in place and
    // there is nothing to restore.
    fs::rename(tokenizer, backup);
    try {
      ModelHub::downloadSubPath(Repo::nemotronMultilingual, variantPath, root, downloadConfig(), progress, skip);
      // A listing without the file brings nothing back: that is no repair.
      if (!repositoryItemExists(tokenizer))
        throw ASRError::processingFailed("tokenizer.json is not in " + variantPath + " on the hub");
      fs::remove_all(backup, ignored);
      logger.info("Repaired tokenizer.json for " + variantPath);
    } catch (...) {
      const auto failure = std::current_exception();
      std::error_code restore;
      // A failed restore is not reported here; the existence check that follows decides whether
      // the original error goes to the caller.
      fs::rename(backup, tokenizer, restore);
      // With no tokenizer left the folder is unusable: that is no success.
      if (!repositoryItemExists(tokenizer)) std::rethrow_exception(failure);
      logger.warning("Could not re-download tokenizer.json (" + ASRError::describe(failure) +
                     "); keeping the cached copy");
    }
  }

  if (!needsEncoderV2) return variant;
  logger.info("Downloading encoder_v2.mlmodelc for " + hubtext::decimal(chunkMs) + " ms...");
  // The second half of the bar if the variant was just fetched, else the full range. Compile
  // events pass, since this is the last stage.
  ProgressHandler handler = variantDownloaded && progress ? variantProgressRange(progress, true, 0.5, 0.5) : progress;
  try {
    fetchMultilingualEncoderV2(chunkMs, variant, std::move(handler));
  } catch (...) {
    const auto failure = std::current_exception();
    // The failure is tolerated only if a complete encoder.mlmodelc is already in the folder, which
    // `encoderFileName` will then choose. A freshly fetched variant of this chunk size has none,
    // because `shouldSkipFile` left it out.
    if (ModelHub::isModelMissingOrIncomplete(names::encoderFile, variant)) throw;
    logger.warning("Could not download encoder_v2.mlmodelc (" + ASRError::describe(failure) +
                   "); keeping the cached encoder.mlmodelc");
  }
  return variant;
}

fs::path SharedNemotronMultilingualModels::downloadSplitEncoder(const std::optional<fs::path>& directory,
                                                                ProgressHandler progress) {
  const fs::path root = multilingualRepositoryRoot(directory);
  const std::string& subPath = NemotronSplitEncoder::repositorySubpath();
  const fs::path folder = root / subPath;
  // A complete folder returns at once, without network access and without a progress event.
  if (NemotronSplitEncoder::isComplete(folder)) return folder;
  ModelHub::downloadSubPath(Repo::nemotronMultilingual, subPath, root, downloadConfig(), std::move(progress),
                            [](std::string_view path) { return path.find(".mlpackage") != std::string_view::npos; });
  return folder;
}

}  // namespace dezerezizi
