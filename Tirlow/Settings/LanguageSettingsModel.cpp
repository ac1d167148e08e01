/*
 * Keeps the state of each language's pack and runs the store's blocking work through coroutines
 * that change members only between suspensions. load() and refreshInstalled() replace what is
 * known of the disk, and load() also renews sizes and the offline flag; both draw from one
 * counter, so the newest wins. download() enters a run in running_ and runDownload() feeds its
 * reports there, from which state() derives fraction and time left. Every end of a download or
 * removal goes through refreshInstalled(). After a suspension the coroutines check a QPointer
 * before touching members, since the model may have been deleted meanwhile.
 */
#include "Tirlow/Settings/LanguageSettingsModel.h"
#include "Tirlow/AppServices/ErrorReason.h"
#include "platform/foundation/Errors/ExceptionText.h"

#include <algorithm>

#include <QPointer>

#include "Tirlow/AppServices/Bundle.h"
#include "TirlowEngine/LanguagePacks/ModelStoreError.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Net/UrlError.h"

namespace tirlow {

namespace {

// Rethrows to learn the type, so `error` must not be null. A stop arrives in two forms, the
// platform's own Cancelled or a network error with the cancelled code, and both must count, or a
// user's cancel would be shown as a failure.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::Cancelled&) {
    return true;
  } catch (const platform::net::UrlError& e) {
    return e.code() == platform::net::urlError::cancelled;
  } catch (...) {
    return false;
  }
}

std::int64_t sum(const std::map<std::string, std::int64_t>& values) {
  std::int64_t total = 0;
  for (const auto& [id, bytes] : values) total += bytes;
  return total;
}

}  // namespace

const std::vector<std::string>& LanguageSettingsModel::basePacks() { return PackKinds::enginePacks(); }

platform::log::Logger& LanguageSettingsModel::logger() {
  // Built on the first call, so the bundle identifier is not asked for during static
  // initialisation.
  static platform::log::Logger log(Bundle::identifier(), "LanguageSettings");
  return log;
}

// Reads nothing from the store: until load() has run, every language shows as available with no
// size. `actions` may be null; it is not owned and must outlive the model.
LanguageSettingsModel::LanguageSettingsModel(std::vector<AppLanguage> languages,
                                             std::shared_ptr<ModelDownloading> downloads, ActionRecording* actions,
                                             std::function<void()> onChange, QObject* parent)
    : QObject(parent),
      languages_(std::move(languages)),
      downloads_(std::move(downloads)),
      actions_(actions) {
  // The parameter hides the member of the same name, hence `this->`.
  this->onChange = std::move(onChange);
}

LanguageSettingsModel::~LanguageSettingsModel() {
  // The entries stay in the map while their tasks are cancelled, and no signal is sent.
  for (auto& [code, run] : running_) {
    if (run.task) run.task->cancel();
  }
}

// The pointer goes into languages_, which is const, so it stays valid as long as the model. Null
// for an unknown code.
const AppLanguage* LanguageSettingsModel::language(const std::string& code) const {
  auto found = std::find_if(languages_.begin(), languages_.end(), [&](const AppLanguage& l) { return l.code == code; });
  return found == languages_.end() ? nullptr : &*found;
}

std::vector<LanguageSettingsModel::Row> LanguageSettingsModel::rows() const {
  std::vector<Row> list;
  list.reserve(languages_.size());
  for (const auto& language : languages_) list.push_back({language, state(language)});
  return list;
}

