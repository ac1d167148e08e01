// The model folder of the FSMN detector and the CAM++ embedder against the
// local model hub: fetched into <data>/Dezerezizi/Models/<folder> when
// absent, used as it is when complete, fetched again after an interrupted
// download, removed first by a forced download; hub errors pass through.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/SpeakerEmbedding/CampPlusEmbedder.h"
#include "Dezerezizi/Vad/FsmnVadManager.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Vad/FsmnVadTestSupport.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;

namespace {

// One row per model pair, so that each test runs the same steps on both and names the failing one
// by its label.
struct PairFamily {
  std::string label;
  Repo repo;
  // The source folder published to the local hub, and also the reference for comparing the fetched
  // bytes.
  fs::path pack;
  std::string folderName;
  // The order matters: the interrupted-download test damages the second entry.
  std::vector<std::string> files;
  // A prefix that the model folder's path completes, unlike the two log texts below, which are
  // compared whole.
  std::string presentLog;
  std::string downloadingLog;
  std::string loadedLog;
  // The flag forces a new download, and the result is the folder holding the models.
  std::function<fs::path(bool, ProgressHandler)> download;
  // Carries its own expectations, because the two pairs give different results: segments for one,
  // an embedding for the other.
  std::function<void()> downloadAndLoad;
};

std::vector<PairFamily> pairFamilies() {
  return {
      {"FSMN",
       Repo::fsmnVad,
       scriptedFsmn(),
       "fsmn-vad",
       {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"},
       "FSMN-VAD models already present at: ",
       "Downloading FSMN-VAD models from HuggingFace...",
       "Loaded FSMN-VAD models",
       [](bool force, ProgressHandler progress) { return FsmnVadModels::download(force, std::move(progress)); },
       [] {
         FsmnVadManager vad = FsmnVadManager::load();
         EXPECT_EQ(vad.segmentSamples(toneBurst(1000, 2, 1, 2)), (std::vector<FsmnVadSegment>{{790, 3130}}));
       }},
      {"CAM++",
       Repo::campPlus,
       scriptedCampPlus(),
       "campplus",
       {"CamPlusPreprocessor_v2.mlmodelc", "CamPlusPlus_v2.mlmodelc"},
       "CAM++ models already present at: ",
       "Downloading CAM++ models from HuggingFace...",
       "Loaded CAM++ speaker-embedding models",
       [](bool force, ProgressHandler progress) { return CampPlusModels::download(force, std::move(progress)); },
       [] {
         CampPlusEmbedder embedder = CampPlusEmbedder::load();
         // Only the embedding's size is checked here, not its direction.
         EXPECT_EQ(embedder.embed(toneBurst(500, 0.5, 0, 0)).size(), 192u);
       }},
  };
}

class ModelPairHub : public HubFixture {
 protected:
  fs::path modelsRoot() const { return temp_.path() / "Dezerezizi" / "Models"; }
  bool loggedStarting(const std::string& prefix) const {
    for (const auto& text : loggedMessages()) {
      if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Points the data folder at the fixture's temporary one, so the tests do not touch the user's
  // own models. The temporary folder belongs to the base class, so it exists before this member is
  // made and outlives it.
  platform::test::ScopedEnv dataHome_{"XDG_DATA_HOME", temp_.path().c_str()};
};

std::string fileBytes(const fs::path& path) {
  // Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string,
  // not as an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ModelPairHub, AnAbsentFolderIsFetchedAndThenUsedAsItIs) {
  for (const auto& family : pairFamilies()) {
    publishPack(family.repo, family.pack);
    const fs::path folder = family.download(false, recorder());
    EXPECT_EQ(folder, modelsRoot() / family.folderName) << family.label;
    EXPECT_TRUE(logged(family.downloadingLog)) << family.label;
    for (const auto& file : family.files) {
      EXPECT_EQ(fileBytes(folder / file / "weights" / "main.onnx"),
                fileBytes(family.pack / file / "weights" / "main.onnx"))
          << family.label << " " << file;
    }
    EXPECT_FALSE(progress().empty());

    // Cleared so that the check below sees only the second call, which must find the folder
    // complete and send the hub nothing.
    hub_.clearRequests();
    EXPECT_EQ(family.download(false, {}), folder);
    EXPECT_TRUE(hub_.requests().empty()) << family.label;
    EXPECT_TRUE(logged(family.presentLog + folder.string())) << family.label;
  }
}

TEST_F(ModelPairHub, AnInterruptedDownloadIsFetchedAgain) {
  for (const auto& family : pairFamilies()) {
    publishPack(family.repo, family.pack);
    const fs::path folder = family.download(false, {});
    const fs::path graph = folder / family.files[1] / "weights" / "main.onnx";
    const std::string whole = fileBytes(graph);
    // Leaves half of the graph in place, as a broken transfer would. The temporary stream closes
    // at the end of the statement, so the short file is on disk before the next download looks at
    // it.
    std::ofstream(graph, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
    // The empty file beside the graph stands for a transfer that never finished.
    std::ofstream(fs::path(graph.string() + ".partial")) << "";
    hub_.clearRequests();
    family.download(false, {});
    // The call was not forced, so the requests show that the folder was recognised as incomplete
    // although both model folders exist.
    EXPECT_FALSE(fileRequests().empty()) << family.label;
    EXPECT_EQ(fileBytes(graph), whole) << family.label;
  }
}

TEST_F(ModelPairHub, AForcedDownloadRemovesTheFolderFirst) {
  for (const auto& family : pairFamilies()) {
    publishPack(family.repo, family.pack);
    const fs::path folder = family.download(false, {});
    // The hub does not offer this file, so overwriting the models would leave it behind. Only
    // removing the whole folder makes it disappear.
    std::ofstream(folder / "left-over.txt") << "stale";
    family.download(true, {});
    EXPECT_FALSE(fs::exists(folder / "left-over.txt")) << family.label;
    for (const auto& file : family.files) EXPECT_TRUE(fs::exists(folder / file / "coremldata.bin")) << family.label;
  }
}

TEST_F(ModelPairHub, DownloadAndLoadGivesAWorkingModelPair) {
  for (const auto& family : pairFamilies()) {
    publishPack(family.repo, family.pack);
    family.downloadAndLoad();
    EXPECT_TRUE(logged(family.loadedLog)) << family.label;
  }
}

TEST_F(ModelPairHub, OfflineTheHubsErrorPassesThrough) {
  ModelHub::setOfflineMode(true);
  for (const auto& family : pairFamilies()) {
    // The pack is published, so the error comes from offline mode and not from a missing
    // repository.
    publishPack(family.repo, family.pack);
    EXPECT_THROW((void)family.download(false, {}), DownloadError) << family.label;
  }
  // Offline mode has to stop the download before a request is sent, not after one fails.
  EXPECT_TRUE(hub_.requests().empty());
}

}  // namespace
