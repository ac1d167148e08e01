#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "platform/foundation/Net/HttpSession.h"
#include "platform/foundation/Net/Url.h"
#include "platform/foundation/tests/support/LocalConnectProxy.h"
#include "platform/foundation/tests/support/LocalHttpsServer.h"

using namespace platform::net;
using platform::testing::LocalHttpsServer;
using namespace std::chrono_literals;

namespace {

template <class F>
int urlErrorCode(F&& call) {
  try {
    call();
  } catch (const UrlError& error) {
    return error.code();
  }
  return 0;
}

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
  return text;
}

// Sends `first` at once, then waits until released (or 5 s) before the rest.
void stallingBody(httplib::Response& response, std::string first, std::shared_ptr<std::atomic<bool>> released,
                  std::chrono::milliseconds stall = 5000ms) {
  response.set_chunked_content_provider(
      "application/octet-stream", [first, released, stall](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0 && !first.empty()) return sink.write(first.data(), first.size());
        const auto until = std::chrono::steady_clock::now() + stall;
        while (!released->load() && std::chrono::steady_clock::now() < until) {
          if (!sink.is_writable()) return false;
          std::this_thread::sleep_for(5ms);
        }
        sink.done();
        return true;
      });
}

class HttpSessionTest : public ::testing::Test {
 protected:
  HttpSessionTest() : server({"models.test", "other.test"}) {}
  LocalHttpsServer server;

  SessionConfiguration configuration() const { return server.sessionConfiguration(); }
};

}  // namespace

TEST(Url, PartsPathsAndReferences) {
  auto url = Url::parse("HTTPS://Models.Example.ORG.:443/base?x=1");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "Models.Example.ORG.");
  EXPECT_EQ(url->port(), 443);
  EXPECT_EQ(url->path(), "/base");
  EXPECT_EQ(url->appendingPath("packs/a b#.bin").absoluteString(),
            "https://Models.Example.ORG.:443/base/packs/a%20b%23.bin");
  EXPECT_EQ(Url::parse("https://h/base/")->appendingPath("manifest.json").absoluteString(),
            "https://h/base/manifest.json");
  EXPECT_EQ(url->resolving("/other")->absoluteString(), "https://Models.Example.ORG.:443/other");
  EXPECT_EQ(url->resolving("//elsewhere.test/x")->host(), "elsewhere.test");
  EXPECT_EQ(Url::parse("https://[::1]:8443/")->host(), "::1");
  EXPECT_FALSE(Url::parse("file:///tmp/x")->host());
  EXPECT_FALSE(Url::parse("no scheme"));
}

TEST(Url, CredentialsNeverReachTheTextForLogs) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:secret@models.example.org/hf/x?y=1", "https://models.example.org/hf/x?y=1"},
      {"http://token@proxy.test:3128", "http://proxy.test:3128"},
      {"https://a:b@c@host.test/p", "https://host.test/p"},
      {"https://host.test/path@with-at", "https://host.test/path@with-at"},
      {"user:pw@proxy.test", "proxy.test"},
      {"", ""},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(withoutUserInfo(address), expected) << address;
}

TEST(HttpHeaders, NamesIgnoreCaseAndRepeatsJoin) {
  HttpHeaders headers{{"Link", "<a>; rel=prev"}, {"content-length", "5"}};
  headers.add("LINK", "<b>; rel=next");
  EXPECT_EQ(headers.get("link"), "<a>; rel=prev, <b>; rel=next");
  headers.set("Content-Length", "7");
  EXPECT_EQ(headers.get("CONTENT-LENGTH"), "7");
  HttpResponse response{"", 200, headers};
  EXPECT_EQ(response.expectedContentLength(), 7);
  response.headers.set("Content-Length", "-3");
  EXPECT_EQ(response.expectedContentLength(), -1);
}

