// The technical reason behind a project or source failure, for the log. The
// document never logs itself: operations that can fail take a report
// callback that receives the cause before the user-facing error comes back.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace tirlow {

struct ProjectErrorCause {
  enum class Kind { accessDenied, notFound, invalidContents, changed, other };

  Kind kind = Kind::other;
  std::string description;

  // Classifies any error: a decoding failure is invalidContents; a platform
  // error is matched along its chain of underlying errors; the description
  // always names the outermost error.
  static ProjectErrorCause from(const std::exception& error);
  static ProjectErrorCause from(const std::exception_ptr& error);

  bool operator==(const ProjectErrorCause&) const = default;
};

using ProjectErrorReport = std::function<void(const ProjectErrorCause&)>;

}  // namespace tirlow
