// The scripted language-pack store: a built-in catalogue, downloads that only
// count bytes into small files at a fixed speed, and the same ".installed"
// marker as the real store, so every reader of the models folder sees packs
// as with the real one. No network; it refuses to touch the real models
// folder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Tirlow/AppServices/AppLanguage.h"
#include "Tirlow/AppServices/ModelDownloading.h"

namespace tirlow {

class FakeModelStoreError : public std::runtime_error {
 public:
  enum class Kind { protectedFolder };
  FakeModelStoreError() : std::runtime_error("The scripted store was pointed at the real models folder."), kind_(Kind::protectedFolder) {}
  static FakeModelStoreError protectedFolder() { return {}; }
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class FakeModelStore final : public ModelDownloading {
 public:
  struct Fields {
    std::filesystem::path root;
    std::filesystem::path protectedRoot;
    std::vector<ModelItem> items;
    bool offline = false;
    std::int64_t bytesPerSecond = 1'000'000'000;
    std::function<std::int64_t()> freeSpace;
    std::chrono::milliseconds tick{50};
    // Set: a download that has this many bytes of a pack stops there and
    // waits until it is cancelled, so a test sees it running however slowly
    // the machine goes.
    std::optional<std::int64_t> holdAt;
  };

  explicit FakeModelStore(Fields fields);
  // Stops every download and waits for it.
  ~FakeModelStore() override;

  static std::vector<ModelItem> makeItems(const std::vector<AppLanguage>& languages);
  static constexpr const char* kReceivedName = ".fake-received";

  ModelManifest manifest() override;
  std::int64_t bytesToDownload(const std::vector<std::string>& ids) override;
  std::set<std::string> installedIDs() override;
  DownloadStream download(std::vector<std::string> ids) override;
  void remove(const std::string& id) override;
  // The catalogue's size of every installed pack, not the size on disk.
  std::map<std::string, std::int64_t> installedSizes() override;

  const ModelItem& item(const std::string& id) const;
  bool isInstalled(const std::string& id) const;
  std::int64_t received(const ModelItem& item) const;
  // Step of one tick at the configured rate.
  std::int64_t stepBytes() const;
  const Fields& fields() const { return fields_; }

 private:
  void guard() const;
  std::filesystem::path packFolder(const std::string& id) const;
  void setReceived(std::int64_t bytes, const ModelItem& item);
  void clearReceived(const ModelItem& item);
  void transfer(const ModelItem& item, platform::Channel<DownloadProgress>& channel, std::stop_token stop);

  const Fields fields_;
  std::mutex mutex_;
  std::list<std::jthread> downloads_;
};

}  // namespace tirlow
