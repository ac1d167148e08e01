#include "Dezerezizi/Foundation/LogConsole.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {
bool isValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t before = at;
    if (platform::unicode::decodeNext(text, at) == platform::unicode::replacementCharacter) {
      // A literal U+FFFD is three bytes; a replaced error is one.
      if (at - before == 1) return false;
    }
  }
  return true;
}
}  // namespace

std::future<void> LogConsole::write(AppLogger::Level level, std::string category, std::string message) {
  return executor_.submit([this, level, category = std::move(category), message = std::move(message)] {
    writeNow(level, category, message);
  });
}

std::string LogConsole::dateFormatter(std::chrono::system_clock::time_point time) const {
  return platform::log::localTimeOfDay(time);
}

void LogConsole::writeNow(AppLogger::Level level, const std::string& category, const std::string& message) const {
  const auto line = AppLogger::consoleLine(dateFormatter(std::chrono::system_clock::now()), level, category, message);
  if (!isValidUtf8(line)) return;
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const auto text =
          "Fatal: Failed to write to standard error. Underlying error: " + std::generic_category().message(errno) + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace dezerezizi
