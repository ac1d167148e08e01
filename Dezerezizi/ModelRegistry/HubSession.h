// The package's HTTP session for hub requests and the requests built on it:
// an authorised GET, and one checked in-memory fetch.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/foundation/Net/HttpSession.h"
#include "platform/foundation/Net/Url.h"

namespace dezerezizi::ModelHub {

// Proxies from the environment (ModelRegistry::proxyConfiguration), and
// redirects followed without the hub token unless the new address may
// carry it.
platform::net::SessionConfiguration hubSessionConfiguration();
// `configuration` with the hub's redirect rule added when it has none.
platform::net::SessionConfiguration withHubRedirects(platform::net::SessionConfiguration configuration);

// Made on first use from `hubSessionConfiguration()`, then shared.
std::shared_ptr<platform::net::HttpSession> sharedSession();
// A session of its own from `configuration` (with the hub's redirect rule)
// when one is given, else the shared session.
std::shared_ptr<platform::net::HttpSession> sessionFor(
    const std::optional<platform::net::SessionConfiguration>& configuration);

// A GET of `url` with that timeout, carrying "Authorization: Bearer" and
// the hub token when one is set and the address may carry it.
platform::net::HttpRequest authorizedRequest(const platform::net::Url& url, double timeout);

// One request, no retry: offline refusal, rate limits, other statuses,
// HTML and empty bodies are errors; returns the body.
std::string fetchData(const platform::net::HttpRequest& request, platform::net::HttpSession& session,
                      std::string_view path, std::stop_token stop = {});

namespace testing {
// Replaces the shared session with one made from `configuration` (with the
// hub's redirect rule), so tests reach a local hub.
void setSharedSessionConfiguration(platform::net::SessionConfiguration configuration);
}  // namespace testing

}  // namespace dezerezizi::ModelHub
