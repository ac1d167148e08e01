#include "TirlowEngine/Export/ExportWorkFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Errors/PlatformError.h"

namespace tirlow {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "export-";
constexpr std::string_view kLockSuffix = ".lock";

bool isOurs(const std::string& name) { return name.rfind(kPrefix, 0) == 0; }

// The lock is taken before the folder is made, so a folder without its lock
// file is never one a living process is setting up.
int takeLock(const fs::path& lock, bool wait) {
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ExportWorkFolder ExportWorkFolder::claim(const fs::path& cacheFolder) {
  std::error_code error;
  fs::create_directories(cacheFolder, error);
  if (error) throw platform::PlatformError::fromErrorCode(error, platform::FileOperation::write, cacheFolder);
  ::chmod(cacheFolder.c_str(), 0700);
  const std::string name = std::string(kPrefix) + std::to_string(::getpid()) + "-" + platform::randomUuidText();
  const auto lock = cacheFolder / (name + std::string(kLockSuffix));
  const int fd = takeLock(lock, true);
  if (fd < 0) throw platform::PlatformError::fromErrno(errno, platform::FileOperation::write, lock);
  const auto folder = cacheFolder / name;
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int cause = errno;
    ::unlink(lock.c_str());
    ::close(fd);
    throw platform::PlatformError::fromErrno(cause, platform::FileOperation::write, folder);
  }
  return ExportWorkFolder(folder, lock, fd);
}

int ExportWorkFolder::sweep(const fs::path& cacheFolder) noexcept {
  int removed = 0;
  try {
    std::error_code error;
    std::vector<fs::path> locks;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(cacheFolder, error), end; !error && it != end; it.increment(error)) {
      const auto name = it->path().filename().string();
      if (!isOurs(name)) continue;
      if (name.size() > kLockSuffix.size() && name.ends_with(kLockSuffix))
        locks.push_back(it->path());
      else
        folders.push_back(it->path());
    }
    for (const auto& lock : locks) {
      const int fd = takeLock(lock, false);
      if (fd < 0) continue;  // its process lives
      auto folder = lock;
      folder.replace_extension();
      std::error_code ignored;
      if (fs::remove_all(folder, ignored) > 0) ++removed;
      std::erase(folders, folder);
      ::unlink(lock.c_str());
      ::close(fd);
    }
    for (const auto& folder : folders) {
      auto lock = folder;
      lock += std::string(kLockSuffix);
      std::error_code ignored;
      if (fs::exists(lock, ignored)) continue;  // locked by a living process
      if (fs::remove_all(folder, ignored) > 0) ++removed;
    }
  } catch (...) {
  }
  return removed;
}

ExportWorkFolder::ExportWorkFolder(ExportWorkFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)), fd_(std::exchange(other.fd_, -1)) {}

ExportWorkFolder& ExportWorkFolder::operator=(ExportWorkFolder&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    lock_ = std::move(other.lock_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ExportWorkFolder::~ExportWorkFolder() { release(); }

void ExportWorkFolder::release() noexcept {
  if (fd_ < 0) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  ::unlink(lock_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tirlow
