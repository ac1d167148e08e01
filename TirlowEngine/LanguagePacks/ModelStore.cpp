#include "TirlowEngine/LanguagePacks/ModelStore.h"

#include "TirlowEngine/LanguagePacks/Transfer.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Net/UrlError.h"

namespace tirlow {

using platform::net::HttpRequest;
using platform::net::UrlError;

struct ModelStore::DownloadTask {
  std::uint64_t identifier = 0;
  std::set<std::string> ids;
  std::stop_source stop;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable endedChanged;
  bool ended = false;

  void waitUntilEnded() {
    std::unique_lock lock(mutex);
    endedChanged.wait(lock, [&] { return ended; });
  }
  bool hasEnded() {
    std::lock_guard guard(mutex);
    return ended;
  }
};

namespace {

// Reports a failure as the store's own error when there is one for it.
[[noreturn]] void rethrowMapped(const std::exception_ptr& error) {
  if (auto mapped = ModelStoreError::from(error)) throw *mapped;
  std::rethrow_exception(error);
}

bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::Cancelled&) {
    return true;
  } catch (const UrlError& transport) {
    return transport.code() == platform::net::urlError::cancelled;
  } catch (...) {
    return false;
  }
}

}  // namespace

ModelStore::ModelStore(platform::net::Url baseURL, Layout layout, std::shared_ptr<platform::net::HttpSession> session,
                       FreeSpace freeSpace)
    : ModelStore(std::move(baseURL), std::move(layout), std::move(session), std::move(freeSpace), Builds{}) {}

ModelStore::ModelStore(platform::net::Url baseURL, Layout layout, std::shared_ptr<platform::net::HttpSession> session,
                       FreeSpace freeSpace, Builds builds)
    : baseURL_(std::move(baseURL)),
      layout_(std::move(layout)),
      session_(std::move(session)),
      freeSpace_(std::move(freeSpace)),
      builds_(std::move(builds)) {
  for (const auto& recipe : builds_.recipes) recipe.validate();
}

ModelManifest ModelStore::fetchAll(std::stop_token stop) const {
  ModelManifest host;
  if (builds_.fetchHostManifest) host = fetchManifest(baseURL_, *session_, std::move(stop));
  if (builds_.recipes.empty()) return host;
  ModelManifest all{host.version, {}};
  for (const auto& recipe : builds_.recipes) all.items.push_back(recipe.item());
  for (auto& item : host.items)
    if (!PackRecipe::find(builds_.recipes, item.id)) all.items.push_back(std::move(item));
  return all;
}

std::int64_t ModelStore::missingBytes(const std::vector<ModelItem>& items) const {
  std::int64_t missing = 0;
  for (const auto& item : items) {
    if (const auto* built = recipe(item.id))
      missing += PackBuilder::missingBytes(layout_, *built);
    else
      missing += layout_.missingBytes({item});
  }
  return missing;
}

PackBuilder::Context ModelStore::buildContext(std::shared_ptr<Transfer::ProgressChannel> channel,
                                              std::stop_token stop) const {
  return PackBuilder::Context{builds_.hubURL,  layout_,          session_, builds_.findConverter, builds_.findBundle,
                              progressInterval, std::move(channel), std::move(stop), builds_.keepSources, retries(),
                              freeSpace_};
}

std::optional<ModelStore::Unavailable> ModelStore::unavailable(std::string_view id) const {
  const auto* built = recipe(id);
  if (!built) return std::nullopt;
  if (built->hub && !builds_.hubURL) return Unavailable::noHub;
  if (!PackBuilder::isAvailable(*built, buildContext(nullptr, {})))
    return built->converter.empty() ? Unavailable::noBundle : Unavailable::noConverter;
  return std::nullopt;
}

ModelStore::~ModelStore() {
  std::vector<std::shared_ptr<DownloadTask>> tasks;
  {
    std::lock_guard guard(mutex_);
    tasks = threads_;
  }
  for (auto& task : tasks) task->stop.request_stop();
  for (auto& task : tasks) {
    if (task->thread.joinable()) task->thread.join();
  }
}

ModelManifest ModelStore::fetchManifest(const platform::net::Url& baseURL, platform::net::HttpSession& session,
                                        std::stop_token stop) {
  try {
    HttpRequest request(baseURL.appendingPath("manifest.json").absoluteString());
    request.timeout = 60;
    auto result = session.data(std::move(request), stop);
    checkResponse(&result.response, {200});
    auto manifest = platform::json::decodeText<ModelManifest>(result.body);
    manifest.validate();
    return manifest;
  } catch (...) {
    rethrowMapped(std::current_exception());
  }
}

ModelManifest ModelStore::refreshManifest() {
  auto manifest = fetchAll({});
  std::lock_guard guard(mutex_);
  cachedManifest_ = manifest;
  return manifest;
}

ModelManifest ModelStore::manifest() {
  {
    std::lock_guard guard(mutex_);
    if (cachedManifest_) return *cachedManifest_;
  }
  return refreshManifest();
}

std::int64_t ModelStore::remainingBytes(const std::vector<std::string>& ids) {
  try {
    const auto items = resolveItems(ids, manifest().items);
    return missingBytes(items);
  } catch (...) {
    rethrowMapped(std::current_exception());
  }
}

