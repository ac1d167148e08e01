// The installed scripted recogniser and speaker packs the build lays out,
// and scratch models folders with pack trees of our own making.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tirlow::testing {

// The models folder holding the scripted recogniser and speaker packs.
inline std::filesystem::path scriptedPacks() { return TIRLOW_SCRIPTED_PACKS_DIR; }

inline void touch(const std::filesystem::path& path, const std::string& content = "") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// root/id/.installed with a readable marker.
inline void markInstalled(const std::filesystem::path& root, const std::string& id) {
  touch(root / id / ".installed", R"({"version":"1.0"})");
}

// A revision folder holding (empty stand-ins of) the named files.
inline std::filesystem::path revision(const std::filesystem::path& revisions, const std::string& name,
                                      const std::vector<std::string>& files) {
  const auto folder = revisions / name;
  std::filesystem::create_directories(folder);
  for (const auto& file : files) {
    if (file.ends_with(".mlmodelc")) {
      std::filesystem::create_directories(folder / file);
    } else {
      touch(folder / file);
    }
  }
  return folder;
}

}  // namespace tirlow::testing
