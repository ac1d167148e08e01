// What the synthesis engines' model stores share: loading one compiled
// bundle with the engine's own typed errors, the plain loader, and the
// seconds of their load-time lines.
#pragma once

#include <charconv>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi::TtsModelBundles {

// Model::load itself.
inline ModelLoader<platform::ml::Model> directLoader() {
  return [](const std::filesystem::path& folder, const platform::ml::ModelConfiguration& configuration) {
    return platform::ml::Model::load(folder, configuration);
  };
}

// The bundle `name` in `folder` through `loader`, then "Loaded <name>"
// logged. Error::modelFileNotFound(name) when it is missing,
// Error::corruptedModel(name, what the loader threw) when it does not load.
template <class Error>
platform::ml::Model loadBundle(const ModelLoader<platform::ml::Model>& loader, const std::filesystem::path& folder,
                               const std::string& name, const platform::ml::ModelConfiguration& configuration,
                               const AppLogger& logger) {
  const std::filesystem::path bundle = folder / name;
  if (!ModelHub::itemExists(bundle)) throw Error::modelFileNotFound(name);
  std::optional<platform::ml::Model> loaded;
  try {
    loaded.emplace(loader(bundle, configuration));
  } catch (...) {
    throw Error::corruptedModel(name, platform::exceptionText(std::current_exception()));
  }
  logger.info("Loaded " + name);
  return std::move(*loaded);
}

// printf's "%.2f", without the C locale.
inline std::string twoDecimals(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("?");
}

}  // namespace dezerezizi::TtsModelBundles
