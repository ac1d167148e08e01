// What the multilingual Nemotron benchmarks share: the 1120 ms bench
// variant (real widths, random weights), made on first need into
// build/bench-models/, and one-thread model configurations.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "Dezerezizi/Nemotron/SharedNemotronMultilingualModels.h"

namespace bench {

inline std::filesystem::path nemotronMultilingualVariant() {
  const std::filesystem::path folder =
      std::filesystem::path(TIRLOW_BINARY_DIR) / "bench-models" / "nemotron-multilingual-1120ms";
  if (!std::filesystem::exists(folder / "metadata.json")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/models/make_nemotron_models.py' --bench-multilingual-variant '" +
                                folder.string() + "' 1120";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench folder could not be made: " + command);
  }
  return folder;
}

inline platform::ml::ModelConfiguration nemotronOneThread() {
  auto c = dezerezizi::SharedNemotronMultilingualModels::defaultConfiguration();
  c.intraOpThreads = 1;
  return c;
}

}  // namespace bench