std::set<std::string> ModelStore::installedIDs() const { return layout_.installedIDs(); }

std::optional<std::filesystem::path> ModelStore::installedFolder(std::string_view id) const {
  return layout_.installedFolder(id);
}

void ModelStore::setRetries(const Transfer::Retries& retries) {
  std::lock_guard guard(mutex_);
  retries_ = retries;
}

Transfer::Retries ModelStore::retries() const {
  std::lock_guard guard(mutex_);
  return retries_;
}

std::size_t ModelStore::runningDownloads() const {
  std::lock_guard guard(mutex_);
  return downloads_.size();
}

void ModelStore::reapEndedThreads() {
  std::vector<std::shared_ptr<DownloadTask>> ended;
  {
    std::lock_guard guard(mutex_);
    std::erase_if(threads_, [&](const std::shared_ptr<DownloadTask>& task) {
      if (task != lastDownload_ && task->hasEnded()) {
        ended.push_back(task);
        return true;
      }
      return false;
    });
  }
  for (auto& task : ended) {
    if (task->thread.joinable()) task->thread.join();
  }
}

ModelStore::Progress ModelStore::download(std::vector<std::string> ids) {
  reapEndedThreads();
  auto channel = Transfer::ProgressChannel::makeKeepingNewest(1);
  auto task = std::make_shared<DownloadTask>();
  task->ids = std::set<std::string>(ids.begin(), ids.end());
  std::shared_ptr<DownloadTask> predecessor;
  {
    std::lock_guard guard(mutex_);
    task->identifier = nextDownload_++;
    predecessor = lastDownload_;
    downloads_.emplace(task->identifier, task);
    lastDownload_ = task;
    threads_.push_back(task);
    // The thread starts under the lock, so its own bookkeeping waits until
    // the task is recorded.
    task->thread = std::thread([this, task, predecessor, channel, ids = std::move(ids)]() mutable {
      std::exception_ptr failure;
      try {
        if (predecessor) predecessor->waitUntilEnded();
        if (!task->stop.stop_requested()) {
          const auto stop = task->stop.get_token();
          auto fetched = fetchAll(stop);
          {
            std::lock_guard guard(mutex_);
            cachedManifest_ = fetched;
          }
          runMixed(resolveItems(ids, fetched.items), channel, stop);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      // A cancelled download ends quietly.
      if (failure && task->stop.stop_requested() && isCancellation(failure)) failure = nullptr;
      if (failure) {
        if (auto mapped = ModelStoreError::from(failure)) failure = std::make_exception_ptr(*mapped);
      }
      channel->finish(std::exchange(failure, nullptr));
      {
        std::lock_guard guard(mutex_);
        downloads_.erase(task->identifier);
      }
      {
        std::lock_guard guard(task->mutex);
        task->ended = true;
      }
      task->endedChanged.notify_all();
    });
  }
  std::weak_ptr<DownloadTask> weak = task;
  channel->onTermination([weak](platform::ChannelTermination how) {
    if (how != platform::ChannelTermination::cancelled) return;
    if (auto running = weak.lock()) running->stop.request_stop();
  });
  return Progress(channel);
}

void ModelStore::runMixed(const std::vector<ModelItem>& items, const std::shared_ptr<Transfer::ProgressChannel>& channel,
                          std::stop_token stop) {
  // Room for what is still to fetch and, for a pack still to build, for
  // what the build writes.
  std::int64_t missing = 0;
  for (const auto& item : items) {
    const auto* built = recipe(item.id);
    if (!built) {
      missing += layout_.missingBytes({item});
    } else if (layout_.installedVersion(item.id) != built->version) {
      missing += PackBuilder::missingBytes(layout_, *built) + built->builtBytes;
    }
  }
  Transfer::checkRoom(missing, freeSpace_);
  const Transfer::Context transfer{baseURL_, layout_, session_, freeSpace_, progressInterval, channel, stop, retries()};
  const auto build = buildContext(channel, stop);
  for (const auto& item : items) {
    if (const auto* built = recipe(item.id))
      PackBuilder::install(*built, build);
    else
      Transfer::install(item, transfer);
  }
}

void ModelStore::remove(const std::string& id) {
  validateComponent(id);
  for (;;) {
    std::vector<std::shared_ptr<DownloadTask>> including;
    {
      std::lock_guard guard(mutex_);
      for (const auto& [identifier, task] : downloads_) {
        if (task->ids.contains(id)) including.push_back(task);
      }
    }
    if (including.empty()) break;
    for (auto& task : including) task->stop.request_stop();
    for (auto& task : including) task->waitUntilEnded();
  }
  const auto folder = layout_.packFolder(id);
  std::error_code error;
  const bool present = std::filesystem::symlink_status(folder, error).type() != std::filesystem::file_type::not_found;
  if (present) std::filesystem::remove_all(folder);
  // The maker's files of a built pack go with it.
  if (recipe(id)) {
    std::error_code ignored;
    std::filesystem::remove_all(PackBuilder::sourcesRoot(layout_) / id, ignored);
  }
}

}  // namespace tirlow
