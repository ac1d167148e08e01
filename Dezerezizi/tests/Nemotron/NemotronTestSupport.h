// The generated Nemotron folders and the tone scripts they hear.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AudioPCMBuffer.h"
#include "Dezerezizi/tests/AsrTestSupport.h"

namespace dezerezizi::testing {

inline std::filesystem::path nemotronModels() { return DEZEREZIZI_NEMOTRON_MODELS_DIR; }
inline std::filesystem::path englishPack(const std::string& name) {
  return nemotronModels() / "english" / "scripted" / name;
}
// The repository as the hub serves it, with the preprocessor the registry
// asks for.
inline std::filesystem::path englishHubPack(const std::string& name) {
  return nemotronModels() / "english" / "hub" / name;
}
inline std::filesystem::path brokenEnglishPack(const std::string& name) {
  return nemotronModels() / "english" / "broken" / name;
}

inline AudioPCMBuffer monoBuffer(const std::vector<float>& samples) {
  return AudioPCMBuffer::fromChannels(16000, {samples});
}

}  // namespace dezerezizi::testing
