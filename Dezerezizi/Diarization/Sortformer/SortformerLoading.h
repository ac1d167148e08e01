// What both Sortformer model holders do when they load: time the load, and
// compile a model package first into a private folder that goes as soon as
// the model is loaded (the loaded model keeps what it needs).
#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/ml/Folder/ModelCompiler.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi::sortformer {

using LoadClock = std::chrono::steady_clock;

inline double secondsSince(LoadClock::time_point start) {
  return std::chrono::duration<double>(LoadClock::now() - start).count();
}

inline platform::ml::Model loadModel(const std::filesystem::path& path,
                                     const platform::ml::ModelConfiguration& configuration, bool compileFirst) {
  if (!compileFirst) return platform::ml::Model::load(path, configuration);
  const std::filesystem::path compiled = platform::ml::compileModel(path);
  struct Remove {
    std::filesystem::path folder;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } remove{compiled.parent_path()};
  return platform::ml::Model::load(compiled, configuration);
}

}  // namespace dezerezizi::sortformer
