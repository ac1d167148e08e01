// Puts a PocketTts language pack, the Mimi encoders for voice cloning and
// voice files into the local model cache, fetching what is missing from the
// "Zoviva/pocket-tts-coreml" repository. Keeps no state: the file system
// is its state, so overlapping calls are safe (the last write wins).
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/PocketTtsModelPlacement.h"
#include "Dezerezizi/PocketTts/PocketTtsLanguage.h"
#include "Dezerezizi/PocketTts/PocketTtsPrecision.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceData.h"

namespace dezerezizi::PocketTtsResourceDownloader {

using OptionalFolder = std::optional<std::filesystem::path>;

// Category "PocketTtsResourceDownloader" under "com.zoviva".
const AppLogger& logger();
DownloadConfig downloadConfig();

// root / "Models" / "pocket-tts", root being the directory or the synthesis
// cache folder.
std::filesystem::path repositoryFolder(const OptionalFolder& directory);
// english and the five 24-layer packs.
bool hasSpeakerProjection(PocketTtsLanguage language) noexcept;

// The pack folder, every required file present (after a download only the
// state bundle of aneState is checked again).
std::filesystem::path ensureModels(PocketTtsLanguage language, const OptionalFolder& directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   ProgressHandler progress = {}, std::stop_token stop = {});
// The shared "mimi_encoderv2.mlmodelc", complete on return.
std::filesystem::path ensureMimiEncoder(const OptionalFolder& directory, std::stop_token stop = {});
// The pack's complete "mimi_encoderv3.mlmodelc", or none when the caller
// must fall back to the shared encoder. Throws only platform::Cancelled.
std::optional<std::filesystem::path> ensurePerLanguageMimiEncoder(PocketTtsLanguage language,
                                                                  const OptionalFolder& directory,
                                                                  std::stop_token stop = {});
// A voice read from the pack's "constants_bin", fetched first when missing.
PocketTtsVoiceData ensureVoice(std::string_view voiceName, const std::filesystem::path& packFolder,
                               PocketTtsLanguage language, std::stop_token stop = {});

// The steps of ensureModels, open for tests.
void removeUnusedVariants(const std::filesystem::path& packFolder, PocketTtsPrecision precision);
void backfillBosBeforeVoice(PocketTtsLanguage language, const std::filesystem::path& packFolder,
                            std::stop_token stop = {});
void backfillSpeakerProjWeight(PocketTtsLanguage language, const std::filesystem::path& packFolder,
                               std::stop_token stop = {});
void fetchEncoderRecoverPinv(const std::filesystem::path& repositoryFolder, std::stop_token stop = {});
// True when a pack download leaves the file at `path` out.
bool packExclusionFilter(std::string_view path, const NameSet& required);

}  // namespace dezerezizi::PocketTtsResourceDownloader
