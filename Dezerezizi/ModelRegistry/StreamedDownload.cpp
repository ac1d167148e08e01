#include "Dezerezizi/ModelRegistry/StreamedDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <future>
#include <mutex>
#include <system_error>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/HubLoggers.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/StallWatchdog.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Net/UrlError.h"

namespace fs = std::filesystem;
using platform::net::HttpResponse;

namespace dezerezizi::ModelHub {

namespace {

std::exception_ptr fileError(const char* what, const fs::path& path, int error) {
  return std::make_exception_ptr(fs::filesystem_error(what, path, std::error_code(error, std::generic_category())));
}

std::optional<std::int64_t> signedDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The total after the last "/" of a Content-Range.
std::optional<std::int64_t> contentRangeTotal(std::string_view range) {
  std::string_view last;
  for (std::size_t at = 0; at <= range.size();) {
    const auto slash = range.find('/', at);
    const auto end = slash == std::string_view::npos ? range.size() : slash;
    if (end > at) last = range.substr(at, end - at);
    at = end + 1;
  }
  return signedDecimal(last);
}

// The first byte of "bytes <first>-<last>/<total>".
std::optional<std::int64_t> contentRangeStart(std::string_view range) {
  range = hubtext::trimWhitespace(range);
  if (!hubtext::startsWith(hubtext::asciiLowercased(range.substr(0, 6)), "bytes ")) return std::nullopt;
  range.remove_prefix(6);
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return signedDecimal(hubtext::trimWhitespace(range.substr(0, dash)));
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Seconds (about 31 years) that still fit the watchdog's nanosecond clock.
constexpr double longestStallWindow = 1e9;

// Receives one transfer: writes the body to the partial file, counts it
// for the progress function and the watchdog, and hands the outcome to the
// waiting caller exactly once.
class StreamingDownloadDelegate : public std::enable_shared_from_this<StreamingDownloadDelegate> {
 public:
  StreamingDownloadDelegate(fs::path destination, std::int64_t resumeOffset, std::string path,
                            std::int64_t minStallBytes, double stallWindow, ByteProgress onProgress,
                            std::function<void(const HttpResponse&)> onResponse)
      : destination_(std::move(destination)),
        resumeOffset_(resumeOffset),
        path_(std::move(path)),
        minStallBytes_(minStallBytes),
        stallWindow_(stallWindow),
        onProgress_(std::move(onProgress)),
        onResponse_(std::move(onResponse)) {}

  std::future<HttpResponse> outcome() { return continuation_.get_future(); }

  platform::net::ResponseDisposition didReceiveResponse(const HttpResponse& response) {
    if (onResponse_) onResponse_(response);
    {
      std::lock_guard lock(mutex_);
      state_.response = response;
    }
    if (!isSuccess(response.statusCode)) return platform::net::ResponseDisposition::allow;

    std::int64_t base = 0;
    if (response.statusCode == 206) {
      const auto range = response.header("Content-Range");
      const auto start = range ? contentRangeStart(*range) : std::nullopt;
      if (!start || *start != resumeOffset_) {
        // Not the bytes the partial file needs: nothing of it is written.
        std::lock_guard lock(mutex_);
        state_.rangeRefused = true;
        return platform::net::ResponseDisposition::cancel;
      }
      base = resumeOffset_;
    }
    std::int64_t total = -1;
    const auto range = response.header("Content-Range");
    if (const auto fromRange = range ? contentRangeTotal(*range) : std::nullopt) {
      total = *fromRange;
    } else if (const auto length = response.expectedContentLength(); length >= 0) {
      total = base + length;
    }

    const int fd = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    std::exception_ptr failure;
    if (fd < 0) {
      failure = fileError("cannot open", destination_, errno);
    } else if (response.statusCode == 206 ? ::lseek(fd, 0, SEEK_END) < 0 : ::ftruncate(fd, 0) != 0) {
      failure = fileError(response.statusCode == 206 ? "cannot seek" : "cannot truncate", destination_, errno);
      ::close(fd);
    }
    std::lock_guard lock(mutex_);
    if (failure) {
      state_.writeError = failure;
      return platform::net::ResponseDisposition::cancel;
    }
    state_.fd = fd;
    state_.bytesWritten = base;
    state_.expectedTotal = total;
    return platform::net::ResponseDisposition::allow;
  }

  void didReceiveData(std::span<const std::byte> chunk) {
    std::optional<std::pair<std::int64_t, std::int64_t>> noted;
    std::shared_ptr<platform::net::HttpTask> toCancel;
    {
      std::lock_guard lock(mutex_);
      if (state_.fd >= 0 && !state_.writeError) {
        const auto* data = reinterpret_cast<const char*>(chunk.data());
        std::size_t left = chunk.size();
        while (left > 0) {
          const ssize_t count = ::write(state_.fd, data, left);
          if (count < 0) {
            if (errno == EINTR) continue;
            state_.writeError = fileError("cannot write", destination_, errno);
            break;
          }
          data += count;
          left -= static_cast<std::size_t>(count);
        }
        if (!state_.writeError) {
          state_.bytesWritten += static_cast<std::int64_t>(chunk.size());
          noted.emplace(state_.bytesWritten, state_.expectedTotal);
        }
      }
      if (!noted && state_.writeError && !state_.cancelled) {
        state_.cancelled = true;
        toCancel = std::move(state_.task);
      }
    }
    if (noted && onProgress_) onProgress_(noted->first, noted->second);
    if (toCancel) toCancel->cancel();
  }

  void didComplete(std::exception_ptr transportError) {
    std::exception_ptr writeError;
    bool stalled = false;
    bool rangeRefused = false;
    std::optional<HttpResponse> response;
    {
      std::lock_guard lock(mutex_);
      if (state_.watchdog) {
        StallWatchdogQueue::shared().cancel(*state_.watchdog);
        state_.watchdog.reset();
      }
      if (state_.finished) return;
      state_.finished = true;
      state_.task.reset();
      if (state_.fd >= 0) {
        ::close(state_.fd);
        state_.fd = -1;
      }
      writeError = state_.writeError;
      stalled = state_.stalled;
      rangeRefused = state_.rangeRefused;
      response = state_.response;
    }
    if (stalled) {
      continuation_.set_exception(std::make_exception_ptr(DownloadError::stalled(path_, stallWindow_)));
    } else if (writeError) {
      continuation_.set_exception(writeError);
    } else if (rangeRefused && response) {
      continuation_.set_value(*response);
    } else if (transportError) {
      continuation_.set_exception(transportError);
    } else if (response) {
      continuation_.set_value(*response);
    } else {
      continuation_.set_exception(std::make_exception_ptr(DownloadError::invalidResponse()));
    }
  }

  void attach(std::shared_ptr<platform::net::HttpTask> task) {
    bool resolved = false;
    {
      std::lock_guard lock(mutex_);
      if (state_.cancelled) {
        resolved = state_.finished;
        state_.finished = true;
        if (state_.fd >= 0) {
          ::close(state_.fd);
          state_.fd = -1;
        }
      } else {
        state_.task = task;
        task.reset();
      }
    }
    if (task) {
      task->cancel();
      if (!resolved) {
        continuation_.set_exception(
            std::make_exception_ptr(platform::net::UrlError(platform::net::urlError::cancelled)));
      }
      return;
    }
    // A window too long for the clock to count (infinity among them) never
    // ends, so it runs no watchdog either.
    if (minStallBytes_ < 1 || !(stallWindow_ > 0) || !(stallWindow_ <= longestStallWindow)) return;
    const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(stallWindow_));
    std::weak_ptr<StreamingDownloadDelegate> weak = weak_from_this();
    const auto id = StallWatchdogQueue::shared().schedule(interval, [weak] {
      if (auto self = weak.lock()) self->checkForStall();
    });
    std::lock_guard lock(mutex_);
    if (state_.finished) {
      StallWatchdogQueue::shared().cancel(id);
    } else {
      state_.watchdog = id;
    }
  }

  void cancel() {
    std::shared_ptr<platform::net::HttpTask> task;
    {
      std::lock_guard lock(mutex_);
      state_.cancelled = true;
      task = std::move(state_.task);
    }
    if (task) task->cancel();
  }

  void checkForStall() {
    std::shared_ptr<platform::net::HttpTask> task;
    {
      std::lock_guard lock(mutex_);
      if (state_.finished || state_.stalled || !state_.task) return;
      const std::int64_t progress = state_.bytesWritten - state_.bytesAtWindowStart;
      state_.bytesAtWindowStart = state_.bytesWritten;
      if (progress >= minStallBytes_) return;
      state_.stalled = true;
      task = std::move(state_.task);
    }
    downloadLogger().warning("Download of " + path_ + " stalled (<" + hubtext::decimal(minStallBytes_) + " bytes in " +
                             hubtext::decimal(static_cast<long long>(stallWindow_)) + "s); cancelling for retry.");
    task->cancel();
  }

 private:
  struct State {
    std::shared_ptr<platform::net::HttpTask> task;
    int fd = -1;
    std::int64_t bytesWritten = 0;
    std::int64_t expectedTotal = -1;
    std::exception_ptr writeError;
    bool finished = false;
    std::optional<StallWatchdogQueue::TimerID> watchdog;
    std::int64_t bytesAtWindowStart = 0;
    bool stalled = false;
    bool cancelled = false;
    // The last response head, and whether its range was refused.
    std::optional<HttpResponse> response;
    bool rangeRefused = false;
  };

  const fs::path destination_;
  const std::int64_t resumeOffset_;
  const std::string path_;
  const std::int64_t minStallBytes_;
  const double stallWindow_;
  const ByteProgress onProgress_;
  const std::function<void(const HttpResponse&)> onResponse_;

  std::mutex mutex_;
  State state_;
  std::promise<HttpResponse> continuation_;
};

HttpResponse streamDownload(const platform::net::HttpRequest& request, const fs::path& destination,
                            std::int64_t resumeOffset, std::string_view path, std::int64_t minStallBytes,
                            double stallWindow, const std::optional<platform::net::SessionConfiguration>& configuration,
                            ByteProgress onProgress, std::function<void(const HttpResponse&)> onResponse,
                            std::stop_token stop) {
  auto delegate = std::make_shared<StreamingDownloadDelegate>(destination, resumeOffset, std::string(path),
                                                              minStallBytes, stallWindow, std::move(onProgress),
                                                              std::move(onResponse));
  auto outcome = delegate->outcome();
  platform::net::HttpSession session(configuration ? withHubRedirects(*configuration)
                                                   : sharedSession()->configuration());
  std::stop_callback cancelOnStop(stop, [delegate] { delegate->cancel(); });
  platform::net::DataTaskDelegate callbacks;
  callbacks.onResponse = [delegate](const HttpResponse& response) { return delegate->didReceiveResponse(response); };
  callbacks.onData = [delegate](std::span<const std::byte> chunk) { delegate->didReceiveData(chunk); };
  callbacks.onComplete = [delegate](std::exception_ptr error) { delegate->didComplete(std::move(error)); };
  delegate->attach(session.dataTask(request, std::move(callbacks)));
  // The session ends with this scope: it cancels what still runs and waits
  // for the task's last call.
  return outcome.get();
}

void recordValidator(const fs::path& sidecar, const HttpResponse& response) {
  if (response.statusCode == 206 || !isSuccess(response.statusCode)) return;
  if (const auto validator = strongValidator(response)) {
    try {
      platform::files::writeFileAtomically(sidecar, *validator);
    } catch (...) {
    }
  } else {
    std::error_code ignored;
    fs::remove(sidecar, ignored);
  }
}

std::optional<std::string> readText(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    if (text.size() > 65536) break;
  }
  ::close(fd);
  if (!hubtext::isValidUtf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::int64_t existingFileSize(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_size);
}

void removePartialDownload(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
  fs::remove(fs::path(file.string() + ".etag"), ignored);
}

void createEmptyFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::rethrow_exception(fileError("cannot create", file, errno));
  ::close(fd);
}

std::optional<std::string> strongValidator(const HttpResponse& response) {
  return strongValidator(response.header("ETag"), response.header("Last-Modified"));
}

void validateDownloadedFile(const fs::path& file, const HttpResponse* response, std::string_view path,
                            std::int64_t expectedSize) {
  const std::string name(path);
  if (response) {
    if (const auto type = response->header("Content-Type")) {
      const std::string lowered = hubtext::asciiLowercased(*type);
      if (lowered.find("text/html") != std::string::npos) {
        throw DownloadError::invalidArtifact(name, "server returned Content-Type: " + lowered);
      }
    }
  }
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || info.st_size == 0) throw DownloadError::invalidArtifact(name, "empty file");
  if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    char head[512];
    ssize_t count = 0;
    do {
      count = ::read(fd, head, sizeof head);
    } while (count < 0 && errno == EINTR);
    ::close(fd);
    if (count > 0 && looksLikeHTML(std::string_view(head, static_cast<std::size_t>(count)))) {
      throw DownloadError::invalidArtifact(name, "response body begins with HTML markup");
    }
  }
  if (expectedSize >= 1 && expectedSize != static_cast<std::int64_t>(info.st_size)) {
    throw DownloadError::invalidArtifact(name, "size mismatch (expected " + hubtext::decimal(expectedSize) +
                                                   " bytes, got " + hubtext::decimal(info.st_size) + ")");
  }
}

