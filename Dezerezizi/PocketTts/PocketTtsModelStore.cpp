#include "Dezerezizi/PocketTts/PocketTtsModelStore.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "Dezerezizi/Diarization/Sortformer/SortformerText.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstantsLoader.h"
#include "Dezerezizi/PocketTts/PocketTtsResourceDownloader.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

namespace {

constexpr std::size_t projectionFloats = 32768;

std::string identifier(PocketTtsLanguage value) { return std::string(rawValue(value)); }

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string seconds(std::chrono::steady_clock::time_point start) {
  return sortformer::fixed(secondsSince(start), 2) + "s";
}

ModelConfiguration configuration(ComputeUnits units) {
  ModelConfiguration config;
  config.computeUnits = units;
  return config;
}

}  // namespace

const AppLogger& PocketTtsModelStore::logger() {
  static const AppLogger instance("com.dezerezizi.tts", "PocketTtsModelStore");
  return instance;
}

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits)
    : language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits) {}

void PocketTtsModelStore::loadIfNeeded(std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    if (pack_.conditioner || pack_.stateModels) return;
  }
  fs::path folder;
  {
    // Two folder downloads into one pack would race on its partial files;
    // a later caller finds the cache the first one filled.
    std::lock_guard download(downloadMutex_);
    folder = PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, {}, stop);
  }
  {
    // Published at once: voices can be fetched even when loading fails.
    std::lock_guard lock(mutex_);
    languageRootDirectory_ = folder;
  }
  logger().info("Loading PocketTTS CoreML models (language=" + identifier(language_) +
                ", precision=" + std::string(precisionName(precision_)) + ")...");
  Pack pack;
  if (placement_ == PocketTtsModelPlacement::aneState) {
    if (!platform::operatingSystemAtLeast(15)) {
      throw PocketTTSError::processingFailed(
          "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
    }
    pack = loadStateParts(folder);
  } else {
    pack = loadModels(folder);
  }
  pack.constants = PocketTtsConstantsLoader::loadConstants(folder);
  logger().info("PocketTTS constants loaded");
  publish(std::move(pack));
}

void PocketTtsModelStore::loadStatePipeline(const fs::path& folder) { publish(loadStateParts(folder)); }

PocketTtsModelStore::Pack PocketTtsModelStore::loadModels(const fs::path& folder) const {
  const bool ane = placement_ == PocketTtsModelPlacement::ane;
  const auto units = computeUnits_.resolved(placement_);
  const int layers = layerCount(language_);
  const auto start = std::chrono::steady_clock::now();
  const auto load = [&](std::string_view file, ComputeUnits unit) {
    Model model = Model::load(folder / std::string(file), configuration(unit));
    logger().info("Loaded " + std::string(file) + " (computeUnits=" + computeUnitsName(unit) + ")");
    return model;
  };
  Pack pack;
  pack.conditioner = load(ane ? Names::condPrefillAneFile : Names::condPrefillFile, units.conditioner);
  pack.flowlmStep = load(ane ? Names::flowlmStepAneFile : Names::flowlmStepFile(precision_ == PocketTtsPrecision::int8),
                         units.flowLM);
  pack.flowDecoder = load(Names::flowDecoderFusedFile, units.flowDecoder);
  pack.mimiDecoder = load(Names::mimiDecoderFile, units.mimiDecoder);
  if (ane) {
    pack.condLayerKeys = PocketTtsLayerKeys::fixed(layers, false);
    pack.flowlmLayerKeys = PocketTtsLayerKeys::fixed(layers, true);
  } else {
    pack.condLayerKeys = PocketTtsLayerKeys::discover(*pack.conditioner, false, layers, "cond_prefill");
    pack.flowlmLayerKeys = PocketTtsLayerKeys::discover(*pack.flowlmStep, true, layers, "flowlm_step");
  }
  pack.mimiDecoderKeys = PocketTtsMimiKeys::discover(*pack.mimiDecoder);
  logger().info("All PocketTTS models loaded in " + seconds(start));
  return pack;
}

