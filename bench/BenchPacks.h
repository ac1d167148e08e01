// The bench packs of PreparationSpeedBench and BenchModelChecks: every
// model at its bench profile, generated once into the build tree and
// installed as the store leaves a built pack (the same folders, so either
// program makes them once for both).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/tests/support/InstallPack.h"

namespace bench {

inline std::filesystem::path benchPacksRoot() {
  namespace fs = std::filesystem;
  const fs::path models = fs::path(TIRLOW_BINARY_DIR) / "bench-models";
  const fs::path root = models / "preparing";
  const auto make = [&](const std::string& id, const std::string& command) {
    if (tirlow::Layout{root}.installedFolder(id)) return;
    const fs::path generated = models / "generated" / id;
    fs::remove_all(generated);
    fs::create_directories(generated);
    const std::string line = command + " '" + generated.string() + "'" + (id == tirlow::PackKinds::recogniserID ? " 24" : "");
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + line);
    tirlow::testing::installFolderAsPack(generated, id, root);
    fs::remove_all(generated);
  };
  make(tirlow::PackKinds::recogniserID,
       "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) + "/Dezerezizi/ASR/models/make_asr_models.py' --bench");
  make(tirlow::PackKinds::speakersID, "'" + std::string(TIRLOW_BINARY_DIR) + "/Dezerezizi/make_diarizer_models' bench");
  make(tirlow::PackKinds::alignerID("en"), "'" + std::string(TIRLOW_BINARY_DIR) + "/TirlowEngine/make_aligner_models' bench");
  return root;
}

// Where the content of a bench pack lies.
inline std::filesystem::path benchPackContent(const std::string& id) {
  return tirlow::testing::installedContent(id, benchPacksRoot());
}

}  // namespace bench