// The order of the tests decides: a running download hides removing and installed, and removing
// hides installed, because a pack stays in installed_ until the refresh after its removal.
LanguageSettingsModel::State LanguageSettingsModel::state(const AppLanguage& language) const {
  if (auto download = running_.find(language.code); download != running_.end()) {
    const auto& running = download->second;
    if (auto built = building(running)) {
      // A build is paced in fractions, so what is left is 1 minus the fraction: at 0.75 built,
      // 0.25 remains.
      auto state = State::beingBuilt(built->second);
      state.secondsLeft = running.buildPace.secondsLeft(1.0 - built->second, now_());
      return state;
    }
    auto state = State::downloading(progress(running));
    std::int64_t total = 0;
    for (const auto& id : running.batch)
      if (auto size = sizes_.find(id); size != sizes_.end()) total += size->second;
    // The fetch pace is fed in bytes, so the remainder is turned into bytes too: at 0.625 of 400
    // bytes, 150 are left. Packs of unknown size add nothing.
    state.secondsLeft = running.fetchPace.secondsLeft((1.0 - state.fraction) * static_cast<double>(total), now_());
    return state;
  }
  if (removing_.contains(language.pack)) return State::removing();
  if (installed_.contains(language.pack)) {
    auto bytes = usage_.find(language.pack);
    // An installed pack without a recorded size shows 0 bytes, whereas an available one of unknown
    // size carries no number at all.
    return State::installed(bytes == usage_.end() ? 0 : bytes->second);
  }
  auto size = sizes_.find(language.pack);
  return State::available(size == sizes_.end() ? std::nullopt : std::optional<std::int64_t>(size->second));
}

// Weighs each pack by its size in the manifest, not by the total in its report. With packs of 100
// and 300 bytes, the first complete and the second at 150, the result is 250 / 400 = 0.625.
double LanguageSettingsModel::progress(const Download& download) const {
  auto sizeOf = [&](const std::string& id) -> std::int64_t {
    auto found = sizes_.find(id);
    return found == sizes_.end() ? 0 : found->second;
  };
  std::int64_t total = 0;
  for (const auto& id : download.batch) total += sizeOf(id);
  // No sizes are known, as before the first load; this also keeps the division below from dividing
  // by zero.
  if (total < 1) return 0;
  std::int64_t done = 0;
  for (std::size_t i = 0; i < download.batch.size(); ++i) {
    const auto& id = download.batch[i];
    const auto size = sizeOf(id);
    auto report = download.reports.find(id);
    const bool laterReported = std::any_of(download.batch.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                           download.batch.end(),
                                           [&](const std::string& later) { return download.reports.contains(later); });
    if (report != download.reports.end() && report->second.received >= report->second.total) {
      // All its bytes are in (done, or being built).
      done += size;
    } else if (laterReported) {
      // Packs are fetched in batch order, so a report from a later pack means this one is over,
      // even if its own last report fell short or never came.
      done += size;
    } else if (report != download.reports.end()) {
      // Bytes beyond the listed size are cut off: 120 received of a pack listed at 100 count as
      // 100, so one pack cannot use up another's share.
      done += std::clamp<std::int64_t>(report->second.received, 0, std::max<std::int64_t>(size, 0));
    }
  }
  const double fraction = static_cast<double>(done) / static_cast<double>(total);
  if (!(fraction > 0)) return 0;
  return std::min(fraction, 1.0);
}

