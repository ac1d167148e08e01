#include <gtest/gtest.h>

#include <filesystem>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/FailureClassification.h"
#include "Dezerezizi/ModelRegistry/RetryPolicy.h"
#include "Dezerezizi/tests/HubTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Net/UrlError.h"

using namespace dezerezizi;

namespace {
std::exception_ptr urlError(long code) {
  return std::make_exception_ptr(DomainError(std::string(errorDomain::url), code, "url error"));
}
std::exception_ptr failed(std::exception_ptr underlying) {
  return std::make_exception_ptr(DownloadError::downloadFailed("a.bin", std::move(underlying)));
}
std::exception_ptr http(int status) { return std::make_exception_ptr(DomainError::httpStatus(status)); }

// An error object whose underlying error is itself.
std::exception_ptr selfLoop;
class LoopingError : public DomainError {
 public:
  LoopingError() : DomainError("Other", 1, "loop") {}
  std::exception_ptr underlyingError() const override { return selfLoop; }
};
}  // namespace

TEST(FailureClassification, TransientErrors) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool transient;
  };
  const Case cases[] = {
      {"timed out", urlError(urlErrorCode::timedOut), true},
      {"connection lost", urlError(urlErrorCode::networkConnectionLost), true},
      {"secure connection", urlError(urlErrorCode::secureConnectionFailed), true},
      {"bad server response", urlError(urlErrorCode::badServerResponse), false},
      {"session timeout", std::make_exception_ptr(platform::net::UrlError(platform::net::urlError::timedOut)), true},
      {"session not connected",
       std::make_exception_ptr(platform::net::UrlError(platform::net::urlError::notConnectedToInternet)), true},
      {"cancelled request", urlError(urlErrorCode::cancelled), false},
      {"rate limited", std::make_exception_ptr(DownloadError::rateLimited(429, "m")), true},
      {"stalled", std::make_exception_ptr(DownloadError::stalled("p", 120)), true},
      {"invalid artifact", std::make_exception_ptr(DownloadError::invalidArtifact("p", "empty file")), true},
      {"HTTP 503", failed(http(503)), true},
      {"HTTP 500", failed(http(500)), true},
      {"HTTP 404", failed(http(404)), false},
      {"HTTP 499", failed(http(499)), false},
      {"other domain 503", failed(std::make_exception_ptr(DomainError("Other", 503, "x"))), false},
      {"model not found", std::make_exception_ptr(DownloadError::modelNotFound("p")), false},
      {"html", std::make_exception_ptr(DownloadError::htmlErrorResponse("p", "<")), false},
      {"offline", std::make_exception_ptr(DownloadError::networkDisabled("x")), false},
      {"invalid response", std::make_exception_ptr(DownloadError::invalidResponse()), false},
      {"hint", std::make_exception_ptr(RetryPolicy::RetryAfterHint(urlError(urlErrorCode::timedOut), 3)), false},
      {"cancelled", std::make_exception_ptr(platform::Cancelled()), false},
      {"file error", std::make_exception_ptr(std::filesystem::filesystem_error("x", std::make_error_code(std::errc::no_space_on_device))), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ModelHub::isTransientNetworkError(c.error), c.transient) << c.name;
}

TEST(FailureClassification, CancellationAtAnyDepth) {
  EXPECT_TRUE(ModelHub::isCancellationError(std::make_exception_ptr(platform::Cancelled())));
  EXPECT_TRUE(ModelHub::isCancellationError(urlError(urlErrorCode::cancelled)));
  EXPECT_TRUE(ModelHub::isCancellationError(
      std::make_exception_ptr(platform::net::UrlError(platform::net::urlError::cancelled))));
  const auto userCancelled = std::make_exception_ptr(
      DomainError(std::string(errorDomain::cocoa), cocoaErrorCode::userCancelled, "cancelled"));
  const auto once = std::make_exception_ptr(DomainError("Outer", 1, "outer", {}, userCancelled));
  const auto twice = std::make_exception_ptr(DomainError("Outermost", 2, "outermost", {}, once));
  EXPECT_TRUE(ModelHub::isCancellationError(twice));
  // The package's own errors do not expose what they wrap.
  EXPECT_FALSE(ModelHub::isCancellationError(failed(urlError(urlErrorCode::cancelled))));
  EXPECT_FALSE(ModelHub::isCancellationError(urlError(urlErrorCode::timedOut)));

  selfLoop = std::make_exception_ptr(LoopingError());
  EXPECT_FALSE(ModelHub::isCancellationError(selfLoop));
  selfLoop = nullptr;
}

