#include "Dezerezizi/ModelRegistry/HubSession.h"

#include <mutex>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"

namespace dezerezizi::ModelHub {

namespace {

struct SharedSession {
  std::mutex mutex;
  std::shared_ptr<platform::net::HttpSession> session;
};

SharedSession& shared() {
  static SharedSession value;
  return value;
}

}  // namespace

platform::net::SessionConfiguration withHubRedirects(platform::net::SessionConfiguration configuration) {
  if (!configuration.redirectPolicy) {
    configuration.redirectPolicy = [](const platform::net::HttpResponse&,
                                      platform::net::HttpRequest proposed) -> std::optional<platform::net::HttpRequest> {
      const auto url = platform::net::Url::parse(proposed.url);
      if (!url) return std::nullopt;
      if (!mayCarryToken(*url)) proposed.headers.remove("Authorization");
      return proposed;
    };
  }
  return configuration;
}

platform::net::SessionConfiguration hubSessionConfiguration() {
  platform::net::SessionConfiguration configuration;
  if (const auto proxies = ModelRegistry::proxyConfiguration()) {
    if (proxies->https) configuration.proxies.https = platform::net::ProxyEndpoint{proxies->https->host, proxies->https->port};
    if (proxies->http) configuration.proxies.http = platform::net::ProxyEndpoint{proxies->http->host, proxies->http->port};
  }
  return withHubRedirects(std::move(configuration));
}

std::shared_ptr<platform::net::HttpSession> sharedSession() {
  std::lock_guard lock(shared().mutex);
  if (!shared().session) shared().session = std::make_shared<platform::net::HttpSession>(hubSessionConfiguration());
  return shared().session;
}

std::shared_ptr<platform::net::HttpSession> sessionFor(
    const std::optional<platform::net::SessionConfiguration>& configuration) {
  if (!configuration) return sharedSession();
  return std::make_shared<platform::net::HttpSession>(withHubRedirects(*configuration));
}

platform::net::HttpRequest authorizedRequest(const platform::net::Url& url, double timeout) {
  platform::net::HttpRequest request(url.absoluteString());
  request.timeout = timeout;
  if (auto token = hubToken(); token && mayCarryToken(url)) request.headers.set("Authorization", "Bearer " + *token);
  return request;
}

std::string fetchData(const platform::net::HttpRequest& request, platform::net::HttpSession& session,
                      std::string_view path, std::stop_token stop) {
  if (offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + std::string(path) + ")");
  auto result = session.data(request, stop);
  const auto& response = result.response;
  if (response.statusCode == 429 || response.statusCode == 503) {
    throwRateLimited(response.statusCode, response.header("Retry-After"), "fetching", path);
  }
  if (response.statusCode < 200 || response.statusCode > 299) {
    throw DownloadError::downloadFailed(std::string(path),
                                        std::make_exception_ptr(DomainError::httpStatus(response.statusCode)));
  }
  if (const auto type = response.header("Content-Type")) {
    const std::string lowered = hubtext::asciiLowercased(*type);
    if (lowered.find("text/html") != std::string::npos) {
      throw DownloadError::invalidArtifact(std::string(path), "server returned Content-Type: " + lowered);
    }
  }
  if (result.body.empty()) throw DownloadError::invalidArtifact(std::string(path), "empty file");
  if (looksLikeHTML(result.body)) {
    throw DownloadError::invalidArtifact(std::string(path), "response body begins with HTML markup");
  }
  return std::move(result.body);
}

namespace testing {
void setSharedSessionConfiguration(platform::net::SessionConfiguration configuration) {
  auto session = std::make_shared<platform::net::HttpSession>(withHubRedirects(std::move(configuration)));
  std::lock_guard lock(shared().mutex);
  shared().session = std::move(session);
}
}  // namespace testing

}  // namespace dezerezizi::ModelHub
