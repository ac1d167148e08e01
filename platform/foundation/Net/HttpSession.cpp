#include "platform/foundation/Net/HttpSession.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/foundation/Net/Url.h"

namespace platform::net {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes the reader of a byte stream may fall behind before the transfer waits.
constexpr std::size_t streamBufferLimit = 8u << 20;
constexpr long receiveBufferSize = 512L * 1024;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& text) {
  curl_slist* grown = curl_slist_append(list.get(), text.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  (void)list.release();
  list.reset(grown);
}

std::string lowerAscii(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string hostForAddress(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// X.509 verification results that have their own URL error code.
constexpr long x509CertNotYetValid = 9;
constexpr long x509CertHasExpired = 10;
constexpr long x509UnableToGetIssuerCert = 2;
constexpr long x509DepthZeroSelfSigned = 18;
constexpr long x509SelfSignedInChain = 19;
constexpr long x509UnableToGetIssuerLocally = 20;

int urlCodeFor(CURLcode code, CURL* easy) {
  using namespace urlError;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return unsupportedURL;
    case CURLE_URL_MALFORMAT: return badURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return cannotFindHost;
    case CURLE_COULDNT_CONNECT: {
      long osError = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
      if (osError == ENETUNREACH || osError == ENETDOWN) return notConnectedToInternet;
      return cannotConnectToHost;
    }
    case CURLE_OPERATION_TIMEDOUT: return timedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY: return badServerResponse;
    case CURLE_BAD_CONTENT_ENCODING: return cannotDecodeRawData;
    case CURLE_TOO_MANY_REDIRECTS: return httpTooManyRedirects;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long result = 0;
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &result);
      switch (result) {
        case x509CertHasExpired: return serverCertificateHasBadDate;
        case x509CertNotYetValid: return serverCertificateNotYetValid;
        case x509UnableToGetIssuerCert:
        case x509DepthZeroSelfSigned:
        case x509SelfSignedInChain:
        case x509UnableToGetIssuerLocally: return serverCertificateHasUnknownRoot;
        default: return serverCertificateUntrusted;
      }
    }
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return secureConnectionFailed;
    case CURLE_PROXY: return cannotConnectToHost;
    default: return unknown;
  }
}

// A timeout in seconds as a clock duration. Converting a double the clock
// cannot count is undefined: huge and infinite timeouts never run out, and
// NaN runs out at once as zero and negative ones do.
Clock::duration idleLimitFor(double seconds) {
  if (!(seconds > 0)) return Clock::duration::zero();
  const std::chrono::duration<double> wanted(seconds);
  if (!(wanted < std::chrono::duration<double>(std::chrono::hours(24 * 365 * 100)))) return Clock::duration::max();
  return std::chrono::duration_cast<Clock::duration>(wanted);
}

std::exception_ptr makeUrlError(int code, const std::string& url, std::string detail = {}) {
  return std::make_exception_ptr(UrlError(code, url, std::move(detail)));
}

}  // namespace

// ---- session core ----

struct HttpSession::Core {
  explicit Core(SessionConfiguration c) : configuration(std::move(c)) {
    initialiseCurlOnce();
    share = curl_share_init();
    if (share != nullptr) {
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Core::lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Core::unlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
  }
  ~Core() {
    if (share != nullptr) curl_share_cleanup(share);
    // Downloads belong to their results (or to callers that released them),
    // which may outlive the session: the folder goes only if it is empty.
    if (downloadFolder) {
      downloadFolder->keep();
      std::error_code ignored;
      std::filesystem::remove(downloadFolder->path(), ignored);
    }
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Core*>(user)->shareLocks[static_cast<std::size_t>(data) % lockCount].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Core*>(user)->shareLocks[static_cast<std::size_t>(data) % lockCount].unlock();
  }

  TemporaryFile makeDownloadFile() {
    std::lock_guard guard(folderMutex);
    if (!downloadFolder) downloadFolder.emplace(PrivateTempFolder::create("tirlow-http-"));
    return downloadFolder->createFile("download-");
  }

  struct Worker {
    std::shared_ptr<HttpTask::State> state;
    std::thread thread;
  };
  void start(const std::shared_ptr<HttpTask::State>& state);
  std::vector<std::shared_ptr<HttpTask::State>> running();
  // Joins the threads of tasks that have ended.
  void reap();
  // Cancels every task and joins every thread but the calling one.
  void stopAll();

  SessionConfiguration configuration;
  CURLSH* share = nullptr;
  static constexpr std::size_t lockCount = 8;
  std::array<std::mutex, lockCount> shareLocks;

  std::mutex folderMutex;
  std::optional<PrivateTempFolder> downloadFolder;

  // Every task's thread is joined before the session goes away, so no
  // thread is still inside libcurl or OpenSSL when the process exits.
  std::mutex workersMutex;
  std::vector<Worker> workers;
};

struct HttpTask::State {
  std::shared_ptr<HttpSession::Core> core;
  HttpRequest original;
  DataTaskDelegate delegate;
  std::thread::id thread;

  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable finishedChanged;
  bool finished = false;
  CURLM* multi = nullptr;  // while a hop runs; guarded by `mutex`

