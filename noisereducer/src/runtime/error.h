// The library's error: a context text over an optional underlying cause,
// which may itself carry a cause. Thrown inside the library and caught at
// the C interface, which prints it; nothing crosses that boundary.
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace noisereducer {

class error : public std::exception {
 public:
  explicit error(std::string message);
  // `context` over `cause`.
  error(std::string context, const error& cause);

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // Null when this is the innermost error.
  const error* cause() const noexcept { return cause_.get(); }
  // The innermost error of the chain.
  const error& root_cause() const noexcept;

  // The context and every cause, one per line: "text\n  caused by: cause".
  std::string render() const;

 private:
  std::string message_;
  std::shared_ptr<const error> cause_;
};

// The system's text for an errno value, e.g. "No such file or directory
// (os error 2)".
std::string system_error_text(int errno_value);

}  // namespace noisereducer
