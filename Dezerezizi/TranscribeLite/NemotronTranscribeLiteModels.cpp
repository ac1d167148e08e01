/*
 * Builds one bundle from a folder: two models, a JSON vocabulary and two headerless float tables.
 * load tests the operating system first, reads the five parts in turn through the helpers below,
 * and compares table and vocabulary sizes with the configuration before it returns. download hands
 * load to the model hub as a callback, so both routes end in the same checks. A part that is
 * missing or of the wrong size ends the load with an exception, so a caller gets a complete bundle
 * or none.
 */
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteModels.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerLoading.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/Paraformer/ParaformerModels.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteConfig.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronTranscribeLite;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

namespace {

const AppLogger& transcribeLiteModelsLogger() {
  static const AppLogger instance("NemotronTranscribeLiteModels");
  return instance;
}

// The compiled form wins when both are present; the last argument to loadModel is true only for
// the package form.
Model loadLiteModel(const fs::path& folder, std::string_view relativePath, const ModelConfiguration& configuration) {
  const fs::path compiled = folder / relativePath;
  // With an error code, exists does not throw: a path that cannot be examined counts as absent and
  // the search goes on.
  std::error_code error;
  if (fs::exists(compiled, error)) return sortformer::loadModel(compiled, configuration, false);
  fs::path package = compiled;
  package.replace_extension("mlpackage");
  if (fs::exists(package, error)) return sortformer::loadModel(package, configuration, true);
  throw ASRError::processingFailed("Nemotron 3.5 Transcribe Lite model not found: " + std::string(relativePath));
}

// The position in the array is the token id, so the order is kept and a single entry that is not a
// string refuses the whole file. An empty array passes here and is left to load's size check.
std::vector<std::string> readLiteVocabulary(const fs::path& path) {
  const std::string text = platform::files::readWholeFile(path);
  const platform::json::Value document = platform::json::parse(text);
  bool strings = document.is_array();
  for (auto it = document.begin(); strings && it != document.end(); ++it) strings = it->is_string();
  if (!strings) throw ASRError::processingFailed("Failed to parse " + path.filename().string() + " (expected a JSON array)");
  std::vector<std::string> pieces;
  pieces.reserve(document.size());
  for (const auto& piece : document) pieces.push_back(piece.get<std::string>());
  return pieces;
}

// Raw little-endian float32 values, no header.
std::vector<float> readFloatTable(const fs::path& path) {
  const std::string bytes = platform::files::readWholeFile(path);
  // 400 values take 1600 bytes; a file of 1602 leaves a remainder of 2 and is refused.
  if (bytes.size() % sizeof(float) != 0)
    throw ASRError::processingFailed(path.filename().string() + " is not a float32 table");
  std::vector<float> values(bytes.size() / sizeof(float));
  if constexpr (std::endian::native == std::endian::little) {
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::uint32_t raw = 0;
      // Runs from the highest byte down: 00 00 80 3F becomes 0x3F800000, which is 1.0. The
      // unsigned cast keeps bytes from 0x80 up from spreading their sign bit over the rest.
      for (int b = 3; b >= 0; --b) raw = (raw << 8) | static_cast<unsigned char>(bytes[i * 4 + static_cast<std::size_t>(b)]);
      values[i] = std::bit_cast<float>(raw);
    }
  }
  return values;
}

}  // namespace

void NemotronTranscribeLiteModels::requireSupportedPlatform() {
  if (!platform::operatingSystemAtLeast(15))
    throw ASRError::unsupportedPlatform("Nemotron 3.5 Transcribe Lite needs macOS 15 / iOS 18 or newer");
}

NemotronTranscribeLiteModels NemotronTranscribeLiteModels::load(const fs::path& folder, ComputeUnits computeUnits) {
  requireSupportedPlatform();
  ModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  Model encoder = loadLiteModel(folder, names::encoderFile, configuration);
  Model ctcHead = loadLiteModel(folder, names::ctcHeadFile, configuration);
  std::vector<std::string> vocabulary = readLiteVocabulary(folder / names::vocabularyFile);
  std::vector<float> window = readFloatTable(folder / names::melWindowFile);
  std::vector<float> filterbank = readFloatTable(folder / names::melFilterbankFile);
  using Config = NemotronTranscribeLiteConfig;
  // The filterbank is one flat list, so only its total can be tested: 128 rows of 257 make 32896
  // values.
  if (static_cast<std::int64_t>(window.size()) != Config::winLength ||
      static_cast<std::int64_t>(filterbank.size()) != Config::nMels * (Config::nFFT / 2 + 1)) {
    throw ASRError::processingFailed("Unexpected mel table sizes: window " + std::to_string(window.size()) +
                                     ", filterbank " + std::to_string(filterbank.size()));
  }
  // The blank id comes right after the last piece, so it equals the piece count: 23862 pieces have
  // ids 0 to 23861.
  if (static_cast<std::int64_t>(vocabulary.size()) != Config::blankId) {
    throw ASRError::processingFailed("Unexpected vocabulary size " + std::to_string(vocabulary.size()) +
                                     ", expected " + std::to_string(Config::blankId));
  }
  transcribeLiteModelsLogger().info("Loaded Nemotron 3.5 Transcribe Lite (vocab " + std::to_string(Config::blankId) +
                                    ")");
  // Filled by position, so this must follow the field order; the two tables share a type, and
  // swapping them would still compile.
  return {std::move(encoder), std::move(ctcHead), std::move(vocabulary), std::move(window), std::move(filterbank)};
}

NemotronTranscribeLiteModels NemotronTranscribeLiteModels::download(ComputeUnits computeUnits,
                                                                    ProgressHandler progressHandler,
                                                                    std::optional<fs::path> modelsRoot,
                                                                    std::stop_token stop) {
  // Tested before the hub is called, so an unsupported system downloads nothing. load tests again
  // because it can be called directly.
  requireSupportedPlatform();
  return ModelHub::loadOrDownload(
      Repo::nemotron35TranscribeLite, modelsRootOrDefault(modelsRoot), names::requiredModels(), std::nullopt,
      oneUtteranceDownloadConfig(), std::move(progressHandler),
      [computeUnits](const fs::path& folder) { return load(folder, computeUnits); }, stop);
}

}  // namespace dezerezizi
