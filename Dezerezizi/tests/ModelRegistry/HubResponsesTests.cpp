/*
 * Tests the rules for reading hub answers and preparing hub requests, mostly as plain calls
 * without a network. They cover retry delays, token choice and reach, HTML detection, paging
 * links, validators, error texts and configuration values. The redirect test alone starts a local
 * HTTPS server, to see which headers really arrive. Tests that depend on tokens, proxies or the
 * base address begin with a clean environment, so settings of the machine do not change the
 * result.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/RetryPolicy.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/tests/HubTestSupport.h"
#include "platform/foundation/tests/support/LocalHttpsServer.h"

using namespace dezerezizi;
using dezerezizi::testing::CleanHubEnvironment;
using dezerezizi::testing::ScopedEnv;
using Clock = std::chrono::system_clock;

// Time is passed in, so date results are exact differences. Two outcomes must stay apart: 0 means
// retry now, for a negative number, nan or a past date, while nullopt means the header could not
// be read.
TEST(HubRetryAfter, NumbersAndDates) {
  const auto now = Clock::time_point(std::chrono::seconds(1'700'000'000));  // Tue, 14 Nov 2023 22:13:20 GMT
  EXPECT_EQ(ModelHub::retryAfterSeconds("120", now), 120.0);
  EXPECT_EQ(ModelHub::retryAfterSeconds("1.5", now), 1.5);
  EXPECT_EQ(ModelHub::retryAfterSeconds("-5", now), 0.0);
  EXPECT_EQ(ModelHub::retryAfterSeconds("nan", now), 0.0);
  // The whole text has to be the number; a leading space or a trailing unit makes it unreadable.
  EXPECT_EQ(ModelHub::retryAfterSeconds(" 120", now), std::nullopt);
  EXPECT_EQ(ModelHub::retryAfterSeconds("120s", now), std::nullopt);
  EXPECT_EQ(ModelHub::retryAfterSeconds("", now), std::nullopt);
  EXPECT_EQ(ModelHub::retryAfterSeconds(std::nullopt, now), std::nullopt);
  EXPECT_EQ(ModelHub::retryAfterSeconds("Tue, 14 Nov 2023 22:13:50 GMT", now), 30.0);
  // EST is five hours behind GMT, so 17:13:50 is 22:13:50 GMT, again 30 seconds ahead.
  EXPECT_EQ(ModelHub::retryAfterSeconds("Tue, 14 Nov 2023 17:13:50 EST", now), 30.0);
  EXPECT_EQ(ModelHub::retryAfterSeconds("Mon, 13 Nov 2023 22:13:50 GMT", now), 0.0);
  EXPECT_EQ(ModelHub::retryAfterSeconds("Tue, 14 Nov 2023 22:13 GMT", now), std::nullopt);
  EXPECT_EQ(ModelHub::retryAfterSeconds("Tue, 14 Foo 2023 22:13:50 GMT", now), std::nullopt);
  // Dates the clock cannot hold, and digits no int holds.
  EXPECT_EQ(ModelHub::retryAfterSeconds("Wed, 21 Oct 7000 07:28:00 GMT", now), 157'056'830'080.0);
  // A signed 64-bit count of nanoseconds from 1970 ends at about 9'223'372'036.85 seconds, so this
  // date is the last whole second such a clock can hold.
  EXPECT_EQ(ModelHub::retryAfterSeconds("Fri, 11 Apr 2262 23:47:16 GMT", now), 9'223'372'036.0 - 1'700'000'000);
  EXPECT_EQ(ModelHub::retryAfterSeconds("Mon, 01 Jan 0001 00:00:00 GMT", now), 0.0);
  // Inside the clock's range, but too far back to take today from.
  EXPECT_EQ(ModelHub::retryAfterSeconds("Sun, 06 Nov 1718 08:49:37 GMT", now), 0.0);
  EXPECT_EQ(ModelHub::retryAfterSeconds("Wed, 99999999999 Oct 2015 07:28:00 GMT", now), std::nullopt);
}

// Variables are added from the lowest rank to the highest while the earlier ones stay set, so each
// step shows the new one winning. An empty HF_TOKEN still hides the others, which gives a way to
// switch a token off.
TEST(HubToken, FirstSetVariableWinsEvenWhenEmpty) {
  CleanHubEnvironment clean;
  EXPECT_EQ(ModelHub::hubToken(), std::nullopt);
  ScopedEnv api("HUGGINGFACEHUB_API_TOKEN", "api");
  EXPECT_EQ(ModelHub::hubToken(), "api");
  ScopedEnv hub("HUGGING_FACE_HUB_TOKEN", "hub");
  EXPECT_EQ(ModelHub::hubToken(), "hub");
  ScopedEnv hf("HF_TOKEN", "");
  EXPECT_EQ(ModelHub::hubToken(), "");
}

TEST(HubToken, TravelsOnlyToTheConfiguredHostOverHttpsOrLoopback) {
  CleanHubEnvironment clean;
  const auto url = [](const char* text) { return *platform::net::Url::parse(text); };
  EXPECT_TRUE(ModelHub::mayCarryToken(url("https://huggingface.co/api/models/x")));
  // The host is right, but plain HTTP would send the token unencrypted.
  EXPECT_FALSE(ModelHub::mayCarryToken(url("http://huggingface.co/api/models/x")));
  EXPECT_FALSE(ModelHub::mayCarryToken(url("https://cdn.example/x")));
  ModelRegistry::setBaseURLOverride("http://127.0.0.1:8123/hf");
  EXPECT_TRUE(ModelHub::mayCarryToken(url("http://127.0.0.1:8123/hf/x")));
  // Also a loopback address, but not the configured host, so the exception for plain HTTP does not
  // apply.
  EXPECT_FALSE(ModelHub::mayCarryToken(url("http://127.0.0.2:8123/hf/x")));
  ModelRegistry::setBaseURLOverride("http://models.example/hf");
  // Being the configured host is not enough over plain HTTP when it is not loopback.
  EXPECT_FALSE(ModelHub::mayCarryToken(url("http://models.example/hf/x")));
}

TEST(HubHtml, SniffingAndTheJsonGuard) {
  EXPECT_TRUE(ModelHub::looksLikeHTML("  \n<!DOCTYPE HTML><html></html>"));
  EXPECT_TRUE(ModelHub::looksLikeHTML("<HTML>"));
  EXPECT_TRUE(ModelHub::looksLikeHTML("<?xml version=\"1.0\"?>"));
  EXPECT_FALSE(ModelHub::looksLikeHTML("<svg></svg>"));
  EXPECT_FALSE(ModelHub::looksLikeHTML("[{\"path\":\"a\"}]"));
  // Bytes that are not valid UTF-8 are treated as binary, even with a tag after them.
  EXPECT_TRUE(ModelHub::looksLikeHTML(std::string("\xff\xfe") + "<html>") == false);
  // Just the start of the body is examined, so a tag behind 600 spaces is not found.
  EXPECT_TRUE(ModelHub::looksLikeHTML(std::string(600, ' ') + "<html>") == false);

  EXPECT_NO_THROW(ModelHub::ensureNotHTML("[]", "x"));
  EXPECT_NO_THROW(ModelHub::ensureNotHTML("\xff\xfe binary", "x"));
  try {
    // The guard is stricter than looksLikeHTML, which lets <svg> pass above: where JSON is
    // expected, this markup is refused too.
    ModelHub::ensureNotHTML("  <svg>" + std::string(200, 'a'), "sub/dir");
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::htmlErrorResponse);
    EXPECT_EQ(e.path(), "sub/dir");
    // Leading blanks are removed and the snippet is cut to 100 characters: 5 for the tag and 95 of
    // the 200 that follow.
    EXPECT_EQ(e.snippet(), "<svg>" + std::string(95, 'a'));
  }
}

TEST(HubLink, NextRelationChoosesTheTarget) {
  // rel may hold several relations separated by spaces, and one of them being "next" is enough.
  EXPECT_EQ(ModelHub::nextPageURL("<https://h.example/p2>; rel=\"prev next\"")->absoluteString(),
            "https://h.example/p2");
  EXPECT_EQ(ModelHub::nextPageURL("<https://h.example/p9>; rel=\"last\""), std::nullopt);
  // Parameter name and value match in any case and without quotes, and the first link is passed
  // over because its relation is prev.
  EXPECT_EQ(ModelHub::nextPageURL("<https://h.example/p1>; rel=prev, <https://h.example/p3>; REL=Next; title=x")
                ->absoluteString(),
            "https://h.example/p3");
  EXPECT_EQ(ModelHub::nextPageURL("<not a url>; rel=next"), std::nullopt);
  EXPECT_EQ(ModelHub::nextPageURL("<https://h.example/p2; rel=next"), std::nullopt);
  EXPECT_EQ(ModelHub::nextPageURL(std::nullopt), std::nullopt);
}

TEST(HubValidator, WeakTagsFallBackToLastModified) {
  EXPECT_EQ(ModelHub::strongValidator("\"abc\"", "Mon"), "\"abc\"");
  // A weak tag does not promise identical bytes, so it cannot vouch for continuing a partial file;
  // the modification date is used in its place.
  EXPECT_EQ(ModelHub::strongValidator("W/\"abc\"", "Tue, 14 Nov 2023 22:13:50 GMT"), "Tue, 14 Nov 2023 22:13:50 GMT");
  EXPECT_EQ(ModelHub::strongValidator("W/\"abc\"", std::nullopt), std::nullopt);
}

// A readable Retry-After wraps the error in a hint that carries the delay; without one the
// DownloadError is thrown directly. A handler for DownloadError alone therefore does not catch the
// first form.
TEST(HubRateLimit, RetryAfterBecomesAHint) {
  dezerezizi::testing::RecordingTiming timing;
  try {
    ModelHub::throwRateLimited(503, "7", "fetching", "a/b.json");
    FAIL() << "no error";
  } catch (const RetryPolicy::RetryAfterHint& hint) {
    EXPECT_EQ(hint.retryAfter(), 7.0);
    try {
      // The original error is held as an exception_ptr and has to be rethrown before its fields
      // can be read.
      std::rethrow_exception(hint.underlying());
    } catch (const DownloadError& e) {
      EXPECT_EQ(e.kind(), DownloadError::Kind::rateLimited);
      EXPECT_EQ(e.statusCode(), 503);
      EXPECT_EQ(e.message(), "Rate limited while fetching a/b.json (HTTP 503)");
    }
  }
  try {
    ModelHub::throwRateLimited(429, std::nullopt, "downloading", "x");
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_STREQ(e.what(), "Hugging Face rate limit encountered: Rate limited while downloading x (HTTP 429)");
  }
}

TEST(DownloadErrors, DescriptionsNameWhatFailed) {
  // Seconds are cut to a whole number, not rounded: 120.7 prints as 120.
  EXPECT_STREQ(DownloadError::stalled("a.bin", 120.7).what(),
               "Download of a.bin stalled (no meaningful progress for 120s); cancelled for retry.");
  EXPECT_STREQ(DownloadError::downloadFailed("a.bin", std::make_exception_ptr(DomainError::httpStatus(404))).what(),
               "Failed to download a.bin: The operation could not be completed. (HTTP error 404.)");
  EXPECT_STREQ(DownloadError::modelMissing("vad", {"a", "b"}).what(),
               "Dezerezizi offline mode: required models missing for vad: a, b");
  EXPECT_STREQ(DownloadError::networkDisabled("download(x)").what(), "Dezerezizi offline mode: download(x) blocked");
  EXPECT_STREQ(DownloadError::invalidArtifact("x", "empty file").what(),
               "Downloaded artifact for x is invalid (empty file); refusing to cache it.");
  EXPECT_STREQ(DownloadError::invalidResponse().what(), "Received an invalid response from Hugging Face.");
  EXPECT_STREQ(DownloadError::modelNotFound("vocab.json").what(), "Model file not found: vocab.json");
}

TEST(DownloadConfigValues, DefaultsAndJson) {
  const auto config = DownloadConfig::defaults();
  EXPECT_EQ(config.timeout, 1800);
  EXPECT_EQ(config.minStallBytes, 1'048'576);
  EXPECT_EQ(config.stallWindow, 120);
  EXPECT_EQ(config.maxConcurrentFiles, 4);
  const auto json = platform::json::encode(config);
  // Compared as text, so the key names and their order are fixed as well as the values.
  EXPECT_EQ(platform::json::dump(json),
            "{\"timeout\":1800,\"minStallBytes\":1048576,\"stallWindow\":120,\"maxConcurrentFiles\":4}");
  EXPECT_EQ(platform::json::decode<DownloadConfig>(json), config);
}

TEST(HubSessionRules, RedirectsDropTheTokenOnTheWayToAnotherHost) {
  CleanHubEnvironment clean;
  ScopedEnv token("HF_TOKEN", "secret");
  platform::testing::LocalHttpsServer server({"hub.test", "cdn.test"});
  // Makes hub.test the configured host, so the first request gets the token and cdn.test, where
  // the redirect leads, does not qualify.
  ModelRegistry::setBaseURLOverride("https://hub.test/hf");
  server.redirect("/hf/Zoviva/x/resolve/main/big.bin", "https://cdn.test/blobs/big");
  server.serveBytes("/blobs/big", "the bytes");
  platform::net::HttpSession session(ModelHub::withHubRedirects(server.sessionConfiguration()));
  const auto url = *platform::net::Url::parse("https://hub.test/hf/Zoviva/x/resolve/main/big.bin");
  const auto result = session.data(ModelHub::authorizedRequest(url, 30));
  EXPECT_EQ(result.body, "the bytes");
  // Guards the [0] below, and shows that the hub was asked once.
  ASSERT_EQ(server.requestsFor("/hf/Zoviva/x/resolve/main/big.bin").size(), 1u);
  EXPECT_EQ(server.requestsFor("/hf/Zoviva/x/resolve/main/big.bin")[0].headers.get("Authorization"), "Bearer secret");
  ASSERT_EQ(server.requestsFor("/blobs/big").size(), 1u);
  EXPECT_FALSE(server.requestsFor("/blobs/big")[0].headers.contains("Authorization"));
}

TEST(HubSessionRules, ProxiesComeFromTheEnvironment) {
  CleanHubEnvironment clean;
  ScopedEnv https("https_proxy", "http://proxy.example:3128");
  const auto configuration = ModelHub::hubSessionConfiguration();
  // Must hold before the endpoint is dereferenced. Just https_proxy is set, so the proxy for plain
  // HTTP has to stay empty.
  ASSERT_TRUE(configuration.proxies.https);
  EXPECT_EQ(*configuration.proxies.https, (platform::net::ProxyEndpoint{"proxy.example", 3128}));
  EXPECT_FALSE(configuration.proxies.http);
  EXPECT_TRUE(configuration.redirectPolicy);
}
