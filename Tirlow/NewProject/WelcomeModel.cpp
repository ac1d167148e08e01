/*
 * Holds the state of the welcome window: which languages are checked, which packs are installed,
 * what is left to fetch and how far a download has come. load() fetches the manifest and then
 * reads the disk, and the choices made from these decide the packs of a batch. startDownload()
 * runs the batch on a thread of its own, which posts progress back to the main thread, where
 * receive() and then streamEnded() or finish() take over. run_ names the batch in hand, so
 * messages from a cancelled or ended one are dropped, and diskReads_ does the same for outdated
 * disk reads.
 */
#include "Tirlow/NewProject/WelcomeModel.h"
#include "Tirlow/AppServices/ErrorReason.h"
#include "platform/foundation/Errors/ExceptionText.h"

#include <algorithm>

#include <QPointer>

#include "Tirlow/Shared/MainExecutor.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "platform/foundation/Logging/Log.h"
#include "platform/foundation/Net/UrlError.h"

namespace tirlow {
namespace {

platform::log::Logger& welcomeLogger() {
  static platform::log::Logger log("com.tirlow.tirlow", "Welcome");
  return log;
}

std::int64_t sumOver(const std::map<std::string, std::int64_t>& map, const std::vector<std::string>& ids) {
  std::int64_t sum = 0;
  for (const auto& id : ids)
    if (auto found = map.find(id); found != map.end()) sum += found->second;
  return sum;
}

}  // namespace

const std::vector<std::string>& WelcomeModel::enginePacks() { return PackKinds::enginePacks(); }

std::optional<std::string> WelcomeModel::languageCode(const std::string& localeIdentifier) {
  // "de_CH.UTF-8", "pt-BR", "zh-Hans-CN" and "sr@latin" all name their
  // language first; "C" and "POSIX" name none.
  auto end = localeIdentifier.find_first_of("_-.@");
  // With no separator, end is npos and the whole text is taken. "de_CH.UTF-8" gives "de", while
  // "C.UTF-8" gives "C" and so no language.
  auto code = localeIdentifier.substr(0, end);
  if (code.empty() || code == "C" || code == "POSIX") return std::nullopt;
  if (!std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isalpha(c); })) return std::nullopt;
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
  return code;
}

std::optional<std::string> WelcomeModel::macLanguage(const std::vector<std::string>& preferred) {
  if (preferred.empty()) return std::nullopt;
  return languageCode(preferred.front());
}

WelcomeModel::WelcomeModel(std::vector<AppLanguage> languages, std::shared_ptr<ModelDownloading> downloads,
                           std::function<std::int64_t()> readFreeSpace, std::optional<std::string> macLanguage,
                           std::function<void()> onFinished, QObject* parent)
    : QObject(parent),
      languages_(std::move(languages)),
      downloads_(std::move(downloads)),
      readFreeSpace_(std::move(readFreeSpace)),
      onFinished_(std::move(onFinished)) {
  // English starts checked whether or not it is offered, the system language only if it is. Once a
  // manifest has loaded, load() drops those it does not list.
  checked_.insert("en");
  if (macLanguage && language(*macLanguage)) checked_.insert(*macLanguage);
}

// A jthread's own destructor would join and hold up the caller until the download notices the
// stop, so the thread is detached. It can outlive the model because it has its own share of
// downloads_ and reaches the model only through a QPointer.
WelcomeModel::~WelcomeModel() {
  run_.reset();
  if (task_ && task_->joinable()) {
    task_->request_stop();
    task_->detach();
  }
}

const AppLanguage* WelcomeModel::language(const std::string& code) const {
  for (const auto& entry : languages_)
    if (entry.code == code) return &entry;
  return nullptr;
}

// Sizes come from the manifest, so until one has loaded no language is listed and none is wanted.
bool WelcomeModel::isListed(const AppLanguage& language) const { return sizes_.contains(language.pack); }

