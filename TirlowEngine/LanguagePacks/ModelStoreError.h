// What the language-pack store reports: its progress events, its errors
// (names and numbers only; the application words them), the mapping of
// transport and policy errors onto them, and the one rule by which the store
// and the transfer judge an HTTP answer.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Net/HttpMessage.h"
#include "platform/foundation/Net/UrlError.h"

namespace tirlow {

struct DownloadProgress {
  std::string id;
  // Bytes of the pack present so far, counting those already on disk;
  // within 0 ... total.
  std::int64_t received = 0;
  std::int64_t total = 0;
  // A pack built on this machine from its maker's files is built once they
  // are all received: the build's fraction done (0 ... 1) from then until
  // the pack is in place.
  std::optional<double> building;
  // What the store is doing while the bytes do not move: asking the host
  // for a file, checking a file's digest, putting a built pack in place.
  enum class Activity { transferring, connecting, checking, finishing };
  Activity activity = Activity::transferring;
  // Another install holds the models folder; this one waits for it.
  bool waiting = false;

  bool operator==(const DownloadProgress&) const = default;
  // Every byte received and checked, and nothing left to build or wait for.
  bool finished() const {
    return received >= total && !building && !waiting && activity == Activity::transferring;
  }
};

// A response whose status is not one the caller accepts; a UrlError
// badServerResponse that still tells the status, the seconds its
// Retry-After asks to wait, and how many tries in a row got it.
class ResponseStatusError : public platform::net::UrlError {
 public:
  ResponseStatusError(int status, std::string url, std::optional<double> retryAfter = std::nullopt, int attempts = 1);
  int status() const noexcept { return status_; }
  const std::optional<double>& retryAfter() const noexcept { return retryAfter_; }
  int attempts() const noexcept { return attempts_; }
  // 429 and 5xx: the hub may well answer the next try.
  bool isPassing() const noexcept { return status_ == 429 || (status_ >= 500 && status_ <= 599); }

 private:
  int status_;
  std::optional<double> retryAfter_;
  int attempts_;
};

class ModelStoreError : public std::exception {
 public:
  enum class Kind { notEnoughSpace, checksumMismatch, hostNotAllowed, offline, notServed, converterMissing, buildFailed };

  static ModelStoreError notEnoughSpace(std::int64_t needed, std::int64_t free) {
    return {Kind::notEnoughSpace, {}, needed, free};
  }
  static ModelStoreError checksumMismatch(std::string path) { return {Kind::checksumMismatch, std::move(path), 0, 0}; }
  static ModelStoreError hostNotAllowed(std::string host) { return {Kind::hostNotAllowed, std::move(host), 0, 0}; }
  static ModelStoreError offline() { return {Kind::offline, {}, 0, 0}; }
  // The model hub does not serve the repository (it answers 401, 403 or 404).
  static ModelStoreError notServed(std::string repository) { return {Kind::notServed, std::move(repository), 0, 0}; }
  // The program that builds the pack is not installed.
  static ModelStoreError converterMissing(std::string name) { return {Kind::converterMissing, std::move(name), 0, 0}; }
  // The build failed; carries the builder's own line about what is wrong.
  static ModelStoreError buildFailed(std::string reason) { return {Kind::buildFailed, std::move(reason), 0, 0}; }

  Kind kind() const noexcept { return kind_; }
  // The manifest path for checksumMismatch, the host for hostNotAllowed,
  // the repository for notServed, the program for converterMissing, the
  // reason for buildFailed.
  const std::string& text() const noexcept { return text_; }
  std::int64_t needed() const noexcept { return needed_; }
  std::int64_t free() const noexcept { return free_; }

  bool operator==(const ModelStoreError& other) const {
    return kind_ == other.kind_ && text_ == other.text_ && needed_ == other.needed_ && free_ == other.free_;
  }
  // The case's name, for diagnostics only.
  const char* what() const noexcept override;

  // The store's error for a failure: itself, the network policy's refusal
  // as hostNotAllowed, a lost or missing connection as offline; nothing for
  // anything else.
  static std::optional<ModelStoreError> from(const std::exception_ptr& error);

 private:
  ModelStoreError(Kind kind, std::string text, std::int64_t needed, std::int64_t free)
      : kind_(kind), text_(std::move(text)), needed_(needed), free_(free) {}

  Kind kind_;
  std::string text_;
  std::int64_t needed_;
  std::int64_t free_;
};

// Returns the response when its status is accepted. A missing (non-HTTP)
// response fails with UrlError badServerResponse, another status with
// ResponseStatusError (a badServerResponse too); a
// redirect that was not followed fails with hostNotAllowed and its target's
// host.
const platform::net::HttpResponse& checkResponse(const platform::net::HttpResponse* response,
                                                 const std::set<int>& accepted);

}  // namespace tirlow
