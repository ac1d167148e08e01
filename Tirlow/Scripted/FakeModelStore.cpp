/*
 * Acts as a pack store whose state is the models folder itself: a count file stands for a partial
 * download, a marker for an installed pack. download checks ids and space on a thread of its own,
 * then transfer raises the count tick by tick, reporting through the channel, until the marker
 * replaces it. Because queries read the same folder, a new store on the same root resumes where
 * the last one stopped. Changes to the folder pass guard first. The mutex covers only the list of
 * threads; fields_ is const and read without it.
 */
#include "Tirlow/Scripted/FakeModelStore.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "Tirlow/AppServices/PathHelpers.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/AtomicFile.h"

namespace tirlow {
namespace {

ModelItem makeItem(const std::string& id, std::int64_t bytes) {
  ModelItem item;
  item.id = id;
  item.version = "1";
  item.files = {ModelFile{"model.bin", std::string(64, '0'), bytes}};
  item.licence = "apache-2.0";
  item.credit = id;
  return item;
}

// Sleeps `duration` unless `stop` is requested first (then throws Cancelled).
void sleepFor(std::chrono::milliseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Nothing notifies wake and the predicate stays false, so only the timeout or a stop request
  // ends the wait, not a spurious wake-up.
  wake.wait_for(lock, stop, duration, [] { return false; });
  platform::throwIfCancelled(stop);
}

}  // namespace

FakeModelStore::FakeModelStore(Fields fields) : fields_(std::move(fields)) {}

FakeModelStore::~FakeModelStore() {
  std::list<std::jthread> running;
  {
    std::lock_guard lock(mutex_);
    running.swap(downloads_);
  }
  // All threads are asked to stop before the list's destructor joins them one by one, so they wind
  // down together. The joins finish before the members they use are destroyed.
  for (auto& thread : running) thread.request_stop();
}

std::vector<ModelItem> FakeModelStore::makeItems(const std::vector<AppLanguage>& languages) {
  std::vector<ModelItem> items = {makeItem(kRecogniserPack, 480'000'000), makeItem(kSpeakerPack, 20'000'000)};
  for (const auto& language : languages)
    items.push_back(makeItem(language.pack, language.code == "en" ? 100'000'000 : 300'000'000));
  return items;
}

void FakeModelStore::guard() const {
  if (isInsideFolder(fields_.root, fields_.protectedRoot)) throw FakeModelStoreError::protectedFolder();
}

std::filesystem::path FakeModelStore::packFolder(const std::string& id) const {
  // Ids become folder names: only a plain name directly inside root.
  validateComponent(id);
  return fields_.root / id;
}

ModelManifest FakeModelStore::manifest() {
  if (fields_.offline) throw ModelStoreError::offline();
  return ModelManifest{1, fields_.items};
}

// The reference points into the const item list and stays valid as long as the store, which lets
// download keep pointers to the results.
const ModelItem& FakeModelStore::item(const std::string& id) const {
  for (const auto& item : fields_.items)
    if (item.id == id) return item;
  throw ModelManifestError::unknownItem(id);
}

bool FakeModelStore::isInstalled(const std::string& id) const {
  return Layout{fields_.root}.installedFolder(id).has_value();
}

std::int64_t FakeModelStore::received(const ModelItem& item) const {
  const auto total = item.totalBytes();
  if (isInstalled(item.id)) return total;
  std::ifstream in(fields_.root / item.id / kReceivedName, std::ios::binary);
  if (!in) return 0;
  std::stringstream text;
  text << in.rdbuf();
  auto digits = text.str();
  std::int64_t value = 0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Anything but a whole non-negative number counts as nothing received: "12a" stops at the "a"
  // and gives 0, as does a number too large for 64 bits. A count above the pack's size is capped
  // below.
  if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size() || value < 0) return 0;
  return std::min(value, total);
}

// An id listed twice is counted twice.
std::int64_t FakeModelStore::bytesToDownload(const std::vector<std::string>& ids) {
  std::int64_t sum = 0;
  for (const auto& id : ids) {
    const auto& found = item(id);
    sum += found.totalBytes() - received(found);
  }
  return sum;
}

std::set<std::string> FakeModelStore::installedIDs() {
  std::set<std::string> ids;
  for (const auto& item : fields_.items)
    if (isInstalled(item.id)) ids.insert(item.id);
  return ids;
}

std::map<std::string, std::int64_t> FakeModelStore::installedSizes() {
  std::map<std::string, std::int64_t> sizes;
  for (const auto& item : fields_.items)
    if (isInstalled(item.id)) sizes[item.id] = item.totalBytes();
  return sizes;
}

