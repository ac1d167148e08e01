// Requests and response heads of the HTTP session. Header names compare
// without regard to case; repeated fields read as one value joined by ", ".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> fields);

  // Replaces every field of that name.
  void set(std::string_view name, std::string_view value);
  // Adds one more field, keeping those already there.
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& fields() const noexcept { return fields_; }
  bool empty() const noexcept { return fields_.empty(); }
  bool operator==(const HttpHeaders&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  HttpHeaders headers;
  // Seconds the request may stay without any incoming byte before it fails
  // with timedOut; the session's default when absent.
  std::optional<double> timeout;

  HttpRequest() = default;
  explicit HttpRequest(std::string address) : url(std::move(address)) {}
};

struct HttpResponse {
  // The address that answered (the last hop when redirects were followed).
  std::string url;
  int statusCode = 0;
  HttpHeaders headers;

  std::optional<std::string> header(std::string_view name) const { return headers.get(name); }
  // "Content-Length" when it reads as a non-negative integer, else -1.
  std::int64_t expectedContentLength() const;
};

}  // namespace platform::net
