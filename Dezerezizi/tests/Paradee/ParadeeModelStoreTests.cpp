// The Paradee model store over the local hub: complete folders load with
// no request, a missing file downloads the case, refused compute units
// touch nothing, and every failure is the typed error with its text.
#include <gtest/gtest.h>

#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/Paradee/ParadeeError.h"
#include "Dezerezizi/Paradee/ParadeeModelStore.h"
#include "Dezerezizi/tests/Paradee/ParadeeSpeechSupport.h"
#include "platform/foundation/Errors/ExceptionText.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using paradee_test::paradeeErrorOf;
using platform::ml::ComputeUnits;

// What the hub itself says when the case cannot be fetched.
std::string hubText(Repo repo, const fs::path& base) {
  // Runs the same download with the store's own configuration and returns the text of its failure.
  // Tests compare against this instead of a copied message, so they check that the store passes
  // the hub's text on, whatever it says. A download that works gives "(no error)", which makes the
  // comparison fail visibly.
  try {
    ModelHub::downloadRepo(repo, base, std::nullopt, {}, ParadeeModelStore::downloadConfig());
  } catch (...) {
    return platform::exceptionText(std::current_exception());
  }
  return "(no error)";
}

// Stores made here work on the fixture's root_, and a test decides beforehand what is on disk
// there and what the hub has published. Nothing is loaded until loadIfNeeded or loadG2PIfNeeded is
// called.
class ParadeeModelStoreTest : public paradee_test::ParadeeHub {
 protected:
  ParadeeModelStore store(ParadeeVersion version, ParadeeVariant variant, ComputeUnits units = ComputeUnits::cpuOnly) {
    return ParadeeModelStore(version, variant, root_, units);
  }
};