TEST_F(HttpSessionTest, CallbacksComeInOrderWithTheWholeBody) {
  const auto body = pattern(3'000'000);
  server.serveBytes("/file.bin", body);
  auto config = configuration();
  config.additionalHeaders = {{"User-Agent", "Tirlow/1"}, {"Accept-Language", "en"}};
  HttpSession session(config);

  std::vector<std::string> events;
  std::string received;
  HttpResponse head;
  std::exception_ptr failure;
  DataTaskDelegate delegate;
  delegate.onResponse = [&](const HttpResponse& response) {
    events.push_back("response");
    head = response;
    return ResponseDisposition::allow;
  };
  delegate.onData = [&](std::span<const std::byte> bytes) {
    if (events.back() != "data") events.push_back("data");
    received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  delegate.onComplete = [&](std::exception_ptr error) {
    events.push_back("complete");
    failure = error;
  };
  HttpRequest request(server.url("/file.bin"));
  request.headers.set("accept-language", "de");
  auto task = session.dataTask(request, delegate);
  task->wait();

  EXPECT_EQ(events, (std::vector<std::string>{"response", "data", "complete"}));
  EXPECT_FALSE(failure);
  EXPECT_EQ(head.statusCode, 200);
  EXPECT_EQ(head.url, server.url("/file.bin"));
  EXPECT_EQ(head.expectedContentLength(), 3'000'000);
  EXPECT_TRUE(received == body);
  auto seen = server.requestsFor("/file.bin");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.get("User-Agent"), "Tirlow/1");
  EXPECT_EQ(seen[0].headers.get("Accept-Language"), "de");
}

TEST_F(HttpSessionTest, StatusCodesAreResponsesNotErrors) {
  HttpSession session(configuration());
  auto result = session.data(HttpRequest(server.url("/missing")));
  EXPECT_EQ(result.response.statusCode, 404);
  EXPECT_EQ(result.body, "not found");

  server.route("/head", [](const httplib::Request& request, httplib::Response& response) {
    response.set_header("X-Method", request.method);
    response.set_content("abc", "text/plain");
  });
  HttpRequest head(server.url("/head"));
  head.method = "HEAD";
  auto answer = session.data(head);
  EXPECT_EQ(answer.response.header("X-Method"), "HEAD");
  EXPECT_EQ(answer.body, "");
}

