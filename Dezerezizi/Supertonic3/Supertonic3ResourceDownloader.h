// The Supertonic-3 downloads: the repository's models and configuration
// files (the vector-estimator files of one family) when one is missing,
// and one voice-style file on demand without the other nine. Both check
// the files by presence first, so a warm cache makes no request. The
// models folder is the one given, else TtsCacheDirectory::modelsDirectory()
// (whose error passes on).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/Supertonic3/Supertonic3Voice.h"
#include "Dezerezizi/Supertonic3/Supertonic3VoiceStyle.h"

namespace dezerezizi::Supertonic3ResourceDownloader {

using OptionalFolder = std::optional<std::filesystem::path>;

// Category "Supertonic3ResourceDownloader".
const AppLogger& logger();

// <models folder>/supertonic-3, after downloading the repository's required
// files for the variant tag when any is missing (not checked again after).
// A download failure is Supertonic3Error::downloadFailed with its text.
std::filesystem::path ensureAssets(const OptionalFolder& directory, const std::optional<std::string>& variant,
                                   ProgressHandler progress = {});

// <models folder>/supertonic-3/voice_styles/<raw value>.json, fetched alone
// when missing. downloadFailed("voice F1: " + the error), or
// downloadFailed("voice F1 missing after download").
std::filesystem::path ensureVoice(Supertonic3Voice voice, const OptionalFolder& directory = std::nullopt,
                                  ProgressHandler progress = {});
// ensureVoice, then Supertonic3VoiceStyle::load.
Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const OptionalFolder& directory = std::nullopt,
                                     ProgressHandler progress = {});

}  // namespace dezerezizi::Supertonic3ResourceDownloader