fs::path downloadWithResume(int attempt, std::string_view path, platform::net::HttpRequest request,
                            const fs::path& partialFile, const fs::path& validatorFile, std::int64_t expectedSize,
                            std::int64_t minStallBytes, double stallWindow,
                            const std::optional<platform::net::SessionConfiguration>& configuration,
                            ByteProgress onProgress, std::stop_token stop) {
  if (offlineMode()) throw DownloadError::networkDisabled("download(" + std::string(path) + ")");

  const std::int64_t size = existingFileSize(partialFile);
  std::int64_t offset = 0;
  if (const auto saved = readText(validatorFile); !saved) {
    if (size >= 1) removePartialDownload(partialFile);
  } else {
    const std::string validator(hubtext::trimWhitespaceAndNewlines(*saved));
    if (size <= 0) {
      offset = 0;
    } else if (validator.empty()) {
      removePartialDownload(partialFile);
    } else if (expectedSize >= 1 && size >= expectedSize) {
      try {
        validateDownloadedFile(partialFile, nullptr, path, expectedSize);
        std::error_code ignored;
        fs::remove(validatorFile, ignored);
        return partialFile;
      } catch (const DownloadError&) {
        removePartialDownload(partialFile);
      }
    } else {
      request.headers.set("Range", "bytes=" + hubtext::decimal(size) + "-");
      request.headers.set("If-Range", validator);
      downloadLogger().info("Resuming " + std::string(path) + " from byte " + hubtext::decimal(size) + " (attempt " +
                            hubtext::decimal(attempt) + ")");
      offset = size;
    }
  }

  const HttpResponse response = streamDownload(
      request, partialFile, offset, path, minStallBytes, stallWindow, configuration, std::move(onProgress),
      [validatorFile](const HttpResponse& r) { recordValidator(validatorFile, r); }, stop);

  const int status = response.statusCode;
  if (status == 429 || status == 503) throwRateLimited(status, response.header("Retry-After"), "downloading", path);
  if (status == 416) {
    removePartialDownload(partialFile);
    throw DownloadError::invalidArtifact(std::string(path), "server rejected resume range (416)");
  }
  if (status == 206) {
    const auto range = response.header("Content-Range");
    const auto start = range ? contentRangeStart(*range) : std::nullopt;
    if (!start || *start != offset) {
      removePartialDownload(partialFile);
      throw DownloadError::invalidArtifact(std::string(path), "server answered with a range that does not start at byte " +
                                                                  hubtext::decimal(offset) + " (206)");
    }
  }
  if (!isSuccess(status)) {
    throw DownloadError::downloadFailed(std::string(path), std::make_exception_ptr(DomainError::httpStatus(status)));
  }
  try {
    validateDownloadedFile(partialFile, &response, path, expectedSize);
  } catch (...) {
    removePartialDownload(partialFile);
    throw;
  }
  std::error_code ignored;
  fs::remove(validatorFile, ignored);
  return partialFile;
}

}  // namespace dezerezizi::ModelHub