TEST_F(HttpSessionTest, DownloadGoesToAPrivateTemporaryFile) {
  const auto body = pattern(200'000);
  server.serveBytes("/asset", body);
  HttpSession session(configuration());
  std::filesystem::path path;
  {
    auto result = session.download(HttpRequest(server.url("/asset")));
    path = result.file.path();
    EXPECT_EQ(result.response.statusCode, 200);
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(text.str() == body);
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  // The file belongs to the result, not to the session that fetched it;
  // the session's folder outlives the session while it holds files.
  std::filesystem::path folder;
  {
    auto result = HttpSession(configuration()).download(HttpRequest(server.url("/asset")));
    path = result.file.path();
    folder = path.parent_path();
    EXPECT_EQ(std::filesystem::file_size(path), body.size());
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::remove(folder));  // left empty
}

TEST_F(HttpSessionTest, ByteStreamReadsInPiecesAndEnds) {
  const auto body = pattern(20'000'000);
  server.serveBytes("/big", body);
  HttpSession session(configuration());
  auto stream = session.bytes(HttpRequest(server.url("/big")));
  EXPECT_EQ(stream.response().statusCode, 200);
  std::string received;
  std::vector<std::byte> piece(100'000);
  while (auto got = stream.read(piece)) {
    received.append(reinterpret_cast<const char*>(piece.data()), got);
    // A slow reader: the transfer must wait for it, not buffer it all.
    if (received.size() < 1'000'000) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(received == body);
  EXPECT_EQ(stream.read(piece), 0u);
}

TEST_F(HttpSessionTest, ATimedReadGivesNothingWhenNoBytesCameInTime) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.route("/trickle", [released](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream", [released](std::size_t offset, httplib::DataSink& sink) {
          if (offset == 0) return sink.write("abc", 3);
          const auto until = std::chrono::steady_clock::now() + 10s;
          while (!released->load() && std::chrono::steady_clock::now() < until) {
            if (!sink.is_writable()) return false;
            std::this_thread::sleep_for(5ms);
          }
          if (offset == 3) return sink.write("def", 3);
          sink.done();
          return true;
        });
  });
  HttpSession session(configuration());
  auto stream = session.bytes(HttpRequest(server.url("/trickle")));
  std::vector<std::byte> piece(64);
  const auto text = [&](std::size_t n) { return std::string(reinterpret_cast<const char*>(piece.data()), n); };
  const auto soon = [] { return std::chrono::steady_clock::now() + 10s; };

  std::string received;
  while (received.size() < 3) {
    const auto got = stream.read(piece, soon());
    ASSERT_TRUE(got);
    ASSERT_GT(*got, 0u);
    received += text(*got);
  }
  EXPECT_EQ(received, "abc");
  // The body stalls: a read bounded in time comes back empty-handed, and
  // one bounded in the past at once, without ending the body.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(stream.read(piece, before + 50ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
  EXPECT_EQ(stream.read(piece, before - 1s), std::nullopt);
  released->store(true);
  received.clear();
  while (received.size() < 3) {
    const auto got = stream.read(piece, soon());
    ASSERT_TRUE(got);
    ASSERT_GT(*got, 0u);
    received += text(*got);
  }
  EXPECT_EQ(received, "def");
  EXPECT_EQ(stream.read(piece, soon()), std::optional<std::size_t>(0));
  EXPECT_EQ(stream.read(piece), 0u);
}

TEST_F(HttpSessionTest, CancellingEndsTheTaskWithCancelled) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.route("/slow", [released](const httplib::Request&, httplib::Response& response) {
    stallingBody(response, "first bytes", released);
  });
  HttpSession session(configuration());

  // A running task, cancelled from another thread.
  std::exception_ptr failure;
  std::atomic<bool> gotData{false};
  DataTaskDelegate delegate;
  delegate.onData = [&](std::span<const std::byte>) { gotData = true; };
  delegate.onComplete = [&](std::exception_ptr error) { failure = error; };
  auto task = session.dataTask(HttpRequest(server.url("/slow")), delegate);
  while (!gotData) std::this_thread::sleep_for(1ms);
  // The body stalls until the end of the test: only the cancel ends the wait.
  task->cancel();
  task->wait();
  EXPECT_EQ(urlErrorCode([&] { std::rethrow_exception(failure); }), urlError::cancelled);

  // A stop request cancels the blocking forms.
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  EXPECT_EQ(urlErrorCode([&] { session.data(HttpRequest(server.url("/slow")), stop.get_token()); }),
            urlError::cancelled);
  stopper.join();

  std::stop_source streamStop;
  auto stream = session.bytes(HttpRequest(server.url("/slow")), streamStop.get_token());
  std::vector<std::byte> piece(64);
  EXPECT_GT(stream.read(piece), 0u);
  streamStop.request_stop();
  EXPECT_EQ(urlErrorCode([&] { stream.read(piece); }), urlError::cancelled);

  // The response callback can refuse the body.
  DataTaskDelegate refusing;
  refusing.onResponse = [](const HttpResponse&) { return ResponseDisposition::cancel; };
  refusing.onComplete = [&](std::exception_ptr error) { failure = error; };
  session.dataTask(HttpRequest(server.url("/slow")), refusing)->wait();
  EXPECT_EQ(urlErrorCode([&] { std::rethrow_exception(failure); }), urlError::cancelled);
  released->store(true);
}

TEST_F(HttpSessionTest, TimeoutCountsOnlyIdleTime) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.route("/stall", [released](const httplib::Request&, httplib::Response& response) {
    stallingBody(response, "x", released);
  });
  // Ten pieces, 250 ms apart: 2.5 s in all, never idle for the 1.5 s
  // timeout (a six-fold margin for a busy machine's late wake-ups).
  server.route("/trickle", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 10) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(250ms);
      return sink.write("y", 1);
    });
  });
  HttpSession session(configuration());
  HttpRequest stalled(server.url("/stall"));
  stalled.timeout = 0.3;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(urlErrorCode([&] { session.data(stalled); }), urlError::timedOut);
  // The stall lasts until the test ends: the request's own timeout ended it,
  // far sooner than any default would.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

  HttpRequest trickle(server.url("/trickle"));
  trickle.timeout = 1.5;
  EXPECT_EQ(session.data(trickle).body, std::string(10, 'y'));

  // Timeouts past what a clock can count (a setting read from a file) wait
  // without end rather than overflowing into an instant timeout.
  server.serveBytes("/quick", "z");
  HttpRequest quick(server.url("/quick"));
  for (double huge : {1e30, std::numeric_limits<double>::infinity()}) {
    quick.timeout = huge;
    EXPECT_EQ(session.data(quick).body, "z") << huge;
  }
  released->store(true);
}