  void cancel() {
    cancelled.store(true);
    std::lock_guard guard(mutex);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }

  void run();

 private:
  struct Hop;
  std::exception_ptr runHops();
};

void HttpSession::Core::start(const std::shared_ptr<HttpTask::State>& state) {
  reap();
  std::lock_guard guard(workersMutex);
  std::lock_guard stateGuard(state->mutex);
  std::thread thread([state] { state->run(); });
  state->thread = thread.get_id();
  workers.push_back(Worker{state, std::move(thread)});
}

std::vector<std::shared_ptr<HttpTask::State>> HttpSession::Core::running() {
  std::lock_guard guard(workersMutex);
  std::vector<std::shared_ptr<HttpTask::State>> result;
  for (const auto& worker : workers) result.push_back(worker.state);
  return result;
}

void HttpSession::Core::reap() {
  std::vector<Worker> ended;
  {
    std::lock_guard guard(workersMutex);
    std::vector<Worker> kept;
    for (auto& worker : workers) {
      bool finished = false;
      {
        std::lock_guard stateGuard(worker.state->mutex);
        finished = worker.state->finished;
      }
      if (finished && worker.thread.get_id() != std::this_thread::get_id()) {
        ended.push_back(std::move(worker));
      } else {
        kept.push_back(std::move(worker));
      }
    }
    workers.swap(kept);
  }
  for (auto& worker : ended) worker.thread.join();
}

void HttpSession::Core::stopAll() {
  std::vector<Worker> all;
  {
    std::lock_guard guard(workersMutex);
    all.swap(workers);
  }
  for (auto& worker : all) worker.state->cancel();
  for (auto& worker : all) {
    if (worker.thread.get_id() == std::this_thread::get_id()) {
      worker.thread.detach();
    } else {
      worker.thread.join();
    }
  }
}

// ---- one request on the wire ----

struct HttpTask::State::Hop {
  State& task;
  const HttpRequest& request;
  const SessionConfiguration& configuration;

  CURL* easy = nullptr;
  std::vector<std::pair<std::string, std::string>> fields;
  bool headDone = false;
  std::optional<HttpRequest> redirect;
  std::exception_ptr callbackError;
  bool cancelledByDelegate = false;
  Clock::time_point lastActivity = Clock::now();

  // The lowest rate's watch over the body: the bytes received so far,
  // sampled on a clock that stops while the reader holds the transfer back.
  struct Sample {
    Clock::time_point at;
    std::int64_t bytes;
  };
  std::deque<Sample> samples;
  std::int64_t bodyBytes = 0;
  Clock::duration heldBack{};

  Clock::time_point watchNow() const { return Clock::now() - heldBack; }

