// The detector's model through the local model hub: the loading
// constructors download the shipped folder as "Zoviva/silero-vad-coreml",
// a complete cache (the resources' own "speech" folder among them) asks for
// nothing, a damaged folder is downloaded once more, and a failed load
// gives no manager.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Vad/VadTestSupport.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;

namespace {

class VadLoading : public HubFixture {
 protected:
  static fs::path shipped() { return speechResources() / "Models" / "silero-vad"; }
  fs::path cachedModel() const { return root_ / "silero-vad" / sileroFileName(); }
  std::size_t weightRequests() const {
    return hub_.requestsFor(LocalModelHub::filePath("Zoviva/silero-vad-coreml", "main",
                                                    sileroFileName() + "/weights/main.onnx"))
        .size();
  }
  // A working detector: speech-free silence is unlikely speech.
  static void expectWorking(VadManager& vad) {
    ASSERT_TRUE(vad.isAvailable());
    EXPECT_LT(vad.processChunk(std::vector<float>(4096, 0.0f)).probability, 0.15f);
  }
};

TEST_F(VadLoading, TheDirectoryConstructorDownloadsIntoItsModelsFolder) {
  publishPack(Repo::vad, shipped());
  VadConfig config;
  config.computeUnits = ComputeUnits::cpuOnly;
  VadManager vad(config, temp_.path(), recorder());
  expectWorking(vad);
  EXPECT_TRUE(fs::exists(cachedModel() / "coremldata.bin"));
  EXPECT_EQ(readFile(cachedModel() / "weights" / "main.onnx"),
            readFile(shipped() / sileroFileName() / "weights" / "main.onnx"));
  EXPECT_EQ(weightRequests(), 1u);
  EXPECT_FALSE(progress().empty());
  EXPECT_TRUE(logged("VAD model loaded successfully"));
  bool initialised = false;
  for (const auto& line : loggedMessages()) initialised |= line.rfind("VAD system initialized in ", 0) == 0;
  EXPECT_TRUE(initialised);

  // Again, offline: the cache is complete and nothing is asked for.
  hub_.clearRequests();
  ModelHub::setOfflineMode(true);
  VadManager again(config, temp_.path());
  expectWorking(again);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(VadLoading, TheLoadingConstructorUsesTheDefaultBaseDirectory) {
  publishPack(Repo::vad, shipped());
  platform::test::ScopedEnv data("XDG_DATA_HOME", temp_.path().c_str());
  EXPECT_EQ(VadManager::defaultBaseDirectory(), temp_.path() / "Dezerezizi");
  VadManager vad;
  expectWorking(vad);
  EXPECT_TRUE(fs::exists(temp_.path() / "Dezerezizi" / "Models" / "silero-vad" / sileroFileName()));
}

TEST_F(VadLoading, TheShippedSpeechFolderLoadsOffline) {
  ModelHub::setOfflineMode(true);
  VadManager vad(VadConfig{}, speechResources());
  expectWorking(vad);
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(fs::exists(shipped() / "LICENSE"));
}

TEST_F(VadLoading, ADamagedFolderIsDownloadedAgainOnce) {
  publishPack(Repo::vad, shipped());
  copyFolder(shipped(), root_ / "silero-vad");
  std::ofstream(cachedModel() / "weights" / "main.onnx", std::ios::binary | std::ios::trunc) << "not a graph";
  VadManager vad(VadConfig{}, temp_.path());
  expectWorking(vad);
  EXPECT_EQ(weightRequests(), 1u);
  bool firstFailure = false;
  for (const auto& line : loggedMessages()) firstFailure |= line.rfind("First load failed: ", 0) == 0;
  EXPECT_TRUE(firstFailure);
}

TEST_F(VadLoading, AFailedLoadGivesNoManager) {
  // Nothing published, and offline with nothing cached.
  std::unique_ptr<VadManager> vad;
  EXPECT_ANY_THROW(vad = std::make_unique<VadManager>(VadConfig{}, temp_.path()));
  EXPECT_FALSE(vad);
  ModelHub::setOfflineMode(true);
  EXPECT_THROW(vad = std::make_unique<VadManager>(VadConfig{}, temp_.path()), DownloadError);
  EXPECT_FALSE(vad);

  // A failed reload leaves a working manager as it was.
  VadManager probe = probeManager();
  EXPECT_THROW(probe.loadModel(temp_.path()), DownloadError);
  ASSERT_TRUE(probe.isAvailable());
  EXPECT_EQ(probe.processChunk(std::vector<float>(4096, 0.5f)).probability, 0.5f);
}

}  // namespace
