// Where models come from: the hub's base address, the override tables that
// redirect repository ids and pin revisions, the address forms of files and
// listings, and the proxies the package's download connection uses.
//
// The application points the registry at its own model host at start-up;
// every repository is then fetched from that host in the hub's layout. All
// state here is process-wide and guarded by one lock.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/Net/Url.h"

namespace dezerezizi::ModelRegistry {

// The public hub; the default base address is "https://" + this host.
inline constexpr std::string_view hubHost = "huggingface.co";

class Error : public std::runtime_error {
 public:
  enum class Kind { invalidURL };
  // "Invalid URL construction: " + text
  static Error invalidURL(std::string text);

  Kind kind() const noexcept { return kind_; }
  // The text that did not form an address.
  const std::string& text() const noexcept { return text_; }

 private:
  Error(Kind kind, std::string text, const std::string& description)
      : std::runtime_error(description), kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The override when stored, else $REGISTRY_URL, else $MODEL_REGISTRY_URL
// (used unchanged, an empty value counts), else the public hub.
std::string baseURL();
// Stored unchecked; it cannot be removed again, only replaced.
void setBaseURLOverride(std::string text);
// Starts from what `baseURL()` reads now and stores the result.
void modifyBaseURL(const std::function<void(std::string&)>& change);

// Repository id (or id prefix) to the id or revision to use instead.
using OverrideTable = std::map<std::string, std::string>;
OverrideTable repoOverrides();
void setRepoOverrides(OverrideTable table);
void modifyRepoOverrides(const std::function<void(OverrideTable&)>& change);
OverrideTable revisionOverrides();
void setRevisionOverrides(OverrideTable table);
void modifyRevisionOverrides(const std::function<void(OverrideTable&)>& change);

// The id to use in addresses: the longest matching entry (the id itself,
// or a prefix followed by "/") replaces its part of the id.
std::string resolvedRepoPath(std::string_view repoId);
// The revision to fetch for an id, by the same longest-match rule.
std::string revision(std::string_view repoId, std::string_view defaultRevision);

// Address forms; nothing is percent-encoded here. Each throws
// `Error::invalidURL` with the whole text when it is not an address.
platform::net::Url fileURL(std::string_view repoId, std::string_view path, std::string_view revision);
platform::net::Url apiURL(std::string_view repoId, std::string_view suffix);
platform::net::Url datasetAPIURL(std::string_view datasetId, std::string_view suffix);
platform::net::Url datasetFileURL(std::string_view datasetId, std::string_view path, std::string_view revision);
std::string datasetResolveBase(std::string_view datasetId, std::string_view revision);

// A proxy from "https_proxy" or "http_proxy": host and explicit port.
struct Proxy {
  std::string host;
  int port = 0;
  friend bool operator==(const Proxy&, const Proxy&) = default;
};

struct ProxyConfiguration {
  std::optional<Proxy> https;
  std::optional<Proxy> http;
  friend bool operator==(const ProxyConfiguration&, const ProxyConfiguration&) = default;
};

// The proxies the environment names, or none.
std::optional<ProxyConfiguration> proxyConfiguration();
// One proxy value for the scheme "HTTPS" or "HTTP"; logs what it found.
// User names and passwords in the value are never logged or kept.
std::optional<Proxy> parseProxy(std::string_view value, std::string_view scheme);

// Where six model loaders keep their repository folders:
// <data>/Dezerezizi/Models. Nothing is created.
std::filesystem::path defaultModelsDirectory();

}  // namespace dezerezizi::ModelRegistry

namespace dezerezizi::ModelRegistry::testing {
// Back to the start-up state: no base override, empty tables. Only for
// tests that run several cases in one process.
void resetState();
}  // namespace dezerezizi::ModelRegistry::testing