  bool tooSlow() {
    const auto& rate = configuration.lowestRate;
    if (!rate || !(rate->bytesPerSecond > 0) || !(rate->window > 0) || samples.empty()) return false;
    const auto window = idleLimitFor(rate->window);
    if (window == Clock::duration::max()) return false;
    const auto now = watchNow();
    if (now - samples.back().at >= std::chrono::milliseconds(100)) samples.push_back({now, bodyBytes});
    while (samples.size() >= 2 && samples[1].at <= now - window) samples.pop_front();
    // Less than a window of body so far.
    if (samples.front().at > now - window) return false;
    return static_cast<double>(bodyBytes - samples.front().bytes) < rate->bytesPerSecond * rate->window;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t length = size * count;
    hop.lastActivity = Clock::now();
    if (hop.task.cancelled.load()) return 0;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      hop.fields.clear();
      return length;
    }
    if (!line.empty()) {
      if ((line.front() == ' ' || line.front() == '\t') && !hop.fields.empty()) {
        // A folded line continues the previous field.
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        hop.fields.back().second += " ";
        hop.fields.back().second += line;
        return length;
      }
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) return length;
      auto name = line.substr(0, colon);
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      hop.fields.emplace_back(std::string(name), std::string(value));
      return length;
    }
    // The blank line that ends a head.
    long status = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;
    return hop.headComplete(static_cast<int>(status)) ? length : 0;
  }

  bool headComplete(int status) {
    HttpResponse response;
    response.url = request.url;
    response.statusCode = status;
    for (auto& [name, value] : fields) response.headers.add(name, value);
    fields.clear();
    headDone = true;
    try {
      if (status >= 300 && status < 400 && configuration.redirectPolicy) {
        if (auto location = response.header("Location")) {
          auto base = Url::parse(request.url);
          auto target = base ? base->resolving(*location) : std::nullopt;
          if (target) {
            HttpRequest proposed = request;
            proposed.url = target->absoluteString();
            if (status == 303 && proposed.method != "HEAD") proposed.method = "GET";
            if (auto next = configuration.redirectPolicy(response, std::move(proposed))) {
              redirect = std::move(next);
              return false;
            }
          }
        }
      }
      if (task.delegate.onResponse &&
          task.delegate.onResponse(response) == ResponseDisposition::cancel) {
        cancelledByDelegate = true;
        return false;
      }
      samples = {Sample{watchNow(), 0}};
    } catch (...) {
      callbackError = std::current_exception();
      return false;
    }
    return true;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t length = size * count;
    if (hop.task.cancelled.load()) return 0;
    try {
      if (hop.task.delegate.onData) {
        const auto before = Clock::now();
        hop.task.delegate.onData(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), length));
        hop.heldBack += Clock::now() - before;
      }
      hop.bodyBytes += static_cast<std::int64_t>(length);
    } catch (...) {
      hop.callbackError = std::current_exception();
      return 0;
    }
    hop.lastActivity = Clock::now();
    return length;
  }

  // Runs the request; the result is the failure, or null when a response
  // was delivered in full or a redirect is to be followed.
  std::exception_ptr perform(double timeout) {
    Slist headers;
    HttpHeaders merged = configuration.additionalHeaders;
    for (const auto& [name, value] : request.headers.fields()) merged.remove(name);
    for (const auto& [name, value] : request.headers.fields()) merged.add(name, value);
    // libcurl's own "Expect" and "Accept" stay unless a field replaces them.
    for (const auto& [name, value] : merged.fields()) {
      append(headers, value.empty() ? name + ";" : name + ": " + value);
    }

    Slist overrides;
    for (const auto& entry : configuration.connectionOverrides) {
      append(overrides, hostForAddress(entry.host) + ":" + std::to_string(entry.port) + ":" +
                            hostForAddress(entry.toHost) + ":" + std::to_string(entry.toPort));
    }

    const auto url = Url::parse(request.url);
    const std::string scheme = url ? lowerAscii(url->scheme()) : std::string();
    std::string proxy;
    const auto& endpoint = scheme == "https" ? configuration.proxies.https : configuration.proxies.http;
    if (endpoint) proxy = "http://" + hostForAddress(endpoint->host) + ":" + std::to_string(endpoint->port);

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // An empty proxy text switches off the environment's proxy variables,
    // an empty exception list switches off its "no_proxy".
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (!configuration.trust.caFile.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, configuration.trust.caFile.c_str());
    }
    if (!configuration.trust.caFolder.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAPATH, configuration.trust.caFolder.c_str());
    }
    if (overrides) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, overrides.get());
    if (task.core->share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, task.core->share);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Hop::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Hop::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return makeUrlError(urlError::unknown, request.url, "out of memory");
    curl_multi_add_handle(multi, easy);
    {
      std::lock_guard guard(task.mutex);
      task.multi = multi;
    }

    enum class Abort { none, cancelled, timedOut, tooSlow } abort = Abort::none;
    const auto idleLimit = idleLimitFor(timeout);
    lastActivity = Clock::now();
    CURLcode result = CURLE_OK;
    for (;;) {
      int running = 0;
      const CURLMcode step = curl_multi_perform(multi, &running);
      if (step != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      if (running == 0) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        break;
      }
      if (task.cancelled.load()) {
        abort = Abort::cancelled;
        break;
      }
      const auto idle = Clock::now() - lastActivity;
      if (idle >= idleLimit) {
        abort = Abort::timedOut;
        break;
      }
      if (tooSlow()) {
        abort = Abort::tooSlow;
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit - idle).count() + 1;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
    }
    {
      std::lock_guard guard(task.mutex);
      task.multi = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);

    if (redirect) return nullptr;
    if (callbackError) return callbackError;
    if (cancelledByDelegate || abort == Abort::cancelled || task.cancelled.load()) {
      return makeUrlError(urlError::cancelled, request.url);
    }
    if (abort == Abort::timedOut) return makeUrlError(urlError::timedOut, request.url);
    if (abort == Abort::tooSlow) {
      return std::make_exception_ptr(
          TooSlowError(request.url, configuration.lowestRate->bytesPerSecond, configuration.lowestRate->window));
    }
    if (result != CURLE_OK) return makeUrlError(urlCodeFor(result, easy), request.url, curl_easy_strerror(result));
    if (!headDone) return makeUrlError(urlError::badServerResponse, request.url);
    return nullptr;
  }
};