bool WelcomeModel::isWanted(const AppLanguage& language) const {
  return checked_.contains(language.code) && !installed_.contains(language.pack) && isListed(language);
}

std::vector<std::string> WelcomeModel::chosenPacks() const {
  std::vector<std::string> packs;
  for (const auto& entry : languages_)
    if (isWanted(entry)) packs.push_back(entry.pack);
  return packs;
}

bool WelcomeModel::isChecked(const std::string& code) const {
  const auto* entry = language(code);
  return entry && (checked_.contains(code) || installed_.contains(entry->pack));
}

bool WelcomeModel::canToggle(const std::string& code) const {
  const auto* entry = language(code);
  return phase_ != Phase::downloading && entry && !installed_.contains(entry->pack) && !servesNoPack(code);
}

// An empty sizes_ means the manifest is not known yet, which is no ground to call a language
// unserved.
bool WelcomeModel::servesNoPack(const std::string& code) const {
  const auto* entry = language(code);
  return entry && !sizes_.empty() && !isListed(*entry) && !installed_.contains(entry->pack);
}

// The order matters: startDownload() uses this list as the batch, and isFinished() and
// currentPack() go by position in it. Engine packs come first, and a pack shared by two languages
// is taken once, so its bytes are not counted twice.
std::vector<std::string> WelcomeModel::packsToDownload() const {
  std::vector<std::string> ids;
  auto add = [&](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const auto& id : enginePacks())
    if (!installed_.contains(id)) add(id);
  for (const auto& id : chosenPacks()) add(id);
  return ids;
}

bool WelcomeModel::hasChoice() const {
  if (!chosenPacks().empty()) return true;
  return std::any_of(languages_.begin(), languages_.end(), [&](const AppLanguage& l) { return installed_.contains(l.pack); });
}

std::int64_t WelcomeModel::bytesStillToDownload() const {
  return std::max<std::int64_t>(0, sumOver(remaining_, packsToDownload()));
}

// Adds a tenth, rounded up: 1,000 bytes need 1,100 and 1,001 need 1,102.
std::int64_t WelcomeModel::neededOnDisk(std::int64_t bytes) {
  if (bytes < 0) bytes = 0;
  return bytes + (bytes + 9) / 10;
}

bool WelcomeModel::canStart() const {
  if (phase_ != Phase::ready || sizes_.empty() || isOffline_ || !hasChoice()) return false;
  if (packsToDownload().empty()) return false;
  // A pack this copy cannot build would only fail the batch; one the hub
  // refused may be served again, so that one stays a retry.
  if (auto missing = neededUnavailable(); missing && missing->second != PackUnavailable::notServed) return false;
  return freeBytes_ >= neededOnDisk(bytesStillToDownload());
}

// A pack also counts as done once a later one in the batch has reported, which relies on the batch
// running in order: with a, b and c, progress for c settles a and b.
bool WelcomeModel::isFinished(const std::string& id) const {
  if (installed_.contains(id)) return true;
  // All its bytes in is not yet done for a pack that is then built.
  if (auto found = progress_.find(id); found != progress_.end() && found->second.finished()) return true;
  auto first = std::find(batch_.begin(), batch_.end(), id);
  if (first == batch_.end()) return false;
  return std::any_of(first + 1, batch_.end(), [&](const std::string& later) { return progress_.contains(later); });
}

// The freshest figure wins: live progress, then the last disk read, then the full size from the
// manifest.
std::int64_t WelcomeModel::bytesLeft(const std::string& id) const {
  if (isFinished(id)) return 0;
  if (auto found = progress_.find(id); found != progress_.end())
    return std::max<std::int64_t>(0, found->second.total - found->second.received);
  if (auto found = remaining_.find(id); found != remaining_.end()) return found->second;
  if (auto found = sizes_.find(id); found != sizes_.end()) return found->second;
  return 0;
}

