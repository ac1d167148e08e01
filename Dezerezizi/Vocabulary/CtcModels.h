// The loaded CTC model pair that scores every frame of a recording against
// the token vocabulary: the mel front end, the encoder with its CTC head,
// the vocabulary and where the folder came from. A value: copies share the
// two models.
//
//   CtcModels models = CtcModels::load(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m),
//                                      CtcModelVariant::ctc110m);
//   CtcKeywordSpotter spotter(models, static_cast<std::int64_t>(models.vocabulary.size()));
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/Vocabulary/CtcModelVariant.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

// Token id to token text.
using CtcVocabulary = std::map<std::int64_t, std::string>;

struct CtcModels {
  platform::ml::Model melSpectrogram;
  platform::ml::Model encoder;
  // The encoder's: low-precision GPU accumulation allowed, CPU and Neural
  // Engine.
  platform::ml::ModelConfiguration configuration;
  CtcVocabulary vocabulary;
  CtcModelVariant variant;
  std::optional<std::filesystem::path> directory;

  // <data>/Dezerezizi/Models/<folder of the variant>; nothing is created.
  static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);

  // The hub downloads what is missing below the directory's parent (in the
  // variant's folder), each model loads as a stage of its own with one
  // re-download after a failure that may lie in the cache, and the
  // vocabulary is read from `directory`. Progress runs over 0 to 0.5 for
  // the mel model and 0.5 to 1 for the encoder, with one completion event.
  static CtcModels load(const std::filesystem::path& directory, CtcModelVariant variant,
                        ProgressHandler progress = {}, std::stop_token stop = {});
  // `load` of the given folder, else of the default cache directory.
  static CtcModels downloadAndLoad(std::optional<std::filesystem::path> directory, CtcModelVariant variant,
                                   ProgressHandler progress = {}, std::stop_token stop = {});
  // From the folder alone: no hub, no repair. A model folder that does not
  // load is taken as a model package and compiled into a private temporary
  // folder, loaded, and the copy removed.
  static CtcModels loadDirect(const std::filesystem::path& directory, CtcModelVariant variant);
  // Makes sure both models are present and load (then drops them); with
  // `force` the folder is removed first. Returns the folder.
  static std::filesystem::path download(std::optional<std::filesystem::path> directory, CtcModelVariant variant,
                                        bool force = false, ProgressHandler progress = {},
                                        std::stop_token stop = {});

  // "vocab.json" of the folder: an object of decimal ids (an optional sign,
  // ASCII digits, 64 bits) to token texts; other keys are skipped. Anything
  // but an object of string values is AsrModelsError loadingFailed; a
  // missing file is modelNotFound.
  static CtcVocabulary loadVocabulary(const std::filesystem::path& directory);
  // Both models and the vocabulary present and complete in the folder.
  static bool modelsPresent(const std::filesystem::path& directory);
  // Low-precision GPU accumulation allowed, CPU only.
  static platform::ml::ModelConfiguration defaultConfiguration();
};

}  // namespace dezerezizi