TEST_F(HttpSessionTest, ABodySlowerThanTheLowestRateForAWholeWindowEndsAsTooSlow) {
  // A byte every 100 ms for 10 s: never idle, far below the rate.
  server.route("/trickle", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 100) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(100ms);
      return sink.is_writable() && sink.write("y", 1);
    });
  });
  const auto large = pattern(40'000'000);
  server.serveBytes("/large", large);
  auto slow = configuration();
  slow.lowestRate = LowestRate{1000, 1};
  HttpSession session(slow);

  std::optional<TooSlowError> tooSlow;
  try {
    session.data(HttpRequest(server.url("/trickle")));
  } catch (const TooSlowError& error) {
    tooSlow = error;
  }
  ASSERT_TRUE(tooSlow);
  EXPECT_EQ(tooSlow->code(), urlError::timedOut);
  EXPECT_EQ(tooSlow->bytesPerSecond(), 1000);
  EXPECT_EQ(tooSlow->window(), 1);

  // A reader that falls behind holds the server back; that is not the
  // server being slow.
  auto stream = session.bytes(HttpRequest(server.url("/large")));
  std::string body(large.size(), '\0');
  std::size_t got = stream.read(std::span(reinterpret_cast<std::byte*>(body.data()), 1000));
  std::this_thread::sleep_for(2500ms);
  while (const auto piece = stream.read(std::span(reinterpret_cast<std::byte*>(body.data()) + got, body.size() - got)))
    got += piece;
  EXPECT_EQ(got, large.size());
  EXPECT_TRUE(body == large);
}

TEST_F(HttpSessionTest, CertificatesAreAlwaysChecked) {
  server.serveBytes("/x", "x");
  // Not trusted: the session uses the system's bundle only.
  auto untrusted = configuration();
  untrusted.trust = {};
  HttpSession plain(untrusted);
  EXPECT_EQ(urlErrorCode([&] { plain.data(HttpRequest(server.url("/x"))); }),
            urlError::serverCertificateHasUnknownRoot);

  // Trusted, but for other names.
  auto config = configuration();
  config.connectionOverrides.push_back({"unlisted.test", 443, "127.0.0.1", server.port()});
  HttpSession session(config);
  EXPECT_EQ(urlErrorCode([&] { session.data(HttpRequest(server.url("/x", "unlisted.test"))); }),
            urlError::serverCertificateUntrusted);
  EXPECT_EQ(session.data(HttpRequest(server.url("/x", "other.test"))).body, "x");
}

TEST_F(HttpSessionTest, TransportFailuresMapToUrlCodes) {
  // A port nobody listens on.
  auto config = configuration();
  config.connectionOverrides = {{"closed.test", 443, "127.0.0.1", 1}};
  HttpSession closed(config);
  EXPECT_EQ(urlErrorCode([&] { closed.data(HttpRequest("https://closed.test/x")); }),
            urlError::cannotConnectToHost);

  // The body stops short of its announced length.
  server.route("/short", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(1000, "application/octet-stream",
                                  [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset > 0) return false;
                                    return sink.write(std::string(100, 'z').data(), 100);
                                  });
  });
  HttpSession session(configuration());
  EXPECT_EQ(urlErrorCode([&] { session.data(HttpRequest(server.url("/short"))); }),
            urlError::networkConnectionLost);
  EXPECT_EQ(urlErrorCode([&] { session.data(HttpRequest("ftp://models.test/x")); }), urlError::unsupportedURL);
  EXPECT_EQ(urlErrorCode([&] { session.data(HttpRequest("not an address")); }), urlError::badURL);
}

