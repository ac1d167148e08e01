// The Paraformer models as loaded: preprocessor, encoder, CIF weights and
// one-pass decoder with their vocabulary; the repository's file set, the
// "vocab.json" reader (shared with SenseVoice) and download and loading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/Paraformer/ParaformerConfig.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

using TokenVocabulary = std::map<std::int64_t, std::string>;

// The download settings of the one-utterance recognisers: 1800 s, stalled
// below 1 MiB per 120 s, four files at once.
DownloadConfig oneUtteranceDownloadConfig();
// `modelsRoot`, or the package's models folder.
std::filesystem::path modelsRootOrDefault(const std::optional<std::filesystem::path>& modelsRoot);
class AppLogger;

// The download of a one-utterance family: `force` removes only the family's
// folder below `modelsRoot` (a link there as a link); otherwise a folder that
// `complete` accepts is returned as it is. Logs "<family> models already
// present at: ...", "Downloading <family> models from HuggingFace..." and
// "Successfully downloaded <family> models".
std::filesystem::path downloadFamilyRepo(Repo repo, const std::filesystem::path& modelsRoot, bool force,
                                         const std::function<bool(const std::filesystem::path&)>& complete,
                                         OptionalText variant, ProgressHandler progress, std::stop_token stop,
                                         const AppLogger& logger, std::string_view family);
// A new Int32 [1] array holding `value`.
platform::ml::MultiArray int32Scalar(std::int64_t value);

// "<name>.mlmodelc" in the folder, else "<name>.mlpackage" compiled into a
// private folder that goes once the model is loaded; neither throws
// ASRError::processingFailed with `notFoundPrefix` followed by the name.
platform::ml::Model loadCompiledOrPackage(const std::filesystem::path& folder, std::string_view name,
                                          const platform::ml::ModelConfiguration& configuration,
                                          std::string_view notFoundPrefix);

struct ParaformerModels {
  platform::ml::Model preprocessor;
  platform::ml::Model encoder;
  platform::ml::Model cifAlphas;
  platform::ml::Model decoder;
  TokenVocabulary vocabulary;

  static std::set<std::string> requiredModelNames(ParaformerPrecision precision);
  // None of the required names is missing or incomplete in the folder.
  static bool modelsExist(const std::filesystem::path& directory, ParaformerPrecision precision);
  // "vocab.json" of the folder: a JSON array of pieces (index = id) or an
  // object from signed decimal ids to pieces (other keys skipped). Throws
  // the file error as it comes, ASRError::processingFailed "Failed to parse
  // vocab.json (expected array or dict)" for anything else.
  static TokenVocabulary loadVocabulary(const std::filesystem::path& directory);
  static ParaformerModels load(const std::filesystem::path& directory, ParaformerPrecision precision);
  // The repository folder under the models root (`modelsRoot`, default the
  // package's), downloaded unless complete; `force` removes only that
  // folder first.
  static std::filesystem::path download(bool force, ParaformerPrecision precision, ProgressHandler progress = {},
                                        std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                                        std::stop_token stop = {});
  // Through the model cache, with one clean re-download after a failed load.
  static ParaformerModels loadOrDownload(ParaformerPrecision precision, ProgressHandler progress = {},
                                         std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                                         std::stop_token stop = {});
};

}  // namespace dezerezizi
