#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"

#include <mutex>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "TirlowEngine/LanguagePacks/NormalizedHost.h"

namespace tirlow {

using platform::net::HttpRequest;
using platform::net::HttpResponse;
using platform::net::Url;

namespace {

// The process-wide registry: it only grows.
struct HostRegistry {
  std::mutex mutex;
  std::set<std::string> hosts{std::string(NetworkPolicy::productHost)};
};

HostRegistry& registry() {
  static HostRegistry shared;
  return shared;
}

std::optional<std::string> hostOf(const std::optional<Url>& url) { return url ? normalizedHost(url->host()) : std::nullopt; }

bool isPlainVersion(const std::string& version) {
  if (version.empty() || version.size() > 32) return false;
  auto alphanumeric = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!alphanumeric(version.front())) return false;
  for (char c : version) {
    if (!alphanumeric(c) && c != '.' && c != '+' && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

NetworkPolicyError::NetworkPolicyError(int code, std::map<std::string, std::string, std::less<>> userInfo)
    : std::runtime_error("The address is not one this application may reach."),
      code_(code),
      userInfo_(std::move(userInfo)) {}

bool NetworkPolicy::isAllowed(const std::optional<Url>& url, const std::set<std::string>& hosts) {
  if (!url) return false;
  std::string scheme = url->scheme();
  for (auto& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "https") return false;
  if (url->port() && *url->port() != 443) return false;
  const auto host = hostOf(url);
  return host && hosts.contains(*host);
}

NetworkPolicyError NetworkPolicy::blockedError(const std::optional<Url>& url) {
  std::map<std::string, std::string, std::less<>> info;
  info.emplace(std::string(NetworkPolicyError::hostKey), hostOf(url).value_or(std::string()));
  if (url) info.emplace(std::string(NetworkPolicyError::failingURLStringKey), url->absoluteString());
  return NetworkPolicyError(1, std::move(info));
}

std::optional<std::string> NetworkPolicy::blockedHost(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const NetworkPolicyError& refused) {
    if (refused.code() != 1) return std::nullopt;
    auto found = refused.userInfo().find(NetworkPolicyError::hostKey);
    return found != refused.userInfo().end() ? found->second : std::string();
  } catch (...) {
    return std::nullopt;
  }
}

std::string NetworkPolicy::userAgent(const std::optional<std::string>& version) {
  if (version && isPlainVersion(*version)) return "Tirlow/" + *version;
  return "Tirlow";
}

std::set<std::string> NetworkPolicy::redirectHosts(const std::optional<Url>& baseURL) {
  std::set<std::string> hosts{std::string(productHost)};
  if (auto host = hostOf(baseURL)) hosts.insert(*host);
  return hosts;
}

std::set<std::string> NetworkPolicy::registeredHosts() {
  auto& shared = registry();
  std::lock_guard guard(shared.mutex);
  return shared.hosts;
}

std::shared_ptr<platform::net::HttpSession> NetworkPolicy::session(const std::optional<Url>& baseURL,
                                                                   const std::optional<std::string>& appVersion,
                                                                   Options options) {
  return session(baseURL, {}, appVersion, std::move(options));
}

std::shared_ptr<platform::net::HttpSession> NetworkPolicy::session(const std::optional<Url>& baseURL,
                                                                   const std::vector<std::string>& furtherHosts,
                                                                   const std::optional<std::string>& appVersion,
                                                                   Options options) {
  auto hosts = redirectHosts(baseURL);
  for (const auto& host : furtherHosts)
    if (auto normal = normalizedHost(host)) hosts.insert(*normal);
  {
    auto& shared = registry();
    std::lock_guard guard(shared.mutex);
    shared.hosts.insert(hosts.begin(), hosts.end());
  }

  platform::net::SessionConfiguration configuration;
  // The host guard comes first: it sees every request and every redirect
  // hop before anything is sent.
  configuration.requestGuards.push_back([](const HttpRequest& request) -> std::exception_ptr {
    const auto url = Url::parse(request.url);
    auto& shared = registry();
    std::unique_lock lock(shared.mutex);
    if (isAllowed(url, shared.hosts)) return nullptr;
    lock.unlock();
    return std::make_exception_ptr(blockedError(url));
  });
  for (auto& guard : options.furtherGuards) configuration.requestGuards.push_back(std::move(guard));
  configuration.redirectPolicy = [hosts](const HttpResponse&, HttpRequest proposed) -> std::optional<HttpRequest> {
    if (isAllowed(Url::parse(proposed.url), hosts)) return proposed;
    return std::nullopt;
  };
  configuration.additionalHeaders.set("User-Agent", userAgent(appVersion));
  configuration.additionalHeaders.set("Accept-Language", std::string(acceptLanguage));
  configuration.proxies = std::move(options.proxies);
  configuration.trust = std::move(options.trust);
  configuration.connectionOverrides = std::move(options.connectionOverrides);
  configuration.lowestRate = options.lowestRate.value_or(lowestRate);
  return std::make_shared<platform::net::HttpSession>(std::move(configuration));
}

void NetworkPolicy::configureSpeechPackage(const platform::net::Url& baseURL) {
  dezerezizi::ModelRegistry::setBaseURLOverride(baseURL.appendingPath("hf").absoluteString());
  dezerezizi::AppLogger::raiseMinimumLevelToWarning();
}

}  // namespace tirlow
