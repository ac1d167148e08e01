/*
 * Runs an update session as work split between a worker thread and the host's main executor.
 * begin() marks the updater busy and starts runCheck(), which fetches and parses the feed, asks
 * the delegate through onMain() and hands a find to the driver. The driver's reply either clears
 * the busy flag or starts runDownload(), which writes a part file, verifies it and renames it. A
 * scheduler thread posts background checks into the same begin(). `mutex_` guards the headers,
 * flags, last check time and observers, while `shared_` lets closures still queued on the executor
 * see that the updater is gone.
 */
#include "platform/updates/Updater.h"
#include "platform/foundation/Errors/ExceptionText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <type_traits>

#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Logging/Log.h"
#include "platform/foundation/Net/Url.h"
#include "platform/updates/Appcast.h"
#include "platform/updates/SignatureCheck.h"

namespace platform::updates {

namespace {

std::mutex& testConnectionMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<TestConnection>& testConnection() {
  static std::optional<TestConnection> connection;
  return connection;
}

// A failure with the sentence the person reads.
class UpdateFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool isHTTPS(const std::string& address) {
  auto url = net::Url::parse(address);
  if (!url || !url->host()) return false;
  std::string scheme = url->scheme();
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https";
}

// The archive's file name: the address's last path component when it is a
// plain name, else one made from the version.
std::string archiveName(const UpdateItem& item) {
  std::string name;
  if (auto url = net::Url::parse(*item.archiveURL)) {
    const auto& path = url->path();
    // With no slash find_last_of() gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken. "/dl/app-1.5.deb" gives "app-1.5.deb".
    name = path.substr(path.find_last_of('/') + 1);
  }
  auto plain = [](const std::string& text) {
    // The name is joined to the downloads folder, so it may hold no separator and not start with a
    // dot, which rules out ".." and hidden files.
    if (text.empty() || text.front() == '.' || text.size() > 200) return false;
    for (unsigned char c : text) {
      if (!std::isalnum(c) && c != '.' && c != '_' && c != '-' && c != '+' && c != '~') return false;
    }
    return true;
  };
  if (plain(name)) return name;
  std::string version;
  for (unsigned char c : item.version) version += std::isalnum(c) || c == '.' ? static_cast<char>(c) : '_';
  return "update-" + version;
}

std::string withQuery(std::string address, const std::vector<std::pair<std::string, std::string>>& parameters) {
  if (parameters.empty()) return address;
  // An address that already has a query is extended: "feed?x=1" with a=b gives "feed?x=1&a=b".
  address += address.find('?') == std::string::npos ? '?' : '&';
  bool first = true;
  for (const auto& [key, value] : parameters) {
    if (!first) address += '&';
    first = false;
    address += net::percentEncodePathComponent(key) + "=" + net::percentEncodePathComponent(value);
  }
  return address;
}

}  // namespace

void setConnectionForTesting(std::optional<TestConnection> connection) {
  std::lock_guard lock(testConnectionMutex());
  testConnection() = std::move(connection);
}

// Outlives the updater because posted closures hold it, so they can test `alive` before touching
// the updater's members.
struct Updater::Shared {
  std::atomic<bool> alive{true};
};

Updater::Updater(UpdaterHost host, UpdaterDelegate* delegate, UserDriver* driver)
    : host_(std::move(host)), delegate_(delegate), driver_(driver), shared_(std::make_shared<Shared>()) {}

Updater::~Updater() {
  // `alive` goes false first, so closures still queued do nothing. A worker waiting in onMain()
  // would otherwise wait for an executor thread that is blocked in join() here; the stop request
  // ends that wait.
  shared_->alive = false;
  worker_.request_stop();
  scheduler_.request_stop();
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (scheduler_.joinable()) scheduler_.join();
}

void Updater::setHttpHeaders(net::HttpHeaders headers) {
  std::lock_guard lock(mutex_);
  headers_ = std::move(headers);
}

net::HttpHeaders Updater::httpHeaders() const {
  std::lock_guard lock(mutex_);
  return headers_;
}

bool Updater::automaticallyChecks() const {
  auto value = host_.defaults ? host_.defaults->value(kAutomaticallyChecksKey) : std::nullopt;
  // Only a stored boolean false turns checks off; a missing value or one of another type counts as
  // on.
  return !(value && value->is_boolean()) || value->get<bool>();
}

void Updater::setAutomaticallyChecks(bool on) {
  const bool before = automaticallyChecks();
  if (host_.defaults) host_.defaults->set(kAutomaticallyChecksKey, on);
  if (before != automaticallyChecks()) {
    wake_.notify_all();
    notify(Property::automaticallyChecks);
  }
}

bool Updater::canCheckForUpdates() const {
  std::lock_guard lock(mutex_);
  return started_ && !busy_;
}

bool Updater::isStarted() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void Updater::start() {
  auto stored = host_.defaults ? host_.defaults->value(kLastCheckTimeKey) : std::nullopt;
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    if (stored && stored->is_number()) lastCheck_ = stored->get<double>();
  }
  scheduler_ = std::jthread([this](std::stop_token stop) { scheduleLoop(stop); });
  notify(Property::canCheckForUpdates);
}

