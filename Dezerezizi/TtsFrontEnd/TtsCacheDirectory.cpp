#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"

#include <system_error>

#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/AppFolders.h"

namespace dezerezizi {

namespace {
void makeWhenMissing(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) return;
  // A caller that makes the same folder at the same moment is no failure:
  // making intermediate folders accepts one that already exists.
  std::filesystem::create_directories(path, error);
  if (error) throw platform::PlatformError::fromErrorCode(error, platform::FileOperation::write, path);
}
}  // namespace

std::filesystem::path TtsCacheDirectory::baseDirectory() {
  auto path = platform::folders::cacheHome() / "dezerezizi";
  makeWhenMissing(path);
  return path;
}

std::filesystem::path TtsCacheDirectory::modelsDirectory() {
  auto path = baseDirectory() / "Models";
  makeWhenMissing(path);
  return path;
}

}  // namespace dezerezizi
