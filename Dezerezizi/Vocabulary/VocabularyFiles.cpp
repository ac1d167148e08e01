#include "Dezerezizi/Vocabulary/VocabularyFiles.h"

#include <unistd.h>

#include <cerrno>

#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/RegularFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::vocabularyfiles {

std::string readWholeFile(const std::filesystem::path& path) {
  const platform::UniqueFd fd = platform::files::openRegularFile(path);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = platform::retryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) throw platform::PlatformError::fromErrno(errno, platform::FileOperation::read, path);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

bool isValidUtf8(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (platform::unicode::decodeNext(text, at) == platform::unicode::replacementCharacter &&
        text.substr(start, 3) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

std::string_view withoutByteOrderMark(std::string_view text) noexcept {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

}  // namespace dezerezizi::vocabularyfiles