// Describes a group of packs as one, testing the most settled state first. An empty group counts
// as installed, because all_of holds for an empty range.
WelcomeModel::PackState WelcomeModel::state(const std::vector<std::string>& ids) const {
  if (std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return installed_.contains(id); }))
    return PackState::installed();
  const bool inBatch =
      std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return std::find(batch_.begin(), batch_.end(), id) != batch_.end(); });
  if (phase_ == Phase::downloading && inBatch) {
    if (std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return isFinished(id); }))
      return PackState::installed();
    // Its bytes are all in while a pack builds: the build's own fraction
    // is what moves.
    if (auto built = building(); built && std::find(ids.begin(), ids.end(), built->first) != ids.end())
      return PackState::building(built->second);
    // The fraction is of the full size, so a resumed pack starts where it stopped: with 1,000
    // bytes in all and 400 left it opens at 0.6.
    const auto total = sumOver(sizes_, ids);
    if (total < 1) return PackState::downloading(0);
    std::int64_t left = 0;
    for (const auto& id : ids) left += bytesLeft(id);
    const double fraction = static_cast<double>(total - left) / static_cast<double>(total);
    return PackState::downloading(std::clamp(fraction, 0.0, 1.0));
  }
  if (std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return !sizes_.contains(id); }))
    return PackState::available(std::nullopt);
  // What is still to fetch, as the Download button counts it: a pack a
  // cancelled or broken download left part of shows the rest.
  std::int64_t bytes = 0;
  for (const auto& id : ids) {
    if (installed_.contains(id)) continue;
    const auto left = remaining_.find(id);
    bytes += left != remaining_.end() ? std::max<std::int64_t>(left->second, 0) : sizes_.at(id);
  }
  return PackState::available(bytes);
}

// The pair is bytes done, then total. The total is what was left to fetch when the batch began, so
// bytes from an earlier attempt are in neither figure.
std::optional<std::pair<std::int64_t, std::int64_t>> WelcomeModel::downloadedBytes() const {
  if (phase_ != Phase::downloading) return std::nullopt;
  std::int64_t left = 0;
  for (const auto& id : batch_) left += bytesLeft(id);
  return std::pair{std::clamp<std::int64_t>(batchTotal_ - left, 0, std::max<std::int64_t>(0, batchTotal_)), batchTotal_};
}

// Unlike isWanted(), this does not ask whether the manifest lists the pack, so a checked but
// unlisted language can still be reported with its reason.
std::optional<std::pair<std::string, PackUnavailable>> WelcomeModel::neededUnavailable() const {
  std::vector<std::string> needed;
  for (const auto& id : enginePacks())
    if (!installed_.contains(id)) needed.push_back(id);
  for (const auto& entry : languages_)
    if (checked_.contains(entry.code) && !installed_.contains(entry.pack)) needed.push_back(entry.pack);
  for (const auto& id : needed)
    if (auto found = unavailable_.find(id); found != unavailable_.end()) return *found;
  return std::nullopt;
}

