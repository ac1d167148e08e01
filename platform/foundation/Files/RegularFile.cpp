#include "platform/foundation/Files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/foundation/Errors/PlatformError.h"

namespace platform::files {

UniqueFd openRegularFile(const std::filesystem::path& path) {
  // O_NONBLOCK so that opening a named pipe with no writer returns at once.
  UniqueFd fd(retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd) throw PlatformError::fromErrno(errno, FileOperation::read, path);
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) throw PlatformError::fromErrno(errno, FileOperation::read, path);
  if (!S_ISREG(info.st_mode)) {
    const int kind = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    throw PlatformError(ErrorDomain::file, fileError::readCorruptFile, path,
                        std::make_shared<const PlatformError>(PlatformError::posix(kind, path)));
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw PlatformError::fromErrno(errno, FileOperation::read, path);
  }
  return fd;
}

}  // namespace platform::files