class RetryLoop : public dezerezizi::testing::LogCapture {
 protected:
  dezerezizi::testing::RecordingTiming timing_;
  AppLogger logger_{"DownloadUtils"};

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.type == platform::log::LogType::error) out.push_back(entry.message);
    }
    return out;
  }
};

TEST_F(RetryLoop, BacksOffOneTwoFourSecondsThenSucceeds) {
  int calls = 0;
  const int result = RetryPolicy::withRetries("model.bin", 4, 1.0, logger_, [&](int attempt) {
    EXPECT_EQ(attempt, ++calls);
    if (attempt < 4) throw DownloadError::stalled("model.bin", 120);
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(timing_.waits(), (std::vector<double>{1.0, 2.0, 4.0}));
  const auto lines = warnings();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "Download attempt 1 for model.bin failed: Download of model.bin stalled (no meaningful progress for 120s); "
            "cancelled for retry.. Retrying in 1.0s.");
  EXPECT_EQ(lines[2].substr(lines[2].size() - 17), "Retrying in 4.0s.");
}

TEST_F(RetryLoop, ServerWaitRaisesTheBackoffUpToThirtySeconds) {
  struct Case {
    double hint, wait;
    bool suffix;
  };
  for (const Case c : {Case{12, 12, true}, Case{100, 30, true}, Case{0.5, 1, false}}) {
    sink_->clear();
    const auto before = timing_.waits().size();
    int calls = 0;
    RetryPolicy::withRetries("f", 4, 1.0, logger_, [&](int) {
      if (++calls == 1) {
        throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "slow down")), c.hint);
      }
    });
    ASSERT_EQ(timing_.waits().size(), before + 1);
    EXPECT_EQ(timing_.waits().back(), c.wait);
    const auto lines = warnings();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("(server Retry-After).") != std::string::npos, c.suffix) << lines[0];
  }
}

TEST_F(RetryLoop, PermanentErrorsAndTheLastAttemptAreThrownUnwrapped) {
  int calls = 0;
  try {
    RetryPolicy::withRetries("f", 4, 1.0, logger_, [&](int) -> int { ++calls; throw DownloadError::downloadFailed("f", http(404)); });
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(timing_.waits().empty());

  calls = 0;
  try {
    RetryPolicy::withRetries("f", 4, 1.0, logger_, [&](int) {
      ++calls;
      throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(503, "busy")), 2);
    });
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::rateLimited);
  }
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(warnings().size(), 3u);
}

TEST_F(RetryLoop, CancellingDuringAWaitEndsTheLoop) {
  std::stop_source stop;
  timing_.onSleep = [&] { stop.request_stop(); };
  int calls = 0;
  EXPECT_THROW(RetryPolicy::withRetries("f", 4, 1.0, logger_,
                                        [&](int) { ++calls; throw DownloadError::stalled("f", 1); }, stop.get_token()),
               platform::Cancelled);
  EXPECT_EQ(calls, 1);
}

TEST(RetrySystemSleeper, EndsEarlyWhenCancelled) {
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  // A day's sleep: only the stop request ends it before the test's time
  // limit, whatever the machine's load.
  EXPECT_THROW(RetryPolicy::systemTiming().sleep(std::chrono::hours(24), stop.get_token()), platform::Cancelled);
  canceller.join();
}