// The pointer is null until the pack's first report. After that it points into progress_, so it
// must not be kept across a change to that map.
std::optional<std::pair<std::string, const DownloadProgress*>> WelcomeModel::currentPack() const {
  if (phase_ != Phase::downloading) return std::nullopt;
  for (const auto& id : batch_) {
    if (isFinished(id)) continue;
    auto found = progress_.find(id);
    return std::pair{id, found == progress_.end() ? nullptr : &found->second};
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, double>> WelcomeModel::building() const {
  const auto current = currentPack();
  if (!current || !current->second || !current->second->building) return std::nullopt;
  return std::pair{current->first, std::clamp(*current->second->building, 0.0, 1.0)};
}

// Builds are paced in fractions of one and fetches in bytes, so each has its own pace and the
// units never mix.
std::optional<double> WelcomeModel::secondsLeft() const {
  if (phase_ != Phase::downloading) return std::nullopt;
  if (auto built = building()) return buildPace_.secondsLeft(1.0 - built->second, now_());
  auto done = downloadedBytes();
  if (!done) return std::nullopt;
  return fetchPace_.secondsLeft(static_cast<double>(done->second - done->first), now_());
}

std::optional<DownloadProgress::Activity> WelcomeModel::activity() const {
  const auto current = currentPack();
  if (!current) return std::nullopt;
  return waitingActivity(current->second);
}

void WelcomeModel::resetPaces() {
  fetchPace_.reset();
  buildPace_.reset();
  pacedBuild_.clear();
}

void WelcomeModel::readFree() { set(freeBytes_, readFreeSpace_ ? readFreeSpace_() : std::int64_t{0}); }

// Turns an error into state. A cancelled request leaves no trace, lack of space and being offline
// have fields of their own, and the rest is logged and sets failed_. A refused pack is noted by id
// when that is known and then sets failed_ as well.
void WelcomeModel::handle(const std::exception_ptr& error, const std::string& failingPack) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::net::UrlError& e) {
    if (e.code() == platform::net::urlError::cancelled) return;
  } catch (...) {
  }
  if (auto mapped = ModelStoreError::from(error)) {
    switch (mapped->kind()) {
      case ModelStoreError::Kind::notEnoughSpace: set(freeBytes_, mapped->free()); return;
      case ModelStoreError::Kind::offline: set(isOffline_, true); return;
      case ModelStoreError::Kind::notServed:
        if (!failingPack.empty()) {
          auto unavailable = unavailable_;
          unavailable[failingPack] = PackUnavailable::notServed;
          set(unavailable_, std::move(unavailable));
        }
        break;
      default: break;
    }
  }
  welcomeLogger().error("The download failed: {} ({})", platform::log::pub(errorReason(error)),
                       platform::log::priv(platform::exceptionText(error)));
  set(failed_, true);
}

Task<void> WelcomeModel::load() { return loadTask(QPointer<WelcomeModel>(this)); }

