/*
 * Finds the engine's resource files and reads them whole. One process-wide folder, guarded by a
 * mutex, is worked out on first use or set by setFolder; locate builds its paths on it, while
 * readFile takes any path.
 */
#include "TirlowEngine/Analysis/EngineResources.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Files/RegularFile.h"

namespace tirlow::EngineResources {

namespace {

// A static inside a function is created on first call, so use during another file's static
// initialisation works too.
std::mutex& guard() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path& chosen() {
  static std::filesystem::path path;
  return path;
}

std::filesystem::path besideExecutable() { return platform::folders::resourcesBesideExecutable({}); }

}  // namespace

std::filesystem::path folder() {
  std::lock_guard lock(guard());
  // Empty means not chosen yet.
  if (chosen().empty()) chosen() = besideExecutable();
  return chosen();
}

void setFolder(std::filesystem::path path) {
  std::lock_guard lock(guard());
  chosen() = path.empty() ? besideExecutable() : std::move(path);
}

std::optional<std::filesystem::path> locate(std::string_view name, std::string_view extension) {
  auto path = folder() / (std::string(name) + "." + std::string(extension));
  // With an error code, a failed check counts as absent instead of throwing.
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  return path;
}

std::string readFile(const std::filesystem::path& path) {
  auto fd = platform::files::openRegularFile(path);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // A read may return fewer bytes than asked; only 0 marks the end.
    const auto got = platform::retryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (got < 0) throw platform::PlatformError::fromErrno(errno, platform::FileOperation::read, path);
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace tirlow::EngineResources
