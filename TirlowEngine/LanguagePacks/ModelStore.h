// The one object through which the application fetches the pack manifest,
// learns what is installed and what is left to fetch, downloads packs with
// progress and removes them. Its state is guarded by one lock that is never
// held while the network or the disk is busy, so calls do not wait for each
// other; downloads run one at a time, in the order they were asked for,
// each on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "TirlowEngine/LanguagePacks/ModelStoreError.h"
#include "TirlowEngine/LanguagePacks/PackBuilder.h"
#include "TirlowEngine/LanguagePacks/PackRecipe.h"
#include "platform/foundation/Concurrency/Channel.h"
#include "platform/foundation/Net/HttpSession.h"
#include "platform/foundation/Net/Url.h"

namespace tirlow {

class ModelStore {
 public:
  using FreeSpace = std::function<std::int64_t()>;
  using Progress = platform::ChannelReceiver<DownloadProgress>;

  // The packs built on this computer, beside those the model host lists.
  struct Builds {
    std::vector<PackRecipe> recipes;
    // The model hub the recipes' files come from; none: they are not served.
    std::optional<platform::net::Url> hubURL;
    PackBuilder::ConverterLookup findConverter;
    PackBuilder::BundleLookup findBundle;
    bool keepSources = false;
    // Whether the model host's "manifest.json" is asked for at all.
    bool fetchHostManifest = true;
  };

  ModelStore(platform::net::Url baseURL, Layout layout, std::shared_ptr<platform::net::HttpSession> session,
             FreeSpace freeSpace);
  ModelStore(platform::net::Url baseURL, Layout layout, std::shared_ptr<platform::net::HttpSession> session,
             FreeSpace freeSpace, Builds builds);
  // Cancels every download and waits for it to end.
  ~ModelStore();
  ModelStore(const ModelStore&) = delete;
  ModelStore& operator=(const ModelStore&) = delete;

  // Fetches the manifest afresh and caches it; a failure keeps the cache.
  // The recipes' packs come first, then the host's others.
  ModelManifest refreshManifest();
  // The cached manifest, fetched first when there is none.
  ModelManifest manifest();
  // Bytes a download of the packs still has to fetch.
  std::int64_t remainingBytes(const std::vector<std::string>& ids);
  std::set<std::string> installedIDs() const;
  std::optional<std::filesystem::path> installedFolder(std::string_view id) const;
  // Cancels every download that includes the pack, waits for them, then
  // deletes the pack's folder.
  void remove(const std::string& id);
  // Starts a download and returns at once. The stream keeps only its newest
  // event, ends when the download ends (without an error when it was
  // cancelled) and cancels the download when it is dropped or its receive
  // is stopped.
  Progress download(std::vector<std::string> ids);

  // The validated manifest at the base address.
  static ModelManifest fetchManifest(const platform::net::Url& baseURL, platform::net::HttpSession& session,
                                     std::stop_token stop = {});

  const Layout& layout() const noexcept { return layout_; }
  const Builds& builds() const noexcept { return builds_; }
  // The recipe of a pack built on this computer.
  const PackRecipe* recipe(std::string_view id) const { return PackRecipe::find(builds_.recipes, id); }
  // Why a pack cannot be had on this computer, if so: a recipe whose hub is
  // not configured, whose converter is not installed, or whose shipped
  // folder is missing. Host packs and unknown ids give none.
  enum class Unavailable { noHub, noConverter, noBundle };
  std::optional<Unavailable> unavailable(std::string_view id) const;
  // Removes what ended builds left in the store's staging folder.
  void sweepStaging() const { PackBuilder::sweep(layout_); }
  // Downloads started and not yet ended.
  std::size_t runningDownloads() const;
  // How the downloads started from now on try passing trouble again.
  void setRetries(const Transfer::Retries& retries);
  Transfer::Retries retries() const;

  static constexpr std::chrono::milliseconds progressInterval{100};

 private:
  struct DownloadTask;
  void runDownload(const std::shared_ptr<DownloadTask>& task, std::shared_ptr<DownloadTask> predecessor);
  void reapEndedThreads();
  ModelManifest fetchAll(std::stop_token stop) const;
  void runMixed(const std::vector<ModelItem>& items, const std::shared_ptr<Transfer::ProgressChannel>& channel,
                std::stop_token stop);
  std::int64_t missingBytes(const std::vector<ModelItem>& items) const;
  PackBuilder::Context buildContext(std::shared_ptr<Transfer::ProgressChannel> channel, std::stop_token stop) const;

  const platform::net::Url baseURL_;
  const Layout layout_;
  const std::shared_ptr<platform::net::HttpSession> session_;
  const FreeSpace freeSpace_;
  const Builds builds_;

  mutable std::mutex mutex_;
  std::optional<ModelManifest> cachedManifest_;
  std::shared_ptr<DownloadTask> lastDownload_;
  std::uint64_t nextDownload_ = 1;
  std::map<std::uint64_t, std::shared_ptr<DownloadTask>> downloads_;
  std::vector<std::shared_ptr<DownloadTask>> threads_;
  Transfer::Retries retries_;
};

}  // namespace tirlow