TEST_F(HttpSessionTest, GuardsAreAskedBeforeEveryHop) {
  server.serveBytes("/target", "arrived");
  server.redirect("/start", "/middle");
  server.redirect("/middle", server.url("/target", "other.test"), 301);
  auto config = configuration();
  std::vector<std::string> asked;
  std::mutex askedMutex;
  config.requestGuards.push_back([&](const HttpRequest& request) -> std::exception_ptr {
    std::lock_guard guard(askedMutex);
    asked.push_back(request.url);
    if (request.url.find("refused") != std::string::npos) return std::make_exception_ptr(std::runtime_error("no"));
    return nullptr;
  });
  config.redirectPolicy = [](const HttpResponse&, HttpRequest proposed) { return std::optional(proposed); };
  HttpSession session(config);

  auto result = session.data(HttpRequest(server.url("/start")));
  EXPECT_EQ(result.body, "arrived");
  EXPECT_EQ(result.response.url, server.url("/target", "other.test"));
  EXPECT_EQ(asked, (std::vector<std::string>{server.url("/start"), server.url("/middle"),
                                             server.url("/target", "other.test")}));

  // A refused redirect target is never contacted.
  server.redirect("/toRefused", server.url("/refused"));
  server.clearRequests();
  try {
    session.data(HttpRequest(server.url("/toRefused")));
    ADD_FAILURE() << "the guard's refusal was not reported";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "no");
  }
  EXPECT_TRUE(server.requestsFor("/refused").empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpSessionTest, RedirectsAreFollowedOnlyThroughThePolicy) {
  server.serveBytes("/target", "arrived");
  server.redirect("/start", "/target");
  {
    HttpSession session(configuration());
    auto result = session.data(HttpRequest(server.url("/start")));
    EXPECT_EQ(result.response.statusCode, 302);
    EXPECT_EQ(result.response.header("Location"), "/target");
    EXPECT_TRUE(server.requestsFor("/target").empty());
  }
  {
    auto config = configuration();
    std::string seenLocation;
    config.redirectPolicy = [&](const HttpResponse& redirect, HttpRequest) -> std::optional<HttpRequest> {
      seenLocation = redirect.header("Location").value_or("");
      return std::nullopt;
    };
    HttpSession session(config);
    EXPECT_EQ(session.data(HttpRequest(server.url("/start"))).response.statusCode, 302);
    EXPECT_EQ(seenLocation, "/target");
    EXPECT_TRUE(server.requestsFor("/target").empty());
  }
  {
    server.redirect("/loop", "/loop");
    auto config = configuration();
    config.maximumRedirects = 3;
    config.redirectPolicy = [](const HttpResponse&, HttpRequest proposed) { return std::optional(proposed); };
    HttpSession session(config);
    server.clearRequests();
    EXPECT_EQ(urlErrorCode([&] { session.data(HttpRequest(server.url("/loop"))); }),
              urlError::httpTooManyRedirects);
    EXPECT_EQ(server.requestsFor("/loop").size(), 4u);
  }
}

TEST_F(HttpSessionTest, ProxiesComeOnlyFromTheSettings) {
  server.serveBytes("/x", "through");
  platform::testing::LocalConnectProxy proxy(server.port());
  const std::string dead = "http://127.0.0.1:1";
  ::setenv("https_proxy", dead.c_str(), 1);
  ::setenv("HTTPS_PROXY", dead.c_str(), 1);
  ::setenv("ALL_PROXY", dead.c_str(), 1);
  {
    // The environment's proxies are ignored.
    HttpSession direct(configuration());
    EXPECT_EQ(direct.data(HttpRequest(server.url("/x"))).body, "through");

    auto config = configuration();
    config.connectionOverrides.clear();
    config.proxies.https = ProxyEndpoint{"127.0.0.1", proxy.port()};
    HttpSession proxied(config);
    EXPECT_EQ(proxied.data(HttpRequest(server.url("/x"))).body, "through");
    EXPECT_EQ(proxy.targets(), (std::vector<std::string>{"models.test:443"}));
  }
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
}

TEST_F(HttpSessionTest, DroppingTheSessionCancelsItsTasks) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.route("/slow", [released](const httplib::Request&, httplib::Response& response) {
    stallingBody(response, "a", released);
  });
  std::exception_ptr failure;
  std::atomic<bool> completed{false};
  {
    HttpSession session(configuration());
    DataTaskDelegate delegate;
    delegate.onComplete = [&](std::exception_ptr error) {
      failure = error;
      completed = true;
    };
    session.dataTask(HttpRequest(server.url("/slow")), delegate);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(completed);
  EXPECT_EQ(urlErrorCode([&] { std::rethrow_exception(failure); }), urlError::cancelled);
  released->store(true);

  // A byte stream nobody reads holds its transfer back; the session's end
  // still cancels it.
  server.serveBytes("/big", pattern(30'000'000));
  std::optional<ByteStream> unread;
  {
    HttpSession session(configuration());
    unread.emplace(session.bytes(HttpRequest(server.url("/big"))));
    std::this_thread::sleep_for(100ms);
  }
  std::vector<std::byte> piece(1u << 20);
  EXPECT_EQ(urlErrorCode([&] {
              while (unread->read(piece) > 0) {
              }
            }),
            urlError::cancelled);
}
