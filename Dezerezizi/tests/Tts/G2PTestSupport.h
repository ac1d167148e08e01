// What the grapheme-to-phoneme tests share: the generated model profiles,
// models folders assembled in a private scratch folder from their networks
// and a vocabulary of the test's own, and scripted environment lookups.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi::testing {

namespace fs = std::filesystem;

// A generated models folder, for example "scripted/copy" or "broken/logits-short".
inline fs::path g2pProfile(std::string_view name) { return fs::path(DEZEREZIZI_G2P_MODELS_DIR) / name; }

// The copy pack's letter phonemes, a to z (ids 10 to 35).
inline const std::vector<std::string>& copyLetterPhonemes() {
  static const std::vector<std::string> phonemes = {"\u00e6", "b", "k", "d", "\u025b", "f", "\u0261", "h", "\u026a",
                                                    "\u02a4", "k", "l", "m", "n", "\u0251", "p", "k", "\u0279",
                                                    "s", "t", "\u028c", "v", "w", "ks", "j", "z"};
  return phonemes;
}

inline std::vector<std::string> copyPhonemesOf(std::string_view letters) {
  std::vector<std::string> out;
  for (char c : letters) out.push_back(copyLetterPhonemes()[static_cast<std::size_t>(c - 'a')]);
  return out;
}

// Environment lookups that answer as scripted.
inline EnvironmentLookup environmentWithCI(bool set) {
  return [set](std::string_view name) { return set && name == "CI"; };
}

// A models folder of its own: "kokoro/" holding links to the networks of a
// generated profile (those named) and, when given, a vocabulary text.
class ScratchModels {
 public:
  ScratchModels() : folder_(platform::PrivateTempFolder::create("dezerezizi-g2p-")) {
    fs::create_directories(kokoro());
  }

  const fs::path& models() const noexcept { return folder_.path(); }
  fs::path kokoro() const { return folder_.path() / "kokoro"; }

  ScratchModels& linkNetworks(std::string_view profile, const std::vector<std::string>& networks) {
    for (const auto& network : networks) {
      fs::create_directory_symlink(g2pProfile(profile) / "kokoro" / network, kokoro() / network);
    }
    return *this;
  }
  ScratchModels& linkEnglishNetworks(std::string_view profile = "scripted/copy") {
    return linkNetworks(profile, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"});
  }
  ScratchModels& linkMultilingualNetworks(std::string_view profile = "scripted/copy") {
    return linkNetworks(profile, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"});
  }
  ScratchModels& copyVocabulary(std::string_view profile = "scripted/copy") {
    fs::copy_file(g2pProfile(profile) / "kokoro" / "g2p_vocab.json", kokoro() / "g2p_vocab.json",
                  fs::copy_options::overwrite_existing);
    return *this;
  }
  ScratchModels& writeVocabulary(std::string_view text) {
    std::ofstream(kokoro() / "g2p_vocab.json", std::ios::binary | std::ios::trunc) << text;
    return *this;
  }

 private:
  platform::PrivateTempFolder folder_;
};

}  // namespace dezerezizi::testing
