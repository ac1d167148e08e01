// The scripted models root and the conversation fixture the build makes,
// for the preparing steps run on the generated models.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/LanguagePacks/PackRecipe.h"
#include <nlohmann/json.hpp>

namespace tirlow::testing {

inline std::filesystem::path scriptedModelsRoot() { return TIRLOW_SCRIPTED_MODELS_ROOT; }
// The version a scripted pack is installed at: its built-in recipe's, as
// the store writes it.
inline std::string scriptedVersion(std::string_view id) { return PackRecipe::find(PackRecipe::builtIn(), id)->version; }
inline std::filesystem::path conversationFolder() { return TIRLOW_CONVERSATION_FIXTURE; }
// The mixed version: one 44.1 kHz stereo file.
inline std::filesystem::path conversationMixed() { return conversationFolder() / "conversation.flac"; }
// The two-track version: the deep voice, then the bright one, 48 kHz mono.
inline std::vector<std::filesystem::path> conversationTracks() {
  return {conversationFolder() / "deep.wav", conversationFolder() / "bright.wav"};
}
// The mixed version at 16 kHz mono.
inline std::vector<float> conversationMix() { return AudioSource::open(conversationMixed())->readMono16k(); }

struct FixtureSegment {
  std::string voice;
  std::int64_t track = 0;
  std::string text;
  double start = 0;
  double end = 0;
};

inline std::vector<FixtureSegment> conversationSegments() {
  std::ifstream in(conversationFolder() / "segments.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto document = nlohmann::json::parse(text.str());
  std::vector<FixtureSegment> segments;
  for (const auto& entry : document.at("segments")) {
    segments.push_back({entry.at("voice").get<std::string>(), entry.at("track").get<std::int64_t>(),
                        entry.at("text").get<std::string>(), entry.at("start").get<double>(),
                        entry.at("end").get<double>()});
  }
  return segments;
}

}  // namespace tirlow::testing
