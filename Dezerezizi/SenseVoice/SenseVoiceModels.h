// The two SenseVoice models (preprocessor and CTC encoder) and their
// vocabulary as loaded, with the repository's file set, download and
// loading.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/Paraformer/ParaformerModels.h"
#include "Dezerezizi/SenseVoice/SenseVoiceConfig.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct SenseVoiceModels {
  platform::ml::Model preprocessor;
  platform::ml::Model encoder;
  TokenVocabulary vocabulary;

  static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);
  static bool modelsExist(const std::filesystem::path& directory, SenseVoiceEncoderPrecision precision);
  // The preprocessor on cpuOnly, the encoder on its precision's units.
  static SenseVoiceModels load(const std::filesystem::path& directory, SenseVoiceEncoderPrecision precision);
  // `modelsRoot` defaults to the package's models folder; `force` removes
  // only the family's folder below it first.
  static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force = false,
                                        ProgressHandler progress = {},
                                        std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                                        std::stop_token stop = {});
  static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision, ProgressHandler progress = {},
                                          std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                                          std::stop_token stop = {});
};

}  // namespace dezerezizi
