#include "platform/foundation/Files/AppFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::folders {

namespace {
std::filesystem::path absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return std::filesystem::path(value);
}
}  // namespace

std::filesystem::path home() {
  if (auto path = absoluteFromEnvironment("HOME"); !path.empty()) return path;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::filesystem::path("/");
}

std::filesystem::path dataHome() {
  if (auto path = absoluteFromEnvironment("XDG_DATA_HOME"); !path.empty()) return path;
  return home() / ".local" / "share";
}

std::filesystem::path cacheHome() {
  if (auto path = absoluteFromEnvironment("XDG_CACHE_HOME"); !path.empty()) return path;
  return home() / ".cache";
}

std::filesystem::path temporary() {
  if (auto path = absoluteFromEnvironment("TMPDIR"); !path.empty()) return path;
  return std::filesystem::path("/tmp");
}

std::filesystem::path tirlowData() { return dataHome() / "Tirlow"; }
std::filesystem::path tirlowCache() { return cacheHome() / "Tirlow"; }
std::filesystem::path dezereziziModels() { return dataHome() / "Dezerezizi" / "Models"; }

std::filesystem::path resourcesBesideExecutable(const std::filesystem::path& relative) {
  std::filesystem::path inShare = std::filesystem::path("share") / "tirlow";
  if (!relative.empty()) inShare /= relative;
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return inShare;
  auto base = executable.parent_path();
  for (int up = 0; up < 3; ++up) {
    const auto candidate = base / inShare;
    if (std::filesystem::is_directory(candidate, error)) return candidate;
    base = base.parent_path();
  }
  return executable.parent_path() / inShare;
}

}  // namespace platform::folders
