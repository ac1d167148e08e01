#include <gtest/gtest.h>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "TirlowEngine/LanguagePacks/ModelStoreError.h"
#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "TirlowEngine/LanguagePacks/NormalizedHost.h"
#include "platform/foundation/Net/UrlError.h"
#include "platform/foundation/tests/support/LocalHttpsServer.h"

using namespace tirlow;
using platform::net::HttpRequest;
using platform::net::Url;
using platform::testing::LocalHttpsServer;

namespace {

std::optional<Url> url(const char* text) { return Url::parse(text); }

NetworkPolicy::Options reaching(const LocalHttpsServer& server) {
  NetworkPolicy::Options options;
  options.trust = server.trust();
  options.connectionOverrides = server.connectionOverrides();
  return options;
}

// The error a request fails with, or null when it got an answer.
std::exception_ptr failureOf(platform::net::HttpSession& session, const std::string& address) {
  try {
    session.data(HttpRequest(address));
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

TEST(NormalizedHost, LowerCaseWithoutOneTrailingDot) {
  EXPECT_EQ(normalizedHost("Models.Example.COM."), "models.example.com");
  EXPECT_EQ(normalizedHost("a.."), "a.");
  EXPECT_EQ(normalizedHost("."), std::nullopt);
  EXPECT_EQ(normalizedHost(""), std::nullopt);
  EXPECT_EQ(normalizedHost(std::nullopt), std::nullopt);
}

TEST(NetworkPolicy, AddressCheck) {
  const std::set<std::string> hosts{"models.test"};
  const std::vector<std::pair<const char*, bool>> cases{
      {"https://models.test/manifest.json", true},
      {"https://models.test:443/x", true},
      {"HTTPS://MODELS.Test./x", true},
      {"http://models.test/x", false},
      {"https://models.test:8443/x", false},
      {"https://sub.models.test/x", false},
      {"https://models.test.evil/x", false},
      {"https://other.test/x", false},
      {"ftp://models.test/x", false},
      {"file:///models.test", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(NetworkPolicy::isAllowed(url(address), hosts), allowed) << address;
  EXPECT_FALSE(NetworkPolicy::isAllowed(std::nullopt, hosts));
}

TEST(NetworkPolicy, UserAgent) {
  EXPECT_EQ(NetworkPolicy::userAgent("1.4.2"), "Tirlow/1.4.2");
  EXPECT_EQ(NetworkPolicy::userAgent("2.0-beta+7_x"), "Tirlow/2.0-beta+7_x");
  EXPECT_EQ(NetworkPolicy::userAgent(std::string(32, '9')), "Tirlow/" + std::string(32, '9'));
  for (const auto& bad : {std::string("1.4 2"), std::string(".1"), std::string(33, '9'), std::string(), std::string("1/2"),
                          std::string("é")}) {
    EXPECT_EQ(NetworkPolicy::userAgent(bad), "Tirlow") << bad;
  }
  EXPECT_EQ(NetworkPolicy::userAgent(std::nullopt), "Tirlow");
}

TEST(NetworkPolicy, BlockedErrorReadsBack) {
  const auto error = NetworkPolicy::blockedError(url("http://Evil.Test./x"));
  EXPECT_EQ(error.code(), 1);
  EXPECT_EQ(error.userInfo().at("host"), "evil.test");
  EXPECT_EQ(error.userInfo().at(std::string(NetworkPolicyError::failingURLStringKey)), "http://Evil.Test./x");
  EXPECT_EQ(NetworkPolicy::blockedHost(std::make_exception_ptr(error)), "evil.test");

  const auto withoutAddress = NetworkPolicy::blockedError(std::nullopt);
  EXPECT_EQ(withoutAddress.userInfo().at("host"), "");
  EXPECT_FALSE(withoutAddress.userInfo().contains(NetworkPolicyError::failingURLStringKey));

  EXPECT_EQ(NetworkPolicy::blockedHost(std::make_exception_ptr(NetworkPolicyError(1, {}))), "");
  EXPECT_EQ(NetworkPolicy::blockedHost(std::make_exception_ptr(NetworkPolicyError(2, {{"host", "x"}}))), std::nullopt);
  EXPECT_EQ(NetworkPolicy::blockedHost(std::make_exception_ptr(platform::net::UrlError(1))), std::nullopt);
  EXPECT_EQ(NetworkPolicy::blockedHost(nullptr), std::nullopt);
}

TEST(NetworkPolicy, RedirectHostsAndRegistry) {
  EXPECT_EQ(NetworkPolicy::redirectHosts(url("https://Cdn.Example.test./base")),
            (std::set<std::string>{"cdn.example.test", "tirlow.app"}));
  EXPECT_EQ(NetworkPolicy::redirectHosts(url("file:///no/host")), (std::set<std::string>{"tirlow.app"}));
  EXPECT_EQ(NetworkPolicy::redirectHosts(std::nullopt), (std::set<std::string>{"tirlow.app"}));

  const auto before = NetworkPolicy::registeredHosts();
  EXPECT_TRUE(before.contains("tirlow.app"));
  NetworkPolicy::session(url("file:///no/host"), std::nullopt);
  EXPECT_EQ(NetworkPolicy::registeredHosts(), before);
  NetworkPolicy::session(url("https://Registry.Example.test/"), std::nullopt);
  EXPECT_TRUE(NetworkPolicy::registeredHosts().contains("registry.example.test"));
}

class PolicySessionTest : public ::testing::Test {
 protected:
  PolicySessionTest()
      : server({"policy.test", "unlisted.test", "sub.policy.test", "later.test"}),
        session(NetworkPolicy::session(url("https://policy.test/base"), "3.1", reaching(server))) {}
  LocalHttpsServer server;
  std::shared_ptr<platform::net::HttpSession> session;
};

TEST_F(PolicySessionTest, AllowedRequestsCarryTheFixedHeaders) {
  server.serveBytes("/base/manifest.json", "{}");
  auto options = reaching(server);
  options.connectionOverrides.push_back({"POLICY.test.", 443, "127.0.0.1", server.port()});
  session = NetworkPolicy::session(url("https://policy.test/base"), "3.1", options);
  auto result = session->data(HttpRequest(server.url("/base/manifest.json", "POLICY.test.")));
  EXPECT_EQ(result.response.statusCode, 200);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.get("User-Agent"), "Tirlow/3.1");
  EXPECT_EQ(seen[0].headers.get("Accept-Language"), "en");
  EXPECT_FALSE(seen[0].headers.contains("Cookie"));
}

TEST_F(PolicySessionTest, RefusedRequestsNeverLeaveTheProcess) {
  server.serveBytes("/x", "x");
  for (const auto* address : {"https://unlisted.test/x", "https://sub.policy.test/x", "http://policy.test/x",
                              "https://policy.test:8443/x", "not an address"}) {
    const auto failure = failureOf(*session, address);
    ASSERT_TRUE(failure) << address;
    EXPECT_EQ(NetworkPolicy::blockedHost(failure), normalizedHost(Url::parse(address) ? Url::parse(address)->host()
                                                                                      : std::nullopt)
                                                       .value_or(""))
        << address;
    EXPECT_EQ(ModelStoreError::from(failure)->kind(), ModelStoreError::Kind::hostNotAllowed);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PolicySessionTest, RedirectsStayOnTheModelHost) {
  server.serveBytes("/base/moved.bin", "moved");
  server.serveBytes("/x", "x");
  server.redirect("/base/old.bin", "/base/moved.bin");
  server.redirect("/base/away.bin", server.url("/x", "unlisted.test"));
  server.redirect("/base/sub.bin", server.url("/x", "sub.policy.test"), 307);

  EXPECT_EQ(session->data(HttpRequest(server.url("/base/old.bin"))).body, "moved");

  for (const auto* path : {"/base/away.bin", "/base/sub.bin"}) {
    auto answer = session->data(HttpRequest(server.url(path)));
    EXPECT_GE(answer.response.statusCode, 300);
    try {
      checkResponse(&answer.response, {200});
      ADD_FAILURE() << path;
    } catch (const ModelStoreError& error) {
      EXPECT_EQ(error.kind(), ModelStoreError::Kind::hostNotAllowed);
      EXPECT_NE(error.text().find(".test"), std::string::npos);
    }
  }
  EXPECT_TRUE(server.requestsFor("/x").empty());
}

TEST_F(PolicySessionTest, EverySessionAcceptsTheHostsOfSessionsMadeBefore) {
  server.serveBytes("/x", "later");
  EXPECT_TRUE(failureOf(*session, server.url("/x", "later.test")));
  auto later = NetworkPolicy::session(url("https://later.test/"), std::nullopt, reaching(server));
  EXPECT_EQ(session->data(HttpRequest(server.url("/x", "later.test"))).body, "later");
  EXPECT_EQ(later->data(HttpRequest(server.url("/x", "policy.test"))).body, "later");
}

TEST(NetworkPolicy, FurtherHostsAreReachedAndRedirectedTo) {
  LocalHttpsServer server({"models.first.test", "hub.first.test", "cdn.first.test", "other.first.test"});
  server.serveBytes("/file.bin", "from the cdn");
  server.redirect("/resolve/file.bin", server.url("/file.bin", "cdn.first.test"));
  server.redirect("/resolve/elsewhere.bin", server.url("/file.bin", "other.first.test"));
  auto session = NetworkPolicy::session(url("https://models.first.test/"), {"hub.first.test", "CDN.first.test.", ""},
                                        std::nullopt, reaching(server));
  EXPECT_TRUE(NetworkPolicy::registeredHosts().contains("cdn.first.test"));
  EXPECT_EQ(session->data(HttpRequest(server.url("/resolve/file.bin", "hub.first.test"))).body, "from the cdn");
  // A host the configuration does not name stays out, redirect or not.
  auto away = session->data(HttpRequest(server.url("/resolve/elsewhere.bin", "hub.first.test")));
  EXPECT_EQ(away.response.statusCode, 302);
  EXPECT_TRUE(failureOf(*session, server.url("/file.bin", "other.first.test")));
}

TEST(NetworkPolicy, PointsTheSpeechPackageAtTheModelHostAndQuietensIt) {
  using dezerezizi::AppLogger;
  using Level = AppLogger::Level;
  const Level before = AppLogger::minimumLevel();
  struct Case {
    Level start;
    Level after;
  };
  const Case cases[] = {{Level::debug, Level::warning}, {Level::notice, Level::warning},
                        {Level::warning, Level::warning}, {Level::error, Level::error}, {Level::fault, Level::fault}};
  for (const auto& c : cases) {
    AppLogger::setMinimumLevel(c.start);
    NetworkPolicy::configureSpeechPackage(*platform::net::Url::parse("https://models.example.org/packs"));
    EXPECT_EQ(AppLogger::minimumLevel(), c.after);
  }
  EXPECT_EQ(dezerezizi::ModelRegistry::baseURL(), "https://models.example.org/packs/hf");
  AppLogger::setMinimumLevel(before);
  dezerezizi::ModelRegistry::testing::resetState();
}