int Updater::observe(Property property, std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  const int token = nextObserver_++;
  observers_.emplace(token, std::make_pair(property, std::move(callback)));
  return token;
}

void Updater::removeObserver(int token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

void Updater::notify(Property property) {
  // Callbacks are copied under the lock and run after it is released, since `mutex_` is not
  // recursive and a callback may call canCheckForUpdates() or removeObserver(), which lock it.
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, entry] : observers_) {
      if (entry.first == property) callbacks.push_back(entry.second);
    }
  }
  for (auto& callback : callbacks) callback();
}

void Updater::setBusy(bool busy) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = busy_ != busy;
    busy_ = busy;
  }
  if (changed) notify(Property::canCheckForUpdates);
}

void Updater::checkForUpdates() { begin(CheckKind::userInitiated); }
void Updater::checkInBackground() { begin(CheckKind::background); }

void Updater::begin(CheckKind kind) {
  // A request made before start() or during a session is dropped, not queued.
  if (!canCheckForUpdates()) return;
  setBusy(true);
  const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The time is kept when the check begins, so a check that fails also puts off the next scheduled
  // one by a full interval.
  if (host_.defaults) host_.defaults->set(kLastCheckTimeKey, now);
  {
    std::lock_guard lock(mutex_);
    lastCheck_ = now;
  }
  wake_.notify_all();
  // The previous thread has already posted its last work, so this join is short, and it ends
  // before the new thread starts.
  if (worker_.joinable()) worker_.join();
  worker_ = std::jthread([this, kind](std::stop_token stop) { runCheck(kind, stop); });
}

// Runs `work` on the main executor while the calling worker thread waits, then returns its result
// or rethrows its exception. Throws Cancelled when a stop comes first; the shared box then
// outlives this call for the closure still queued.
template <class F>
auto Updater::onMain(std::stop_token stop, F work) {
  using R = std::invoke_result_t<F>;
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
  struct Box {
    std::mutex mutex;
    std::condition_variable_any ready;
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;
  };
  auto box = std::make_shared<Box>();
  host_.mainExecutor->post([box, shared = shared_, work = std::move(work)]() mutable {
    if (!shared->alive) return;  // the waiting thread ends through its stop token
    std::optional<Stored> value;
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        value.emplace(true);
      } else {
        value.emplace(work());
      }
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(box->mutex);
      box->value = std::move(value);
      box->error = error;
      box->done = true;
    }
    box->ready.notify_all();
  });
  std::unique_lock lock(box->mutex);
  // wait() returns the predicate's last value, so an answer that is already there is used even
  // when a stop was requested too.
  if (!box->ready.wait(lock, stop, [&] { return box->done; })) throw Cancelled();
  if (box->error) std::rethrow_exception(box->error);
  if constexpr (!std::is_void_v<R>) return std::move(*box->value);
}

void Updater::postToDriver(std::function<void(UserDriver&)> show) {
  host_.mainExecutor->post([shared = shared_, driver = driver_, show = std::move(show)] {
    if (shared->alive && driver) show(*driver);
  });
}

