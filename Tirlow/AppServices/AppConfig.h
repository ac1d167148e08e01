// The build's configuration, read from the Info dictionary (Info.json): the
// language-pack host, the update settings and the short version. Values that
// are missing, mistyped or unusable take their defaults without a message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tirlow {

using InfoDictionary = nlohmann::json;

// The update framework's keys for the feed address and the public key.
inline constexpr const char* kUpdateFeedKey = "TirlowUpdateFeedURL";
inline constexpr const char* kUpdatePublicKeyKey = "TirlowUpdatePublicKey";

struct AppConfig {
  std::string modelBaseURL;
  // The model hub the packs built on this computer come from, and the hosts
  // it may hand their downloads to; no hub: those packs are not served.
  std::optional<std::string> modelHubURL;
  std::vector<std::string> modelHubHosts;
  std::optional<std::string> updateFeed;
  std::optional<std::string> updateKey;
  bool updatesEnabled = false;
  std::optional<std::string> appVersion;

  bool operator==(const AppConfig&) const = default;

  explicit AppConfig(const InfoDictionary& info);
  static const AppConfig& current();
  // An https address under the reserved top-level domain "invalid".
  static const std::string& fallbackModelBaseURL();
};

std::optional<std::string> infoString(const std::string& key, const InfoDictionary& info);
std::optional<std::string> infoHTTPSURL(const std::string& key, const InfoDictionary& info);
// The non-empty strings of an array, trimmed; empty for anything else.
std::vector<std::string> infoStrings(const std::string& key, const InfoDictionary& info);
bool infoFlag(const std::string& key, const InfoDictionary& info);
std::optional<std::string> appVersion(const InfoDictionary* info);
// "<short version> (<build>)", "?" for each missing part.
std::string versionLine(const InfoDictionary* info);

}  // namespace tirlow
