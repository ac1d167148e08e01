// The LocalVQE enhancer loading through the local model hub: only the
// configuration's file is fetched into <data>/Dezerezizi/Models/localvqe,
// a current cache is used as it is, a damaged one is repaired once, and
// hub errors pass through unchanged.
#include <gtest/gtest.h>

#include <fstream>

#include "Dezerezizi/LocalVqe/LocalVqeManager.h"
#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/LocalVqe/LocalVqeTestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::ml::ComputeUnits;

namespace {

class LocalVqeModelsHub : public HubFixture {
 protected:
  fs::path folder() const { return temp_.path() / "Dezerezizi" / "Models" / "localvqe"; }
  // Reduces the requested paths to model names, listed once in the order they were first asked
  // for. The slashes on both sides make a name match as a whole path component.
  std::vector<std::string> requestedModels() const {
    std::vector<std::string> names;
    for (const auto& path : fileRequests()) {
      for (const auto variant : allLocalVqeVariants) {
        for (const auto chunk : allLocalVqeChunks) {
          const std::string name = localVqeFile(variant, chunk);
          if (path.find("/" + name + "/") != std::string::npos &&
              std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
          }
        }
      }
    }
    return names;
  }
  // Compares beginnings, because the messages end in text that varies, such as the load time.
  bool loggedStarting(const std::string& prefix) const {
    for (const auto& text : loggedMessages()) {
      if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Points the data folder into the temporary one, so the cache lands where folder() looks. temp_
  // belongs to the base class and therefore exists before this member is built.
  platform::test::ScopedEnv dataHome_{"XDG_DATA_HOME", temp_.path().c_str()};
};

TEST_F(LocalVqeModelsHub, TheDefaultConfigurationLoadsItsOneFileOnTheCpu) {
  publishPack(Repo::localVqe, scriptedLocalVqe());
  const LocalVqeManager manager;
  ASSERT_TRUE(manager.isAvailable());
  EXPECT_EQ(requestedModels(), std::vector<std::string>{"localvqe-v1.3-4.8M-256ms.mlmodelc"});
  EXPECT_EQ(manager.model()->folder(), folder() / "localvqe-v1.3-4.8M-256ms.mlmodelc");
  EXPECT_EQ(manager.model()->configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_TRUE(fs::exists(folder() / "localvqe-v1.3-4.8M-256ms.mlmodelc" / "weights" / "main.onnx"));
  // The published pack holds this model too; it must not come along with the one that was asked
  // for.
  EXPECT_FALSE(fs::exists(folder() / "localvqe-v1.3-4.8M-16ms.mlmodelc"));
  EXPECT_TRUE(loggedStarting("LocalVQE v1.3/256ms loaded in "));
  const auto mic = gridSignal(5000, 3), ref = gridSignal(5000, 4);
  EXPECT_EQ(manager.enhance(mic, ref), difference(mic, ref));
}

TEST_F(LocalVqeModelsHub, EachConfigurationFetchesItsOwnFileWithProgress) {
  publishPack(Repo::localVqe, scriptedLocalVqe());
  const LocalVqeConfig config{LocalVqeVariant::v12, LocalVqeChunk::realtime16ms, ComputeUnits::all};
  const LocalVqeManager manager(config, recorder());
  EXPECT_EQ(requestedModels(), std::vector<std::string>{"localvqe-v1.2-1.3M-16ms.mlmodelc"});
  EXPECT_EQ(manager.model()->configuration().computeUnits, ComputeUnits::all);
  EXPECT_FALSE(progress().empty());
  EXPECT_TRUE(loggedStarting("LocalVQE v1.2/16ms loaded in "));
}

TEST_F(LocalVqeModelsHub, ACurrentCacheIsUsedWithoutFetchingAFile) {
  publishPack(Repo::localVqe, scriptedLocalVqe());
  { const LocalVqeManager first; }
  // The first manager filled the cache and is already gone. Clearing the log leaves the second
  // one's requests alone to be counted.
  hub_.clearRequests();
  const LocalVqeManager second;
  EXPECT_TRUE(second.isAvailable());
  EXPECT_TRUE(fileRequests().empty());
}

TEST_F(LocalVqeModelsHub, ADamagedCacheIsFetchedOnceMore) {
  publishPack(Repo::localVqe, scriptedLocalVqe());
  { const LocalVqeManager first; }
  const fs::path graph = folder() / "localvqe-v1.3-4.8M-256ms.mlmodelc" / "weights" / "main.onnx";
  // The unnamed stream closes at the end of the statement, so the damage is on disk before the
  // next manager loads.
  std::ofstream(graph, std::ios::trunc) << "not a graph";
  hub_.clearRequests();
  // The constructor goes through the whole repair: the load fails, the file is fetched again, and
  // the second load succeeds.
  const LocalVqeManager repaired;
  EXPECT_TRUE(repaired.isAvailable());
  EXPECT_TRUE(loggedStarting("First load failed: "));
  EXPECT_EQ(requestedModels(), std::vector<std::string>{"localvqe-v1.3-4.8M-256ms.mlmodelc"});
}

TEST_F(LocalVqeModelsHub, OfflineWithoutACacheTheHubsErrorPassesThrough) {
  publishPack(Repo::localVqe, scriptedLocalVqe());
  // The switch is static on ModelHub, so it reaches the manager built below without being passed
  // in.
  ModelHub::setOfflineMode(true);
  EXPECT_THROW((void)LocalVqeManager{}, DownloadError);
  // The pack is published, so a request would have been answered; none was sent.
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(LocalVqeModelsHub, ACancelledLoadThrowsCancelledAndKeepsTheCache) {
  publishPack(Repo::localVqe, scriptedLocalVqe());
  { const LocalVqeManager first; }
  std::stop_source cancel;
  cancel.request_stop();
  hub_.clearRequests();
  // The stop must surface as Cancelled and not be taken for a failed load, which would start the
  // repair and fetch files.
  EXPECT_THROW((void)LocalVqeManager(LocalVqeConfig{}, {}, cancel.get_token()), platform::Cancelled);
  EXPECT_TRUE(fs::exists(folder() / "localvqe-v1.3-4.8M-256ms.mlmodelc" / "weights" / "main.onnx"));
  EXPECT_TRUE(fileRequests().empty());
}

}  // namespace
