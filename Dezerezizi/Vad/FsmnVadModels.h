// The two models of the FSMN voice-activity detector: the preprocessor
// ("FsmnVadPreprocessor", waveform to 400-value feature frames, CPU only)
// and the scorer ("FsmnVad", one score per 10 ms frame, CPU and Neural
// Engine), kept in <data>/Dezerezizi/Models/fsmn-vad.
//
//   auto models = FsmnVadModels::downloadAndLoad();
//   FsmnVadManager vad(models);
#pragma once

#include <filesystem>
#include <stop_token>
#include <string_view>

#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct FsmnVadModels {
  platform::ml::Model preprocessor;
  platform::ml::Model scorer;

  // The model folder, fetched from the hub when a model is missing or
  // incomplete; with `force` removed and fetched whatever it holds.
  static std::filesystem::path download(bool force = false, ProgressHandler progress = {}, std::stop_token stop = {});
  static bool modelsExist(const std::filesystem::path& directory);
  // Throws ASRError processingFailed "FSMN-VAD model not found: <name>" for
  // a model with neither a compiled folder nor a package; Core ML errors
  // pass through.
  static FsmnVadModels load(const std::filesystem::path& directory);
  static FsmnVadModels downloadAndLoad(ProgressHandler progress = {}, std::stop_token stop = {});
  static platform::ml::Model loadModelFile(std::string_view name, const std::filesystem::path& directory,
                                           const platform::ml::ModelConfiguration& configuration);
};

}  // namespace dezerezizi
