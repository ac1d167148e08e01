/*
 * Runs ModelHub::downloadWithResume against a local hub and checks the requests sent, the bytes on
 * disk and the error thrown. Tests write the partial file and its sidecar, which holds the
 * validator, to play the state an earlier attempt left, and queue a fault to make the next answer
 * go wrong. The sidecar is what lets a broken download go on with Range and If-Range; without a
 * usable one the file is fetched from the start. The fixture points the registry at the hub before
 * the first address is formed.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <limits>
#include <thread>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/FailureClassification.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/RetryPolicy.h"
#include "Dezerezizi/ModelRegistry/StreamedDownload.h"
#include "Dezerezizi/tests/HubFiles.h"
#include "Dezerezizi/tests/HubTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/support/LocalModelHub.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using Fault = LocalModelHub::Fault;

namespace {
constexpr const char* repo = "Zoviva/test-coreml";

// The pattern repeats every 23 bytes, so data joined at a wrong offset shows. Byte 5000 is 'j'
// (5000 % 23 = 9), whereas an answer wrongly appended from the start would put 'a' there.
std::string bytesOf(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}
}  // namespace

class StreamedDownload : public LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    ModelRegistry::setBaseURLOverride(hub_.baseURL());
    hub_.addFile(repo, "main", "model.bin", content_);
    partial_ = temp_.path() / "model.bin.partial";
    sidecar_ = temp_.path() / "model.bin.partial.etag";
  }

  // The test content of 10,000 bytes is far below the default minimum of 1 MiB, so once a window
  // ends the watchdog sees a stall. The default of 120 seconds keeps it out of tests that are not
  // about stalling.
  fs::path download(std::int64_t expected, std::int64_t minStallBytes = 1 << 20, double stallWindow = 120,
                    ModelHub::ByteProgress progress = {}, std::stop_token stop = {}) {
    const auto url = ModelRegistry::fileURL(repo, "model.bin", "main");
    return ModelHub::downloadWithResume(1, "model.bin", ModelHub::authorizedRequest(url, 30), partial_, sidecar_,
                                        expected, minStallBytes, stallWindow, hub_.sessionConfiguration(),
                                        std::move(progress), stop);
  }

  std::vector<LocalModelHub::LoggedRequest> fileRequests() const {
    return hub_.requestsFor(LocalModelHub::filePath(repo, "main", "model.bin"));
  }
  static std::string filePath() { return LocalModelHub::filePath(repo, "main", "model.bin"); }
  std::string etag() const {
    // The hub's strong tag for the content, as the first answer sends it.
    return "\"" + sha256Hex(content_).substr(0, 16) + "\"";
  }

  CleanHubEnvironment clean_;
  LocalModelHub hub_;
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("dezerezizi-stream-");
  std::string content_ = bytesOf(10'000);
  fs::path partial_, sidecar_;
};

TEST_F(StreamedDownload, ResumesWithRangeAndIfRangeAndAppendsThe206) {
  writeFile(partial_, content_.substr(0, 5000));
  // The newline must not reach the header: If-Range is expected to carry the bare tag.
  writeFile(sidecar_, etag() + "\n");
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const auto result = download(10'000, 1 << 20, 120, [&](std::int64_t written, std::int64_t total) {
    progress.emplace_back(written, total);
  });
  EXPECT_EQ(result, partial_);
  EXPECT_EQ(readFile(partial_), content_);
  EXPECT_FALSE(fs::exists(sidecar_));
  const auto requests = fileRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.get("Range"), "bytes=5000-");
  EXPECT_EQ(requests[0].headers.get("If-Range"), etag());
  ASSERT_FALSE(progress.empty());
  // Progress includes the bytes already on disk, so the first report lies above 5000 and does not
  // start again near zero.
  EXPECT_GT(progress.front().first, 5000);
  EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{10'000, 10'000}));
  EXPECT_EQ(loggedMessages().front(), "Resuming model.bin from byte 5000 (attempt 1)");
}

TEST_F(StreamedDownload, AChangedFileIsFetchedWholeAndItsValidatorRecorded) {
  // These bytes belong to other content and their tag no longer matches, so the hub sends the
  // whole file. The old bytes must be cut off first: the 2000 bytes left after the break are all
  // new.
  writeFile(partial_, std::string(5000, 'x'));
  writeFile(sidecar_, "\"stale\"");
  // The new answer breaks off, so the recorded validator stays for the next attempt.
  hub_.queueFault(filePath(), Fault{.dropAfter = 2000});
  EXPECT_THROW(download(10'000), std::exception);
  EXPECT_EQ(readFile(partial_), content_.substr(0, 2000));
  EXPECT_EQ(readFile(sidecar_), etag());
  // Resumes at byte 2000 with the tag recorded a moment ago, which does match the hub's content.
  EXPECT_EQ(download(10'000), partial_);
  EXPECT_EQ(readFile(partial_), content_);
}

TEST_F(StreamedDownload, WeakTagsAreNeverUsedForResuming) {
  // Replaces the file from the setup with one that has a weak tag and a date. If-Range needs a
  // strong validator, so the date is what gets recorded and sent.
  hub_.addFile(repo, "main", "model.bin", content_,
               {.etag = LocalModelHub::ETagKind::weak, .lastModified = "Tue, 14 Nov 2023 22:13:50 GMT"});
  hub_.queueFault(filePath(), Fault{.dropAfter = 3000});
  EXPECT_THROW(download(10'000), std::exception);
  EXPECT_EQ(readFile(sidecar_), "Tue, 14 Nov 2023 22:13:50 GMT");
  EXPECT_EQ(download(10'000), partial_);
  EXPECT_EQ(fileRequests().back().headers.get("If-Range"), "Tue, 14 Nov 2023 22:13:50 GMT");
  EXPECT_EQ(readFile(partial_), content_);
}

TEST_F(StreamedDownload, PartialFilesWithoutAUsableValidatorStartOver) {
  // A missing sidecar and one of white space alone are treated alike. The old bytes are wrong on
  // purpose, so resuming from them would spoil the result.
  for (const std::optional<std::string>& sidecar : {std::optional<std::string>(), std::optional<std::string>(" \n")}) {
    hub_.clearRequests();
    writeFile(partial_, std::string(5000, 'x'));
    if (sidecar) writeFile(sidecar_, *sidecar);
    EXPECT_EQ(download(10'000), partial_);
    EXPECT_EQ(readFile(partial_), content_);
    ASSERT_EQ(fileRequests().size(), 1u);
    EXPECT_FALSE(fileRequests()[0].headers.contains("Range"));
  }
}

TEST_F(StreamedDownload, ACompletePartialFileNeedsNoRequestAndALargerOneIsRefetched) {
  writeFile(partial_, content_);
  writeFile(sidecar_, etag());
  // Reaching the expected size is enough: the file is returned as it is, without a request, and
  // the sidecar is removed.
  EXPECT_EQ(download(10'000), partial_);
  EXPECT_TRUE(fileRequests().empty());
  EXPECT_FALSE(fs::exists(sidecar_));

  // With 10,004 bytes the file cannot be a beginning of the expected 10,000, so it is dropped and
  // fetched whole.
  writeFile(partial_, content_ + "tail");
  writeFile(sidecar_, etag());
  EXPECT_EQ(download(10'000), partial_);
  EXPECT_EQ(readFile(partial_), content_);
  ASSERT_EQ(fileRequests().size(), 1u);
  EXPECT_FALSE(fileRequests()[0].headers.contains("Range"));
}

TEST_F(StreamedDownload, AStallRaisesTheStallErrorAndKeepsThePartialFile) {
  // The stall outlasts the watchdog's window many times over, so a download
  // that ends without the error was not cut by it; the window is long enough
  // for the first 4000 bytes to arrive on a busy machine before the check.
  hub_.queueFault(filePath(), Fault{.stallAfter = 4000, .stallFor = std::chrono::seconds(60)});
  try {
    // Only 4000 bytes arrive before the window of 2.5 seconds ends, fewer than 1,048,576, so the
    // watchdog cancels the transfer. The caller must see a stall and not a plain cancellation.
    download(10'000, 1 << 20, 2.5);
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::stalled);
    EXPECT_EQ(e.window(), 2.5);
  }
  EXPECT_EQ(readFile(partial_), content_.substr(0, 4000));
  EXPECT_EQ(readFile(sidecar_), etag());
  // The log drops the fraction of the window, while the error keeps the full 2.5.
  EXPECT_EQ(loggedMessages().back(), "Download of model.bin stalled (<1048576 bytes in 2s); cancelling for retry.");

  // The next attempt resumes from what the stalled one wrote (no watchdog:
  // the rest must not race one).
  EXPECT_EQ(download(10'000, 1 << 20, 0), partial_);
  EXPECT_EQ(fileRequests().back().headers.get("Range"), "bytes=4000-");
  EXPECT_EQ(readFile(partial_), content_);
}

TEST_F(StreamedDownload, WithoutAMinimumOrAWindowNoWatchdogRuns) {
  struct Case {
    std::int64_t bytes;
    double window;
    int stallMilliseconds;  // longer than a window that could end
  };
  const double never = std::numeric_limits<double>::infinity();
  // A minimum of 0 bytes turns the watchdog off even though four windows of 0.1 s pass during the
  // stall. A window of 0, an infinite one and 1e300 do the same; the last is finite but far beyond
  // what a 64-bit count of nanoseconds can hold.
  for (const auto& c : {Case{0, 0.1, 400}, Case{1 << 20, 0, 100}, Case{1 << 20, never, 100}, Case{1 << 20, 1e300, 100}}) {
    SCOPED_TRACE(c.window);
    // The pass before left a complete file, which would be returned without a request and leave
    // this fault in the queue.
    fs::remove(partial_);
    hub_.queueFault(filePath(), Fault{.stallAfter = 100, .stallFor = std::chrono::milliseconds(c.stallMilliseconds)});
    EXPECT_EQ(download(10'000, c.bytes, c.window), partial_);
    EXPECT_EQ(readFile(partial_), content_);
  }
}

TEST_F(StreamedDownload, AWriteFailureIsThrownInsteadOfACancellation) {
  const std::string big = bytesOf(600'000);
  hub_.addFile(repo, "main", "model.bin", big);
  // The limit holds for the whole process, so the old value is kept and put back before any check
  // can end the test.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // By default this signal ends the process; when it is ignored, the write fails with an error
  // code instead.
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Lowers just the soft limit, which an ordinary user may raise again up to the hard one.
  small.rlim_cur = 100'000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::exception_ptr failure;
  // Catches everything, so that the two lines restoring the limit and the signal run whatever
  // happens.
  try {
    download(600'000);
  } catch (...) {
    failure = std::current_exception();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_TRUE(failure);
  // The failed write also ends the transfer, and the caller must get the cause and not that
  // ending.
  EXPECT_FALSE(ModelHub::isCancellationError(failure));
  try {
    std::rethrow_exception(failure);
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::file_too_large);
  }
  // Bytes up to the limit did reach the disk and stay there.
  EXPECT_EQ(fs::file_size(partial_), 100'000u);
}

TEST_F(StreamedDownload, StatusesDecideWhatHappensToThePartialFile) {
  struct Case {
    const char* name;
    Fault fault;
    DownloadError::Kind kind;
    // Holds for the partial file and its sidecar alike: they stay or go together.
    bool kept;
    std::string detail;
  };
  // A 404 says nothing about the bytes already held, so they stay. The other answers cannot
  // continue them: a range starting at 0 would repeat the first 5000 bytes, and an HTML page is
  // caught by its type or, when the type says otherwise, by its first characters after white
  // space.
  const Case cases[] = {
      {"not found", Fault{.status = 404, .body = "missing"}, DownloadError::Kind::downloadFailed, true,
       "Failed to download model.bin: The operation could not be completed. (HTTP error 404.)"},
      {"range refused", Fault{.status = 416}, DownloadError::Kind::invalidArtifact, false,
       "server rejected resume range (416)"},
      {"wrong range", Fault{.rangeStart = 0}, DownloadError::Kind::invalidArtifact, false,
       "server answered with a range that does not start at byte 5000 (206)"},
      {"html page", Fault{.status = 200, .body = "<!DOCTYPE html><html>busy</html>", .contentType = "Text/HTML; charset=utf-8"},
       DownloadError::Kind::invalidArtifact, false, "server returned Content-Type: text/html; charset=utf-8"},
      {"html without its type", Fault{.status = 200, .body = "\n <html>busy</html>", .contentType = "application/octet-stream"},
       DownloadError::Kind::invalidArtifact, false, "response body begins with HTML markup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since most of them delete both files.
    writeFile(partial_, content_.substr(0, 5000));
    writeFile(sidecar_, etag());
    hub_.queueFault(filePath(), c.fault);
    try {
      download(10'000);
      ADD_FAILURE() << "no error";
    } catch (const DownloadError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      // The detail is compared with the bare reason for an invalid artifact and with the full
      // message otherwise.
      if (c.kind == DownloadError::Kind::invalidArtifact) {
        EXPECT_EQ(e.reason(), c.detail);
      } else {
        EXPECT_EQ(e.what(), c.detail);
      }
    }
    EXPECT_EQ(fs::exists(partial_), c.kept);
    EXPECT_EQ(fs::exists(sidecar_), c.kept);
  }
}

TEST_F(StreamedDownload, RateLimitsKeepThePartialFileAndCarryTheServerWait) {
  writeFile(partial_, content_.substr(0, 5000));
  writeFile(sidecar_, etag());
  // A 503 with this header surfaces as a RetryAfterHint and not as a DownloadError; "7" becomes
  // 7.0 seconds.
  hub_.queueFault(filePath(), Fault{.status = 503, .headers = {{"Retry-After", "7"}}});
  try {
    download(10'000);
    FAIL() << "no error";
  } catch (const RetryPolicy::RetryAfterHint& hint) {
    EXPECT_EQ(hint.retryAfter(), 7.0);
  }
  EXPECT_TRUE(fs::exists(partial_));
  EXPECT_TRUE(fs::exists(sidecar_));
}

TEST_F(StreamedDownload, CancellingKeepsThePartialFileForResuming) {
  hub_.queueFault(filePath(), Fault{.stallAfter = 3000, .stallFor = std::chrono::milliseconds(3000)});
  std::stop_source stop;
  // Stops only once 3000 bytes are on disk. The cancellation then falls into the pause of three
  // seconds, which makes the size of the partial file predictable.
  std::thread canceller([&] {
    while (!fs::exists(partial_) || fs::file_size(partial_) < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  std::exception_ptr failure;
  try {
    download(10'000, 1 << 20, 120, {}, stop.get_token());
  } catch (...) {
    failure = std::current_exception();
  }
  // The thread must be joined before it is destroyed, or the process ends; catching everything
  // above makes sure this line is reached.
  canceller.join();
  EXPECT_TRUE(ModelHub::isCancellationError(failure));
  EXPECT_EQ(readFile(partial_), content_.substr(0, 3000));
  EXPECT_TRUE(fs::exists(sidecar_));

  // A token stopped before the call starts must end in a cancellation too.
  std::stop_source early;
  early.request_stop();
  EXPECT_TRUE(ModelHub::isCancellationError([&] {
    try {
      download(10'000, 1 << 20, 120, {}, early.get_token());
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  }()));
}

TEST_F(StreamedDownload, OfflineModeSendsNothing) {
  ModelHub::setOfflineMode(true);
  try {
    download(10'000);
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::networkDisabled);
    EXPECT_EQ(e.operation(), "download(model.bin)");
  }
  // Looks at the log of the whole hub and not just at this file's path, so no other request
  // slipped out either.
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(StreamedDownload, TheTokenTravelsOnlyToTheHub) {
  ScopedEnv token("HF_TOKEN", "secret");
  EXPECT_EQ(download(10'000), partial_);
  EXPECT_EQ(fileRequests().back().headers.get("Authorization"), "Bearer secret");
  // Builds a request without sending it. The host is not that of the registry's base address, so
  // the token is left off.
  const auto elsewhere = ModelHub::authorizedRequest(*platform::net::Url::parse("https://cdn.example/x"), 30);
  EXPECT_FALSE(elsewhere.headers.contains("Authorization"));
}
