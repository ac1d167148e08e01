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

#include "TirlowEngine/Export/ExportJob.h"
#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Errors/PlatformError.h"

namespace tirlow {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "export-";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kRecordPrefix = "elsewhere-";
constexpr std::string_view kRecordSuffix = ".list";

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
      removeRecorded(folder);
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
      removeRecorded(folder);
      if (fs::remove_all(folder, ignored) > 0) ++removed;
    }
  } catch (...) {
  }
  return removed;
}

bool ExportWorkFolder::isRecordName(const std::string& name) {
  return name.size() > kRecordPrefix.size() + kRecordSuffix.size() && name.starts_with(kRecordPrefix) &&
         name.ends_with(kRecordSuffix);
}

void ExportWorkFolder::removeRecorded(const fs::path& folder) noexcept {
  try {
    std::error_code error;
    struct stat folderInfo {};
    // Only a real folder of ours: never the lists behind a link.
    if (::lstat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) return;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (!isRecordName(it->path().filename().string())) continue;
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      std::string text;
      {
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
          if (n < 0) {
            if (errno == EINTR) continue;
            break;
          }
          text.append(buffer, std::size_t(n));
        }
        ::close(fd);
      }
      // A path cut short by the kill has no NUL after it and is left alone.
      for (std::size_t from = 0, to; (to = text.find('\0', from)) != std::string::npos; from = to + 1) {
        const fs::path file = text.substr(from, to - from);
        if (!file.is_absolute() || !ExportJob::isTemporaryName(file.filename().string())) continue;
        struct stat fileInfo {};
        if (::lstat(file.c_str(), &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode)) continue;
        ::unlink(file.c_str());
      }
    }
  } catch (...) {
  }
}

ExportWorkFolder::Record::Record(fs::path workFolder)
    : path_(std::move(workFolder) /
            (std::string(kRecordPrefix) + platform::randomUuidText() + std::string(kRecordSuffix))) {}

ExportWorkFolder::Record::~Record() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

bool ExportWorkFolder::Record::add(const fs::path& file) noexcept {
  if (failed_) return false;
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      failed_ = true;
      return false;
    }
  }
  // One write per entry: a kill leaves whole entries and at most one cut.
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error);
  if (error) return false;
  std::string entry = absolute.string();
  entry.push_back('\0');
  std::size_t done = 0;
  while (done < entry.size()) {
    const ssize_t n = ::write(fd_, entry.data() + done, entry.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    done += std::size_t(n);
  }
  return true;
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
