// The one model of the language packs on this computer, behind the Languages
// tab and the preparing window's offer to fetch a missing pack: which
// languages are installed, available, downloading or being removed, whether
// the model host answers, the last failure, and the space the packs take.
// Lives on the GUI thread; the store's blocking calls run off it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "Tirlow/AppServices/ActionLog.h"
#include "Tirlow/AppServices/AppLanguage.h"
#include "Tirlow/AppServices/ModelDownloading.h"
#include "Tirlow/AppServices/TimeLeft.h"
#include "Tirlow/Shared/Task.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {

class LanguageSettingsModel final : public QObject {
  Q_OBJECT
 public:
  struct Download {
    std::string id;                  // a new random UUID per run
    std::vector<std::string> batch;  // download order; ends with the language's pack
    std::map<std::string, DownloadProgress> reports;
    std::optional<Task<void>> task;
    // The paces of the batch's fetching and of the build running.
    TimeLeft fetchPace, buildPace;
    std::string pacedBuild;
  };

  struct State {
    enum class Kind { installed, available, downloading, removing };
    Kind kind = Kind::available;
    // installed: bytes on disk; available: the download size when known.
    std::optional<std::int64_t> bytes;
    double fraction = 0;  // downloading only: of the batch's bytes, or of the build running
    // downloading: a pack is being built from its maker's files.
    bool building = false;
    // downloading: the time left at the recent pace, once it is known.
    std::optional<double> secondsLeft;

    static State installed(std::int64_t bytes) { return {Kind::installed, bytes, 0}; }
    static State available(std::optional<std::int64_t> bytes) { return {Kind::available, bytes, 0}; }
    static State downloading(double fraction) { return {Kind::downloading, std::nullopt, fraction}; }
    static State beingBuilt(double fraction) { return {Kind::downloading, std::nullopt, fraction, true}; }
    static State removing() { return {Kind::removing, std::nullopt, 0}; }
    bool operator==(const State&) const = default;
  };

  struct Row {
    AppLanguage language;
    State state;
    const std::string& id() const { return language.code; }
    bool operator==(const Row&) const = default;
  };

  struct Failure {
    enum class Kind { notEnoughSpace, failed, removeFailed };
    Kind kind = Kind::failed;
    std::int64_t needed = 0;
    std::int64_t free = 0;

    static Failure notEnoughSpace(std::int64_t needed, std::int64_t free) { return {Kind::notEnoughSpace, needed, free}; }
    static Failure failed() { return {Kind::failed, 0, 0}; }
    static Failure removeFailed() { return {Kind::removeFailed, 0, 0}; }
    bool operator==(const Failure&) const = default;
  };

  // The packs every language needs, fetched before its own when missing.
  static const std::vector<std::string>& basePacks();

  LanguageSettingsModel(std::vector<AppLanguage> languages, std::shared_ptr<ModelDownloading> downloads,
                        ActionRecording* actions, std::function<void()> onChange, QObject* parent = nullptr);
  // Stops the downloads still running: their workers wait on the store's
  // streams and would otherwise outlive the model.
  ~LanguageSettingsModel() override;

  const std::vector<AppLanguage>& languages() const { return languages_; }
  bool isOffline() const { return isOffline_; }
  const std::optional<Failure>& failure() const { return failure_; }
  std::int64_t spaceUsed() const { return spaceUsed_; }
  const std::set<std::string>& installed() const { return installed_; }
  const std::map<std::string, std::int64_t>& usage() const { return usage_; }
  const std::map<std::string, std::int64_t>& sizes() const { return sizes_; }
  const std::set<std::string>& removing() const { return removing_; }
  const std::map<std::string, Download>& running() const { return running_; }
  int loads() const { return loads_; }
  // Tells the owner that the installed packs may have changed.
  std::function<void()> onChange;

  std::vector<Row> rows() const;
  State state(const AppLanguage& language) const;
  double progress(const Download& download) const;
  // The pack of the batch being built, and how far, while one is.
  static std::optional<std::pair<std::string, double>> building(const Download& download);
  // The time the paces are measured by (tests give their own).
  void setClock(std::function<TimeLeft::Clock::time_point()> now) { now_ = std::move(now); }
  bool canDownload(const std::string& code) const;
  // What the language's running download is doing while its bytes do not
  // move (none while they move, and when none runs).
  std::optional<DownloadProgress::Activity> activity(const std::string& code) const;
  // Whether the pack of `code` is among those this copy can fetch (true
  // before the first load, when nothing is known yet).
  bool isListed(const std::string& code) const;
  bool canRemove(const std::string& code) const;

  // Refreshes installed, usage, sizes, the offline flag and the space used;
  // never fails. A newer load or refresh makes this one's results void.
  Task<void> load();
  // Refreshes installed, usage and the space used; never fails.
  Task<void> refreshInstalled();
  // Starts the language's download; returns at once.
  void download(const std::string& code);
  // Cancels the language's running download; returns at once.
  void cancel(const std::string& code);
  // Removes the language's own pack (the base packs stay); never fails.
  Task<void> remove(std::string code);

  static platform::log::Logger& logger();

 Q_SIGNALS:
  // Any observed field changed (only on real changes).
  void changed();

 private:
  Task<void> runDownload(std::string code, std::vector<std::string> batch, std::string id);
  void handleDownloadFailure(const std::exception_ptr& error);
  bool isCurrent(const std::string& code, const std::string& id) const;
  const AppLanguage* language(const std::string& code) const;
  void setFailure(std::optional<Failure> failure);
  void setOffline(bool offline);
  void setInstalledAndUsage(std::set<std::string> installed, std::map<std::string, std::int64_t> usage);

  const std::vector<AppLanguage> languages_;
  bool isOffline_ = false;
  std::optional<Failure> failure_;
  std::int64_t spaceUsed_ = 0;
  std::set<std::string> installed_;
  std::map<std::string, std::int64_t> usage_;
  std::map<std::string, std::int64_t> sizes_;
  std::set<std::string> removing_;
  std::map<std::string, Download> running_;
  std::shared_ptr<ModelDownloading> downloads_;
  ActionRecording* actions_;
  int loads_ = 0;
  std::function<TimeLeft::Clock::time_point()> now_ = [] { return TimeLeft::Clock::now(); };
};

}  // namespace tirlow