PocketTtsModelStore::Pack PocketTtsModelStore::loadStateParts(const fs::path& folder) const {
  const auto start = std::chrono::steady_clock::now();
  const ComputeUnits stateUnits = computeUnits_.flowLM.value_or(ComputeUnits::cpuAndNeuralEngine);
  Pack pack;
  pack.stateModels = PocketTtsStateModels::load(folder / std::string(Names::pocketStateFile), stateUnits);
  logger().info("Loaded " + std::string(Names::pocketStateFile) +
                " (functions: prefill, generate; computeUnits=" + computeUnitsName(stateUnits) + ")");
  const ComputeUnits mimiUnits = computeUnits_.mimiDecoder.value_or(ComputeUnits::cpuOnly);
  pack.mimiDecoder = Model::load(folder / std::string(Names::mimiDecoderFile), configuration(mimiUnits));
  pack.mimiDecoderKeys = PocketTtsMimiKeys::discover(*pack.mimiDecoder);
  logger().info("Loaded " + std::string(Names::mimiDecoderFile) + " (computeUnits=" + computeUnitsName(mimiUnits) +
                ")");
  logger().info("PocketTTS state-pipeline models loaded in " + seconds(start));
  return pack;
}

void PocketTtsModelStore::publish(Pack pack) {
  std::lock_guard lock(mutex_);
  // A state pipeline loaded on its own keeps constants already published.
  if (!pack.constants) pack.constants = std::move(pack_.constants);
  pack_ = std::move(pack);
}

Model PocketTtsModelStore::required(const std::optional<Model>& model, const char* message) const {
  if (!model) throw PocketTTSError::modelNotFound(message);
  return *model;
}

Model PocketTtsModelStore::condStepModel() const {
  std::lock_guard lock(mutex_);
  return required(pack_.conditioner, "PocketTTS cond_step model not loaded");
}

Model PocketTtsModelStore::condPrefillModel() const {
  std::lock_guard lock(mutex_);
  return required(pack_.conditioner, "PocketTTS cond_prefill model not loaded");
}

bool PocketTtsModelStore::hasCondPrefill() const {
  std::lock_guard lock(mutex_);
  return pack_.conditioner.has_value();
}

Model PocketTtsModelStore::flowlmStepModel() const {
  std::lock_guard lock(mutex_);
  return required(pack_.flowlmStep, "PocketTTS flowlm_step model not loaded");
}

Model PocketTtsModelStore::flowDecoderModel() const {
  std::lock_guard lock(mutex_);
  return required(pack_.flowDecoder, "PocketTTS flow_decoder model not loaded");
}

Model PocketTtsModelStore::mimiDecoderModel() const {
  std::lock_guard lock(mutex_);
  return required(pack_.mimiDecoder, "PocketTTS mimi_decoder model not loaded");
}

PocketTtsConstantsBundle PocketTtsModelStore::constants() const {
  std::lock_guard lock(mutex_);
  if (!pack_.constants) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
  return *pack_.constants;
}

fs::path PocketTtsModelStore::repositoryDirectory() const {
  std::lock_guard lock(mutex_);
  if (!languageRootDirectory_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
  return *languageRootDirectory_;
}

std::optional<PocketTtsStateModels> PocketTtsModelStore::stateModels() const {
  std::lock_guard lock(mutex_);
  return pack_.stateModels;
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condLayerKeys() const {
  std::lock_guard lock(mutex_);
  return pack_.condLayerKeys;
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillLayerKeys() const {
  std::lock_guard lock(mutex_);
  return pack_.condLayerKeys;
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::flowlmLayerKeys() const {
  std::lock_guard lock(mutex_);
  return pack_.flowlmLayerKeys;
}

std::optional<PocketTtsMimiKeys> PocketTtsModelStore::mimiDecoderKeys() const {
  std::lock_guard lock(mutex_);
  return pack_.mimiDecoderKeys;
}

std::optional<fs::path> PocketTtsModelStore::packFolder() const {
  std::lock_guard lock(mutex_);
  return languageRootDirectory_;
}

PocketTtsModelContents PocketTtsModelStore::contents() const {
  std::lock_guard lock(mutex_);
  PocketTtsModelContents out;
  out.placement = placement_;
  out.condStepModel = pack_.conditioner;
  out.condPrefillModel = pack_.conditioner;
  out.flowlmStepModel = pack_.flowlmStep;
  out.flowDecoderModel = pack_.flowDecoder;
  out.mimiDecoderModel = pack_.mimiDecoder;
  out.condLayerKeys = pack_.condLayerKeys;
  out.condPrefillLayerKeys = pack_.condLayerKeys;
  out.flowlmLayerKeys = pack_.flowlmLayerKeys;
  out.mimiDecoderKeys = pack_.mimiDecoderKeys;
  out.constants = pack_.constants;
  out.stateModels = pack_.stateModels;
  out.languageRootDirectory = languageRootDirectory_;
  return out;
}

PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& name, std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = voiceCache_.find(name); found != voiceCache_.end()) return found->second;
  }
  const auto folder = packFolder();
  if (!folder) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
  PocketTtsVoiceData voice = PocketTtsResourceDownloader::ensureVoice(name, *folder, language_, stop);
  std::lock_guard lock(mutex_);
  voiceCache_[name] = voice;
  return voice;
}

void PocketTtsModelStore::loadMimiEncoderIfNeeded(std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    if (mimiEncoder_) return;
  }
  const ComputeUnits units = computeUnits_.mimiEncoder.value_or(ComputeUnits::cpuAndGPU);
  std::optional<fs::path> packEncoder;
  if (language_ != PocketTtsLanguage::english && language_ != PocketTtsLanguage::english2026Apr) {
    packEncoder = PocketTtsResourceDownloader::ensurePerLanguageMimiEncoder(language_, directory_, stop);
  }
  fs::path file;
  if (packEncoder) {
    logger().info("Loading pack-local Mimi encoder (" + identifier(language_) + ")...");
    file = *packEncoder;
  } else {
    file = PocketTtsResourceDownloader::ensureMimiEncoder(directory_, stop);
    logger().info("Loading Mimi encoder for voice cloning...");
  }
  const auto start = std::chrono::steady_clock::now();
  Model encoder = Model::load(file, configuration(units));
  {
    std::lock_guard lock(mutex_);
    mimiEncoder_ = std::move(encoder);
    mimiEncoderIsPackLocal_ = packEncoder.has_value();
  }
  logger().info("Mimi encoder loaded in " + seconds(start));
}