std::exception_ptr HttpTask::State::runHops() {
  const auto& configuration = core->configuration;
  HttpRequest request = original;
  for (int hop = 0;; ++hop) {
    if (cancelled.load()) return makeUrlError(urlError::cancelled, request.url);
    for (const auto& guard : configuration.requestGuards) {
      if (!guard) continue;
      try {
        if (auto refusal = guard(request)) return refusal;
      } catch (...) {
        return std::current_exception();
      }
    }
    const auto url = Url::parse(request.url);
    if (!url) return makeUrlError(urlError::badURL, request.url);
    const auto scheme = lowerAscii(url->scheme());
    if (scheme != "https" && scheme != "http") return makeUrlError(urlError::unsupportedURL, request.url);

    CURL* easy = curl_easy_init();
    if (easy == nullptr) return makeUrlError(urlError::unknown, request.url, "out of memory");
    Hop step{*this, request, configuration};
    step.easy = easy;
    auto failure = step.perform(request.timeout.value_or(configuration.timeoutInterval));
    curl_easy_cleanup(easy);
    if (failure) return failure;
    if (!step.redirect) return nullptr;
    if (hop + 1 > configuration.maximumRedirects) {
      return makeUrlError(urlError::httpTooManyRedirects, step.redirect->url);
    }
    request = std::move(*step.redirect);
  }
}

void HttpTask::State::run() {
  std::exception_ptr failure;
  try {
    failure = runHops();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (delegate.onComplete) delegate.onComplete(failure);
  } catch (...) {
    // A completion callback has nobody left to report to.
  }
  // Drop the failure and the callbacks (and whatever they hold) before
  // anyone sees the end.
  failure = nullptr;
  delegate = {};
  {
    std::lock_guard guard(mutex);
    finished = true;
  }
  finishedChanged.notify_all();
}

// ---- task handle ----

void HttpTask::cancel() { state_->cancel(); }

bool HttpTask::isCancelled() const noexcept { return state_->cancelled.load(); }

void HttpTask::wait() {
  std::unique_lock lock(state_->mutex);
  state_->finishedChanged.wait(lock, [&] { return state_->finished; });
}

bool HttpTask::isFinished() const {
  std::lock_guard guard(state_->mutex);
  return state_->finished;
}

const HttpRequest& HttpTask::originalRequest() const noexcept { return state_->original; }

// ---- session ----

HttpSession::HttpSession(SessionConfiguration configuration)
    : core_(std::make_shared<Core>(std::move(configuration))) {}

HttpSession::~HttpSession() { core_->stopAll(); }

