// The text of a caught exception, for logs and messages.
#pragma once

#include <exception>
#include <string>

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

}  // namespace platform