net::SessionConfiguration Updater::sessionConfiguration(net::RedirectPolicy redirects) const {
  net::SessionConfiguration configuration;
  configuration.additionalHeaders = httpHeaders();
  if (!configuration.additionalHeaders.contains("User-Agent")) {
    // With `userAgent` "App/1.5" the header is "App/1.5 TirlowUpdater/1.0", and with none just
    // "TirlowUpdater/1.0".
    std::string agent = host_.userAgent.empty() ? std::string() : host_.userAgent + " ";
    agent += std::string("TirlowUpdater/") + kFrameworkVersion;
    configuration.additionalHeaders.set("User-Agent", agent);
  }
  configuration.redirectPolicy = std::move(redirects);
  configuration.maximumRedirects = 4;
  // The framework's own rule, whatever the delegate says: HTTPS only.
  configuration.requestGuards.push_back([](const net::HttpRequest& request) -> std::exception_ptr {
    if (isHTTPS(request.url)) return nullptr;
    return std::make_exception_ptr(UpdateFailure("The update address is not a secure (https) address."));
  });
  std::lock_guard lock(testConnectionMutex());
  if (auto& test = testConnection()) {
    configuration.trust = test->trust;
    configuration.connectionOverrides = test->overrides;
  }
  return configuration;
}

namespace {

std::string readBody(net::ByteStream& stream, std::size_t limit, const char* what) {
  std::string body;
  std::array<std::byte, 16384> buffer{};
  while (const auto count = stream.read(buffer)) {
    // Tested before appending, so `body` never grows past `limit`; with a limit of 1048576 a body
    // of exactly that size passes.
    if (body.size() + count > limit) throw UpdateFailure(std::string(what) + " is larger than allowed.");
    body.append(reinterpret_cast<const char*>(buffer.data()), count);
  }
  return body;
}

}  // namespace

