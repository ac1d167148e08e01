// What the two unified recognisers load alike: the compute settings of
// their three models, the language prompt, the token texts of their
// timings, the line logged when an int8 encoder does not load, the loaded
// parts themselves with the one loading order, the download, the boosting
// session, clean-up and the locked read-outs.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/Streaming/Tokenizer.h"
#include "Dezerezizi/Unified/UnifiedConfig.h"
#include "Dezerezizi/Unified/UnifiedMelExtractor.h"
#include "Dezerezizi/Unified/UnifiedOperationGuard.h"
#include "Dezerezizi/Unified/UnifiedRnntDecoder.h"
#include "Dezerezizi/Vocabulary/VocabularyBoostingSession.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi::unified {

// What a recogniser made without a configuration uses: CPU and Neural
// Engine, low-precision accumulation allowed.
platform::ml::ModelConfiguration defaultManagerConfiguration();
// CPU and Neural Engine for an int8 encoder asked for every unit, else the
// given configuration.
platform::ml::ModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision,
                                                      const platform::ml::ModelConfiguration& configuration);
// The decoder's and the joint network's: the CPU only.
platform::ml::ModelConfiguration cpuConfiguration();
// Timeout 1800 s, stalls below 1 MiB in 120 s, 4 files at once.
DownloadConfig downloadConfig();
// int32 [1] holding the family's prompt id; none for Parakeet English.
std::optional<platform::ml::MultiArray> promptArray(const UnifiedModelFamily& family);
// A token piece as a timing's text: every "▁" a space, nothing trimmed.
std::string timingText(const std::string& piece);
// The error line of an int8 encoder that does not load, ending with the
// error's description.
std::string int8EncoderFailureLine(const std::exception_ptr& error);

// What a recogniser has loaded; its owner's field lock guards it.
struct UnifiedLoadedModels {
  std::optional<platform::ml::Model> encoder;
  std::optional<platform::ml::Model> decoder;
  std::optional<platform::ml::Model> jointDecision;
  std::shared_ptr<UnifiedRnntDecoder> rnntDecoder;
  std::shared_ptr<const streaming::Tokenizer> tokenizer;
  std::optional<UnifiedMelExtractor> mel;
  std::optional<platform::ml::MultiArray> promptIdArray;

  // Everything but the prompt, which stays for clean-up's callers.
  void release();
};

struct UnifiedLoadRequest {
  std::string encoderFileName;
  UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8;
  // The recogniser's own; the encoder's and the CPU's are made from it.
  platform::ml::ModelConfiguration configuration;
  std::int64_t melWindowSamples = 0;
  // Runs with the lock held, just before the new decoder is stored.
  std::function<void(UnifiedRnntDecoder&)> prepareDecoder;
};

// The encoder, decoder and joint network, "vocab.json", the prompt, a fresh
// decoder and the feature extractor, in that order, each stored under
// `mutex` as soon as it is made: what loaded before a failure stays. An
// int8 encoder's failure is logged before it passes on.
void loadModelsInto(UnifiedLoadedModels& models, std::mutex& mutex, const AppLogger& logger,
                    const std::filesystem::path& folder, const UnifiedConfig& config,
                    const UnifiedLoadRequest& request);

// `configuration`, when given, becomes the recogniser's `current` one
// (under `mutex`); then the family's repository folder below the models
// root (the package's models folder when none is given) with the encoder,
// the decoder, the joint network and the vocabulary, downloaded when files
// are missing; `load` loads a folder.
void downloadAndLoadModels(std::mutex& mutex, platform::ml::ModelConfiguration& current,
                           const std::optional<platform::ml::ModelConfiguration>& configuration,
                           const UnifiedModelFamily& family, const std::optional<std::filesystem::path>& modelsRoot,
                           const std::string& encoderFileName, OptionalText variant, ProgressHandler progress,
                           const std::function<void(const std::filesystem::path&)>& load, std::stop_token stop);

// A session for the vocabulary; absent configuration: the unified
// recognisers' preset.
std::shared_ptr<const VocabularyBoostingSession> boostingSession(
    const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
    const std::optional<VocabularyRescorer::Config>& config, VocabularyBoostingSession::Thresholds thresholds);

// The vocabulary's session stored in `session` under `mutex`, with
// `alsoLocked` run there too, then the line logged. A session that cannot
// be made changes nothing.
template <class AlsoLocked>
void configureBoosting(std::shared_ptr<const VocabularyBoostingSession>& session, std::mutex& mutex,
                       const AppLogger& logger, const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                       const std::optional<VocabularyRescorer::Config>& config,
                       VocabularyBoostingSession::Thresholds thresholds, AlsoLocked&& alsoLocked) {
  auto made = boostingSession(vocabulary, ctcModels, config, thresholds);
  {
    std::lock_guard lock(mutex);
    session = std::move(made);
    alsoLocked();
  }
  logger.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
}

// A copy of a field taken under its owner's lock.
template <class T>
T lockedCopy(std::mutex& mutex, const T& field) {
  std::lock_guard lock(mutex);
  return field;
}

// Clean-up as one operation: `resetLocked` (its error ignored), then the
// models released and "<owner> resources cleaned up" logged. An operation
// refused here is logged, never thrown.
template <class Reset>
void cleanUp(UnifiedOperationLock& operation, std::mutex& mutex, UnifiedLoadedModels& models, const AppLogger& logger,
             const std::string& owner, Reset&& resetLocked) noexcept {
  try {
    UnifiedOperationLock::Scope scope(operation);
    try {
      resetLocked();
    } catch (...) {
    }
    {
      std::lock_guard lock(mutex);
      models.release();
    }
    logger.info(owner + " resources cleaned up");
  } catch (const std::exception& e) {
    logger.error(std::string("Cleanup refused: ") + e.what());
  }
}

}  // namespace dezerezizi::unified
