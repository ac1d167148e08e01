// The one error type of every hub request and downloaded file.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace dezerezizi {

class DownloadError : public std::exception {
 public:
  enum class Kind {
    rateLimited,
    downloadFailed,
    modelNotFound,
    htmlErrorResponse,
    invalidArtifact,
    stalled,
    networkDisabled,
    modelMissing,
    invalidResponse,
    // A file name from a listing, a caller or a variant that would leave
    // its repository folder.
    unsafePath,
  };

  static DownloadError rateLimited(int statusCode, std::string message);
  static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
  static DownloadError modelNotFound(std::string path);
  static DownloadError htmlErrorResponse(std::string path, std::string snippet);
  static DownloadError invalidArtifact(std::string path, std::string reason);
  static DownloadError stalled(std::string path, double window);
  static DownloadError networkDisabled(std::string operation);
  static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
  static DownloadError invalidResponse();
  static DownloadError unsafePath(std::string path);

  Kind kind() const noexcept { return kind_; }
  int statusCode() const noexcept { return statusCode_; }
  const std::string& message() const noexcept { return message_; }
  // The name the caller gave the transfer; only used in messages.
  const std::string& path() const noexcept { return path_; }
  const std::exception_ptr& underlying() const noexcept { return underlying_; }
  const std::string& snippet() const noexcept { return snippet_; }
  const std::string& reason() const noexcept { return reason_; }
  double window() const noexcept { return window_; }
  const std::string& operation() const noexcept { return operation_; }
  const std::string& repo() const noexcept { return repo_; }
  const std::vector<std::string>& missing() const noexcept { return missing_; }

  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  explicit DownloadError(Kind kind) : kind_(kind) {}
  DownloadError& describedAs(std::string description) {
    description_ = std::move(description);
    return *this;
  }

  Kind kind_;
  int statusCode_ = 0;
  std::string message_;
  std::string path_;
  std::exception_ptr underlying_;
  std::string snippet_;
  std::string reason_;
  double window_ = 0;
  std::string operation_;
  std::string repo_;
  std::vector<std::string> missing_;
  std::string description_;
};

}  // namespace dezerezizi