// The model may be destroyed during either wait, so self is checked after each one before it is
// used.
Task<void> WelcomeModel::loadTask(QPointer<WelcomeModel> self) {
  if (!self || self->phase_ == Phase::downloading) co_return;
  self->readFree();
  auto downloads = self->downloads_;
  auto leaveLoading = [&] {
    if (self->phase_ == Phase::loading) self->set(self->phase_, Phase::ready);
  };
  // The error is kept and handled after the check on self, since the catch block may run when the
  // model is already gone.
  std::exception_ptr error;
  ModelManifest manifest;
  try {
    auto fetch = [downloads] { return downloads->fetchManifest(); };
    manifest = co_await onBackground(std::move(fetch));
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (error) {
    self->handle(error);
    leaveLoading();
    co_return;
  }
  std::map<std::string, std::int64_t> sizes;
  for (const auto& item : manifest.items) sizes.emplace(item.id, item.totalBytes());
  self->set(self->sizes_, std::move(sizes));
  if (!self->sizes_.empty()) {
    std::set<std::string> kept;
    for (const auto& code : self->checked_)
      if (const auto* entry = self->language(code); entry && self->isListed(*entry)) kept.insert(code);
    self->set(self->checked_, std::move(kept));
  }
  // sizes_ must be set by now, because refreshDisk() asks for the remaining bytes of just the
  // packs in it.
  try {
    co_await refreshDisk(self);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  if (error) {
    self->handle(error);
    leaveLoading();
    co_return;
  }
  self->set(self->isOffline_, false);
  self->set(self->failed_, false);
  // This happens once per model, so a reload does not check again what the user has unchecked. A
  // pack of 1,000 bytes with 400 left was begun and gets checked; one with all 1,000 left does
  // not.
  if (!self->addedPartialLanguages_) {
    self->set(self->addedPartialLanguages_, true);
    auto checked = self->checked_;
    for (const auto& entry : self->languages_) {
      auto size = self->sizes_.find(entry.pack);
      auto left = self->remaining_.find(entry.pack);
      if (size != self->sizes_.end() && left != self->remaining_.end() && !self->installed_.contains(entry.pack) &&
          left->second < size->second)
        checked.insert(entry.code);
    }
    self->set(self->checked_, std::move(checked));
  }
  leaveLoading();
}

Task<void> WelcomeModel::refreshDisk(QPointer<WelcomeModel> self) {
  if (!self) co_return;
  // The newest read wins: one whose number has been overtaken, by another read or by finish(),
  // drops its result.
  const int token = ++self->diskReads_;
  std::vector<std::string> keys;
  for (const auto& [id, bytes] : self->sizes_) keys.push_back(id);
  auto downloads = self->downloads_;
  auto work = [downloads, keys] {
    Disk read;
    read.installed = downloads->installedIDs();
    for (const auto& id : keys) read.remaining[id] = downloads->bytesToDownload({id});
    read.unavailable = downloads->unavailablePacks();
    return read;
  };
  auto disk = co_await onBackground(std::move(work));
  if (!self || self->diskReads_ != token) co_return;
  self->set(self->installed_, std::move(disk.installed));
  self->set(self->remaining_, std::move(disk.remaining));
  // What a download learnt (a refused pack) stays until one succeeds.
  for (const auto& [id, why] : self->unavailable_)
    if (why == PackUnavailable::notServed && !self->installed_.contains(id)) disk.unavailable.emplace(id, why);
  self->set(self->unavailable_, std::move(disk.unavailable));
}

// After a failed download with sizes known, no new manifest is fetched. The lambda captures
// nothing, so its coroutine does not depend on the closure, which is gone after this statement.
Task<void> WelcomeModel::reloadIfNeeded() {
  if (phase_ != Phase::downloading && (isOffline_ || (failed_ && sizes_.empty()))) return load();
  return []() -> Task<void> { co_return; }();
}

void WelcomeModel::toggle(const std::string& code) {
  if (!canToggle(code)) return;
  auto checked = checked_;
  if (!checked.insert(code).second) checked.erase(code);
  set(checked_, std::move(checked));
  readFree();
}

// The batch fields are filled before the phase turns to downloading, because state() and
// downloadedBytes() rely on them in that phase.
void WelcomeModel::startDownload() {
  if (!canStart()) return;
  auto ids = packsToDownload();
  const auto run = ++nextRun_;
  run_ = run;
  set(failed_, false);
  set(progress_, {});
  set(batch_, ids);
  set(batchTotal_, std::max<std::int64_t>(0, sumOver(remaining_, ids)));
  resetPaces();
  set(phase_, Phase::downloading);
  QPointer<WelcomeModel> self(this);
  auto downloads = downloads_;
  // The worker only copies self and never looks through it; the check and the call happen in the
  // posted function on the main thread. The stop is tested after each wait and in the catch, so an
  // error that follows a cancel is not reported.
  task_ = std::make_shared<std::jthread>([self, downloads, ids, run](std::stop_token stop) {
    std::exception_ptr error;
    try {
      auto stream = downloads->download(ids);
      while (auto value = stream.receive(stop)) {
        if (stop.stop_requested()) return;
        postToMain([self, run, value = *value] {
          if (self) self->receive(run, value);
        });
      }
      if (stop.stop_requested()) return;
    } catch (...) {
      if (stop.stop_requested()) return;
      error = std::current_exception();
    }
    postToMain([self, run, ids, error] {
      if (self) self->streamEnded(run, ids, error);
    });
  });
}

void WelcomeModel::receive(std::uint64_t run, DownloadProgress value) {
  if (run_ != run) return;
  auto progress = progress_;
  progress[value.id] = value;
  // The paces before the change is shown, so the time left goes with it.
  const auto now = now_();
  if (value.building && !value.finished()) {
    // Each build has its own fraction, so a pace carried over from the previous pack would
    // mislead.
    if (pacedBuild_ != value.id) {
      buildPace_.reset();
      pacedBuild_ = value.id;
    }
    buildPace_.add(now, *value.building);
  } else {
    if (!pacedBuild_.empty()) {
      // Fetching again after a build: the stall is no part of its pace.
      fetchPace_.reset();
      pacedBuild_.clear();
    }
    // Counted on the new copy rather than through bytesLeft(), which would still read the old
    // progress_. With a batch of 1,000 bytes and 300 left, the pace is given 700.
    std::int64_t left = 0;
    for (const auto& id : batch_) {
      if (installed_.contains(id)) continue;
      if (auto found = progress.find(id); found != progress.end())
        left += std::max<std::int64_t>(0, found->second.total - found->second.received);
      else if (auto remaining = remaining_.find(id); remaining != remaining_.end())
        left += remaining->second;
    }
    fetchPace_.add(now, static_cast<double>(batchTotal_ - left));
  }
  set(progress_, std::move(progress));
}

void WelcomeModel::streamEnded(std::uint64_t run, std::vector<std::string> ids, std::exception_ptr error) {
  if (run_ != run) return;
  if (!error) {
    finish(QPointer<WelcomeModel>(this), std::move(ids), run);
    return;
  }
  // The pack the batch was on when it failed: the first not yet done.
  std::string failing;
  // This must come before progress_ is cleared below, because isFinished() reads it.
  for (const auto& id : batch_)
    if (!isFinished(id)) {
      failing = id;
      break;
    }
  run_.reset();
  set(phase_, Phase::ready);
  set(progress_, {});
  handle(error, failing);
  readFree();
  // self is a by-value parameter, so it lives in the coroutine's own frame. A failed read is
  // swallowed: the download's error is already handled, and the earlier disk figures stay.
  auto read = [](QPointer<WelcomeModel> self) -> Task<void> {
    try {
      co_await refreshDisk(self);
    } catch (...) {
    }
  };
  read(QPointer<WelcomeModel>(this));
}

// The phase stays at downloading while the installed packs are read, so cancel() can still end the
// run, and the check on run_ after the wait catches that. self is used before its first check, so
// the caller must pass a live model.
Task<void> WelcomeModel::finish(QPointer<WelcomeModel> self, std::vector<std::string> ids, std::uint64_t run) {
  auto downloads = self->downloads_;
  std::set<std::string> installed;
  try {
    auto read = [downloads] { return downloads->installedIDs(); };
    installed = co_await onBackground(std::move(read));
  } catch (...) {
  }
  if (!self || self->run_ != run) co_return;
  self->run_.reset();
  // Makes a refreshDisk() still waiting drop its result, which may predate these packs.
  ++self->diskReads_;
  auto remaining = self->remaining_;
  for (const auto& id : installed) remaining[id] = 0;
  self->set(self->installed_, installed);
  self->set(self->remaining_, std::move(remaining));
  self->set(self->phase_, Phase::ready);
  self->set(self->progress_, {});
  self->readFree();
  // The callback comes last, when the model's state is settled, and only if the whole batch is
  // found installed.
  if (std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return installed.contains(id); }) &&
      self->onFinished_)
    self->onFinished_();
}

void WelcomeModel::cancel() {
  if (phase_ != Phase::downloading) return;
  run_.reset();
  if (task_) {
    task_->request_stop();
    // Resetting a joinable jthread would join it and block the main thread until the worker stops.
    if (task_->joinable()) task_->detach();
    task_.reset();
  }
  set(phase_, Phase::ready);
  set(progress_, {});
  readFree();
  auto read = [](QPointer<WelcomeModel> self) -> Task<void> {
    try {
      co_await refreshDisk(self);
    } catch (...) {
    }
  };
  // What was fetched before the cancel may have lowered the bytes remaining, so the disk is read
  // again.
  read(QPointer<WelcomeModel>(this));
}

}  // namespace tirlow

#include "moc_WelcomeModel.cpp"