void Updater::runCheck(CheckKind kind, std::stop_token stop) {
  log::Logger logger(host_.logSubsystem, "Updater");
  bool handedOver = false;
  try {
    const auto feed = onMain(stop, [this] { return delegate_->feedAddress(*this); });
    if (!feed) throw UpdateFailure("This build has no update feed.");
    std::vector<std::pair<std::string, std::string>> query;
    const bool profile = host_.sendsSystemProfile;
    const auto parameters = onMain(stop, [this, profile] { return delegate_->feedParameters(*this, profile); });
    for (const auto& entry : parameters) {
      for (const auto& [key, value] : entry) query.emplace_back(key, value);
    }
    if (profile) {
      const auto allowed = onMain(stop, [this] { return delegate_->allowedProfileKeys(*this); });
      // Walks the delegate's list, so a profile entry it does not name is not sent, and a named
      // key the host lacks is skipped.
      for (const auto& key : allowed) {
        if (auto found = host_.systemProfile.find(key); found != host_.systemProfile.end())
          query.emplace_back(key, found->second);
      }
    }

    // The feed: never through a redirect.
    std::string document;
    {
      net::HttpSession session(sessionConfiguration([](const net::HttpResponse&, net::HttpRequest) {
        return std::optional<net::HttpRequest>();
      }));
      auto stream = session.bytes(net::HttpRequest(withQuery(*feed, query)), stop);
      if (stream.response().statusCode != 200) throw UpdateFailure("The update feed could not be fetched.");
      document = readBody(stream, kMaximumBytes, "The update feed");
    }
    const auto items = parseAppcast(document);
    const auto* newest = newestAbove(items, host_.currentVersion);
    if (!newest) {
      if (kind == CheckKind::userInitiated) postToDriver([](UserDriver& driver) { driver.showUpToDate(); });
      finishOnMain();
      return;
    }
    // Copied because `newest` points into `items`, while the closures below may run after this
    // function has returned.
    const UpdateItem item = *newest;

    // Written through a reference from the main thread, which works because onMain() keeps this
    // frame waiting. A stop is requested only after `alive` goes false, and then the closure does
    // not run.
    std::exception_ptr refusal;
    const bool proceed = onMain(stop, [this, item, kind, &refusal] {
      std::exception_ptr error;
      const bool yes = delegate_->shouldProceed(*this, item, kind, &error);
      refusal = error;
      return yes;
    });
    if (!proceed) {
      const auto message = refusal ? platform::exceptionText(refusal) : std::string("This update is not accepted.");
      postToDriver([message](UserDriver& driver) { driver.showError(message); });
      finishOnMain();
      return;
    }

    // Notes are optional: a refusal, a failure or a status other than 200 leaves them empty and
    // the update is still shown.
    std::optional<std::string> notes;
    if (item.releaseNotesURL &&
        onMain(stop, [this, item] { return delegate_->shouldDownloadReleaseNotes(*this, item); })) {
      try {
        net::HttpSession session(sessionConfiguration(
            [this, item, stop](const net::HttpResponse&, net::HttpRequest proposed) -> std::optional<net::HttpRequest> {
              // The delegate judges a redirect by a copy of the item carrying the new address; a
              // refusal, an exception or a stop means it is not followed.
              UpdateItem moved = item;
              moved.releaseNotesURL = proposed.url;
              try {
                if (onMain(stop, [this, moved] { return delegate_->shouldDownloadReleaseNotes(*this, moved); }))
                  return proposed;
              } catch (...) {
              }
              return std::nullopt;
            }));
        auto stream = session.bytes(net::HttpRequest(*item.releaseNotesURL), stop);
        if (stream.response().statusCode == 200) notes = readBody(stream, kMaximumBytes, "The release notes");
      } catch (const Cancelled&) {
        throw;
      } catch (const std::exception& e) {
        logger.error("The release notes could not be fetched: {}", std::string(e.what()));
      }
    }
    // The redirect handler swallows Cancelled, so a stop during its question is picked up here
    // before anything is shown.
    if (stop.stop_requested()) throw Cancelled();

    // From here the busy flag belongs to the driver's reply, so finishOnMain() is skipped and no
    // other check can begin while the person decides.
    handedOver = true;
    auto shared = shared_;
    postToDriver([this, shared, item, notes](UserDriver& driver) {
      driver.showUpdateFound(item, notes, [this, shared, item](UserDriver::Choice choice) {
        // The reply may come long after, even once the updater is destroyed, so `alive` is tested
        // before `this` is used.
        if (!shared->alive) return;
        if (choice == UserDriver::Choice::later) {
          setBusy(false);
          return;
        }
        if (worker_.joinable()) worker_.join();
        worker_ = std::jthread([this, item](std::stop_token token) { runDownload(item, token); });
      });
    });
  } catch (const Cancelled&) {
  } catch (...) {
    const auto message = platform::exceptionText(std::current_exception());
    logger.error("The update check failed: {}", message);
    if (kind == CheckKind::userInitiated)
      postToDriver([message](UserDriver& driver) { driver.showError(message); });
  }
  if (!handedOver) finishOnMain();
}