std::int64_t FakeModelStore::stepBytes() const {
  const auto perTick = fields_.bytesPerSecond * 50;
  // The default rate of 1,000,000,000 gives 50,000,000 bytes, so a pack of 480,000,000 takes 10
  // ticks. Low rates give 1 instead of 0, as a zero step would keep transfer looping forever.
  return perTick < 2000 ? 1 : perTick / 1000;
}

void FakeModelStore::setReceived(std::int64_t bytes, const ModelItem& item) {
  guard();
  auto folder = packFolder(item.id);
  std::filesystem::create_directories(folder);
  platform::files::writeFileAtomically(folder / kReceivedName, std::to_string(bytes));
}

void FakeModelStore::clearReceived(const ModelItem& item) {
  guard();
  std::error_code error;
  std::filesystem::remove(packFolder(item.id) / kReceivedName, error);
  if (error) throw std::filesystem::filesystem_error("removing the download count", error);
}

void FakeModelStore::transfer(const ModelItem& item, platform::Channel<DownloadProgress>& channel, std::stop_token stop) {
  const auto total = item.totalBytes();
  auto count = received(item);
  channel.send({item.id, count, total});
  const auto step = stepBytes();
  while (count < total) {
    sleepFor(fields_.tick, stop);
    count = std::min(total, count + step);
    // Stored before it is reported, so a cancelled download resumes at no less than the reader has
    // seen.
    setReceived(count, item);
    channel.send({item.id, count, total});
    // The first count at or past the mark holds: with steps of 50,000,000 a mark of 120,000,000
    // stops at 150,000,000. A mark at or above the pack's size does not hold.
    if (fields_.holdAt && count >= *fields_.holdAt && count < total) {
      while (true) sleepFor(fields_.tick, stop);
    }
  }
  // Needed here as well, because a pack already complete skips the loop and with it the guard in
  // setReceived.
  guard();
  auto folder = packFolder(item.id);
  std::filesystem::create_directories(folder);
  // The marker comes before the count is removed. If the work breaks off in between, received sees
  // an installed pack and ignores the leftover count; the other order would lose the whole
  // download.
  Layout::writeMarker(folder, Layout::Marker{"1"});
  clearReceived(item);
}

DownloadStream FakeModelStore::download(std::vector<std::string> ids) {
  auto channel = platform::Channel<DownloadProgress>::makeKeepingNewest(1);
  try {
    guard();
  } catch (...) {
    // Even this early failure reaches the caller through the stream, not as a throw.
    channel->finish(std::current_exception());
    return DownloadStream(channel);
  }
  std::lock_guard lock(mutex_);
  auto& thread = downloads_.emplace_back([this, channel, ids = std::move(ids)](std::stop_token stop) {
    try {
      if (fields_.offline) throw ModelStoreError::offline();
      std::vector<const ModelItem*> items;
      // Looks up every id first, so an unknown one fails the request before any pack is touched.
      for (const auto& id : ids) items.push_back(&item(id));
      std::int64_t needed = 0;
      for (const auto* found : items) needed += found->totalBytes() - received(*found);
      if (needed > 0) {
        // A tenth is added, rounded up: 95 bytes need 105. Without a freeSpace function the free
        // space counts as 0, so only a request with nothing left to load passes.
        const std::int64_t required = needed + (needed + 9) / 10;
        const std::int64_t free = fields_.freeSpace ? fields_.freeSpace() : 0;
        if (free < required) throw ModelStoreError::notEnoughSpace(required, free);
      }
      for (const auto* found : items) transfer(*found, *channel, stop);
      channel->finish();
    } catch (const platform::Cancelled&) {
      // Cancelling ends the stream normally, without an error.
      channel->finish();
    } catch (...) {
      channel->finish(std::current_exception());
    }
  });
  std::stop_source source = thread.get_stop_source();
  channel->onTermination([source](platform::ChannelTermination) mutable { source.request_stop(); });
  return DownloadStream(channel);
}

void FakeModelStore::remove(const std::string& id) {
  // Called only for its throw on an unknown id.
  item(id);
  guard();
  auto folder = packFolder(id);
  std::error_code error;
  // Removing a pack that has no folder is no error.
  if (!std::filesystem::exists(folder, error)) return;
  std::filesystem::remove_all(folder, error);
  if (error) throw std::filesystem::filesystem_error("removing the pack", folder, error);
}

}  // namespace tirlow
