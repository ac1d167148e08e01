// The application's interface to the language-pack store, so that a scripted
// store can take the real one's place. Every operation may block on the disk
// or the network: callers run them off the GUI thread. Implementations are
// safe to call from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "TirlowEngine/LanguagePacks/ModelStoreError.h"
#include "platform/foundation/Concurrency/Channel.h"

namespace tirlow {

class ModelStore;

using DownloadStream = platform::ChannelReceiver<DownloadProgress>;

// Why a pack cannot be had on this computer.
enum class PackUnavailable {
  noHub,        // no model hub is set up for the packs built here
  noConverter,  // the program that builds it is not installed
  notShipped,   // the folder it is copied from is not installed
  notServed,    // the hub refused its maker's files
};

class ModelDownloading {
 public:
  virtual ~ModelDownloading() = default;
  virtual ModelManifest manifest() = 0;
  // The manifest fetched afresh from the host (the cached one otherwise).
  virtual ModelManifest fetchManifest() { return manifest(); }
  virtual std::int64_t bytesToDownload(const std::vector<std::string>& ids) = 0;
  virtual std::set<std::string> installedIDs() = 0;
  virtual DownloadStream download(std::vector<std::string> ids) = 0;
  virtual void remove(const std::string& id) = 0;
  virtual std::map<std::string, std::int64_t> installedSizes() = 0;
  // The packs this copy cannot install here, and why (never notServed: that
  // only a download learns).
  virtual std::map<std::string, PackUnavailable> unavailablePacks() { return {}; }
};

// What a download is doing while its bytes do not move, as the windows and
// the command line say it: "Connecting…", "Checking files…", "Finishing…".
QString downloadActivityText(DownloadProgress::Activity activity);

// What to tell of the pack a download works on, from its latest report: none
// while its bytes move, "connecting" before its first report (the store is
// reaching its host).
std::optional<DownloadProgress::Activity> waitingActivity(const DownloadProgress* latest);

// The time left worth showing beside a download's activity: none once
// nothing is left to measure (every byte in) and while a built pack is put
// in place.
std::optional<double> shownTimeLeft(std::optional<double> seconds, std::optional<DownloadProgress::Activity> activity);

// The real store behind the interface.
class ModelStoreDownloads final : public ModelDownloading {
 public:
  explicit ModelStoreDownloads(std::shared_ptr<ModelStore> store);
  ModelManifest manifest() override;
  ModelManifest fetchManifest() override;
  std::int64_t bytesToDownload(const std::vector<std::string>& ids) override;
  std::set<std::string> installedIDs() override;
  DownloadStream download(std::vector<std::string> ids) override;
  void remove(const std::string& id) override;
  std::map<std::string, std::int64_t> installedSizes() override;
  std::map<std::string, PackUnavailable> unavailablePacks() override;
  const std::shared_ptr<ModelStore>& store() const { return store_; }

 private:
  std::shared_ptr<ModelStore> store_;
};

}  // namespace tirlow
