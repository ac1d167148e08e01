/*
 * Loads a recogniser set from one local folder: vocabulary first, then the models, each placed on
 * its own compute units. The loaders share one pattern, in which a base configuration is copied
 * and just the fields that belong to one model are replaced. Missing files, bad vocabularies and
 * unsupported placements surface as AsrModelsError, while the ladder builder turns its failures
 * into a shorter list. The compute unit rule and the file name sets here also serve the hub
 * loaders, so a change to them affects both ways of loading.
 */
#include "Dezerezizi/ASR/AsrModels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "Dezerezizi/ASR/AsrModelsLog.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/System/OperatingSystemVersion.h"
#include "platform/ml/Model/ModelAsset.h"

namespace dezerezizi {

using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

namespace {

// loadVocabulary passes this error on unchanged, whereas other parsing failures are logged and
// become "Vocabulary parsing failed".
AsrModelsError unexpectedFormat() { return AsrModelsError::loadingFailed("Vocabulary file has unexpected format"); }

// A decimal id with an optional sign; none for anything else or a value
// outside the signed 64-bit range.
std::optional<std::int64_t> parseId(std::string_view key) { return StringUtils::parseSignedDecimal(key); }

// Accepts two layouts. In an array the position is the id, so ["a","b"] gives 0 → "a" and 1 → "b";
// in an object the key is the id, so {"5":"x"} gives 5 → "x".
Vocabulary parseVocabulary(const std::string& bytes) {
  const platform::json::Value document = platform::json::parse(bytes);
  Vocabulary vocabulary;
  if (document.is_array()) {
    std::int64_t id = 0;
    for (const auto& element : document) {
      if (!element.is_string()) throw unexpectedFormat();
      vocabulary.emplace(id++, element.get<std::string>());
    }
    return vocabulary;
  }
  if (document.is_object()) {
    for (const auto& [key, value] : document.items()) {
      if (!value.is_string()) throw unexpectedFormat();
      // A key that is not a decimal id is skipped, but its value has already been checked, so a
      // non-string value under any key still rejects the file.
      if (auto id = parseId(key)) vocabulary[*id] = value.get<std::string>();
    }
    return vocabulary;
  }
  if (document.is_binary()) throw unexpectedFormat();  // an array of numbers, held packed
  throw std::runtime_error("the top level is neither an array nor an object");
}

// The frame count is the last dimension of the "mel" input: a shape of 1 × 80 × 501 gives 501.
// None when the model has no such input or declares no shape for it.
std::optional<std::int64_t> melFrames(const Model& model) {
  const auto& inputs = model.modelDescription().inputDescriptionsByName;
  auto found = inputs.find("mel");
  if (found == inputs.end()) return std::nullopt;
  const auto& shape = found->second.multiArrayConstraint.shape;
  if (shape.empty()) return std::nullopt;
  return shape.back();
}

}  // namespace

// The description is built in its own statement because name and url are moved in the next one,
// where arguments have no fixed order of evaluation.
AsrModelsError AsrModelsError::modelNotFound(std::string name, std::filesystem::path url) {
  std::string description = "ASR model '" + name + "' not found at: " + url.string();
  return AsrModelsError(Kind::modelNotFound, std::move(description), std::move(name), std::move(url));
}
// what() gets the prefixed sentence and detail() the bare text; the two factories below follow the
// same split.
AsrModelsError AsrModelsError::downloadFailed(std::string text) {
  return AsrModelsError(Kind::downloadFailed, "Failed to download ASR models: " + text, text);
}
AsrModelsError AsrModelsError::loadingFailed(std::string text) {
  return AsrModelsError(Kind::loadingFailed, "Failed to load ASR models: " + text, text);
}
AsrModelsError AsrModelsError::modelCompilationFailed(std::string text) {
  return AsrModelsError(Kind::modelCompilationFailed,
                        "Failed to compile ASR models: " + text + ". Try deleting the models and re-downloading.", text);
}

// The vocabulary is not in the set, so modelsExist adds it itself. A fused version has no encoder
// name and ends up with three entries.
NameSet AsrModels::requiredModelNames(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  if (version == AsrModelVersion::v3) return ModelNames::ASR::requiredModels(precision);
  NameSet names{std::string(preprocessorFileName(version)), std::string(decoderFileName(version)),
                std::string(jointFileName(version))};
  if (auto encoder = encoderFileName(version, precision)) names.emplace(*encoder);
  return names;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const NameSet& AsrModels::requiredModels() {
  static const NameSet names = requiredModelNames(AsrModelVersion::v2, ParakeetEncoderPrecision::int8);
  return names;
}

// Outside phonon25 the override simply wins over the configuration. For phonon25 without an
// override, cpuOnly is kept and every other setting becomes cpuAndGPU, so cpuAndNeuralEngine
// resolves to cpuAndGPU. Feeding a result back in as the override returns it unchanged, which
// downloadAndLoad relies on.
ComputeUnits AsrModels::resolveEncoderComputeUnits(AsrModelVersion version, ComputeUnits configurationUnits,
                                                   std::optional<ComputeUnits> override) {
  if (version != AsrModelVersion::phonon25) return override.value_or(configurationUnits);
  const ComputeUnits units =
      override ? *override : (configurationUnits == ComputeUnits::cpuOnly ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndGPU);
  // A derived value always passes here; only an explicit override can reach the throw.
  if (units == ComputeUnits::cpuOnly || units == ComputeUnits::cpuAndGPU) return units;
  throw AsrModelsError::loadingFailed(
      "Phonon-2.5 supports the GPU encoder or CPU-only diagnostics; ANE encoder parity is not validated. Use "
      "encoderComputeUnits: .cpuAndGPU.");
}

std::filesystem::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
  return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

ModelConfiguration AsrModels::defaultConfiguration(bool allowLowPrecisionAccumulationOnGPU) {
  ModelConfiguration configuration;
  // The variable's presence decides, not its value: CI=0 also selects cpuOnly.
  configuration.computeUnits = std::getenv("CI") ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndNeuralEngine;
  configuration.allowLowPrecisionAccumulationOnGPU = allowLowPrecisionAccumulationOnGPU;
  return configuration;
}

// The loaders use this when the caller passes no configuration. Unlike defaultConfiguration it
// does not look at the environment.
ModelConfiguration AsrModels::defaultLoadConfiguration() {
  ModelConfiguration configuration;
  configuration.computeUnits = ComputeUnits::cpuAndNeuralEngine;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  return configuration;
}

Model AsrModels::loadModel(std::string_view fileName, const std::filesystem::path& folder, ComputeUnits units,
                           const ModelConfiguration& base) {
  const std::filesystem::path url = folder / fileName;
  std::error_code error;
  // The non-throwing exists returns false when the path cannot be examined, so that case is
  // reported as modelNotFound too.
  if (!std::filesystem::exists(url, error)) throw AsrModelsError::modelNotFound(std::string(fileName), url);
  // Everything the caller chose (precision, threads, ...) reaches the model;
  // only the units are this model's own.
  ModelConfiguration configuration = base;
  configuration.computeUnits = units;
  return Model::load(url, configuration);
}

// A missing file gives modelNotFound with its path; a file that exists but cannot be opened or
// parsed gives loadingFailed.
Vocabulary AsrModels::loadVocabulary(const std::filesystem::path& url) {
  const std::string path = url.string();
  std::error_code existsError;
  if (!std::filesystem::exists(url, existsError)) {
    asrModelsLogger().warning("Vocabulary file not found at " + path +
                           ". Please ensure the vocab file is downloaded with the models.");
    throw AsrModelsError::modelNotFound(url.filename().string(), url);
  }
  Vocabulary vocabulary;
  try {
    std::ifstream in(url, std::ios::binary);
    if (!in) throw std::runtime_error("the file cannot be read");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw std::runtime_error("the file cannot be read");
    vocabulary = parseVocabulary(bytes.str());
  } catch (const AsrModelsError&) {
    // AsrModelsError is itself a std::exception, so this handler must stay first, or the general
    // one would replace the more exact message.
    throw;
  } catch (const std::exception& error) {
    asrModelsLogger().error("Failed to load or parse vocabulary file at " + path + ": " + error.what());
    throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
  }
  asrModelsLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + path);
  return vocabulary;
}

AsrModels AsrModels::loadFromFolder(const std::filesystem::path& folder, AsrModelVersion version,
                                    std::optional<ModelConfiguration> configuration,
                                    ParakeetEncoderPrecision precision, std::optional<ComputeUnits> encoderComputeUnits) {
  requireSupportedPlatform(version);
  const ModelConfiguration config = configuration.value_or(defaultLoadConfiguration());
  // Called only for its throw: a placement the version does not support fails before any file is
  // read. The value is worked out again where the encoder is loaded.
  resolveEncoderComputeUnits(version, config.computeUnits, encoderComputeUnits);
  Vocabulary vocabulary = loadVocabulary(folder / vocabularyFileName(version));
  const std::int64_t blank = blankId(version);
  bool complete = !vocabulary.empty();
  // Counting entries would not be enough: with a blank id of 3, the ids 0, 1 and 5 make three
  // entries but lack id 2. The loop stops at the first gap; ids at or above the blank id are
  // accepted.
  for (std::int64_t id = 0; complete && id < blank; ++id) complete = vocabulary.contains(id);
  if (!complete) throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");

  std::optional<Model> encoder;
  if (!hasFusedEncoder(version)) {
    // The name can be dereferenced because only the fused version has none.
    encoder = loadModel(*encoderFileName(version, precision), folder,
                        resolveEncoderComputeUnits(version, config.computeUnits, encoderComputeUnits), config);
  }
  std::optional<Model> ctcHead;
  std::error_code error;
  // The head is optional only by absence: if the file is there and fails to load, the whole call
  // fails. `load` instead logs a warning and goes on.
  if (std::filesystem::exists(folder / ModelNames::ASR::ctcHeadFile, error))
    ctcHead = loadModel(ModelNames::ASR::ctcHeadFile, folder, config.computeUnits, config);
  // With a separate encoder the preprocessor stays on the CPU whatever the configuration says;
  // only the fused version runs it on the configured units.
  const ComputeUnits preprocessorUnits = hasFusedEncoder(version) ? config.computeUnits : ComputeUnits::cpuOnly;
  Model preprocessor = loadModel(preprocessorFileName(version), folder, preprocessorUnits, config);
  Model decoder = loadModel(decoderFileName(version), folder, config.computeUnits, config);
  Model joint = loadModel(jointFileName(version), folder, config.computeUnits, config);
  // The initialisers are positional and must follow the member order of AsrModels; the bare braces
  // are the empty ladder.
  return AsrModels{std::move(encoder), std::move(preprocessor), std::move(decoder), std::move(joint),
                   std::move(ctcHead),  {},
                   config,             std::move(vocabulary),
                   version};
}

// Each function named "enc_<milliseconds>ms" in the encoder file becomes one rung. An empty result
// is normal and leaves the caller with the default encoder alone.
std::vector<EncoderLadderFunction> AsrModels::loadEncoderLadder(const std::filesystem::path& encoderUrl,
                                                                ComputeUnits units, const Model& defaultEncoder) {
  std::vector<EncoderLadderFunction> ladder;
  if (!platform::operatingSystemAtLeast(15)) return ladder;
  std::vector<std::string> names;
  try {
    names = platform::ml::ModelAsset::fromFolder(encoderUrl).functionNames();
  } catch (...) {
    return ladder;
  }
  const std::optional<std::int64_t> defaultFrames = melFrames(defaultEncoder);
  for (const std::string& name : names) {
    // The length test keeps the subtraction below from wrapping round: four characters of prefix
    // and two of suffix are cut off.
    if (name.size() < 6 || !name.starts_with("enc_") || !name.ends_with("ms")) continue;
    // "enc_5000ms" has 10 characters, so 4 are taken from position 4, giving "5000".
    const std::string_view digits = std::string_view(name).substr(4, name.size() - 6);
    std::int64_t milliseconds = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
    // The end pointer must reach the end of the text, so "50x0" is skipped, as are an empty number
    // ("enc_ms") and one too large for 64 bits.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) continue;
    const double seconds = static_cast<double>(milliseconds) / 1000.0;
    // One hundred frames per second plus one: 5000 ms is 5.0 s and gives 501 frames.
    const auto expected = static_cast<std::int64_t>(std::floor(seconds * 100)) + 1;
    // The default encoder already has this length, so it is reused instead of loading the same
    // function a second time.
    if (defaultFrames && *defaultFrames == expected) {
      ladder.push_back({seconds, *defaultFrames, defaultEncoder});
      continue;
    }
    // A rung runs like the default encoder it stands in for.
    ModelConfiguration configuration = defaultEncoder.configuration();
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // Every rung loads from the same path; the function name is what tells the loads apart.
    configuration.functionName = name;
    const auto start = std::chrono::steady_clock::now();
    try {
      Model model = Model::load(encoderUrl, configuration);
      // The model's declared length takes precedence; the computed one only fills in when the
      // model does not state it.
      const std::int64_t frames = melFrames(model).value_or(expected);
      const double elapsed =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      char milliText[32];
      std::snprintf(milliText, sizeof milliText, "%.0f", elapsed);
      ladder.push_back({seconds, frames, std::move(model)});
      asrModelsLogger().info("Loaded encoder function " + name + " in " + milliText + " ms");
    } catch (const std::exception& error) {
      // A failed rung is left out and the loop goes on with the remaining names.
      asrModelsLogger().warning("Encoder function " + name + " failed to load: " + error.what());
    }
  }
  // The names come in the asset's own order, and name order would put "enc_10000ms" before
  // "enc_5000ms", so the rungs are sorted by their numeric length.
  std::stable_sort(ladder.begin(), ladder.end(),
                   [](const EncoderLadderFunction& a, const EncoderLadderFunction& b) { return a.seconds < b.seconds; });
  return ladder;
}

}  // namespace dezerezizi