Model PocketTtsModelStore::mimiEncoderModel() const {
  std::lock_guard lock(mutex_);
  return required(mimiEncoder_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

bool PocketTtsModelStore::mimiEncoderIsPackLocal() const {
  std::lock_guard lock(mutex_);
  return mimiEncoderIsPackLocal_;
}

bool PocketTtsModelStore::isMimiEncoderAvailable() const {
  const auto folder = packFolder();
  if (!folder) return false;
  std::error_code error;
  if (fs::exists(*folder / "mimi_encoderv3.mlmodelc", error)) return true;
  return fs::exists(folder->parent_path().parent_path() / "mimi_encoderv2.mlmodelc", error);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioFile) {
  // The encoder is checked before the audio is read.
  mimiEncoderModel();
  return cloneVoice(PocketTtsVoiceCloner::loadAudio(audioFile));
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) {
  const Model encoder = mimiEncoderModel();
  const auto projection = mimiEncoderIsPackLocal() ? std::nullopt : speakerProjection();
  return PocketTtsVoiceCloner::extractConditioning(samples, encoder, projection);
}

std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::speakerProjection() {
  {
    std::lock_guard lock(mutex_);
    if (speakerProjection_) return speakerProjection_;
  }
  const auto folder = packFolder();
  if (!folder) return std::nullopt;
  const fs::path repository = folder->parent_path().parent_path();
  auto pinv = readFloatFile(repository / std::string(Names::encoderRecoverPinvFile), projectionFloats);
  std::optional<std::vector<float>> weight;
  if (pinv) {
    weight =
        readFloatFile(*folder / std::string(Names::constantsFolder) / std::string(Names::speakerProjectionWeightFile),
                      projectionFloats);
  }
  if (pinv && weight) {
    std::lock_guard lock(mutex_);
    speakerProjection_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*weight)};
    return speakerProjection_;
  }
  const std::string id = identifier(language_);
  switch (language_) {
    case PocketTtsLanguage::german:
    case PocketTtsLanguage::italian:
    case PocketTtsLanguage::portuguese:
    case PocketTtsLanguage::spanish:
      logger().warning("PocketTTS live voice cloning for the " + id +
                       " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable — the "
                       "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the "
                       "encoder can be downloaded, or use the 24-layer variant (" +
                       id + "_24l).");
      break;
    case PocketTtsLanguage::english2026Apr:
      break;
    default:
      logger().warning("PocketTTS speaker projection assets missing for " + id +
                       " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                       "Live voice cloning will not place the voice correctly until they are available.");
      break;
  }
  return std::nullopt;
}

std::optional<std::vector<float>> PocketTtsModelStore::readFloatFile(const fs::path& path,
                                                                     std::size_t expectedCount) const {
  std::string bytes;
  try {
    bytes = platform::files::readWholeFile(path);
  } catch (...) {
    return std::nullopt;
  }
  if (bytes.size() != expectedCount * 4) {
    logger().warning("PocketTTS projection file " + path.filename().string() + " has " + std::to_string(bytes.size()) +
                     " bytes, expected " + std::to_string(expectedCount * 4) + "; ignoring.");
    return std::nullopt;
  }
  std::vector<float> values(expectedCount);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

}  // namespace dezerezizi