void Updater::runDownload(UpdateItem item, std::stop_token stop) {
  log::Logger logger(host_.logSubsystem, "Updater");
  // Non-empty means an unfinished file that the end of the function must delete; it is cleared
  // once the rename succeeds.
  std::filesystem::path part;
  try {
    postToDriver([item](UserDriver& driver) { driver.showDownloading(item); });
    if (!item.archiveURL || item.archiveLength < 0 || !item.signature || host_.publicKey.empty())
      throw UpdateFailure("The update is not signed, so it was not downloaded.");
    std::error_code ignored;
    std::filesystem::create_directories(host_.downloadsFolder, ignored);
    ::chmod(host_.downloadsFolder.c_str(), 0700);
    const auto final = host_.downloadsFolder / archiveName(item);
    part = final;
    part += ".part";
    std::filesystem::remove(part, ignored);

    net::HttpSession session(sessionConfiguration(
        [this, item, stop](const net::HttpResponse&, net::HttpRequest proposed) -> std::optional<net::HttpRequest> {
          UpdateItem moved = item;
          moved.archiveURL = proposed.url;
          try {
            if (onMain(stop, [this, moved] {
                  return delegate_->shouldProceed(*this, moved, CheckKind::userInitiated, nullptr);
                }))
              return proposed;
          } catch (...) {
          }
          return std::nullopt;
        }));
    auto stream = session.bytes(net::HttpRequest(*item.archiveURL), stop);
    if (stream.response().statusCode != 200) throw UpdateFailure("The update could not be downloaded.");
    std::int64_t written = 0;
    {
      UniqueFd fd = createExclusiveFile(part, 0600);
      std::array<std::byte, 65536> buffer{};
      while (const auto count = stream.read(buffer)) {
        written += static_cast<std::int64_t>(count);
        // Tested before writing, so the file never exceeds the stated length: with 100000 stated,
        // a second full chunk brings the total to 131072 and is not written.
        if (written > item.archiveLength) throw UpdateFailure("The update is longer than its feed says, so it was deleted.");
        std::size_t offset = 0;
        while (offset < count) {
          // write() may take fewer bytes than asked: if it takes 40000 of 65536, the next call
          // writes the remaining 25536 from offset 40000. An interrupted call is repeated from the
          // same offset.
          const auto done = ::write(fd.get(), buffer.data() + offset, count - offset);
          if (done < 0) {
            if (errno == EINTR) continue;
            throw UpdateFailure("The update could not be saved.");
          }
          offset += static_cast<std::size_t>(done);
        }
      }
      // Flushed before the rename, so the final name is not given to data the disk has yet to
      // take.
      if (::fsync(fd.get()) != 0) throw UpdateFailure("The update could not be saved.");
    }
    if (written != item.archiveLength) throw UpdateFailure("The update is shorter than its feed says, so it was deleted.");
    // The length and signature checks run on the part file, so a download gets its final name only
    // after both hold. The rename then replaces an earlier file of that name.
    if (!hasValidSignature(part, host_.publicKey, *item.signature))
      throw UpdateFailure("The update is not signed by its maker, so it was deleted.");
    std::filesystem::rename(part, final);
    part.clear();
    postToDriver([item, final](UserDriver& driver) { driver.showDownloaded(item, final); });
  } catch (const Cancelled&) {
  } catch (...) {
    const auto message = platform::exceptionText(std::current_exception());
    logger.error("The update download failed: {}", message);
    postToDriver([message](UserDriver& driver) { driver.showError(message); });
  }
  if (!part.empty()) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
  }
  finishOnMain();
}

void Updater::finishOnMain() {
  // The test of `alive` and the destructor both run on the main executor's thread, so the updater
  // cannot go away between the test and the use of `this`.
  host_.mainExecutor->post([this, shared = shared_] {
    if (shared->alive) setBusy(false);
  });
}

void Updater::scheduleLoop(std::stop_token stop) {
  using Clock = std::chrono::system_clock;
  // The settings are the main thread's: this thread only reads the time of
  // the last check that start() and begin() keep.
  std::optional<Clock::time_point> attempted;
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // With no check on record `last` is 1970, so the first check is due at once.
    Clock::time_point last{};
    if (lastCheck_)
      last = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*lastCheck_)));
    // A posted check may not begin, when checks are off or a session runs, and then `lastCheck_`
    // stays old. Counting the attempt keeps the loop from posting again at once: with a 24-hour
    // interval and a last check 30 hours ago, it posts now and next in 24 hours.
    if (attempted && *attempted > last) last = *attempted;
    const auto due = last + host_.checkInterval;
    if (Clock::now() < due) {
      wake_.wait_until(lock, stop, due, [] { return false; });
      continue;
    }
    attempted = Clock::now();
    host_.mainExecutor->post([this, shared = shared_] {
      if (shared->alive && automaticallyChecks()) checkInBackground();
    });
  }
}

StandardUpdaterController::StandardUpdaterController(bool startingUpdater, UpdaterDelegate* delegate,
                                                     UserDriver* driver, UpdaterHost host)
    : updater_(std::move(host), delegate, driver) {
  // Until start() has run, checkForUpdates() does nothing, so a controller made with false needs
  // startUpdater() first.
  if (startingUpdater) updater_.start();
}

}  // namespace platform::updates
