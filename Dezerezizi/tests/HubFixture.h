// A test fixture with a local model hub the registry points at, waits
// recorded instead of slept, a private models root and the log captured.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/tests/HubFiles.h"
#include "Dezerezizi/tests/HubTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/support/LocalModelHub.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi::testing {

class HubFixture : public LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    ModelRegistry::setBaseURLOverride(hub_.baseURL());
    ModelHub::testing::setSharedSessionConfiguration(hub_.sessionConfiguration());
  }
  void TearDown() override {
    // Closes the shared session's idle connections before the hub stops.
    ModelHub::testing::setSharedSessionConfiguration({});
    LogCapture::TearDown();
  }

  // The files of a compiled model folder `name` below `prefix`.
  void publishModel(const std::string& repo, const std::string& revision, const std::string& prefix,
                    const std::string& name, const std::string& weights = "weights-bytes") {
    const std::string base = prefix.empty() ? name : prefix + "/" + name;
    hub_.addFile(repo, revision, base + "/coremldata.bin", "{\"functions\":[\"main\"]}");
    hub_.addFile(repo, revision, base + "/model.mil", modelProgram());
    hub_.addFile(repo, revision, base + "/weights/main.onnx", weights, {.lfs = true});
  }

  // Every file below `folder`, published at `revision` under its path
  // relative to the folder, below `prefix` when one is given (graphs listed
  // as LFS files); paths named in `skip` stay off the hub.
  void publishFolder(const std::string& repo, const std::string& revision, const std::filesystem::path& folder,
                     const std::vector<std::string>& skip = {}, const std::string& prefix = "") {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = std::filesystem::relative(entry.path(), folder).generic_string();
      if (std::find(skip.begin(), skip.end(), relative) != skip.end()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      hub_.addFile(repo, revision, prefix.empty() ? relative : prefix + "/" + relative, bytes.str(),
                   {.lfs = entry.path().extension() == ".onnx"});
    }
  }

  // A generated model folder copied to `to` (its parents made first): the
  // cache a test starts from.
  static void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  }

  // Every file of a generated model folder, published for `repo` at
  // `revision`, below the repository's sub-folder where it has one.
  void publishPack(Repo repo, const std::filesystem::path& pack, const std::string& revision = "main",
                   const std::vector<std::string>& skip = {}) {
    const auto subPath = repo.subPath();
    publishFolder(std::string(repo.remotePath()), revision, pack, skip, subPath ? std::string(*subPath) : "");
  }

  std::vector<std::string> messagesAt(platform::log::LogType type) const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.type == type) out.push_back(entry.message);
    }
    return out;
  }
  bool logged(const std::string& message) const {
    for (const auto& text : loggedMessages()) {
      if (text == message) return true;
    }
    return false;
  }
  // Requests for files (not listings).
  std::vector<std::string> fileRequests() const {
    std::vector<std::string> out;
    for (const auto& request : hub_.requests()) {
      if (request.path.rfind("/api/", 0) != 0) out.push_back(request.path);
    }
    return out;
  }
  std::vector<std::string> listingRequests() const {
    std::vector<std::string> out;
    for (const auto& request : hub_.requests()) {
      if (request.path.rfind("/api/", 0) == 0) out.push_back(request.path + (request.query.empty() ? "" : "?" + request.query));
    }
    return out;
  }

  ProgressHandler recorder() {
    return [this](const DownloadProgress& progress) {
      std::lock_guard lock(progressMutex_);
      progress_.push_back(progress);
    };
  }
  std::vector<DownloadProgress> progress() const {
    std::lock_guard lock(progressMutex_);
    return progress_;
  }

  CleanHubEnvironment clean_;
  LocalModelHub hub_;
  RecordingTiming timing_;
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("dezerezizi-hub-");
  std::filesystem::path root_ = temp_.path() / "Models";
  mutable std::mutex progressMutex_;
  std::vector<DownloadProgress> progress_;
};

}  // namespace dezerezizi::testing
