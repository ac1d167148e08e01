/*
 * Downloads language packs from a local test server and checks four things after each run: the
 * files on disk, the requests the server saw, the progress events and the error. A test describes
 * a pack as a ModelItem, sets up the server's answers, may leave partial files or a marker in the
 * pack folder, and then starts a run through the fixture. Progress arrives on a channel that is
 * read after the run, and errors are kept as exception pointers so that their type can be
 * examined. Many tests make several runs in a row on the same folder, so what one run leaves
 * behind is the starting point of the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TirlowEngine/LanguagePacks/Transfer.h"
#include "TirlowEngine/tests/LanguagePackFixture.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Net/UrlError.h"

using namespace tirlow;
using namespace tirlow::testing;
namespace fs = std::filesystem;
using platform::net::UrlError;
namespace urlError = platform::net::urlError;
using namespace std::chrono_literals;

namespace {

// GoogleTest makes a new fixture object for each test, so the event channel, stop source, call
// count and retry settings start afresh every time.
class TransferTest : public LanguagePackFixture {
 protected:
  TransferTest() : events(Transfer::ProgressChannel::make()) {}

  // Built anew for each run, so a test that changes the retry settings must do so before calling
  // it. The interval of 0 ms turns throttling off, and the default free space is the largest
  // possible value, so the space check passes unless a test sets a limit. The callback holds this
  // fixture's address and must not outlive it.
  Transfer::Context context(std::int64_t free = std::numeric_limits<std::int64_t>::max()) {
    return Transfer::Context{baseURL, layout, session,
                             [this, free] {
                               freeSpaceCalls++;
                               return free;
                             },
                             0ms, events, stop.get_token(), retries};
  }

  // Empties the channel without waiting for more, so a second call returns only events sent since
  // the first. Call it after the run has returned, or later events are missed.
  std::vector<DownloadProgress> drained() {
    std::vector<DownloadProgress> all;
    while (auto event = events->tryReceive()) all.push_back(*event);
    return all;
  }

  // The error of a run, or null.
  std::exception_ptr runFailure(const std::vector<ModelItem>& items, std::int64_t free = std::numeric_limits<std::int64_t>::max()) {
    try {
      Transfer::run(items, context(free));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  std::shared_ptr<Transfer::ProgressChannel> events;
  // A stop cannot be taken back: after request_stop() every later run of the same test would start
  // out cancelled.
  std::stop_source stop;
  int freeSpaceCalls = 0;
  // Short waits between tries, so the tests do not sit through seconds.
  Transfer::Retries retries{4, 10ms, 30s};
};

// Gives a copy of the error if it is an E or derives from it, and nothing for a null pointer or
// another type. An empty result therefore does not mean that the run succeeded; compare the
// pointer with nullptr for that.
template <class E>
std::optional<E> errorAs(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const E& error) {
    return error;
  } catch (...) {
  }
  return std::nullopt;
}

// Empty both for a run without an error and for an error of another kind, so comparing it with a
// code checks type and code together.
std::optional<int> urlCode(const std::exception_ptr& failure) {
  auto error = errorAs<UrlError>(failure);
  return error ? std::optional(error->code()) : std::nullopt;
}

}  // namespace

TEST(TransferHelpers, ContentRange) {
  using R = Transfer::ContentRange;
  // The fields are first byte, last byte and whole size. Both positions are inclusive, so bytes
  // 100-199 are 100 bytes and the last position can be at most the size minus 1: 299/300 is
  // accepted below, 300/300 is not.
  EXPECT_EQ(Transfer::parseContentRange("bytes 100-199/300"), (R{100, 199, 300}));
  EXPECT_EQ(Transfer::parseContentRange("bytes -1-5/6"), std::nullopt);
  // The edges of a possible range, then ranges that end before they start
  // or past the whole.
  EXPECT_EQ(Transfer::parseContentRange("bytes 0-0/1"), (R{0, 0, 1}));
  EXPECT_EQ(Transfer::parseContentRange("bytes 299-299/300"), (R{299, 299, 300}));
  for (const char* impossible : {"bytes 9-5/3", "bytes 9-5/30", "bytes 100-300/300", "bytes 0-0/0", "bytes 2-1/300"}) {
    EXPECT_EQ(Transfer::parseContentRange(std::string(impossible)), std::nullopt) << impossible;
  }
  // Each of these breaks the expected form: a wrong unit or separator, a doubled space, a missing
  // or extra part, a letter for a digit. The "*" for an unknown size is valid HTTP but refused
  // too, since without the size the range cannot be held against the manifest.
  for (const char* bad : {"bytes 1-2/*", "bytes=1-2/3", "bytes  1-2/3", "bytes 1-2/3/4", "bytes 1-2-3/4", "bytes -2/3",
                          "bytes 1-/3", "bytes 1-2/", "bytes a-2/3", "items 1-2/3"}) {
    EXPECT_EQ(Transfer::parseContentRange(std::string(bad)), std::nullopt) << bad;
  }
  // An answer without the header is treated like one with an unusable header.
  EXPECT_EQ(Transfer::parseContentRange(std::nullopt), std::nullopt);
}

TEST(TransferHelpers, ReporterThrottlesAndClamps) {
  auto channel = Transfer::ProgressChannel::make();
  // With an interval of an hour no slow machine can let the second report through by chance.
  Transfer::Reporter reporter{"en", 100, 1h, channel, std::nullopt};
  reporter.report(-5, true);   // the first event is never throttled
  reporter.report(50, true);   // within the interval
  reporter.report(150, false); // forced
  EXPECT_EQ(channel->tryReceive(), (DownloadProgress{"en", 0, 100}));
  EXPECT_EQ(channel->tryReceive(), (DownloadProgress{"en", 100, 100}));
  // The throttled 50 is dropped and not sent later, so only the clamped ends 0 and 100 come
  // through.
  EXPECT_EQ(channel->tryReceive(), std::nullopt);
}

// Covers three kinds of file in one pack: a large one in a subfolder, a small one, and an empty
// one, which is created without a request.
TEST_F(TransferTest, InstallsEveryFileThenTheMarker) {
  const auto big = bytesOf(700'000, 1);
  ModelItem item{"en", "5", {serve("Aligner.mlmodelc/weights.bin", big), serve("vocab.json", "{\"a\":1}"), serve("empty", "")},
                 "MIT", "x"};
  item.files[0].sha256 = sha256Text(big);
  for (auto& c : item.files[1].sha256) c = static_cast<char>(std::toupper(c));  // either case is accepted
  EXPECT_EQ(runFailure({item}), nullptr);

  EXPECT_EQ(readFile(pack("en") / "Aligner.mlmodelc/weights.bin"), big);
  EXPECT_EQ(readFile(pack("en") / "vocab.json"), "{\"a\":1}");
  EXPECT_EQ(fileSize(pack("en") / "empty"), 0);
  EXPECT_EQ(layout.installedVersion("en"), "5");
  // A file is written under a .part name and gets its own name only when complete, so a leftover
  // here would mean an unfinished step.
  for (const auto& entry : fs::recursive_directory_iterator(pack("en"))) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
  EXPECT_TRUE(server.requestsFor("/base/empty").empty());
  const auto requests = server.requestsFor("/base/Aligner.mlmodelc/weights.bin");
  ASSERT_EQ(requests.size(), 1u);
  // Sizes, digests and Range offsets all refer to the file's own bytes; a compressed body would
  // make the counts disagree with the manifest.
  EXPECT_EQ(requests[0].headers.get("Accept-Encoding"), "identity");
  EXPECT_FALSE(requests[0].headers.contains("Range"));

  const auto all = drained();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.front(), (DownloadProgress{"en", 0, item.totalBytes()}));
  EXPECT_EQ(all.back(), (DownloadProgress{"en", item.totalBytes(), item.totalBytes()}));
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i].received, all[i - 1].received);
  // Free space is asked for once for the run, not once for each file.
  EXPECT_EQ(freeSpaceCalls, 1);
}

TEST_F(TransferTest, CurrentPackIsSkippedAndStalePackStartsOver) {
  ModelItem item{"en", "2", {serve("a.bin", bytesOf(1000, 2))}, "", ""};
  // Only the marker is written, without a.bin. The run goes by the marker's version alone: it does
  // not look for the files, ask for free space or contact the server.
  writeFile(pack("en") / ".installed", R"({"version":"2"})");
  EXPECT_EQ(runFailure({item}), nullptr);
  // A skipped pack still sends one event with its full size, so a listener sees it as done.
  EXPECT_EQ(drained(), (std::vector<DownloadProgress>{{"en", 1000, 1000}}));
  EXPECT_FALSE(fs::exists(pack("en") / "a.bin"));
  EXPECT_EQ(freeSpaceCalls, 0);
  EXPECT_TRUE(server.requests().empty());

  writeFile(pack("en") / ".installed", R"({"version":"1"})");
  // These are the right bytes for version 2, but under a marker of version 1 they are neither
  // counted nor kept.
  writeFile(pack("en") / "a.bin", bytesOf(1000, 2));
  writeFile(pack("en") / "old-only.bin", "x");
  // The stale pack counts as wholly missing: 1000 + 100 is needed.
  auto failure = runFailure({item}, 1099);
  EXPECT_EQ(errorAs<ModelStoreError>(failure), ModelStoreError::notEnoughSpace(1100, 1099));
  // The space check comes before the old pack is removed, so a run refused for lack of space
  // leaves the old pack as it was.
  EXPECT_TRUE(fs::exists(pack("en") / "old-only.bin"));
  EXPECT_EQ(runFailure({item}, 1100), nullptr);
  EXPECT_FALSE(fs::exists(pack("en") / "old-only.bin"));
  EXPECT_EQ(layout.installedVersion("en"), "2");
}

TEST_F(TransferTest, FreeSpaceNeedsTheMissingBytesAndATenthMore) {
  ModelItem item{"en", "1", {serve("a.bin", bytesOf(1001, 3))}, "", ""};
  // One byte of 1001 is already there, so 1000 are missing and 1000 + 100 are needed; the partial
  // file lowers the demand.
  writeFile(pack("en") / "a.bin.part", bytesOf(1001, 3).substr(0, 1));
  // 1000 missing: 1100 needed.
  EXPECT_EQ(errorAs<ModelStoreError>(runFailure({item}, 1099)), ModelStoreError::notEnoughSpace(1100, 1099));
  // The refusal comes before any request is sent.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(runFailure({item}, 1100), nullptr);

  ModelItem tiny{"de", "1", {serve("t.bin", "x")}, "", ""};
  // A tenth of one byte still counts as a whole byte: 1 + 1 = 2.
  EXPECT_EQ(errorAs<ModelStoreError>(runFailure({tiny}, 1)), ModelStoreError::notEnoughSpace(2, 1));
}

TEST_F(TransferTest, ResumesFromThePartialFile) {
  const auto content = bytesOf(300, 4);
  ModelItem item{"en", "1", {serve("voice.bin", content)}, "", ""};
  writeFile(pack("en") / "voice.bin.part", content.substr(0, 100));
  EXPECT_EQ(runFailure({item}), nullptr);
  EXPECT_EQ(readFile(pack("en") / "voice.bin"), content);
  const auto requests = server.requestsFor("/base/voice.bin");
  ASSERT_EQ(requests.size(), 1u);
  // 100 bytes are on disk, at offsets 0 to 99, so the request starts at offset 100.
  EXPECT_EQ(requests[0].headers.get("Range"), "bytes=100-");
  // Progress starts at the bytes already held and not at 0.
  EXPECT_EQ(drained().front(), (DownloadProgress{"en", 100, 300}));
}

TEST_F(TransferTest, PartialFilesOfOtherSizes) {
  const auto content = bytesOf(500, 5);
  ModelItem item{"en", "1", {serve("a.bin", content)}, "", ""};
  // Longer than the file: removed and fetched whole.
  writeFile(pack("en") / "a.bin.part", bytesOf(600, 6));
  EXPECT_EQ(runFailure({item}), nullptr);
  EXPECT_EQ(readFile(pack("en") / "a.bin"), content);
  ASSERT_EQ(server.requestsFor("/base/a.bin").size(), 1u);
  EXPECT_FALSE(server.requestsFor("/base/a.bin")[0].headers.contains("Range"));

  // Exactly the size: only the digest check, no request.
  fs::remove_all(pack("en"));
  server.clearRequests();
  // Asking for the rest would mean a range starting at byte 500 of 500, past the end, so the file
  // must be finished without asking.
  writeFile(pack("en") / "a.bin.part", content);
  EXPECT_EQ(runFailure({item}), nullptr);
  EXPECT_TRUE(server.requestsFor("/base/a.bin").empty());
  EXPECT_EQ(readFile(pack("en") / "a.bin"), content);
}

TEST_F(TransferTest, WholeAnswerToARangeRequestStartsTheFileAgain) {
  const auto content = bytesOf(1'000'000, 7);
  ModelItem item{"en", "1", {ModelFile{"a.bin", sha256Text(content), 1'000'000}}, "", ""};
  // This route ignores the Range header and sends status 200 with everything. Appending that to
  // the partial file would give 1,600,000 bytes, so the run has to write from offset 0.
  server.route("/base/a.bin", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(content, "application/octet-stream");
  });
  writeFile(pack("en") / "a.bin.part", content.substr(0, 600'000));
  EXPECT_EQ(runFailure({item}), nullptr);
  EXPECT_EQ(readFile(pack("en") / "a.bin"), content);
  // The counts of the bytes, beside what the store said it was doing.
  std::vector<DownloadProgress> all;
  // Events for connecting and checking may lie between the byte counts and would shift the
  // positions used below.
  for (const auto& event : drained())
    if (event.activity == DownloadProgress::Activity::transferring) all.push_back(event);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0].received, 600'000);
  // The counter dropped by the old partial size as the whole answer came,
  // before the new data.
  EXPECT_EQ(all[1].received, 0);
  // Then the new bytes as they reach the disk (with no interval, after
  // every read), never more than a buffer at a time, up to the whole.
  EXPECT_GT(all[2].received, 0);
  // Starts at 2 because the step from event 0 to event 1 is the one allowed drop, from 600,000 to
  // 0.
  for (std::size_t i = 2; i < all.size(); ++i) {
    EXPECT_LE(all[i].received - all[i - 1].received, static_cast<std::int64_t>(Transfer::writeBufferSize)) << i;
    EXPECT_GE(all[i].received, all[i - 1].received) << i;
  }
  EXPECT_EQ(all.back().received, 1'000'000);
}

// While no byte moves the store says why: it waits for the host before the
// first byte of a file, and checks the file's digest after its last.
TEST_F(TransferTest, TheWaitsBetweenTheBytesAreNamed) {
  using Activity = DownloadProgress::Activity;
  const auto content = bytesOf(1'000'000, 4);
  ModelItem item{"en", "1", {ModelFile{"a.bin", sha256Text(content), 1'000'000}}, "", ""};
  server.route("/base/a.bin", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(content, "application/octet-stream");
  });
  EXPECT_EQ(runFailure({item}), nullptr);
  const auto events = drained();
  // Gives the position of the first matching event, or the number of events if none matches. That
  // is why the two positions used as indexes are asserted to be in range first.
  const auto first = [&](auto&& holds) {
    return std::find_if(events.begin(), events.end(), holds) - events.begin();
  };
  const auto connecting = first([](const DownloadProgress& e) { return e.activity == Activity::connecting; });
  const auto bytes = first([](const DownloadProgress& e) { return e.received > 0; });
  const auto checking = first([](const DownloadProgress& e) { return e.activity == Activity::checking; });
  ASSERT_LT(connecting, std::ptrdiff_t(events.size()));
  ASSERT_LT(checking, std::ptrdiff_t(events.size()));
  EXPECT_LT(connecting, bytes);
  EXPECT_EQ(events[connecting].received, 0);
  EXPECT_EQ(events[checking].received, 1'000'000);
  // All bytes have been received at this point, so finished() cannot rest on the byte count alone.
  // A listener must not take received == total as installed.
  EXPECT_FALSE(events[checking].finished()) << "checked, not yet in place";
  for (auto i = bytes; i < checking; ++i) EXPECT_EQ(events[i].activity, Activity::transferring) << i;
  EXPECT_TRUE(events.back().finished());
  // After the check the activity goes back to transferring for the closing event, the one that
  // does count as finished.
  EXPECT_EQ(events.back().activity, Activity::transferring);
}

// Two groups of failure are told apart. An answer that breaks the protocol, or a refused host,
// leaves the folder alone so that a later run can resume. Content that contradicts the manifest
// ends in checksumMismatch and removes the whole pack folder, since bytes known to be wrong must
// not be resumed from.
TEST_F(TransferTest, AnswersThatDoNotFitTheManifest) {
  const auto content = bytesOf(300, 8);
  const ModelFile entry{"a.bin", sha256Text(content), 300};
  ModelItem item{"en", "1", {entry}, "", ""};
  // Replaces the route's answer; each step below stays in force until the next call.
  auto answer = [&](std::function<void(httplib::Response&)> respond) {
    server.route("/base/a.bin", [respond](const httplib::Request&, httplib::Response& response) { respond(response); });
  };

  // A partial answer that starts one byte off: the partial file is kept.
  writeFile(pack("en") / "a.bin.part", content.substr(0, 100));
  // 100 bytes are held, so the answer should start at offset 100. Joining one that starts at 101
  // would lose a byte and shift all the rest.
  answer([&](httplib::Response& response) {
    response.status = 206;
    response.set_header("Content-Range", "bytes 101-299/300");
    response.set_content(content.substr(101), "application/octet-stream");
  });
  EXPECT_EQ(urlCode(runFailure({item})), urlError::badServerResponse);
  EXPECT_EQ(readFile(pack("en") / "a.bin.part"), content.substr(0, 100));

  // A partial answer without a range asked for.
  fs::remove(pack("en") / "a.bin.part");
  // The route still answers 206, but with no partial file no range was asked for, so a body
  // starting in the middle has no place to go.
  EXPECT_EQ(urlCode(runFailure({item})), urlError::badServerResponse);

  // A range that ends before the file's end: the pack is removed.
  writeFile(pack("en") / "a.bin.part", content.substr(0, 100));
  // The range starts where it was asked to and agrees with its own length, so it gets past the
  // check above; it leaves the file at 200 of 300 bytes.
  answer([&](httplib::Response& response) {
    response.status = 206;
    response.set_header("Content-Range", "bytes 100-199/300");
    response.set_content(content.substr(100, 100), "application/octet-stream");
  });
  EXPECT_EQ(errorAs<ModelStoreError>(runFailure({item})), ModelStoreError::checksumMismatch("a.bin"));
  EXPECT_FALSE(fs::exists(pack("en")));

  // A whole answer announcing another length.
  answer([&](httplib::Response& response) { response.set_content(content + "x", "application/octet-stream"); });
  // The announced 301 bytes differ from the 300 in the manifest.
  EXPECT_EQ(errorAs<ModelStoreError>(runFailure({item})), ModelStoreError::checksumMismatch("a.bin"));
  EXPECT_FALSE(fs::exists(pack("en")));

  // One byte more than the manifest size, without a length.
  answer([&](httplib::Response& response) {
    // A chunked body has no Content-Length, so the extra byte shows only while reading and must be
    // caught by counting.
    response.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset > 0) {
        sink.done();
        return true;
      }
      const auto longer = content + "x";
      return sink.write(longer.data(), longer.size());
    });
  });
  EXPECT_EQ(errorAs<ModelStoreError>(runFailure({item})), ModelStoreError::checksumMismatch("a.bin"));
  EXPECT_FALSE(fs::exists(pack("en")));

  // Right size, wrong bytes.
  answer([&](httplib::Response& response) { response.set_content(bytesOf(300, 9), "application/octet-stream"); });
  // Length and status are both right here, so only the digest can tell.
  EXPECT_EQ(errorAs<ModelStoreError>(runFailure({item})), ModelStoreError::checksumMismatch("a.bin"));
  EXPECT_FALSE(fs::exists(pack("en")));

  // Another status, and a redirect the policy does not follow.
  answer([](httplib::Response& response) { response.status = 500; });
  // A status of 500 also reads as a UrlError with this code, even though it carries a more
  // specific type.
  EXPECT_EQ(urlCode(runFailure({item})), urlError::badServerResponse);
  server.redirect("/base/a.bin", server.url("/a.bin", "elsewhere.test"));
  EXPECT_EQ(errorAs<ModelStoreError>(runFailure({item})), ModelStoreError::hostNotAllowed("elsewhere.test"));
  // The host is checked before the redirect is followed, so nothing is asked of the new address.
  EXPECT_TRUE(server.requestsFor("/a.bin").empty());
  EXPECT_TRUE(fs::exists(pack("en")));
}

TEST_F(TransferTest, APartialAnswerWhoseLengthIsNotItsRangesIsRefusedAtOnce) {
  const auto content = bytesOf(300, 15);
  ModelItem item{"en", "1", {ModelFile{"a.bin", sha256Text(content), 300}}, "", ""};
  // The range is bytes 100-299, 200 bytes; the server sends those and then
  // holds the connection open for whatever more its length announced.
  for (const std::size_t length : {std::size_t{1'000'000'000'000}, std::size_t{201}, std::size_t{199}}) {
    SCOPED_TRACE(length);
    // Lets the server's handler end once the run has returned. It is shared by value because the
    // handler may still be running when this pass of the loop is over.
    auto released = std::make_shared<std::atomic<bool>>(false);
    server.route("/base/a.bin", [&, length, released](const httplib::Request&, httplib::Response& response) {
      response.status = 206;
      response.set_header("Content-Range", "bytes 100-299/300");
      response.set_content_provider(length, "application/octet-stream",
                                    [&, length, released](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // Sends no more than the range holds. With the larger
                                      // lengths the connection then stays open, and a client that
                                      // trusted the length would sit waiting for bytes that do not
                                      // come.
                                      if (offset == 0) return sink.write(content.data() + 100, std::min<std::size_t>(length, 200));
                                      while (!released->load() && sink.is_writable()) std::this_thread::sleep_for(5ms);
                                      return false;
                                    });
    });
    writeFile(pack("en") / "a.bin.part", content.substr(0, 100));
    const auto failure = runFailure({item});
    released->store(true);
    EXPECT_EQ(urlCode(failure), urlError::badServerResponse);
    // Not one byte of the refused body may reach the partial file, although bytes 100 onwards were
    // correct.
    EXPECT_EQ(readFile(pack("en") / "a.bin.part"), content.substr(0, 100));
    EXPECT_FALSE(fs::exists(pack("en") / "a.bin"));
  }
}

TEST_F(TransferTest, ASlowBodyReachesTheDiskAndTheCountLongBeforeTheBufferFills) {
  // Far less than the write buffer holds: the hub sends the first part,
  // then the rest only once the first is in the partial file (or after
  // 10 s), as a body arriving at a few bytes a second would.
  const auto content = std::make_shared<const std::string>(bytesOf(5'000, 21));
  // Well below the write buffer, so a client that wrote to disk only on a full buffer would not
  // have these bytes in the partial file yet.
  const std::size_t first = 1'000;
  ASSERT_LT(content->size(), Transfer::writeBufferSize);
  ModelItem item{"en", "1", {ModelFile{"a.bin", sha256Text(*content), 5'000}}, "", ""};
  // With 0 ms every read may be reported. With 50 ms the report of the first part could fall
  // within the interval, and it must still come while the body stands still.
  for (const auto interval : {0ms, 50ms}) {
    SCOPED_TRACE(interval.count());
    fs::remove_all(pack("en"));
    // Stays at -1 if the handler never reaches its second part, which cannot be mistaken for a
    // file size.
    auto seen = std::make_shared<std::atomic<std::int64_t>>(-1);
    const auto part = pack("en") / "a.bin.part";
    server.route("/base/a.bin", [content, first, seen, part](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          content->size(), "application/octet-stream",
          [content, first, seen, part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(content->data(), first);
            const auto until = std::chrono::steady_clock::now() + 10s;
            // The server holds back the rest until it sees the first part on disk. The 10 s limit
            // ends the wait if that does not happen, and the size stored next then shows it.
            while (fileSize(part).value_or(0) < static_cast<std::int64_t>(first) &&
                   std::chrono::steady_clock::now() < until) {
              if (!sink.is_writable()) return false;
              std::this_thread::sleep_for(5ms);
            }
            seen->store(fileSize(part).value_or(0));
            return sink.write(content->data() + offset, content->size() - offset);
          });
    });
    auto slow = context();
    slow.progressInterval = interval;
    Transfer::run({item}, slow);
    // Exactly 1,000: the server had sent nothing more when it read the size.
    EXPECT_EQ(seen->load(), static_cast<std::int64_t>(first));
    EXPECT_EQ(readFile(pack("en") / "a.bin"), *content);
    const auto events = drained();
    // An event with just these 1,000 bytes must exist; a count that jumped straight to 5,000 would
    // fail here.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const DownloadProgress& e) {
      return e.received == static_cast<std::int64_t>(first) && e.total == 5'000;
    }));
  }
}

TEST_F(TransferTest, AnEarlyCloseIsResumedFromTheBytesThatArrived) {
  const auto content = std::make_shared<const std::string>(bytesOf(400'000, 10));
  ModelItem item{"en", "1", {ModelFile{"a.bin", sha256Text(*content), 400'000}}, "", ""};
  // Each answer announces its whole length and breaks off after `cut`
  // bytes of it (none: it comes whole).
  auto cutting = [&](std::optional<std::size_t> cut) {
    server.route("/base/a.bin", [content, cut](const httplib::Request& request, httplib::Response& response) {
      if (!cut) return platform::testing::answerWithRange(request, response, content);
      std::size_t from = 0;
      if (request.has_header("Range")) {
        // Drops the six characters of "bytes="; stoul then stops at the dash, so "bytes=50000-"
        // gives 50000.
        from = std::stoul(request.get_header_value("Range").substr(6));
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(from) + "-399999/400000");
      }
      response.set_content_provider(content->size() - from, "application/octet-stream",
                                    [content, from, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // Returning false after the first piece ends the answer
                                      // early, while the header has already promised all the
                                      // remaining bytes.
                                      if (offset > 0) return false;
                                      return sink.write(content->data() + from, *cut);
                                    });
    });
  };

  // Cut once: the run goes on from there itself.
  server.route("/base/a.bin", [content, first = std::make_shared<std::atomic<bool>>(true)](
                                  const httplib::Request& request, httplib::Response& response) {
    // exchange() gives the old value, so only the first request takes the cut branch, and the
    // requests after it are answered in full.
    if (!first->exchange(false)) return platform::testing::answerWithRange(request, response, content);
    response.set_content_provider(content->size(), "application/octet-stream",
                                  [content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    return offset == 0 && sink.write(content->data(), 123'456);
                                  });
  });
  EXPECT_EQ(runFailure({item}), nullptr);
  auto requests = server.requestsFor("/base/a.bin");
  ASSERT_EQ(requests.size(), 2u);
  // The second request starts at the very byte where the first answer broke off, so nothing is
  // fetched twice.
  EXPECT_EQ(requests[1].headers.get("Range"), "bytes=123456-");
  EXPECT_EQ(readFile(pack("en") / "a.bin"), *content);

  // Cut on every try: told as cut, not as a lost network, with every byte
  // kept for the next run.
  fs::remove_all(pack("en"));
  server.clearRequests();
  cutting(50'000);
  const auto failure = runFailure({item});
  const auto cut = errorAs<Transfer::CutShort>(failure);
  ASSERT_TRUE(cut) << platform::exceptionText(failure);
  EXPECT_EQ(cut->name(), "a.bin");
  // Each of the four tries resumes where the last one stopped and brings 50,000 bytes: 4 * 50,000
  // = 200,000. Progress does not renew the count of tries, or the run would have reached 400,000.
  EXPECT_EQ(cut->received(), 200'000);
  EXPECT_EQ(cut->expected(), 400'000);
  EXPECT_EQ(cut->attempts(), 4);
  // A cut body is not turned into a store error, so a caller has to handle it as its own kind.
  EXPECT_EQ(ModelStoreError::from(failure), std::nullopt);
  EXPECT_EQ(fileSize(pack("en") / "a.bin.part"), 200'000);
  EXPECT_EQ(server.requestsFor("/base/a.bin").size(), 4u);

  server.clearRequests();
  cutting(std::nullopt);
  EXPECT_EQ(runFailure({item}), nullptr);
  requests = server.requestsFor("/base/a.bin");
  ASSERT_EQ(requests.size(), 1u);
  // The next run goes on from what all four tries gathered, not just the last one.
  EXPECT_EQ(requests[0].headers.get("Range"), "bytes=200000-");
  EXPECT_EQ(readFile(pack("en") / "a.bin"), *content);
}

TEST_F(TransferTest, PassingAnswersAreTriedAgainWithinTheRun) {
  const auto content = std::make_shared<const std::string>(bytesOf(3000, 16));
  ModelItem item{"en", "1", {ModelFile{"a.bin", sha256Text(*content), 3000}}, "", ""};
  struct Case {
    const char* name;
    int status;
    std::optional<std::string> retryAfter;
    // How many answers are the status before the file comes; past the
    // tries, the status lasts.
    int times;
    // The longest wait caps what the server asks for in Retry-After, and the least gap is the time
    // that must lie between the first two requests.
    Transfer::Clock::duration longestWait;
    Transfer::Clock::duration leastGap;
  };
  // Three failures are the most that four tries can absorb. In the last case the hour is cut to
  // 300 ms and the file is then asked for again, so a wait past the limit shortens the pause and
  // does not end the run.
  const Case cases[] = {
      {"a 500 once", 500, std::nullopt, 1, 30s, 0s},
      {"a 429 once", 429, std::nullopt, 1, 30s, 0s},
      {"a 503 three times", 503, std::nullopt, 3, 30s, 0s},
      {"a 503 asking for 2 s", 503, "2", 1, 30s, 2s},
      {"a 429 asking for an hour, past the limit", 429, "3600", 1, 300ms, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(pack("en"));
    server.clearRequests();
    auto times = std::make_shared<std::vector<Transfer::Clock::time_point>>();
    // The case is captured by reference, which holds because every run returns before the loop
    // moves on.
    server.route("/base/a.bin", [&c, content, times](const httplib::Request& request, httplib::Response& response) {
      times->push_back(Transfer::Clock::now());
      // The time of this request is already in the list, so with times = 3 the fourth request is
      // the first to get the file.
      if (static_cast<int>(times->size()) > c.times) return platform::testing::answerWithRange(request, response, content);
      response.status = c.status;
      if (c.retryAfter) response.set_header("Retry-After", *c.retryAfter);
    });
    retries.longestWait = c.longestWait;
    const auto failure = runFailure({item});
    EXPECT_EQ(failure, nullptr) << platform::exceptionText(failure);
    EXPECT_EQ(readFile(pack("en") / "a.bin"), *content);
    ASSERT_EQ(times->size(), static_cast<std::size_t>(c.times + 1));
    EXPECT_GE((*times)[1] - (*times)[0], c.leastGap);
  }
  // The last case left 300 ms here; the runs below use the usual limit again.
  retries.longestWait = 30s;

  // Trouble that lasts past the tries, and an answer no try mends: the
  // status is told, the partial file stays.
  const struct {
    int status;
    std::size_t requests;
  } lasting[] = {{503, 4}, {404, 1}, {400, 1}};
  for (const auto& l : lasting) {
    const int status = l.status;
    const auto requests = l.requests;
    SCOPED_TRACE(status);
    server.clearRequests();
    server.route("/base/a.bin", [status](const httplib::Request&, httplib::Response& response) { response.status = status; });
    fs::remove_all(pack("en"));
    writeFile(pack("en") / "a.bin.part", content->substr(0, 100));
    // The error carries the status and the number of tries, which the plain error code does not
    // tell.
    const auto answer = errorAs<ResponseStatusError>(runFailure({item}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status(), status);
    EXPECT_EQ(answer->attempts(), static_cast<int>(requests));
    EXPECT_EQ(server.requestsFor("/base/a.bin").size(), requests);
    EXPECT_EQ(readFile(pack("en") / "a.bin.part"), content->substr(0, 100));
  }
}

TEST_F(TransferTest, CompleteFilesWithoutACurrentMarkerAreCheckedOnce) {
  const auto fresh = bytesOf(2000, 11);
  const auto kept = bytesOf(1000, 12);
  ModelItem item{"en", "2", {serve("changed.bin", fresh), serve("same.bin", kept)}, "", ""};
  // An interrupted install of an older version left files of the right sizes.
  writeFile(pack("en") / "changed.bin", bytesOf(2000, 13));
  writeFile(pack("en") / "same.bin", kept);
  EXPECT_EQ(runFailure({item}), nullptr);
  EXPECT_EQ(readFile(pack("en") / "changed.bin"), fresh);
  // The digest failed for this file, so it was fetched again; its neighbour passed and needed no
  // request.
  EXPECT_EQ(server.requestsFor("/base/changed.bin").size(), 1u);
  EXPECT_TRUE(server.requestsFor("/base/same.bin").empty());
  const auto all = drained();
  // Before the digests are checked both files count as present by their size: 2000 + 1000.
  EXPECT_EQ(all.front().received, 3000);
  EXPECT_EQ(all.back().received, 3000);
}

TEST_F(TransferTest, CancellationKeepsWhatArrived) {
  const auto content = bytesOf(4'000'000, 14);
  ModelItem item{"en", "1", {ModelFile{"a.bin", sha256Text(content), 4'000'000}}, "", ""};
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.route("/base/a.bin", [&, released](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(content.size(), "application/octet-stream",
                                  [&, released](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    // The server sends a quarter of the file and then holds the
                                    // connection, so the run can end only through the stop
                                    // request.
                                    if (offset == 0) return sink.write(content.data(), 1'000'000);
                                    while (!released->load() && sink.is_writable()) std::this_thread::sleep_for(5ms);
                                    return false;
                                  });
  });
  std::thread canceller([&] {
    // Waits until at least one full buffer is on disk. This needs a write buffer of at most
    // 1,000,000 bytes, the amount the server sends; with a larger one the loop would not end.
    while (fileSize(pack("en") / "a.bin.part").value_or(0) < static_cast<std::int64_t>(Transfer::writeBufferSize)) {
      std::this_thread::sleep_for(1ms);
    }
    stop.request_stop();
  });
  const auto failure = runFailure({item});
  // The thread uses the fixture's members, so it must be joined before the test returns.
  canceller.join();
  released->store(true);
  // The stop may be noticed inside the network call or between two steps, and each has its own
  // error; both count as cancelled.
  const bool cancelled = urlCode(failure) == urlError::cancelled || errorAs<platform::Cancelled>(failure).has_value();
  EXPECT_TRUE(cancelled);
  const auto kept = readFile(pack("en") / "a.bin.part");
  EXPECT_GE(kept.size(), Transfer::writeBufferSize);
  EXPECT_LE(kept.size(), 1'000'000u);
  // What is kept must be an exact beginning of the file, or a later resume would build on wrong
  // bytes. Comparing inside EXPECT_TRUE also keeps a failure from printing up to a million bytes.
  EXPECT_TRUE(kept == content.substr(0, kept.size()));
  // Without the marker the pack does not count as installed, even though its folder and partial
  // file exist.
  EXPECT_FALSE(layout.installedFolder("en"));
}
