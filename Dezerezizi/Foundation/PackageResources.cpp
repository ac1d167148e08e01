#include "Dezerezizi/Foundation/PackageResources.h"

#include <mutex>
#include <string>

#include "platform/foundation/Files/AppFolders.h"

namespace dezerezizi::PackageResources {

namespace {

struct Chosen {
  std::mutex mutex;
  std::filesystem::path path;
};

Chosen& chosen() {
  static Chosen value;
  return value;
}

}  // namespace

std::filesystem::path folder() {
  auto& c = chosen();
  std::lock_guard lock(c.mutex);
  if (c.path.empty()) c.path = platform::folders::resourcesBesideExecutable("speech");
  return c.path;
}

void setFolder(std::filesystem::path path) {
  auto& c = chosen();
  std::lock_guard lock(c.mutex);
  c.path = path.empty() ? platform::folders::resourcesBesideExecutable("speech") : std::move(path);
}

std::optional<std::filesystem::path> locate(std::string_view bundle, std::string_view name,
                                            std::string_view extension) {
  auto path = folder() / std::string(bundle) / (std::string(name) + "." + std::string(extension));
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

}  // namespace dezerezizi::PackageResources
