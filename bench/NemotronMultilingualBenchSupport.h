// What the multilingual Nemotron benchmarks share: the 1120 ms bench
// variant (real widths, random weights), made on first need into
// build/bench-models/, and one-thread model configurations.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Dezerezizi/Nemotron/SharedNemotronMultilingualModels.h"

namespace bench {

// The generator's VARIANT_REVISION: a folder an older generator made (whose
// joint forms disagree with each other) is made again.
inline constexpr std::string_view nemotronVariantRevision = "2";

inline std::filesystem::path nemotronMultilingualVariant() {
  const std::filesystem::path folder =
      std::filesystem::path(TIRLOW_BINARY_DIR) / "bench-models" / "nemotron-multilingual-1120ms";
  std::string revision;
  if (std::ifstream file(folder / "revision"); file) std::getline(file, revision);
  if (!std::filesystem::exists(folder / "metadata.json") || revision != nemotronVariantRevision) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/Nemotron/models/make_nemotron_models.py' --bench-multilingual-variant '" +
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
