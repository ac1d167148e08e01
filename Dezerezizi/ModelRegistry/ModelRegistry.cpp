#include "Dezerezizi/ModelRegistry/ModelRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Net/Url.h"

namespace dezerezizi::ModelRegistry {

namespace {

struct State {
  std::mutex mutex;
  std::optional<std::string> baseOverride;
  OverrideTable repos;
  OverrideTable revisions;
};

State& state() {
  static State s;
  return s;
}

const AppLogger& logger() {
  static const AppLogger value("ModelRegistry");
  return value;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The value of the longest entry that is `id` itself or a prefix of it
// followed by "/", with what follows that prefix.
struct Match {
  std::string value;
  std::string rest;
};

std::optional<Match> longestMatch(const OverrideTable& table, std::string_view id) {
  std::vector<const OverrideTable::value_type*> entries;
  entries.reserve(table.size());
  for (const auto& entry : table) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  for (const auto* entry : entries) {
    const std::string& key = entry->first;
    if (id == key) return Match{entry->second, {}};
    if (id.size() > key.size() && id.substr(0, key.size()) == key && id[key.size()] == '/') {
      return Match{entry->second, std::string(id.substr(key.size()))};
    }
  }
  return std::nullopt;
}

platform::net::Url makeURL(std::string text) {
  if (auto url = platform::net::Url::parse(text)) return *url;
  throw Error::invalidURL(std::move(text));
}

}  // namespace

Error Error::invalidURL(std::string text) {
  const std::string description = "Invalid URL construction: " + platform::net::withoutUserInfo(text);
  return Error(Kind::invalidURL, std::move(text), description);
}

std::string baseURL() {
  {
    std::lock_guard lock(state().mutex);
    if (state().baseOverride) return *state().baseOverride;
  }
  if (auto value = environment("REGISTRY_URL")) return *value;
  if (auto value = environment("MODEL_REGISTRY_URL")) return *value;
  return "https://" + std::string(hubHost);
}

void setBaseURLOverride(std::string text) {
  std::lock_guard lock(state().mutex);
  state().baseOverride = std::move(text);
}

void modifyBaseURL(const std::function<void(std::string&)>& change) {
  std::string value = baseURL();
  change(value);
  setBaseURLOverride(std::move(value));
}

OverrideTable repoOverrides() {
  std::lock_guard lock(state().mutex);
  return state().repos;
}

void setRepoOverrides(OverrideTable table) {
  std::lock_guard lock(state().mutex);
  state().repos = std::move(table);
}

void modifyRepoOverrides(const std::function<void(OverrideTable&)>& change) {
  std::lock_guard lock(state().mutex);
  change(state().repos);
}

OverrideTable revisionOverrides() {
  std::lock_guard lock(state().mutex);
  return state().revisions;
}

void setRevisionOverrides(OverrideTable table) {
  std::lock_guard lock(state().mutex);
  state().revisions = std::move(table);
}

void modifyRevisionOverrides(const std::function<void(OverrideTable&)>& change) {
  std::lock_guard lock(state().mutex);
  change(state().revisions);
}

std::string resolvedRepoPath(std::string_view repoId) {
  const OverrideTable table = repoOverrides();
  if (auto match = longestMatch(table, repoId)) return match->value + match->rest;
  return std::string(repoId);
}

std::string revision(std::string_view repoId, std::string_view defaultRevision) {
  const OverrideTable table = revisionOverrides();
  if (auto match = longestMatch(table, repoId)) return match->value;
  return std::string(defaultRevision);
}

platform::net::Url fileURL(std::string_view repoId, std::string_view path, std::string_view revision) {
  return makeURL(baseURL() + "/" + resolvedRepoPath(repoId) + "/resolve/" + std::string(revision) + "/" +
                 std::string(path));
}

platform::net::Url apiURL(std::string_view repoId, std::string_view suffix) {
  return makeURL(baseURL() + "/api/models/" + resolvedRepoPath(repoId) + "/" + std::string(suffix));
}

platform::net::Url datasetAPIURL(std::string_view datasetId, std::string_view suffix) {
  return makeURL(baseURL() + "/api/datasets/" + std::string(datasetId) + "/" + std::string(suffix));
}

platform::net::Url datasetFileURL(std::string_view datasetId, std::string_view path, std::string_view revision) {
  return makeURL(datasetResolveBase(datasetId, revision) + "/" + std::string(path));
}

std::string datasetResolveBase(std::string_view datasetId, std::string_view revision) {
  return baseURL() + "/datasets/" + std::string(datasetId) + "/resolve/" + std::string(revision);
}

std::optional<Proxy> parseProxy(std::string_view value, std::string_view scheme) {
  const auto url = platform::net::Url::parse(value);
  if (!url || !url->host() || !url->port()) {
    logger().warning("Invalid " + std::string(scheme) + " proxy URL: " + platform::net::withoutUserInfo(value));
    return std::nullopt;
  }
  Proxy proxy{*url->host(), *url->port()};
  logger().info("Configured " + std::string(scheme) + " proxy: " + proxy.host + ":" + hubtext::decimal(proxy.port));
  return proxy;
}

std::optional<ProxyConfiguration> proxyConfiguration() {
  ProxyConfiguration configuration;
  if (auto value = environment("https_proxy")) configuration.https = parseProxy(*value, "HTTPS");
  if (auto value = environment("http_proxy")) configuration.http = parseProxy(*value, "HTTP");
  if (!configuration.https && !configuration.http) return std::nullopt;
  return configuration;
}

std::filesystem::path defaultModelsDirectory() { return platform::folders::dezereziziModels(); }

}  // namespace dezerezizi::ModelRegistry

namespace dezerezizi::ModelRegistry::testing {
void resetState() {
  std::lock_guard lock(state().mutex);
  state().baseOverride.reset();
  state().repos.clear();
  state().revisions.clear();
}
}  // namespace dezerezizi::ModelRegistry::testing
