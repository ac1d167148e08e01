// An absolute web address as the hub code uses it: checked once by libcurl's
// URL parser and kept as the text it was made from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dezerezizi {

class HubURL {
 public:
  // None unless `text` is an absolute URL with a scheme (any scheme) that
  // the parser accepts as written; nothing is encoded or normalised.
  static std::optional<HubURL> parse(std::string_view text);

  // The text as given.
  const std::string& absoluteString() const noexcept { return text_; }
  // Lower case.
  const std::string& scheme() const noexcept { return scheme_; }
  // Lower case; empty when the address names no host.
  const std::string& host() const noexcept { return host_; }
  // The port written in the address, if any.
  std::optional<int> port() const noexcept { return port_; }
  // The port written, or the scheme's usual one (80, 443), or -1.
  int effectivePort() const noexcept;
  // Percent-decoded path ("/" when the address has none).
  const std::string& path() const noexcept { return path_; }

  // Same scheme, host and effective port.
  bool sameOrigin(const HubURL& other) const noexcept;
  // 127.0.0.0/8, ::1 or "localhost".
  bool isLoopback() const noexcept;

  friend bool operator==(const HubURL& a, const HubURL& b) noexcept { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
};

// Percent-encodes every byte outside the characters a URL path may hold
// as they are (letters, digits and "!$&'()*+,-./:;=@_~").
std::string percentEncodePath(std::string_view path);

}  // namespace dezerezizi
