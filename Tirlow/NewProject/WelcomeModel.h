// The model of the welcome window: the languages the person records in, the
// sizes of their packs and of the speech engine, the free space, and one
// download batch at a time through the pack store. Every store call runs
// off the GUI thread; a batch's identity and a count of disk readings keep
// the results of stale work out of the observed state.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QObject>

#include "Tirlow/AppServices/AppLanguage.h"
#include "Tirlow/AppServices/TimeLeft.h"
#include "Tirlow/AppServices/ModelDownloading.h"
#include "Tirlow/Shared/Task.h"

namespace tirlow {

class WelcomeModel final : public QObject {
  Q_OBJECT
 public:
  enum class Phase { loading, ready, downloading };

  struct PackState {
    enum class Kind { available, downloading, building, installed };
    Kind kind = Kind::available;
    std::optional<std::int64_t> bytes;  // available
    double fraction = 0;                // downloading (of the bytes), building (of the build)
    bool operator==(const PackState&) const = default;
    static PackState available(std::optional<std::int64_t> bytes) { return {Kind::available, bytes, 0}; }
    static PackState downloading(double fraction) { return {Kind::downloading, std::nullopt, fraction}; }
    static PackState building(double fraction) { return {Kind::building, std::nullopt, fraction}; }
    static PackState installed() { return {Kind::installed, std::nullopt, 0}; }
  };

  static const std::vector<std::string>& enginePacks();

  // The language of a locale identifier ("de_CH", "pt-BR" give "de", "pt").
  static std::optional<std::string> languageCode(const std::string& localeIdentifier);
  // The language of the first of the system's UI languages.
  static std::optional<std::string> macLanguage(const std::vector<std::string>& preferred);

  WelcomeModel(std::vector<AppLanguage> languages, std::shared_ptr<ModelDownloading> downloads,
               std::function<std::int64_t()> readFreeSpace, std::optional<std::string> macLanguage,
               std::function<void()> onFinished, QObject* parent = nullptr);
  ~WelcomeModel() override;

  // ---- observed ----
  const std::vector<AppLanguage>& languages() const { return languages_; }
  Phase phase() const { return phase_; }
  bool isOffline() const { return isOffline_; }
  bool failed() const { return failed_; }
  std::int64_t freeBytes() const { return freeBytes_; }
  const std::set<std::string>& checked() const { return checked_; }
  const std::map<std::string, std::int64_t>& sizes() const { return sizes_; }
  const std::map<std::string, std::int64_t>& remaining() const { return remaining_; }
  const std::set<std::string>& installed() const { return installed_; }
  bool addedPartialLanguages() const { return addedPartialLanguages_; }
  const std::map<std::string, DownloadProgress>& progress() const { return progress_; }
  const std::vector<std::string>& batch() const { return batch_; }
  std::int64_t batchTotal() const { return batchTotal_; }
  // Packs that cannot be had here, and why.
  const std::map<std::string, PackUnavailable>& unavailable() const { return unavailable_; }
  // Of the packs this person needs, the first that cannot be had.
  std::optional<std::pair<std::string, PackUnavailable>> neededUnavailable() const;
  // The pack the running batch is building on this computer, and how far.
  std::optional<std::pair<std::string, double>> building() const;
  // The batch's time left at the recent pace: of the build while one runs,
  // of the bytes still to fetch otherwise; none until the pace is known.
  std::optional<double> secondsLeft() const;
  // What the running batch is doing while its bytes do not move, if that is
  // something the person should be told (none while they move).
  std::optional<DownloadProgress::Activity> activity() const;
  // The time the paces are measured by (tests give their own).
  void setClock(std::function<TimeLeft::Clock::time_point()> now) { now_ = std::move(now); }

  // ---- operations ----
  Task<void> load();
  Task<void> reloadIfNeeded();

  bool isChecked(const std::string& code) const;
  bool canToggle(const std::string& code) const;
  // The list of packs is read and serves none for the language, which has
  // none installed either.
  bool servesNoPack(const std::string& code) const;
  PackState state(const std::vector<std::string>& ids) const;
  // Engine packs still missing, then the chosen language packs; a pack
  // named twice is fetched and counted once.
  std::vector<std::string> packsToDownload() const;
  bool hasChoice() const;
  bool canStart() const;
  // The bytes still to download over `packsToDownload`, and what the disk
  // needs for them (a tenth more, rounded up).
  std::int64_t bytesStillToDownload() const;
  static std::int64_t neededOnDisk(std::int64_t bytes);
  std::optional<std::pair<std::int64_t, std::int64_t>> downloadedBytes() const;

  void toggle(const std::string& code);
  void startDownload();
  void cancel();

  int diskReads() const { return diskReads_; }
  bool isRunningBatch() const { return run_.has_value(); }

 Q_SIGNALS:
  void changed();

 private:
  struct Disk {
    std::set<std::string> installed;
    std::map<std::string, std::int64_t> remaining;
    std::map<std::string, PackUnavailable> unavailable;
  };
  const AppLanguage* language(const std::string& code) const;
  bool isListed(const AppLanguage& language) const;
  bool isWanted(const AppLanguage& language) const;
  std::vector<std::string> chosenPacks() const;
  bool isFinished(const std::string& id) const;
  // The running batch's pack being worked on, the first not finished, with
  // its latest report (null before its first).
  std::optional<std::pair<std::string, const DownloadProgress*>> currentPack() const;
  std::int64_t bytesLeft(const std::string& id) const;
  void handle(const std::exception_ptr& error, const std::string& failingPack = {});
  void resetPaces();
  void readFree();

  static Task<void> loadTask(QPointer<WelcomeModel> self);
  static Task<void> refreshDisk(QPointer<WelcomeModel> self);
  void receive(std::uint64_t run, DownloadProgress value);
  void streamEnded(std::uint64_t run, std::vector<std::string> ids, std::exception_ptr error);
  static Task<void> finish(QPointer<WelcomeModel> self, std::vector<std::string> ids, std::uint64_t run);

  template <class T>
  void set(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    Q_EMIT changed();
  }

  const std::vector<AppLanguage> languages_;
  Phase phase_ = Phase::loading;
  bool isOffline_ = false;
  bool failed_ = false;
  std::int64_t freeBytes_ = 0;
  std::set<std::string> checked_;
  std::map<std::string, std::int64_t> sizes_;
  std::map<std::string, std::int64_t> remaining_;
  std::set<std::string> installed_;
  bool addedPartialLanguages_ = false;
  std::map<std::string, DownloadProgress> progress_;
  std::vector<std::string> batch_;
  std::int64_t batchTotal_ = 0;
  std::map<std::string, PackUnavailable> unavailable_;
  TimeLeft fetchPace_, buildPace_;
  std::string pacedBuild_;
  std::function<TimeLeft::Clock::time_point()> now_ = [] { return TimeLeft::Clock::now(); };

  std::shared_ptr<ModelDownloading> downloads_;
  std::function<std::int64_t()> readFreeSpace_;
  std::function<void()> onFinished_;
  std::optional<std::uint64_t> run_;
  std::uint64_t nextRun_ = 0;
  // The reader of the running batch's stream; stopping it ends the store's work.
  std::shared_ptr<std::jthread> task_;
  int diskReads_ = 0;
};

}  // namespace tirlow
