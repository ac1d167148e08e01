#include "noisereducer/src/runtime/error.h"

#include <cstring>

namespace noisereducer {

error::error(std::string message) : message_(std::move(message)) {}

error::error(std::string context, const error& cause)
    : message_(std::move(context)), cause_(std::make_shared<const error>(cause)) {}

const error& error::root_cause() const noexcept {
  const error* inner = this;
  while (inner->cause_) inner = inner->cause_.get();
  return *inner;
}

std::string error::render() const {
  std::string text = message_;
  for (const error* inner = cause_.get(); inner != nullptr; inner = inner->cause_.get()) {
    text += "\n  caused by: ";
    text += inner->message_;
  }
  return text;
}

std::string system_error_text(int errno_value) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in the buffer.
  const char* text = ::strerror_r(errno_value, buffer, sizeof buffer);
  std::string out(text);
  out.append(" (os error ").append(std::to_string(errno_value)).append(")");
  return out;
}

}  // namespace noisereducer
