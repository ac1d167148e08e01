// A model package made ready to compile: with no symbolic link inside it is
// used where it is; otherwise its tree is copied, links followed, into a
// private temporary folder (mode 0700) that cleanup() removes.
#pragma once

#include <filesystem>
#include <optional>

namespace dezerezizi {

struct CuaS1FormsPackage {
  std::filesystem::path url;
  std::optional<std::filesystem::path> temporaryDirectory;

  // Throws CuaS1FormsError invalidModel "Package contains a symbolic-link
  // cycle" for a link back to a folder being copied, and file errors; no
  // temporary folder is left behind by a failure.
  explicit CuaS1FormsPackage(const std::filesystem::path& package);
  // Removes the temporary folder, if any; a failure is ignored.
  void cleanup() noexcept;
};

}  // namespace dezerezizi
