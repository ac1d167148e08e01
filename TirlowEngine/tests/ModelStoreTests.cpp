#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TirlowEngine/LanguagePacks/ModelStore.h"
#include "TirlowEngine/tests/LanguagePackFixture.h"
#include "platform/foundation/Net/UrlError.h"

using namespace tirlow;
using namespace tirlow::testing;
namespace fs = std::filesystem;
using platform::net::HttpResponse;
using platform::net::UrlError;
namespace urlError = platform::net::urlError;
using namespace std::chrono_literals;

namespace {

template <class E, class F>
std::optional<E> thrownBy(F&& call) {
  try {
    call();
  } catch (const E& error) {
    return error;
  } catch (...) {
  }
  return std::nullopt;
}

// Everything a download stream yields, and how it ended.
struct Outcome {
  std::vector<DownloadProgress> events;
  std::exception_ptr failure;
};

Outcome drain(ModelStore::Progress& progress) {
  Outcome outcome;
  try {
    while (auto event = progress.receive()) outcome.events.push_back(*event);
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  return outcome;
}

template <class E>
std::optional<E> errorAs(const std::exception_ptr& failure) {
  return thrownBy<E>([&] {
    if (failure) std::rethrow_exception(failure);
  });
}

class ModelStoreTest : public LanguagePackFixture {
 protected:
  ModelStoreTest() {
    en = ModelItem{"en", "1", {serve("en/a.bin", bytesOf(1000, 1)), serve("en/b.bin", bytesOf(500, 2))}, "MIT", "x"};
    diarizer = ModelItem{"diarizer", "3", {serve("diarizer/seg.bin", bytesOf(2000, 3))}, "MIT", "y"};
    manifest = ModelManifest{1, {en, diarizer}};
    publish(manifest);
  }

  std::unique_ptr<ModelStore> makeStore(std::int64_t free = std::int64_t{1} << 40) {
    return std::make_unique<ModelStore>(baseURL, layout, session, [free] { return free; });
  }

  std::size_t manifestRequests() const { return server.requestsFor("/base/manifest.json").size(); }

  // Makes a file's body wait until released (or 5 s).
  std::shared_ptr<std::atomic<bool>> hold(const std::string& path, std::string content) {
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto body = std::make_shared<const std::string>(std::move(content));
    server.route("/base/" + path, [released, body](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(body->size(), "application/octet-stream",
                                    [released, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset == 0) return sink.write(body->data(), 1);
                                      const auto until = std::chrono::steady_clock::now() + 5s;
                                      while (!released->load() && sink.is_writable() &&
                                             std::chrono::steady_clock::now() < until) {
                                        std::this_thread::sleep_for(2ms);
                                      }
                                      if (!sink.is_writable()) return false;
                                      return sink.write(body->data() + offset, body->size() - offset);
                                    });
    });
    return released;
  }

  // The entry of a download leaves the table just after its stream ends.
  static bool downloadsEnd(const ModelStore& store) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (store.runningDownloads() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return store.runningDownloads() == 0;
  }

  void waitForRequest(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (server.requestsFor(path).empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
  }

  ModelItem en;
  ModelItem diarizer;
  ModelManifest manifest;
};

}  // namespace

TEST(ModelStoreErrors, MappingAndResponseCheck) {
  const auto same = ModelStoreError::notEnoughSpace(10, 5);
  EXPECT_EQ(ModelStoreError::from(std::make_exception_ptr(same)), same);
  EXPECT_EQ(ModelStoreError::from(std::make_exception_ptr(UrlError(urlError::timedOut))), std::nullopt);
  for (int code : {urlError::notConnectedToInternet, urlError::networkConnectionLost, urlError::dataNotAllowed}) {
    EXPECT_EQ(ModelStoreError::from(std::make_exception_ptr(UrlError(code))), ModelStoreError::offline());
  }
  EXPECT_EQ(ModelStoreError::from(std::make_exception_ptr(NetworkPolicy::blockedError(std::nullopt))),
            ModelStoreError::hostNotAllowed(""));
  EXPECT_EQ(ModelStoreError::from(std::make_exception_ptr(std::runtime_error("x"))), std::nullopt);

  auto code = [](const HttpResponse* response, std::set<int> accepted) {
    auto error = thrownBy<UrlError>([&] { checkResponse(response, accepted); });
    return error ? error->code() : 0;
  };
  HttpResponse response{"https://packs.test/base/manifest.json", 200, {}};
  EXPECT_EQ(&checkResponse(&response, {200}), &response);
  EXPECT_EQ(code(nullptr, {200}), urlError::badServerResponse);
  for (int status : {404, 500, 206, 304}) {
    response.statusCode = status;
    EXPECT_EQ(code(&response, {200}), urlError::badServerResponse) << status;
  }
  EXPECT_EQ(code(&response, {200, 206, 304}), 0);
  response.statusCode = 302;
  response.headers.set("Location", "https://Elsewhere.test/x");
  EXPECT_EQ(thrownBy<ModelStoreError>([&] { checkResponse(&response, {200}); }),
            ModelStoreError::hostNotAllowed("Elsewhere.test"));
  response.headers.set("Location", "/same/host");
  EXPECT_EQ(thrownBy<ModelStoreError>([&] { checkResponse(&response, {200}); }),
            ModelStoreError::hostNotAllowed("packs.test"));
  response.headers.set("Location", "file:///no/host");
  EXPECT_EQ(thrownBy<ModelStoreError>([&] { checkResponse(&response, {200}); }), ModelStoreError::hostNotAllowed(""));
}

TEST_F(ModelStoreTest, ManifestIsCachedOnlyWhenFetchedAndValid) {
  auto store = makeStore();
  server.route("/base/manifest.json", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
  EXPECT_EQ(thrownBy<UrlError>([&] { store->manifest(); })->code(), urlError::badServerResponse);
  EXPECT_EQ(thrownBy<UrlError>([&] { store->manifest(); })->code(), urlError::badServerResponse);
  EXPECT_EQ(manifestRequests(), 2u);

  publish(manifest);
  EXPECT_EQ(store->refreshManifest(), manifest);
  EXPECT_EQ(store->manifest(), manifest);
  EXPECT_EQ(manifestRequests(), 3u);

  // Failures of a refresh keep the cached manifest.
  server.serveBytes("/base/manifest.json", "{not json");
  EXPECT_TRUE(thrownBy<platform::json::DecodingError>([&] { store->refreshManifest(); }));
  auto invalid = manifest;
  invalid.items[0].files[0].path = "../escape";
  publish(invalid);
  EXPECT_EQ(thrownBy<ModelManifestError>([&] { store->refreshManifest(); }),
            ModelManifestError::invalidEntry("../escape"));
  server.redirect("/base/manifest.json", server.url("/manifest.json", "elsewhere.test"));
  EXPECT_EQ(thrownBy<ModelStoreError>([&] { store->refreshManifest(); }),
            ModelStoreError::hostNotAllowed("elsewhere.test"));
  EXPECT_EQ(store->manifest(), manifest);
}

TEST_F(ModelStoreTest, RemainingBytesFollowWhatIsOnDisk) {
  auto store = makeStore();
  EXPECT_EQ(store->remainingBytes({"en", "diarizer", "en"}), 3500);
  writeFile(pack("en") / "en/a.bin", bytesOf(1000, 1));
  EXPECT_EQ(store->remainingBytes({"en"}), 500);
  writeFile(pack("en") / ".installed", R"({"version":"1"})");
  EXPECT_EQ(store->remainingBytes({"en"}), 0);
  writeFile(pack("en") / ".installed", R"({"version":"0"})");
  EXPECT_EQ(store->remainingBytes({"en"}), 1500);
  EXPECT_EQ(thrownBy<ModelManifestError>([&] { store->remainingBytes({"en", "fr"}); }),
            ModelManifestError::unknownItem("fr"));
  EXPECT_EQ(manifestRequests(), 1u);
}

TEST_F(ModelStoreTest, DownloadInstallsWithProgressAndRefreshesTheManifest) {
  auto store = makeStore();
  auto progress = store->download({"diarizer", "en"});
  const auto outcome = drain(progress);
  EXPECT_EQ(outcome.failure, nullptr);
  ASSERT_FALSE(outcome.events.empty());
  EXPECT_EQ(outcome.events.back(), (DownloadProgress{"en", 1500, 1500}));
  EXPECT_EQ(store->installedIDs(), (std::set<std::string>{"diarizer", "en"}));
  EXPECT_EQ(store->installedFolder("en"), pack("en"));
  EXPECT_EQ(readFile(pack("diarizer") / "diarizer/seg.bin"), bytesOf(2000, 3));

  // Every download fetches the manifest afresh; an empty one ends quietly.
  auto nothing = store->download({});
  const auto quiet = drain(nothing);
  EXPECT_EQ(quiet.failure, nullptr);
  EXPECT_TRUE(quiet.events.empty());
  EXPECT_EQ(manifestRequests(), 2u);
  EXPECT_EQ(store->manifest(), manifest);
  EXPECT_EQ(manifestRequests(), 2u);
}

TEST_F(ModelStoreTest, DownloadFailuresEndTheStreamWithTheStoreError) {
  {
    auto store = makeStore(100);
    auto progress = store->download({"en"});
    EXPECT_EQ(errorAs<ModelStoreError>(drain(progress).failure), ModelStoreError::notEnoughSpace(1650, 100));
  }
  {
    auto store = makeStore();
    auto progress = store->download({"fr"});
    EXPECT_EQ(errorAs<ModelManifestError>(drain(progress).failure), ModelManifestError::unknownItem("fr"));
  }
  {
    server.serveBytes("/base/en/b.bin", bytesOf(500, 99));
    auto store = makeStore();
    auto progress = store->download({"en"});
    EXPECT_EQ(errorAs<ModelStoreError>(drain(progress).failure), ModelStoreError::checksumMismatch("en/b.bin"));
    EXPECT_FALSE(fs::exists(pack("en")));
    EXPECT_TRUE(downloadsEnd(*store));
  }
  {
    // A body that breaks off on every try is told as cut, not as being
    // offline: the hub did answer.
    server.route("/base/en/a.bin", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(1000, "application/octet-stream",
                                    [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    });
    auto store = makeStore();
    store->setRetries({4, 1ms, 30s});
    auto progress = store->download({"en"});
    const auto cut = errorAs<Transfer::CutShort>(drain(progress).failure);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->name(), "a.bin");
    EXPECT_EQ(cut->attempts(), 4);
    EXPECT_TRUE(downloadsEnd(*store));
  }
}

TEST_F(ModelStoreTest, DownloadsRunOneAfterAnother) {
  auto store = makeStore();
  auto released = hold("diarizer/seg.bin", bytesOf(2000, 3));
  // The first one fails once released: its file has a different digest.
  server.route("/base/manifest.json", [this](const httplib::Request&, httplib::Response& response) {
    auto changed = manifest;
    changed.items[1].files[0].sha256 = std::string(64, '0');
    response.set_content(platform::json::dump(platform::json::encode(changed)), "application/json");
  });
  auto first = store->download({"diarizer"});
  waitForRequest("/base/diarizer/seg.bin");
  publish(manifest);
  auto second = store->download({"en"});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(manifestRequests(), 1u);
  EXPECT_EQ(second.tryReceive(), std::nullopt);
  EXPECT_FALSE(second.isEnded());
  EXPECT_EQ(store->runningDownloads(), 2u);

  released->store(true);
  EXPECT_EQ(errorAs<ModelStoreError>(drain(first).failure), ModelStoreError::checksumMismatch("diarizer/seg.bin"));
  const auto outcome = drain(second);
  EXPECT_EQ(outcome.failure, nullptr);
  EXPECT_EQ(manifestRequests(), 2u);
  EXPECT_EQ(store->installedIDs(), (std::set<std::string>{"en"}));
}

TEST_F(ModelStoreTest, DroppingTheStreamCancelsTheDownload) {
  auto store = makeStore();
  auto released = hold("diarizer/seg.bin", bytesOf(2000, 3));
  {
    auto progress = store->download({"diarizer"});
    waitForRequest("/base/diarizer/seg.bin");
  }
  EXPECT_TRUE(downloadsEnd(*store));
  EXPECT_FALSE(store->installedFolder("diarizer"));
  released->store(true);

  // A stopped receive cancels as well, and the stream ends without an error.
  auto progress = store->download({"en"});
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(progress.receive(stop.get_token()), std::nullopt);
}

TEST_F(ModelStoreTest, RemovingAPackCancelsItsDownloadFirst) {
  auto store = makeStore();
  auto released = hold("en/b.bin", bytesOf(500, 2));
  auto progress = store->download({"diarizer", "en"});
  waitForRequest("/base/en/b.bin");
  ASSERT_TRUE(fs::exists(pack("diarizer") / ".installed"));

  std::thread consumer([&] {
    const auto outcome = drain(progress);
    EXPECT_EQ(outcome.failure, nullptr);
  });
  store->remove("en");
  EXPECT_FALSE(fs::exists(pack("en")));
  EXPECT_EQ(store->runningDownloads(), 0u);
  consumer.join();
  released->store(true);
  // The other pack of the cancelled download stays as far as it got.
  EXPECT_EQ(store->installedIDs(), (std::set<std::string>{"diarizer"}));

  store->remove("diarizer");
  EXPECT_TRUE(store->installedIDs().empty());
  EXPECT_NO_THROW(store->remove("fr"));
  EXPECT_EQ(thrownBy<ModelManifestError>([&] { store->remove(".hidden"); }), ModelManifestError::invalidEntry(".hidden"));
}
