#include "Dezerezizi/LocalVqe/LocalVqeManager.h"

#include <chrono>
#include <charconv>

#include "Dezerezizi/LocalVqe/LocalVqeError.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

namespace {

// "%.2f" without the C locale.
std::string twoDecimals(double value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2).ptr;
  return std::string(text, end);
}

}  // namespace

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, ProgressHandler progress, std::stop_token stop)
    : config_(config) {
  const auto start = std::chrono::steady_clock::now();
  const std::string file = config_.modelFileName();
  const std::string variant = config_.variantKey();
  auto models = ModelHub::loadModelsWithRetry<Model>(
      Repo::localVqe, {file}, MLModelConfigurationUtils::defaultModelsDirectory(), config_.computeUnits, variant,
      DownloadConfig::defaults(), std::move(progress),
      [](const fs::path& folder, const ModelConfiguration& configuration) { return Model::load(folder, configuration); },
      stop);
  const auto found = models.find(file);
  if (found == models.end()) throw LocalVqeError::modelLoadingFailed(file + " missing after download");
  model_ = std::move(found->second);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  logger_.info("LocalVQE " + std::string(rawValue(config_.variant)) + "/" + std::string(rawValue(config_.chunk)) +
               " loaded in " + twoDecimals(seconds) + "s");
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const fs::path& modelDirectory) : config_(config) {
  const fs::path url = modelDirectory / config_.modelFileName();
  ModelConfiguration configuration;
  configuration.computeUnits = config_.computeUnits;
  try {
    model_ = Model::load(url, configuration);
  } catch (const std::exception& error) {
    throw LocalVqeError::modelLoadingFailed(url.string() + ": " + error.what());
  }
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, Model model) : config_(config), model_(std::move(model)) {}

std::vector<float> LocalVqeManager::enhance(std::span<const float> mic, std::span<const float> reference,
                                            std::stop_token stop) const {
  if (!model_) throw LocalVqeError::notInitialized();
  LocalVqeStream stream(*model_, config_.samplesPerCall());
  std::vector<float> output = stream.process(mic, reference, stop);
  const std::vector<float> tail = stream.flush(stop);
  output.insert(output.end(), tail.begin(), tail.end());
  return output;
}

std::vector<float> LocalVqeManager::enhance(std::span<const float> mic, std::stop_token stop) const {
  const std::vector<float> silence(mic.size(), 0.0f);
  return enhance(mic, silence, stop);
}

std::vector<float> LocalVqeManager::enhance(const fs::path& micURL, const std::optional<fs::path>& referenceURL,
                                            std::stop_token stop) const {
  const std::vector<float> mic = audioConverter_.resampleAudioFile(micURL);
  std::vector<float> reference;
  if (referenceURL) reference = audioConverter_.resampleAudioFile(*referenceURL);
  reference.resize(mic.size(), 0.0f);
  return enhance(mic, reference, stop);
}

std::unique_ptr<LocalVqeStream> LocalVqeManager::makeStream() const {
  if (!model_) throw LocalVqeError::notInitialized();
  return std::make_unique<LocalVqeStream>(*model_, config_.samplesPerCall());
}

}  // namespace dezerezizi
