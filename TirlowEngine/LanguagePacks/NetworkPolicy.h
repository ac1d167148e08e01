// Keeps the application's own downloads on configured hosts. The session it
// makes fails, before anything leaves the process, every request whose
// address is not https on port 443 to a host of the process-wide registry,
// and follows a redirect only to an address its own hosts allow; a refused
// redirect arrives as the 3xx answer itself. It sends a fixed user agent and
// language and keeps no cookies, caches or credentials.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Net/HttpSession.h"
#include "platform/foundation/Net/Url.h"

namespace tirlow {

// The error of a request the policy refused: domain
// "TirlowEngine.NetworkPolicy", code 1, the normalised host under "host" and
// the address under `failingURLStringKey`.
class NetworkPolicyError : public std::runtime_error {
 public:
  static constexpr std::string_view domain = "TirlowEngine.NetworkPolicy";
  static constexpr std::string_view hostKey = "host";
  static constexpr std::string_view failingURLStringKey = "NSErrorFailingURLStringKey";

  NetworkPolicyError(int code, std::map<std::string, std::string, std::less<>> userInfo);

  int code() const noexcept { return code_; }
  const std::map<std::string, std::string, std::less<>>& userInfo() const noexcept { return userInfo_; }

 private:
  int code_;
  std::map<std::string, std::string, std::less<>> userInfo_;
};

struct NetworkPolicy {
  // The maker's web domain; on every allow-list.
  static constexpr std::string_view productHost = "tirlow.app";
  static constexpr std::string_view acceptLanguage = "en";

  // What the composition root leaves at its defaults; tests trust their own
  // certificate and reach their local host this way.
  struct Options {
    std::vector<platform::net::RequestGuard> furtherGuards;
    platform::net::ProxySettings proxies;
    platform::net::TlsTrust trust;
    std::vector<platform::net::ConnectionOverride> connectionOverrides;
    // None: `lowestRate`.
    std::optional<platform::net::LowestRate> lowestRate;
  };

  // A hub that trickles ends the transfer as too slow instead of holding
  // the install for ever: 1 KiB a second over a minute.
  static constexpr platform::net::LowestRate lowestRate{1024, 60};

  // The session for the model host at `baseURL`. Adds the base host to the
  // registry; never fails.
  static std::shared_ptr<platform::net::HttpSession> session(const std::optional<platform::net::Url>& baseURL,
                                                             const std::optional<std::string>& appVersion,
                                                             Options options = {});
  // The same, reaching the configured further hosts too (the model hub and
  // the hosts it hands its downloads to): they join the registry and the
  // session's redirect hosts. Hosts that do not normalise are left out.
  static std::shared_ptr<platform::net::HttpSession> session(const std::optional<platform::net::Url>& baseURL,
                                                             const std::vector<std::string>& furtherHosts,
                                                             const std::optional<std::string>& appVersion,
                                                             Options options = {});

  // https, no port or 443, and a normalised host that is in `hosts`.
  static bool isAllowed(const std::optional<platform::net::Url>& url, const std::set<std::string>& hosts);
  static NetworkPolicyError blockedError(const std::optional<platform::net::Url>& url);
  // The host of a blocked-host error ("" when it names none); nothing for
  // any other error.
  static std::optional<std::string> blockedHost(const std::exception_ptr& error);
  // "Tirlow/<version>" for a plain version text, else "Tirlow".
  static std::string userAgent(const std::optional<std::string>& version);
  // The product host and the base address's normalised host.
  static std::set<std::string> redirectHosts(const std::optional<platform::net::Url>& baseURL);

  // The hosts every session's guard accepts: the product host and the base
  // host of each session made so far.
  static std::set<std::string> registeredHosts();

  // Points the speech package's model downloads at "<base>/hf" and raises
  // its log level to warning unless it is error or fault already.
  static void configureSpeechPackage(const platform::net::Url& baseURL);
};

}  // namespace tirlow
