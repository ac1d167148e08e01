/*
 * Turns the Info dictionary into typed settings, treating a value of the wrong kind as absent. The
 * info helpers check the JSON type before they read, and the AppConfig constructor combines their
 * results. current builds one configuration from the bundle on first use and returns that same
 * object afterwards.
 */
#include "Tirlow/AppServices/AppConfig.h"

#include <QUrl>

#include "Tirlow/AppServices/Bundle.h"

namespace tirlow {
namespace {

// A fixed ASCII set, so trimming does not depend on the C locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::optional<std::string> infoString(const std::string& key, const InfoDictionary& info) {
  if (!info.is_object()) return std::nullopt;
  auto found = info.find(key);
  if (found == info.end() || !found->is_string()) return std::nullopt;
  auto text = trimmed(found->get<std::string>());
  // Text that starts with "$(" has the form of a build variable that was not expanded, and counts
  // as missing.
  if (text.empty() || text.starts_with("$(")) return std::nullopt;
  return text;
}

std::optional<std::string> infoHTTPSURL(const std::string& key, const InfoDictionary& info) {
  auto text = infoString(key, info);
  if (!text) return std::nullopt;
  // Strict mode rejects malformed text that QUrl's default tolerant mode would try to repair.
  QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  if (url.scheme().toLower() != "https") return std::nullopt;
  if (url.host().isEmpty()) return std::nullopt;
  return url.toString().toStdString();
}

std::vector<std::string> infoStrings(const std::string& key, const InfoDictionary& info) {
  std::vector<std::string> values;
  if (!info.is_object()) return values;
  auto found = info.find(key);
  if (found == info.end() || !found->is_array()) return values;
  // Unusable entries are skipped and the others kept: ["a", 3, " "] gives just "a".
  for (const auto& entry : *found) {
    if (!entry.is_string()) continue;
    auto text = trimmed(entry.get<std::string>());
    if (!text.empty()) values.push_back(std::move(text));
  }
  return values;
}

bool infoFlag(const std::string& key, const InfoDictionary& info) {
  if (!info.is_object()) return false;
  auto found = info.find(key);
  if (found == info.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_string()) {
    // The text is trimmed and compared without regard to case, so " yes " is true, while "true"
    // and "1" are false.
    auto text = infoString(key, info);
    if (!text) return false;
    std::string upper;
    // std::toupper is undefined for negative values, which a plain char can hold; hence the cast.
    for (char c : *text) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return upper == "YES";
  }
  return false;
}

std::optional<std::string> appVersion(const InfoDictionary* info) {
  if (!info || !info->is_object() || info->empty()) return std::nullopt;
  return infoString("CFBundleShortVersionString", *info);
}

std::string versionLine(const InfoDictionary* info) {
  // Takes the text as it stands, without infoString's trimming. A short version of 1.2 and no
  // build give "1.2 (?)".
  auto raw = [&](const char* key) -> std::string {
    if (!info || !info->is_object()) return "?";
    auto found = info->find(key);
    if (found == info->end() || !found->is_string()) return "?";
    return found->get<std::string>();
  };
  return raw("CFBundleShortVersionString") + " (" + raw("CFBundleVersion") + ")";
}

// Only the pack address has a fallback; other missing values stay empty or false. The call to
// tirlow::appVersion is qualified because the member of that name hides the function.
AppConfig::AppConfig(const InfoDictionary& info)
    : modelBaseURL(infoHTTPSURL("TirlowModelBaseURL", info).value_or(fallbackModelBaseURL())),
      modelHubURL(infoHTTPSURL("TirlowModelHubURL", info)),
      modelHubHosts(infoStrings("TirlowModelHubDownloadHosts", info)),
      updateFeed(infoString(kUpdateFeedKey, info)),
      updateKey(infoString(kUpdatePublicKeyKey, info)),
      updatesEnabled(infoFlag("TirlowUpdatesEnabled", info)),
      appVersion(tirlow::appVersion(&info)) {}

const AppConfig& AppConfig::current() {
  static const AppConfig config(Bundle::info());
  return config;
}

const std::string& AppConfig::fallbackModelBaseURL() {
  static const std::string url = "https://models.tirlow.invalid/";
  return url;
}

}  // namespace tirlow
