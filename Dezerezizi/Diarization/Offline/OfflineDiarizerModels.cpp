/*
 * Gathers what the offline diarizer needs to run: four models and the PLDA psi vector, returned as
 * one value together with the load time. Loading picks a root directory, fetches three models on
 * the requested compute units, then the feature model on the CPU, and last reads psi from a JSON
 * file under the same root. A failure at any of these steps leaves by exception, so a caller gets
 * a complete set or none.
 */
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerModels.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/Foundation/SystemInfo.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "platform/foundation/Json/Base64.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;

namespace {

// The function-local static is built on the first call, and C++ makes that initialization
// thread-safe.
const AppLogger& modelsLogger() {
  static const AppLogger logger("com.zoviva", "OfflineDiarizerModels");
  return logger;
}

std::string unitsText(ComputeUnits units) {
  switch (units) {
    case ComputeUnits::cpuOnly: return ".cpuOnly";
    case ComputeUnits::cpuAndGPU: return ".cpuAndGPU";
    case ComputeUnits::all: return ".all";
    case ComputeUnits::cpuAndNeuralEngine: return ".cpuAndNeuralEngine";
  }
  return ".unknown";
}

// The returned map is keyed by model file name, which is how load() looks its models up. Both
// groups share these download limits.
std::map<std::string, Model> loadGroup(const std::vector<std::string>& names, const fs::path& directory, ComputeUnits units,
                                       const ProgressHandler& progress) {
  DownloadConfig download;
  download.timeout = 1800;
  download.minStallBytes = 1048576;
  download.stallWindow = 120;
  download.maxConcurrentFiles = 4;
  return ModelHub::loadModelsWithRetry<Model>(
      Repo::diarizer, names, directory, units, std::string("offline"), download, progress,
      [](const fs::path& folder, const platform::ml::ModelConfiguration& configuration) {
        return Model::load(folder, configuration);
      });
}

}  // namespace

// The first candidate that exists wins, so a file directly in the directory hides those in the
// subfolders. Values keep the order in which the tensor stores them.
std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& directory) {
  const fs::path candidates[] = {directory / "plda-parameters.json", directory / "speaker-diarization/plda-parameters.json",
                                 directory / "speaker-diarization-coreml/plda-parameters.json",
                                 directory / "speaker-diarization-offline/plda-parameters.json"};
  std::optional<fs::path> found;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // With the error_code overload, a path that cannot be queried counts as absent and the search
    // goes on instead of throwing.
    if (fs::exists(candidate, ec)) {
      found = candidate;
      break;
    }
  }
  if (!found) throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
  std::ifstream in(*found, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + found->string());
  std::stringstream text;
  text << in.rdbuf();
  const auto document = platform::json::parse(text.str());
  std::string encoded;
  // A missing key or a wrong type ends in the same processingFailed error; the texts thrown inside
  // only reach the catch and are dropped.
  try {
    const auto& psi = document.at("tensors").at("psi");
    if (!psi.is_object()) throw std::runtime_error("psi");
    const auto& data = psi.at("data_base64");
    if (!data.is_string()) throw std::runtime_error("data_base64");
    encoded = data.get<std::string>();
  } catch (const std::exception&) {
    throw OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
  }
  // Characters outside the alphabet (line breaks among them) are skipped.
  std::string clean;
  for (char c : encoded) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=') clean += c;
  }
  const auto bytes = platform::base64Decode(clean);
  if (!bytes) throw OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
  // Fewer than four bytes cannot hold one 32-bit float, so the result is never an empty vector.
  if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
  std::vector<double> psi;
  // One to three trailing bytes are ignored: 10 bytes give values at offsets 0 and 4 only.
  for (std::size_t i = 0; i + 4 <= bytes->size(); i += 4) {
    // Shifting reads the bytes as little-endian on any host: 00 00 80 3F becomes 0x3F800000, which
    // is 1.0f.
    const std::uint32_t bits = std::uint32_t((*bytes)[i]) | std::uint32_t((*bytes)[i + 1]) << 8 |
                               std::uint32_t((*bytes)[i + 2]) << 16 | std::uint32_t((*bytes)[i + 3]) << 24;
    float value;
    // Copying the bits avoids the undefined behaviour of reading an integer through a float
    // pointer.
    std::memcpy(&value, &bits, 4);
    psi.push_back(value);
  }
  return psi;
}

OfflineDiarizerModels OfflineDiarizerModels::load(std::optional<fs::path> directory,
                                                  std::optional<platform::ml::ModelConfiguration> configuration,
                                                  ProgressHandler progress) {
  const fs::path root = directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory();
  modelsLogger().info("Loading offline diarization models from " + root.string());
  const auto start = std::chrono::steady_clock::now();
  // Only the compute units are taken from the configuration; its other settings do not reach the
  // loader.
  const ComputeUnits units = configuration ? configuration->computeUnits : ComputeUnits::all;
  SystemInfoReporter::shared().logOnce(modelsLogger());
  auto main = loadGroup({"Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"}, root, units, progress);
  // Returns a copy of the map's entry, or throws modelNotLoaded with the short name if the group
  // lacks that file.
  const auto take = [&](std::map<std::string, Model>& set, const std::string& file, const std::string& shortName) {
    const auto it = set.find(file);
    if (it == set.end()) throw OfflineDiarizationError::modelNotLoaded(shortName);
    return it->second;
  };
  Model segmentation = take(main, "Segmentation.mlmodelc", "Segmentation");
  Model embedding = take(main, "Embedding.mlmodelc", "Embedding");
  Model plda = take(main, "PldaRho.mlmodelc", "PldaRho");
  SystemInfoReporter::shared().logOnce(modelsLogger());
  // This model stays on the CPU whatever the configuration asks; the closing log line states that
  // as fixed text, so change both together.
  auto features = loadGroup({"FBank.mlmodelc"}, root, ComputeUnits::cpuOnly, progress);
  Model fbank = take(features, "FBank.mlmodelc", "FBank");
  auto psi = loadPLDAPsi(root);
  // Covers both model groups, including any download, and the reading of psi.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  modelsLogger().info("Offline diarization models ready (compile: " + diarization::fixedText(seconds, 2) +
                      "s, computeUnits: segmentation/embedding/plda=" + unitsText(units) + ", fbank=.cpuOnly)");
  // The order here differs from the load order: fbank comes before embedding. All four are of type
  // Model, so a swap would still compile.
  return {std::move(segmentation), std::move(fbank), std::move(embedding), std::move(plda), std::move(psi), seconds};
}

}  // namespace dezerezizi
