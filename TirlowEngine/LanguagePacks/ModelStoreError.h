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

namespace tirlow {

struct DownloadProgress {
  std::string id;
  // Bytes of the pack present so far, counting those already on disk;
  // within 0 ... total.
  std::int64_t received = 0;
  std::int64_t total = 0;

  bool operator==(const DownloadProgress&) const = default;
};

class ModelStoreError : public std::exception {
 public:
  enum class Kind { notEnoughSpace, checksumMismatch, hostNotAllowed, offline };

  static ModelStoreError notEnoughSpace(std::int64_t needed, std::int64_t free) {
    return {Kind::notEnoughSpace, {}, needed, free};
  }
  static ModelStoreError checksumMismatch(std::string path) { return {Kind::checksumMismatch, std::move(path), 0, 0}; }
  static ModelStoreError hostNotAllowed(std::string host) { return {Kind::hostNotAllowed, std::move(host), 0, 0}; }
  static ModelStoreError offline() { return {Kind::offline, {}, 0, 0}; }

  Kind kind() const noexcept { return kind_; }
  // The manifest path for checksumMismatch, the host for hostNotAllowed.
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
// response or another status fails with UrlError badServerResponse; a
// redirect that was not followed fails with hostNotAllowed and its target's
// host.
const platform::net::HttpResponse& checkResponse(const platform::net::HttpResponse* response,
                                                 const std::set<int>& accepted);

}  // namespace tirlow