const SessionConfiguration& HttpSession::configuration() const noexcept { return core_->configuration; }

std::shared_ptr<HttpTask> HttpSession::dataTask(HttpRequest request, DataTaskDelegate delegate) {
  auto state = std::make_shared<HttpTask::State>();
  state->core = core_;
  state->original = std::move(request);
  state->delegate = std::move(delegate);
  core_->start(state);
  return std::make_shared<HttpTask>(state);
}

void HttpSession::cancelAll() {
  for (auto& task : core_->running()) task->cancel();
  core_->reap();
}

namespace {

// The outcome of a task run by one of the blocking forms.
struct Completion {
  std::exception_ptr failure;

  // Waits for the task to end (callbacks and all), then throws its failure.
  void await(HttpTask& task) {
    task.wait();
    if (failure) std::rethrow_exception(failure);
  }
};

}  // namespace

DataResult HttpSession::data(HttpRequest request, std::stop_token stop) {
  auto completion = std::make_shared<Completion>();
  auto result = std::make_shared<DataResult>();
  DataTaskDelegate delegate;
  delegate.onResponse = [result](const HttpResponse& response) {
    result->response = response;
    return ResponseDisposition::allow;
  };
  delegate.onData = [result](std::span<const std::byte> bytes) {
    result->body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  delegate.onComplete = [completion](std::exception_ptr error) { completion->failure = std::move(error); };
  auto task = dataTask(std::move(request), std::move(delegate));
  std::stop_callback cancelOnStop(stop, [task] { task->cancel(); });
  completion->await(*task);
  return std::move(*result);
}

DownloadResult HttpSession::download(HttpRequest request, std::stop_token stop) {
  struct Target {
    HttpResponse response;
    TemporaryFile file;
  };
  auto target = std::make_shared<Target>();
  try {
    target->file = core_->makeDownloadFile();
  } catch (const std::exception& error) {
    throw UrlError(urlError::cannotCreateFile, request.url, error.what());
  }
  auto completion = std::make_shared<Completion>();
  DataTaskDelegate delegate;
  delegate.onResponse = [target](const HttpResponse& response) {
    target->response = response;
    return ResponseDisposition::allow;
  };
  const std::string url = request.url;
  delegate.onData = [target, url](std::span<const std::byte> bytes) {
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t written = ::write(target->file.fd(), data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        throw UrlError(urlError::cannotWriteToFile, url, std::strerror(errno));
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  };
  delegate.onComplete = [completion](std::exception_ptr error) { completion->failure = std::move(error); };
  auto task = dataTask(std::move(request), std::move(delegate));
  std::stop_callback cancelOnStop(stop, [task] { task->cancel(); });
  completion->await(*task);
  return DownloadResult{std::move(target->response), std::move(target->file)};
}

// ---- byte stream ----

struct ByteStream::Buffer {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> chunks;
  std::size_t offset = 0;  // into chunks.front()
  std::size_t buffered = 0;
  std::optional<HttpResponse> head;
  bool complete = false;
  bool abandoned = false;
  std::exception_ptr failure;
  // Lets a waiting transfer notice a cancel that did not come through the
  // stream (the session's own cancelAll or destruction).
  std::weak_ptr<HttpTask> task;

  bool stopped() {
    if (abandoned) return true;
    auto running = task.lock();
    return running && running->isCancelled();
  }
};

ByteStream HttpSession::bytes(HttpRequest request, std::stop_token stop) {
  auto buffer = std::make_shared<ByteStream::Buffer>();
  DataTaskDelegate delegate;
  delegate.onResponse = [buffer](const HttpResponse& response) {
    {
      std::lock_guard guard(buffer->mutex);
      buffer->head = response;
    }
    buffer->changed.notify_all();
    return ResponseDisposition::allow;
  };
  delegate.onData = [buffer](std::span<const std::byte> bytes) {
    std::unique_lock lock(buffer->mutex);
    // The reader's pace sets the transfer's pace.
    while (buffer->buffered >= streamBufferLimit && !buffer->stopped()) {
      buffer->changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (buffer->stopped()) throw UrlError(urlError::cancelled);
    buffer->chunks.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    buffer->buffered += bytes.size();
    lock.unlock();
    buffer->changed.notify_all();
  };
  delegate.onComplete = [buffer](std::exception_ptr error) {
    {
      std::lock_guard guard(buffer->mutex);
      buffer->complete = true;
      buffer->failure = std::move(error);
    }
    buffer->changed.notify_all();
  };
  auto task = dataTask(std::move(request), std::move(delegate));
  {
    std::lock_guard guard(buffer->mutex);
    buffer->task = task;
  }
  auto abandon = [buffer, task] {
    task->cancel();
    {
      std::lock_guard guard(buffer->mutex);
      buffer->abandoned = true;
    }
    buffer->changed.notify_all();
  };
  auto stopCallback = std::make_unique<std::stop_callback<std::function<void()>>>(stop, abandon);

  std::unique_lock lock(buffer->mutex);
  buffer->changed.wait(lock, [&] { return buffer->head.has_value() || buffer->complete; });
  if (!buffer->head) {
    auto failure = buffer->failure ? buffer->failure : makeUrlError(urlError::badServerResponse, task->originalRequest().url);
    lock.unlock();
    task->wait();
    std::rethrow_exception(failure);
  }
  HttpResponse head = *buffer->head;
  lock.unlock();
  return ByteStream(std::move(head), std::move(buffer), std::move(task), std::move(stopCallback));
}

ByteStream::ByteStream(HttpResponse response, std::shared_ptr<Buffer> buffer, std::shared_ptr<HttpTask> task,
                       std::unique_ptr<std::stop_callback<std::function<void()>>> stop)
    : response_(std::move(response)), buffer_(std::move(buffer)), task_(std::move(task)), stop_(std::move(stop)) {}

ByteStream::ByteStream(ByteStream&&) noexcept = default;

ByteStream& ByteStream::operator=(ByteStream&& other) noexcept {
  if (this != &other) {
    cancel();
    response_ = std::move(other.response_);
    buffer_ = std::move(other.buffer_);
    task_ = std::move(other.task_);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

ByteStream::~ByteStream() { cancel(); }

void ByteStream::cancel() {
  if (!task_) return;
  stop_.reset();
  bool wasComplete = false;
  {
    std::lock_guard guard(buffer_->mutex);
    wasComplete = buffer_->complete;
    buffer_->abandoned = true;
  }
  buffer_->changed.notify_all();
  if (!wasComplete) task_->cancel();
  task_->wait();
  task_.reset();
}

std::size_t ByteStream::read(std::span<std::byte> out) { return *readWithin(out, std::nullopt); }

std::optional<std::size_t> ByteStream::read(std::span<std::byte> out, std::chrono::steady_clock::time_point until) {
  return readWithin(out, until);
}

std::optional<std::size_t> ByteStream::readWithin(std::span<std::byte> out,
                                                  std::optional<std::chrono::steady_clock::time_point> until) {
  if (!buffer_) throw UrlError(urlError::cancelled);
  std::unique_lock lock(buffer_->mutex);
  const auto ready = [&] { return !buffer_->chunks.empty() || buffer_->complete || buffer_->abandoned; };
  if (!until) {
    buffer_->changed.wait(lock, ready);
  } else if (!buffer_->changed.wait_until(lock, *until, ready)) {
    return std::nullopt;
  }
  if (buffer_->abandoned) throw UrlError(urlError::cancelled, response_.url);
  if (buffer_->chunks.empty()) {
    // The body has ended: let the task finish before reporting how.
    auto failure = buffer_->failure;
    lock.unlock();
    if (task_) task_->wait();
    if (failure) std::rethrow_exception(failure);
    return 0;
  }
  std::size_t copied = 0;
  while (copied < out.size() && !buffer_->chunks.empty()) {
    auto& front = buffer_->chunks.front();
    const std::size_t take = std::min(out.size() - copied, front.size() - buffer_->offset);
    std::memcpy(out.data() + copied, front.data() + buffer_->offset, take);
    copied += take;
    buffer_->offset += take;
    buffer_->buffered -= take;
    if (buffer_->offset == front.size()) {
      buffer_->chunks.pop_front();
      buffer_->offset = 0;
    }
  }
  lock.unlock();
  buffer_->changed.notify_all();
  return copied;
}

}  // namespace platform::net
