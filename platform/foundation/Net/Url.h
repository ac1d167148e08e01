// An absolute address, parsed once: scheme, host, port and path, with the
// two operations the download code needs (appending path components and
// resolving a reference such as a "Location" header against it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

class Url {
 public:
  // Nothing when the text is not an absolute address with a scheme.
  static std::optional<Url> parse(std::string_view text);

  const std::string& absoluteString() const noexcept { return text_; }
  // The scheme as written ("https", "HTTPS" ...).
  const std::string& scheme() const noexcept { return scheme_; }
  // The host as written, without the brackets of an IPv6 literal; nothing
  // when the address has none.
  const std::optional<std::string>& host() const noexcept { return host_; }
  // The port only when the address names one.
  std::optional<int> port() const noexcept { return port_; }
  // The percent-encoded path, "/" at least for an address with a host.
  const std::string& path() const noexcept { return path_; }

  // Appends a "/"-separated relative path as further components, each
  // percent-encoded where the path syntax needs it. Query and fragment are
  // dropped.
  Url appendingPath(std::string_view relativePath) const;
  // Resolves `reference` (absolute or relative) against this address.
  std::optional<Url> resolving(std::string_view reference) const;

  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::optional<std::string> host_;
  std::optional<int> port_;
  std::string path_;
};

// A path component with every byte outside the unreserved and path-safe
// characters percent-encoded.
std::string percentEncodePathComponent(std::string_view component);

// "scheme://user:password@host/..." reads "scheme://host/...": addresses go
// into logs and messages without their credentials.
std::string withoutUserInfo(std::string_view address);

}  // namespace platform::net
