// Our update framework. An `Updater` checks a feed for a build newer than
// the running one, asks its delegate whether it may go on, fetches the
// release notes when allowed, shows what it found through its user driver
// and, when the person asks for it, downloads the archive into its private
// downloads folder. An archive counts only after its length and its Ed25519
// signature against the maker's key hold; otherwise it is deleted. Nothing
// downloaded is ever unpacked or run: the person installs a verified
// archive with the system's package manager.
//
// Every request goes over HTTPS with the updater's extra headers. The feed
// is never fetched through a redirect; a redirect of the release notes or of
// the archive is followed only when the delegate accepts the new address,
// asked the same question as for the original one.
//
// Threads: the delegate and the user driver are called on the host's main
// executor; the network work runs on a thread of the updater's own, which
// waits for the main executor's answers. Observers of the two flags are
// called on whatever thread changed them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Concurrency/Executor.h"
#include "platform/foundation/Net/HttpMessage.h"
#include "platform/foundation/Net/HttpSession.h"
#include "platform/updates/UpdateItem.h"

namespace platform::updates {

// The framework's keys in the host's settings.
inline constexpr const char* kAutomaticallyChecksKey = "updater.automaticallyChecks";
inline constexpr const char* kLastCheckTimeKey = "updater.lastCheckTime";
// The framework's name, as the host tells people what it sends, and its
// version, which every request names after the application's.
inline constexpr const char* kProductName = "Tirlow Updater";
inline constexpr const char* kFrameworkVersion = "1.0";

enum class CheckKind { userInitiated, background };

class Updater;

class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  // The feed's address; none stops the check.
  virtual std::optional<std::string> feedAddress(Updater& updater) = 0;
  // Query parameters added to the feed's address.
  virtual std::vector<std::map<std::string, std::string>> feedParameters(Updater&, bool /*sendingSystemProfile*/) {
    return {};
  }
  // The keys of the system profile that may be sent.
  virtual std::vector<std::string> allowedProfileKeys(Updater&) { return {}; }
  // False refuses the update; the reason goes into `error` when it is given.
  virtual bool shouldProceed(Updater&, const UpdateItem&, CheckKind, std::exception_ptr* /*error*/) { return true; }
  virtual bool shouldDownloadReleaseNotes(Updater&, const UpdateItem&) { return true; }
};

// What the person sees of the framework.
class UserDriver {
 public:
  enum class Choice { download, later };
  virtual ~UserDriver() = default;
  virtual void showUpdateFound(const UpdateItem& item, const std::optional<std::string>& releaseNotes,
                               std::function<void(Choice)> reply) = 0;
  virtual void showDownloading(const UpdateItem&) {}
  virtual void showDownloaded(const UpdateItem& item, const std::filesystem::path& archive) = 0;
  virtual void showUpToDate() = 0;
  virtual void showError(const std::string& message) = 0;
};

// Where the framework keeps its settings.
class UpdaterDefaults {
 public:
  virtual ~UpdaterDefaults() = default;
  virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
  virtual void set(const std::string& key, nlohmann::json value) = 0;
};

struct UpdaterHost {
  std::string currentVersion;
  // Base64 of the maker's Ed25519 public key; an empty key accepts nothing.
  std::string publicKey;
  std::filesystem::path downloadsFolder;
  Executor* mainExecutor = nullptr;
  std::shared_ptr<UpdaterDefaults> defaults;
  std::chrono::seconds checkInterval = std::chrono::hours(24);
  // The system profile the framework could send (never more than the
  // delegate's allowed keys, and only with `sendsSystemProfile`).
  std::map<std::string, std::string> systemProfile;
  bool sendsSystemProfile = false;
  std::string logSubsystem = "platform.updates";
  // The application's "name/version"; the framework adds its own to it.
  std::string userAgent;
};

class Updater {
 public:
  enum class Property { canCheckForUpdates, automaticallyChecks };

  Updater(UpdaterHost host, UpdaterDelegate* delegate, UserDriver* driver);
  // Stops the schedule and the running work and waits for them. Call on the
  // main executor's thread.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  void setHttpHeaders(net::HttpHeaders headers);
  net::HttpHeaders httpHeaders() const;

  // Stored in the defaults; on when nothing is stored.
  bool automaticallyChecks() const;
  void setAutomaticallyChecks(bool on);
  // True once started while no check or download runs.
  bool canCheckForUpdates() const;

  // Starts the schedule of automatic checks; later calls do nothing.
  void start();
  bool isStarted() const;
  // A check the person asked for: it reports "up to date" and failures too.
  void checkForUpdates();
  // A check of the schedule; it shows only an update it found.
  void checkInBackground();

  // `callback` runs after the property changed, on the changing thread.
  int observe(Property property, std::function<void()> callback);
  void removeObserver(int token);

  const UpdaterHost& host() const { return host_; }

 private:
  struct Shared;
  void begin(CheckKind kind);
  void runCheck(CheckKind kind, std::stop_token stop);
  void runDownload(UpdateItem item, std::stop_token stop);
  void scheduleLoop(std::stop_token stop);
  void setBusy(bool busy);
  // Ends the session after everything already posted to the main executor.
  void finishOnMain();
  void notify(Property property);
  template <class F>
  auto onMain(std::stop_token stop, F work);
  void postToDriver(std::function<void(UserDriver&)> show);
  net::SessionConfiguration sessionConfiguration(net::RedirectPolicy redirects) const;

  UpdaterHost host_;
  UpdaterDelegate* delegate_;
  UserDriver* driver_;
  std::shared_ptr<Shared> shared_;
  mutable std::mutex mutex_;
  net::HttpHeaders headers_;
  bool started_ = false;
  bool busy_ = false;
  std::optional<double> lastCheck_;  // seconds since 1970; read from the defaults at start
  std::map<int, std::pair<Property, std::function<void()>>> observers_;
  int nextObserver_ = 1;
  std::condition_variable_any wake_;
  std::jthread worker_;
  std::jthread scheduler_;
};

// Owns one updater made with the standard user driver the host gives.
class StandardUpdaterController {
 public:
  StandardUpdaterController(bool startingUpdater, UpdaterDelegate* delegate, UserDriver* driver, UpdaterHost host);
  Updater& updater() { return updater_; }
  void startUpdater() { updater_.start(); }
  void checkForUpdates() { updater_.checkForUpdates(); }

 private:
  Updater updater_;
};

// Tests reach a local HTTPS host under the production names this way; the
// shipped program never sets it.
struct TestConnection {
  net::TlsTrust trust;
  std::vector<net::ConnectionOverride> overrides;
};
void setConnectionForTesting(std::optional<TestConnection> connection);

}  // namespace platform::updates
