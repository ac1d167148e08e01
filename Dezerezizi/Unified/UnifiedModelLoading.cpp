/*
 * Prepares compute settings and loads the parts of a recogniser. downloadAndLoadModels settles the
 * configuration and the models folder, then has the hub pass the folder to the caller's load
 * function; loadModelsInto builds the parts from such a folder. Files are read and objects built
 * without the mutex, which is taken briefly to store each result, so other threads can read the
 * fields during a long load. The transducer decoder is built from the decoder and joint models, so
 * both must load before it.
 */
#include "Dezerezizi/Unified/UnifiedModelLoading.h"

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"

namespace dezerezizi::unified {

using platform::ml::ComputeUnits;
using platform::ml::ModelConfiguration;

ModelConfiguration defaultManagerConfiguration() {
  ModelConfiguration c;
  c.allowLowPrecisionAccumulationOnGPU = true;
  c.computeUnits = ComputeUnits::cpuAndNeuralEngine;
  return c;
}

ModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision, const ModelConfiguration& configuration) {
  // Only a request for all units is replaced; an explicit choice such as cpuOnly stands, even for
  // int8. The replacement starts from a fresh configuration, so the caller's other settings do not
  // carry over to the encoder.
  if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == ComputeUnits::all) {
    ModelConfiguration c;
    c.computeUnits = ComputeUnits::cpuAndNeuralEngine;
    return c;
  }
  return configuration;
}

ModelConfiguration cpuConfiguration() {
  ModelConfiguration c;
  c.computeUnits = ComputeUnits::cpuOnly;
  return c;
}

DownloadConfig downloadConfig() { return DownloadConfig{1800, 1'048'576, 120, 4}; }

std::optional<platform::ml::MultiArray> promptArray(const UnifiedModelFamily& family) {
  const auto prompt = family.promptId();
  if (!prompt) return std::nullopt;
  platform::ml::MultiArray array({1}, platform::ml::MultiArrayDataType::int32);
  array.data<std::int32_t>()[0] = static_cast<std::int32_t>(*prompt);
  return array;
}

std::string timingText(const std::string& piece) {
  constexpr std::string_view mark = "\u2581";
  std::string text;
  text.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size();) {
    // Compares bytes, and the mark takes three in UTF-8. Other multi-byte characters are copied a
    // byte at a time and stay intact, since a match cannot start inside one. Near the end compare
    // shortens its range, so it reads nothing past the piece. "▁new▁" becomes " new ".
    if (piece.compare(i, mark.size(), mark) == 0) {
      text += ' ';
      i += mark.size();
    } else {
      text += piece[i++];
    }
  }
  return text;
}

std::string int8EncoderFailureLine(const std::exception_ptr& error) {
  return "int8 unified encoder failed to load. On some A-series chips (A16 "
         "verified) it cannot build an execution "
         "plan on any compute unit even from an intact download \u2014 retry "
         "with encoderPrecision: .fp16. "
         "Underlying error: " +
         ASRError::describe(error);
}

// Takes no lock itself, so the caller must hold the one guarding these fields. Resetting a shared
// pointer drops this reference only: an object copied out earlier lives until its last holder lets
// go.
void UnifiedLoadedModels::release() {
  encoder.reset();
  decoder.reset();
  jointDecision.reset();
  rnntDecoder.reset();
  mel.reset();
  tokenizer.reset();
}

void loadModelsInto(UnifiedLoadedModels& models, std::mutex& mutex, const AppLogger& logger,
                    const std::filesystem::path& folder, const UnifiedConfig& config,
                    const UnifiedLoadRequest& request) {
  using platform::ml::Model;
  const UnifiedModelFamily& family = config.family;
  const ModelConfiguration cpu = cpuConfiguration();
  const ModelConfiguration encoderSettings = encoderConfiguration(request.precision, request.configuration);

  Model encoder = [&] {
    try {
      return Model::load(folder / request.encoderFileName, encoderSettings);
    } catch (...) {
      // Only an int8 failure gets the extra log line. The rethrow keeps the original exception
      // type for the caller, and the encoder field is left as it was.
      if (request.precision == UnifiedEncoderPrecision::int8)
        logger.error(int8EncoderFailureLine(std::current_exception()));
      throw;
    }
  }();
  {
    std::lock_guard lock(mutex);
    models.encoder = encoder;
  }
  // The local handle is kept as well as the stored one, so the transducer decoder further down can
  // be built without reading the shared field outside the lock.
  Model decoder = Model::load(folder / family.decoderFileName(), cpu);
  {
    std::lock_guard lock(mutex);
    models.decoder = decoder;
  }
  Model joint = Model::load(folder / family.jointDecisionFileName(), cpu);
  {
    std::lock_guard lock(mutex);
    models.jointDecision = joint;
  }
  auto tokenizer = std::make_shared<const streaming::Tokenizer>(folder / family.vocabularyFileName());
  {
    std::lock_guard lock(mutex);
    models.tokenizer = std::move(tokenizer);
  }
  // Stored even when the family has no prompt, so an array left from an earlier load, which
  // release does not clear, is replaced by none.
  auto prompt = promptArray(family);
  {
    std::lock_guard lock(mutex);
    models.promptIdArray = std::move(prompt);
  }
  auto rnnt = std::make_shared<UnifiedRnntDecoder>(decoder, joint, config);
  {
    std::lock_guard lock(mutex);
    // An empty function would throw when called, hence the test. The callback must not lock this
    // mutex again, as std::mutex is not recursive. If it throws, the new decoder is not stored.
    if (request.prepareDecoder) request.prepareDecoder(*rnnt);
    models.rnntDecoder = std::move(rnnt);
  }
  // The request's default window of 0 samples makes this throw, by which time everything above is
  // already stored.
  UnifiedMelExtractor mel = UnifiedMelExtractor::make(config.melFeatures, request.melWindowSamples);
  {
    std::lock_guard lock(mutex);
    models.mel = std::move(mel);
  }
}

std::shared_ptr<const VocabularyBoostingSession> boostingSession(
    const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
    const std::optional<VocabularyRescorer::Config>& config, VocabularyBoostingSession::Thresholds thresholds) {
  return std::make_shared<const VocabularyBoostingSession>(VocabularyBoostingSession::create(
      vocabulary, ctcModels, config.value_or(VocabularyBoostingSession::engineDefaultRescorerConfig()), thresholds));
}

void downloadAndLoadModels(std::mutex& mutex, ModelConfiguration& current,
                           const std::optional<ModelConfiguration>& configuration, const UnifiedModelFamily& family,
                           const std::optional<std::filesystem::path>& modelsRoot, const std::string& encoderFileName,
                           OptionalText variant, ProgressHandler progress,
                           const std::function<void(const std::filesystem::path&)>& load, std::stop_token stop) {
  // Done before the download, so the new configuration stays even if the download fails. The lock
  // ends with this block, which leaves load free to take the same mutex.
  if (configuration) {
    std::lock_guard lock(mutex);
    current = *configuration;
  }
  // value_or evaluates its argument first, so the default directory is worked out even when a root
  // is given.
  const std::filesystem::path root = modelsRoot.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const NameSet required{encoderFileName, family.decoderFileName(), family.jointDecisionFileName(),
                         family.vocabularyFileName()};
  ModelHub::loadOrDownload(
      family.repo(), root, required, variant, downloadConfig(), std::move(progress),
      [&load](const std::filesystem::path& folder) { load(folder); }, stop);
}

}  // namespace dezerezizi::unified
