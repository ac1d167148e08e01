// The text of a caught exception, for logs and messages.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace platform {

// what() of a std::exception, else "unknown error" (also for none).
inline std::string exceptionText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

// A value read from a file, for a message: cut after its first 120 bytes,
// with its length told, so that a name of a megabyte still makes a line one
// can read.
inline std::string cutForMessage(std::string_view text) {
  constexpr std::size_t shown = 120;
  if (text.size() <= shown) return std::string(text);
  return std::string(text.substr(0, shown)) + "... (" + std::to_string(text.size()) + " characters)";
}

}  // namespace platform
