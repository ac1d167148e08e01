// Makes sure the "luxtts-coreml" repository is in the local models folder:
// the variant's text encoder and decoder, both vocoders, "tokens.txt" and
// "config.json", checked by presence and downloaded from the model hub
// when any is missing.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"

namespace dezerezizi::LuxTtsResourceDownloader {

// "gpu" and "ane": the variant is a folder name of the repository, so
// nothing else may reach a path.
bool isKnownVariant(std::string_view variant) noexcept;

// 1800 s, 1 MiB per 120 s, 4 files at a time.
DownloadConfig downloadConfig();

// `directory` (else TtsCacheDirectory::modelsDirectory(), whose error
// passes on) + "luxtts", downloaded unless all six files are there. Throws
// LuxTtsError::downloadFailed for an unknown variant (before touching any
// file) and for a failed download, with the error's text; a stop is
// platform::Cancelled.
std::filesystem::path ensureAssets(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                   ProgressHandler progressHandler = {}, std::stop_token stop = {});

}  // namespace dezerezizi::LuxTtsResourceDownloader
