#include "Dezerezizi/ModelRegistry/DownloadError.h"

#include <cmath>

#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/HubText.h"

namespace dezerezizi {

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
  DownloadError e(Kind::rateLimited);
  e.statusCode_ = statusCode;
  e.message_ = std::move(message);
  return e.describedAs("Hugging Face rate limit encountered: " + e.message_);
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
  DownloadError e(Kind::downloadFailed);
  e.path_ = std::move(path);
  e.underlying_ = std::move(underlying);
  return e.describedAs("Failed to download " + e.path_ + ": " + describe(e.underlying_));
}

DownloadError DownloadError::modelNotFound(std::string path) {
  DownloadError e(Kind::modelNotFound);
  e.path_ = std::move(path);
  return e.describedAs("Model file not found: " + e.path_);
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
  DownloadError e(Kind::htmlErrorResponse);
  e.path_ = std::move(path);
  e.snippet_ = std::move(snippet);
  return e.describedAs("HuggingFace returned HTML instead of JSON for " + e.path_ + " (rate limit or server issue): " +
                       e.snippet_);
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
  DownloadError e(Kind::invalidArtifact);
  e.path_ = std::move(path);
  e.reason_ = std::move(reason);
  return e.describedAs("Downloaded artifact for " + e.path_ + " is invalid (" + e.reason_ +
                       "); refusing to cache it.");
}

DownloadError DownloadError::stalled(std::string path, double window) {
  DownloadError e(Kind::stalled);
  e.path_ = std::move(path);
  e.window_ = window;
  const double whole = std::isfinite(window) && std::fabs(window) < 9e18 ? std::trunc(window) : 0;
  return e.describedAs("Download of " + e.path_ + " stalled (no meaningful progress for " +
                       hubtext::decimal(static_cast<long long>(whole)) + "s); cancelled for retry.");
}

DownloadError DownloadError::networkDisabled(std::string operation) {
  DownloadError e(Kind::networkDisabled);
  e.operation_ = std::move(operation);
  return e.describedAs("Dezerezizi offline mode: " + e.operation_ + " blocked");
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
  DownloadError e(Kind::modelMissing);
  e.repo_ = std::move(repo);
  e.missing_ = std::move(missing);
  std::string joined;
  for (std::size_t i = 0; i < e.missing_.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += e.missing_[i];
  }
  return e.describedAs("Dezerezizi offline mode: required models missing for " + e.repo_ + ": " + joined);
}

DownloadError DownloadError::invalidResponse() {
  return DownloadError(Kind::invalidResponse).describedAs("Received an invalid response from Hugging Face.");
}

DownloadError DownloadError::unsafePath(std::string path) {
  DownloadError e(Kind::unsafePath);
  e.path_ = std::move(path);
  return e.describedAs("Refusing the model file path " + e.path_ + ": it would lead outside the model folder.");
}

}  // namespace dezerezizi
