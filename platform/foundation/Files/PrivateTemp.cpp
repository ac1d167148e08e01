#include "platform/foundation/Files/PrivateTemp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "platform/foundation/Files/AppFolders.h"

namespace platform {

namespace {
[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}
}  // namespace

UniqueFd createExclusiveFile(const std::filesystem::path& path, int mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // The umask can only take bits away, so the file is never more open
    // than `mode`.
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) throwErrno("cannot create file", path, errno);
  }
}

std::string randomSuffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::uint64_t value = generator();
  std::string text(16, '0');
  for (auto& c : text) {
    c = digits[value & 15];
    value >>= 4;
  }
  return text;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { remove(); }

std::filesystem::path TemporaryFile::release() {
  fd_.reset();
  return std::exchange(path_, {});
}

void TemporaryFile::remove() {
  fd_.reset();
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
  }
}

PrivateTempFolder PrivateTempFolder::create(std::string_view prefix, const std::filesystem::path& parent) {
  const auto base = parent.empty() ? folders::temporary() : parent;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = base / (std::string(prefix) + randomSuffix());
    if (::mkdir(path.c_str(), 0700) == 0) {
      ::chmod(path.c_str(), 0700);
      return PrivateTempFolder(std::move(path));
    }
    if (errno != EEXIST) throwErrno("cannot create folder", path, errno);
  }
  throwErrno("cannot create folder", base, EEXIST);
}

PrivateTempFolder::PrivateTempFolder(PrivateTempFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), keep_(other.keep_) {}

PrivateTempFolder& PrivateTempFolder::operator=(PrivateTempFolder&& other) noexcept {
  if (this != &other) {
    removeUnlessKept();
    path_ = std::exchange(other.path_, {});
    keep_ = other.keep_;
  }
  return *this;
}

PrivateTempFolder::~PrivateTempFolder() { removeUnlessKept(); }

void PrivateTempFolder::removeUnlessKept() noexcept {
  if (!path_.empty() && !keep_) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

TemporaryFile PrivateTempFolder::createFile(std::string_view prefix, std::string_view suffix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = path_ / (std::string(prefix) + randomSuffix() + std::string(suffix));
    try {
      auto fd = createExclusiveFile(path);
      return TemporaryFile(std::move(path), std::move(fd));
    } catch (const std::filesystem::filesystem_error& error) {
      if (error.code() != std::errc::file_exists) throw;
    }
  }
  throwErrno("cannot create file", path_, EEXIST);
}

}  // namespace platform
