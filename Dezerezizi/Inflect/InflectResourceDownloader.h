// The Inflect download: the variant's folder of the "inflect-v2-coreml"
// repository, fetched whole from the model hub when one of its nine
// bundles is missing.
#pragma once

#include <filesystem>
#include <optional>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Inflect/InflectVariant.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"

namespace dezerezizi::InflectResourceDownloader {

const AppLogger& logger();

// <models folder>/inflect-v2-coreml/<variant>. The models folder is
// `directory`, else TtsCacheDirectory::modelsDirectory() (whose error
// passes on). A download error becomes InflectError::downloadFailed.
std::filesystem::path ensureModels(InflectVariant variant,
                                   const std::optional<std::filesystem::path>& directory = std::nullopt,
                                   ProgressHandler progress = {});

}  // namespace dezerezizi::InflectResourceDownloader
