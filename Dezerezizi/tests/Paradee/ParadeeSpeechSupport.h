// The generated Paradee synthesis folders and the local hub serving them:
// the tone models of every version and variant with the G2P folder, the
// probe models, the broken folders, and the Kokoro repository with the
// letter-copying English G2P pair for the English road.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/Paradee/ParadeeConfiguration.h"
#include "Dezerezizi/Paradee/ParadeeError.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi::paradee_test {

// The ParadeeError the call throws.
template <class F>
ParadeeError paradeeErrorOf(F&& call) {
  try {
    call();
  } catch (const ParadeeError& error) {
    return error;
  }
  ADD_FAILURE() << "no ParadeeError";
  return ParadeeError::notInitialized();
}

inline const std::string paradeeRepo = "Zoviva/paradee-8m-coreml";
inline const std::string kokoroRepo = "Zoviva/kokoro-82m-coreml";

inline std::filesystem::path hubTree() { return std::filesystem::path(PARADEE_MODELS_DIR) / "hub"; }
// The hub folder of a version and variant ("v1.2/int8" ...).
inline std::filesystem::path toneFolder(ParadeeVersion version, ParadeeVariant variant) {
  return hubTree() / std::string(*repo(variant, version).subPath());
}
inline std::filesystem::path probeFolder(bool voice = true) {
  return std::filesystem::path(PARADEE_MODELS_DIR) / "scripted" / (voice ? "probe" : "probe-novoice");
}
inline std::filesystem::path brokenSynthesis(const std::string& name) {
  return std::filesystem::path(PARADEE_MODELS_DIR) / "broken" / "synthesis" / name;
}
inline std::filesystem::path englishCopyG2P() {
  return std::filesystem::path(DEZEREZIZI_G2P_MODELS_DIR) / "scripted" / "copy" / "kokoro";
}

inline platform::ml::Model loadFrom(const std::filesystem::path& folder, const std::string& name) {
  return platform::ml::Model::load(folder / (name + ".mlmodelc"),
                                   {.computeUnits = platform::ml::ComputeUnits::cpuOnly});
}

class ParadeeHub : public testing::HubFixture {
 protected:
  void publishParadee() { publishFolder(paradeeRepo, "main", hubTree()); }
  // The Kokoro repository with its lexicons, the placeholder G2P bundles
  // replaced by the copy pair.
  void publishKokoro() {
    publishFolder(kokoroRepo, "main", std::filesystem::path(KOKORO_MODELS_DIR) / "hub" / "main");
    publishFolder(kokoroRepo, "main", englishCopyG2P());
  }
  // A complete local folder of the version and variant.
  std::filesystem::path installTone(ParadeeVersion version, ParadeeVariant variant) {
    const std::filesystem::path target = root_ / std::string(repo(variant, version).folderName());
    copyFolder(toneFolder(version, variant), target);
    return target;
  }
  void installG2P() { copyFolder(hubTree() / "v1.3" / "g2p", root_ / "paradee-8m-coreml" / "v1.3" / "g2p"); }
  void installEnglishG2P() { copyFolder(englishCopyG2P(), root_ / "kokoro"); }
};

}  // namespace dezerezizi::paradee_test
