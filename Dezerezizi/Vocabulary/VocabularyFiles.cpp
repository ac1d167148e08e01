/*
 * Reads vocabulary files into memory in one pass and drops a leading byte-order mark.
 */
#include "Dezerezizi/Vocabulary/VocabularyFiles.h"

#include <unistd.h>

#include <cerrno>

#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/RegularFile.h"

namespace dezerezizi::vocabularyfiles {

std::string readWholeFile(const std::filesystem::path& path) {
  const platform::UniqueFd fd = platform::files::openRegularFile(path);
  std::string bytes;
  char buffer[65536];
  // A read may return fewer bytes than asked for, so only 0, the end of the file, ends the loop.
  for (;;) {
    const ssize_t n = platform::retryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) throw platform::PlatformError::fromErrno(errno, platform::FileOperation::read, path);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string_view withoutByteOrderMark(std::string_view text) noexcept {
  // substr shortens its count on texts under three bytes, so nothing throws here. The result still
  // points into the caller's bytes.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

}  // namespace dezerezizi::vocabularyfiles