namespace {

// The pack of the batch being worked on: the first neither finished nor
// followed by a later pack's report, with its report (null before its first).
std::optional<std::pair<std::string, const DownloadProgress*>> currentPack(
    const LanguageSettingsModel::Download& download) {
  for (std::size_t i = 0; i < download.batch.size(); ++i) {
    const auto& id = download.batch[i];
    auto report = download.reports.find(id);
    const bool laterReported = std::any_of(download.batch.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                           download.batch.end(),
                                           [&](const std::string& later) { return download.reports.contains(later); });
    // With a batch of a and b and a report only for b, a is passed over and b is current. A pack
    // with all bytes in but not finished stays current, which is how a build is found.
    if (laterReported || (report != download.reports.end() && report->second.finished())) continue;
    // The pointer goes into download.reports and holds only while that map is unchanged.
    return std::pair{id, report == download.reports.end() ? nullptr : &report->second};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::string, double>> LanguageSettingsModel::building(const Download& download) {
  const auto current = currentPack(download);
  // Nothing is building when the batch is over, when the current pack has not reported yet, or
  // when its report carries no build fraction.
  if (!current || !current->second || !current->second->building) return std::nullopt;
  return std::pair{current->first, std::clamp(*current->second->building, 0.0, 1.0)};
}

std::optional<DownloadProgress::Activity> LanguageSettingsModel::activity(const std::string& code) const {
  auto found = running_.find(code);
  if (found == running_.end()) return std::nullopt;
  const auto current = currentPack(found->second);
  if (!current) return std::nullopt;
  // The report is null when the current pack has not reported yet.
  return waitingActivity(current->second);
}

// Guards against a second run for the same code, which would overwrite the entry in running_. The
// offline flag refuses every download until a load() that reaches the host clears it.
bool LanguageSettingsModel::canDownload(const std::string& code) const {
  const auto* found = language(code);
  return found && !isOffline_ && !running_.contains(code) && !removing_.contains(found->pack) &&
         !installed_.contains(found->pack) && isListed(code);
}

bool LanguageSettingsModel::isListed(const std::string& code) const {
  const auto* found = language(code);
  // An empty size map lets every known language through; once sizes are known, the pack must be
  // among them.
  return found && (sizes_.empty() || sizes_.contains(found->pack));
}

// Being offline does not matter here, as removal works on the local store.
bool LanguageSettingsModel::canRemove(const std::string& code) const {
  const auto* found = language(code);
  return found && !running_.contains(code) && !removing_.contains(found->pack) && installed_.contains(found->pack);
}

void LanguageSettingsModel::setFailure(std::optional<Failure> failure) {
  // An equal value sends no signal, which keeps the promise that changed() means a real change.
  if (failure == failure_) return;
  failure_ = failure;
  Q_EMIT changed();
}

void LanguageSettingsModel::setOffline(bool offline) {
  if (offline == isOffline_) return;
  isOffline_ = offline;
  Q_EMIT changed();
}

void LanguageSettingsModel::setInstalledAndUsage(std::set<std::string> installed,
                                                 std::map<std::string, std::int64_t> usage) {
  bool changes = false;
  if (installed != installed_) {
    installed_ = std::move(installed);
    changes = true;
  }
  if (usage != usage_) {
    usage_ = std::move(usage);
    changes = true;
  }
  // Derived from usage_, so it must follow the assignment above. One signal covers all three
  // fields, and listeners never see them half updated.
  if (const auto used = sum(usage_); used != spaceUsed_) {
    spaceUsed_ = used;
    changes = true;
  }
  if (changes) Q_EMIT changed();
}

Task<void> LanguageSettingsModel::load() {
  // Takes a number that is compared before the results are stored. If this load is 1 and a refresh
  // started meanwhile is 2, the load finds 2 and drops all it read, sizes included.
  const int generation = ++loads_;
  QPointer<LanguageSettingsModel> self(this);
  // The worker holds its own share of the store and never touches the model, which may be gone
  // before the read ends.
  auto store = downloads_;
  // Named work and results: temporaries that live across a suspension are not safe with this compiler.
  auto read = [store] { return std::make_pair(store->installedIDs(), store->installedSizes()); };
  auto found = co_await onBackground(std::move(read));
  if (!self) co_return;
  // Starts from the known sizes, so a failed fetch leaves them in place and only sets the offline
  // flag.
  auto sizes = sizes_;
  bool offline = false;
  std::exception_ptr failure;
  std::optional<ModelManifest> manifest;
  try {
    auto fetch = [store] { return store->manifest(); };
    auto fetched = co_await onBackground(std::move(fetch));
    manifest = std::move(fetched);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // A load its caller stopped ends as if it had never run.
  if ((co_await currentStopToken).stop_requested()) co_return;
  if (failure) {
    if (isCancellation(failure)) co_return;
    const auto kind = ModelStoreError::from(failure);
    // Being offline is an ordinary state and is not logged; any other failure is, yet both show as
    // an unreachable host.
    if (!kind || kind->kind() != ModelStoreError::Kind::offline)
      logger().error("The list of models could not be read: {}", platform::exceptionText(failure));
    offline = true;
  } else {
    sizes.clear();
    // try_emplace keeps the first entry if the manifest lists an id twice.
    for (const auto& item : manifest->items) sizes.try_emplace(item.id, item.totalBytes());
  }
  if (loads_ != generation) co_return;
  bool changes = false;
  if (found.first != installed_) {
    installed_ = std::move(found.first);
    changes = true;
  }
  if (found.second != usage_) {
    usage_ = std::move(found.second);
    changes = true;
  }
  if (sizes != sizes_) {
    sizes_ = std::move(sizes);
    changes = true;
  }
  if (offline != isOffline_) {
    isOffline_ = offline;
    changes = true;
  }
  if (const auto used = sum(usage_); used != spaceUsed_) {
    spaceUsed_ = used;
    changes = true;
  }
  if (changes) Q_EMIT changed();
}

Task<void> LanguageSettingsModel::refreshInstalled() {
  const int generation = ++loads_;
  QPointer<LanguageSettingsModel> self(this);
  auto store = downloads_;
  // Named work and results: temporaries that live across a suspension are not safe with this compiler.
  auto read = [store] { return std::make_pair(store->installedIDs(), store->installedSizes()); };
  auto found = co_await onBackground(std::move(read));
  // A newer load or refresh has taken over, and its results are the ones to keep.
  if (!self || loads_ != generation) co_return;
  setInstalledAndUsage(std::move(found.first), std::move(found.second));
}

void LanguageSettingsModel::download(const std::string& code) {
  // Recorded before the check, so a refused request is in the log as well.
  if (actions_) actions_->record("download " + code);
  if (!canDownload(code)) return;
  const auto pack = language(code)->pack;
  setFailure(std::nullopt);
  std::vector<std::string> batch;
  for (const auto& base : basePacks()) {
    if (!installed_.contains(base)) batch.push_back(base);
  }
  // The language's pack must come last: runDownload() looks at batch.back() to tell whether the
  // language was installed. With one of two base packs missing, the batch is that base pack, then
  // this one.
  batch.push_back(pack);
  const auto id = platform::randomUuidText();
  // The entry must exist before the run starts, since runDownload() leaves at once when it finds
  // no entry with its id.
  running_[code] = Download{id, batch, {}, std::nullopt};
  Q_EMIT changed();
  // The run starts on the next turn of the event loop, after its handle is kept.
  auto task = runDownload(code, batch, id);
  // Listeners of changed() run in between and may have cancelled the download, so the handle is
  // kept only if the entry is still this run's.
  if (auto entry = running_.find(code); entry != running_.end() && entry->second.id == id) entry->second.task = task;
}

// The code alone is not enough: after a cancel and a new download the same code belongs to another
// run, and the old one must not write into it.
bool LanguageSettingsModel::isCurrent(const std::string& code, const std::string& id) const {
  auto found = running_.find(code);
  return found != running_.end() && found->second.id == id;
}

// The arguments are taken by value because the coroutine outlives the call that started it.
Task<void> LanguageSettingsModel::runDownload(std::string code, std::vector<std::string> batch, std::string id) {
  QPointer<LanguageSettingsModel> self(this);
  co_await yieldToMain();
  if (!self || !isCurrent(code, id)) co_return;
  // Handed to receive(), so that cancelling the task can end a wait on the worker thread.
  const auto stop = co_await currentStopToken;
  auto store = downloads_;
  std::exception_ptr failure;
  try {
    auto open = [store, batch] { return std::make_shared<DownloadStream>(store->download(batch)); };
    auto stream = co_await onBackground(std::move(open));
    while (true) {
      if (!self || !isCurrent(code, id)) co_return;  // dropping the stream stops the store's work
      auto next = [stream, stop] { return stream->receive(stop); };
      auto value = co_await onBackground(std::move(next));
      if (!self || !isCurrent(code, id)) co_return;
      // An empty value is the regular end of the stream; failures come as exceptions.
      if (!value) break;
      // The check above guarantees the entry; without it, operator[] would bring a cancelled run
      // back as an empty one.
      auto& running = running_[code];
      running.reports[value->id] = *value;
      const auto now = now_();
      if (value->building && !value->finished()) {
        // Each pack's build gets a fresh pace, as the fractions start over with the next pack.
        if (running.pacedBuild != value->id) {
          running.buildPace.reset();
          running.pacedBuild = value->id;
        }
        running.buildPace.add(now, *value->building);
      } else {
        // Fetching again after a build: the stall is no part of its pace.
        if (!running.pacedBuild.empty()) {
          running.fetchPace.reset();
          running.pacedBuild.clear();
        }
        double total = 0;
        for (const auto& pack : running.batch)
          if (auto size = sizes_.find(pack); size != sizes_.end()) total += static_cast<double>(size->second);
        // Progress times total gives the bytes done over the whole batch, the same unit in which
        // state() asks for the time left.
        running.fetchPace.add(now, progress(running) * total);
      }
      Q_EMIT changed();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !isCurrent(code, id)) co_return;
  // Erased before the failure is handled, so that the language can be downloaded again as soon as
  // the notice appears.
  running_.erase(code);
  Q_EMIT changed();
  if (failure) {
    handleDownloadFailure(failure);
    co_await refreshInstalled();
    co_return;
  }
  co_await refreshInstalled();
  // The owner is told only if the refresh found the language's own pack installed.
  if (self && installed_.contains(batch.back()) && onChange) onChange();
}

// Sorts a failure three ways: a cancellation stays silent, lack of space and unknown errors become
// a failure notice, and an unreachable host sets the offline flag instead.
void LanguageSettingsModel::handleDownloadFailure(const std::exception_ptr& error) {
  if (isCancellation(error)) return;
  const auto kind = ModelStoreError::from(error);
  if (kind && kind->kind() == ModelStoreError::Kind::notEnoughSpace) {
    setFailure(Failure::notEnoughSpace(kind->needed(), kind->free()));
    return;
  }
  if (kind && kind->kind() == ModelStoreError::Kind::offline) {
    setOffline(true);
    return;
  }
  logger().error("The download failed: {} ({})", platform::log::pub(errorReason(error)),
                 platform::log::priv(platform::exceptionText(error)));
  setFailure(Failure::failed());
}

void LanguageSettingsModel::cancel(const std::string& code) {
  if (actions_) actions_->record("cancel " + code);
  auto found = running_.find(code);
  if (found == running_.end()) return;
  // Moved out first, because erasing the entry would destroy the handle needed to stop the work.
  auto task = std::move(found->second.task);
  // Erased before the task is cancelled, so the run no longer finds itself current and ends
  // without reporting a failure.
  running_.erase(found);
  Q_EMIT changed();
  if (task) task->cancel();
  // Packs of the batch that were completed before the cancel may already be on disk.
  refreshInstalled();
}

Task<void> LanguageSettingsModel::remove(std::string code) {
  if (actions_) actions_->record("remove " + code);
  if (!canRemove(code)) co_return;
  const auto pack = language(code)->pack;
  setFailure(std::nullopt);
  // Stays set until the refresh is done; otherwise the row would show the pack as installed again
  // for a moment.
  removing_.insert(pack);
  Q_EMIT changed();
  QPointer<LanguageSettingsModel> self(this);
  auto store = downloads_;
  std::exception_ptr failure;
  try {
    auto work = [store, pack] { store->remove(pack); };
    co_await onBackground(std::move(work));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    logger().error("The removal failed: {}", platform::exceptionText(failure));
    setFailure(Failure::removeFailed());
  }
  co_await refreshInstalled();
  if (!self) co_return;
  // Called after a failed removal too, since the packs may have changed all the same. The callback
  // is the owner's code and could delete the model, hence the check after it.
  if (onChange) onChange();
  if (!self) co_return;
  removing_.erase(pack);
  Q_EMIT changed();
}

}  // namespace tirlow

#include "moc_LanguageSettingsModel.cpp"
