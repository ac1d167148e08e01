#include "platform/foundation/Files/WholeFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/RegularFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace platform::files {

std::string readWholeFile(const std::filesystem::path& path) {
  const UniqueFd fd = openRegularFile(path);
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) throw PlatformError::fromErrno(errno, FileOperation::read, path);
  std::string bytes;
  // The size is a hint: a file that grows or shrinks meanwhile is read to
  // its end all the same.
  bytes.resize(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = retryOnInterrupt([&] { return ::read(fd.get(), bytes.data() + filled, bytes.size() - filled); });
    if (got < 0) throw PlatformError::fromErrno(errno, FileOperation::read, path);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

std::string readUtf8TextFile(const std::filesystem::path& path) {
  std::string text = readWholeFile(path);
  if (!unicode::isValidUtf8(text)) {
    throw PlatformError(ErrorDomain::file, fileError::readInapplicableStringEncoding, path);
  }
  return text;
}

}  // namespace platform::files
