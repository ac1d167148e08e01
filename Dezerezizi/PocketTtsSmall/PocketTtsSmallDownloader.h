// Finds a PocketTtsSmall pack in the synthesis cache by nine files, or
// downloads its folder of the "pocket-tts-coreml" repository without the
// source packages, sample audio, foreign compiled models, the "constants"
// folder and manifests. Keeps no state: the file system is its state.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallModel.h"

namespace dezerezizi::PocketTtsSmallDownloader {

// Category "PocketTtsSmallDownloader" in the package's default subsystem.
const AppLogger& logger();
// 1800 s, 1 MiB a stall window of 120 s, 4 files at a time.
DownloadConfig downloadConfig();

// The files whose presence marks a complete pack, relative to its folder:
// both model folders' metadata and program, the two descriptions, the
// tokenizer, the text table and the default voice.
std::vector<std::string> requiredFiles(PocketTtsSmallModel model);
// Whether a pack download leaves this repository path out.
bool shouldSkip(std::string_view path);

// root / "Models" / "pocket-tts" / the pack's sub-path, root being the
// directory or else the synthesis cache. Downloads the pack folder when a
// required file is missing (and does not check again); the progress
// handler hears only a download. Cache, hub and file errors pass through.
std::filesystem::path ensurePack(PocketTtsSmallModel model,
                                 const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 ProgressHandler progress = {}, std::stop_token stop = {});

}  // namespace dezerezizi::PocketTtsSmallDownloader