TEST_F(ParadeeModelStoreTest, ACompleteFolderUnderTheBaseLoadsWithoutRequestsAlsoOffline) {
  const fs::path folder = installTone(ParadeeVersion::v12, ParadeeVariant::fp32);
  EXPECT_EQ(folder, root_ / "paradee-8m-coreml" / "v1.2" / "fp32");
  // A new store is made for each pass, so the second one has to read the folder again rather than
  // reuse loaded models. The request count after the loop covers both passes.
  for (const bool offline : {false, true}) {
    ModelHub::setOfflineMode(offline);
    ParadeeModelStore paradee(ParadeeVersion::v12, ParadeeVariant::fp32, root_, ComputeUnits::cpuAndNeuralEngine);
    paradee.loadIfNeeded();
    EXPECT_TRUE(paradee.hasModels());
    ASSERT_NE(paradee.currentVocab(), nullptr);
    EXPECT_EQ(paradee.currentModels().text.folder(), folder / "ParadeeText.mlmodelc");
    EXPECT_EQ(paradee.currentModels().acoustic.configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(logged("Paradee 1.2 fp32 loaded from " + folder.string() + " (cpuAndNeuralEngine)"));
  }
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ParadeeModelStoreTest, OneMissingFileDownloadsTheCase) {
  publishParadee();
  const fs::path folder = installTone(ParadeeVersion::v13, ParadeeVariant::int8);
  // Everything else stays in place. A folder short of one file is not loaded in part but treated
  // as missing, so the store asks the hub for a listing and fetches what it lacks.
  fs::remove(folder / "vocab.json");
  auto paradee = store(ParadeeVersion::v13, ParadeeVariant::int8);
  paradee.loadIfNeeded();
  EXPECT_TRUE(fs::exists(folder / "vocab.json"));
  EXPECT_NE(paradee.currentVocab(), nullptr);
  EXPECT_TRUE(logged("Downloading paradee-8m-coreml/v1.3/int8 from the model hub"));
  EXPECT_FALSE(listingRequests().empty());
  const auto files = fileRequests();
  // The log line alone would not prove a fetch, so the request for the vocabulary itself is looked
  // up.
  EXPECT_NE(std::find_if(files.begin(), files.end(),
                         [](const std::string& path) { return path.ends_with("v1.3/int8/vocab.json"); }),
            files.end());
}

TEST_F(ParadeeModelStoreTest, AnEmptyRootDownloadsTheModelsAndTheG2PWhichRunsOnTheCpu) {
  publishParadee();
  // The store is asked for the neural engine, which the synthesis models get. The G2P below must
  // report cpuOnly despite that.
  auto paradee = store(ParadeeVersion::v13, ParadeeVariant::fp32, ComputeUnits::cpuAndNeuralEngine);
  paradee.loadIfNeeded();
  paradee.loadG2PIfNeeded();
  ASSERT_NE(paradee.g2p(), nullptr);
  EXPECT_EQ(paradee.g2p()->model().configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_TRUE(logged("Paradee G2P loaded from " + (root_ / "paradee-8m-coreml" / "v1.3" / "g2p").string()));
  // Loading again with everything in memory must cost nothing, so the request count may not move.
  const auto before = hub_.requests().size();
  paradee.loadIfNeeded();
  paradee.loadG2PIfNeeded();
  EXPECT_EQ(hub_.requests().size(), before);
  paradee.unload();
  EXPECT_FALSE(paradee.hasModels());
  EXPECT_EQ(paradee.g2p(), nullptr);
  // After unload the plain accessors report absence, g2p() with a null pointer, while
  // currentVocab() throws. Callers that need the vocabulary get an error instead of a null to
  // check.
  EXPECT_EQ(paradeeErrorOf([&] { paradee.currentVocab(); }).kind(), ParadeeError::Kind::notInitialized);
}

TEST_F(ParadeeModelStoreTest, RefusedComputeUnitsFailByNameBeforeAnyFolderOrRequest) {
  publishParadee();
  const std::pair<ComputeUnits, std::string> cases[] = {
      {ComputeUnits::cpuAndGPU, "cpuAndGPU"}, {ComputeUnits::all, "all"}, {static_cast<ComputeUnits>(9), "unknown"}};
  for (const auto& [units, name] : cases) {
    auto paradee = store(ParadeeVersion::v10, ParadeeVariant::int8, units);
    const ParadeeError error = paradeeErrorOf([&] { paradee.loadIfNeeded(); });
    EXPECT_EQ(error.kind(), ParadeeError::Kind::unsupportedComputeUnits);
    EXPECT_EQ(error.localizedDescription(), "Paradee does not support compute units " + name +
                                                ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
  }
  // The hub has the models published, so a store that checked the units too late would have
  // created this folder and sent requests.
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_TRUE(hub_.requests().empty());
}

// Text model, acoustic model and vocabulary are loaded in this order, and a failure in the last
// does not undo the first two. hasModels() is therefore true while vocab() is null: it speaks for
// the models alone.
TEST_F(ParadeeModelStoreTest, AVocabularyThatIsAnArrayLeavesBothModelsLoaded) {
  const fs::path folder = root_ / "paradee-8m-coreml" / "v1.2" / "fp32";
  copyFolder(paradee_test::brokenSynthesis("vocab-array"), folder);
  auto paradee = store(ParadeeVersion::v12, ParadeeVariant::fp32);
  const ParadeeError error = paradeeErrorOf([&] { paradee.loadIfNeeded(); });
  // The file does exist. A vocabulary that cannot be parsed is reported under the same kind as a
  // missing one, with the parser's text after the name.
  EXPECT_EQ(error.kind(), ParadeeError::Kind::modelFileNotFound);
  std::string parse;
  // The expected text is taken from the loader itself, so the test does not depend on the wording
  // of the JSON parser.
  try {
    KokoroAneVocab::load(folder / "vocab.json");
  } catch (...) {
    parse = platform::exceptionText(std::current_exception());
  }
  EXPECT_EQ(error.localizedDescription(), "Paradee model file not found: vocab.json: " + parse);
  EXPECT_TRUE(paradee.textModel().has_value());
  EXPECT_TRUE(paradee.acousticModel().has_value());
  EXPECT_TRUE(paradee.hasModels());
  EXPECT_EQ(paradee.vocab(), nullptr);
}

TEST_F(ParadeeModelStoreTest, AFailedAcousticLoadKeepsTheTextModelAndTheNextLoadReadsAllThree) {
  const fs::path folder = installTone(ParadeeVersion::v12, ParadeeVariant::int8);
  // The file is overwritten, not removed, so the folder still looks complete and the store loads
  // it instead of downloading.
  testing::writeFile(folder / "ParadeeAcoustic.mlmodelc" / "weights" / "main.onnx", "not a graph");
  auto paradee = store(ParadeeVersion::v12, ParadeeVariant::int8);
  const ParadeeError error = paradeeErrorOf([&] { paradee.loadIfNeeded(); });
  EXPECT_EQ(error.kind(), ParadeeError::Kind::corruptedModel);
  EXPECT_EQ(error.name(), "ParadeeAcoustic.mlmodelc");
  EXPECT_FALSE(error.underlying().empty());
  ASSERT_TRUE(paradee.textModel().has_value());
  // This handle outlives the failed load and lets the test tell below whether the text model was
  // read afresh.
  const platform::ml::Model firstText = *paradee.textModel();
  // A text model alone is not enough: currentModels() needs both.
  EXPECT_EQ(paradeeErrorOf([&] { paradee.currentModels(); }).kind(), ParadeeError::Kind::notInitialized);

  fs::remove_all(folder);
  installTone(ParadeeVersion::v12, ParadeeVariant::int8);
  paradee.loadIfNeeded();
  // The retry starts over instead of filling in the missing part. Keeping the old text model could
  // pair it with an acoustic model from a replaced folder, as happens to the files here.
  EXPECT_FALSE(paradee.currentModels().text.isSameModel(firstText));
  EXPECT_NE(paradee.currentVocab(), nullptr);

  copyFolder(paradee_test::brokenSynthesis("damaged"), root_ / "paradee-8m-coreml" / "v1.2" / "fp32");
  auto damaged = store(ParadeeVersion::v12, ParadeeVariant::fp32);
  // The error names the text model because it is read first.
  EXPECT_EQ(paradeeErrorOf([&] { damaged.loadIfNeeded(); }).name(), "ParadeeText.mlmodelc");
}

TEST_F(ParadeeModelStoreTest, HubFailuresAreDownloadFailuresWithTheHubsText) {
  // Nothing published: the listing fails.
  auto paradee = store(ParadeeVersion::v10, ParadeeVariant::fp32);
  const ParadeeError missing = paradeeErrorOf([&] { paradee.loadIfNeeded(); });
  EXPECT_EQ(missing.kind(), ParadeeError::Kind::downloadFailed);
  EXPECT_EQ(missing.text(), hubText(Repo::paradeeFp32, root_));
  EXPECT_EQ(missing.localizedDescription(), "Paradee model download failed: " + missing.text());

  // The same store is used after its first failure, so a failed load must not stop later attempts.
  publishParadee();
  const fs::path folder = installTone(ParadeeVersion::v10, ParadeeVariant::fp32);
  fs::remove_all(folder / "ParadeeText.mlmodelc");
  ModelHub::setOfflineMode(true);
  const ParadeeError offline = paradeeErrorOf([&] { paradee.loadIfNeeded(); });
  EXPECT_EQ(offline.kind(), ParadeeError::Kind::downloadFailed);
  EXPECT_EQ(offline.text(), hubText(Repo::paradeeFp32, root_));
  // A refused download must not leave an empty model folder behind.
  EXPECT_FALSE(fs::exists(folder / "ParadeeText.mlmodelc"));
}

TEST_F(ParadeeModelStoreTest, AStoppedDownloadIsCancelledNotFailed) {
  publishParadee();
  std::stop_source stop;
  stop.request_stop();
  auto paradee = store(ParadeeVersion::v12, ParadeeVariant::fp32);
  // The stop was requested before the load began, so the call ends at the download. Cancelled
  // reaches the caller as its own type and is not wrapped as downloadFailed, which would look like
  // a broken hub.
  EXPECT_THROW(paradee.loadIfNeeded(stop.get_token()), platform::Cancelled);
  EXPECT_FALSE(paradee.hasModels());
}

TEST_F(ParadeeModelStoreTest, TheG2PDataFileIsRequired) {
  installG2P();
  const fs::path data = root_ / "paradee-8m-coreml" / "v1.3" / "g2p" / "paradee_g2p.json";
  fs::remove(data);
  // A dangling link passes the presence test of the folder, not the load.
  fs::create_symlink(root_ / "nowhere.json", data);
  // No synthesis models are installed, and the variant plays no part: the G2P is loaded on its own
  // from a folder beside the variants.
  auto paradee = store(ParadeeVersion::v13, ParadeeVariant::int8);
  const ParadeeError error = paradeeErrorOf([&] { paradee.loadG2PIfNeeded(); });
  EXPECT_EQ(error, ParadeeError::modelFileNotFound("paradee_g2p.json"));
  EXPECT_EQ(paradee.g2p(), nullptr);
  EXPECT_TRUE(hub_.requests().empty());
}

}  // namespace
}  // namespace dezerezizi
