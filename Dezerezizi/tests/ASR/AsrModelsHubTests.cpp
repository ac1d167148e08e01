/*
 * Drives AsrModels against a local hub that records its requests, with a temporary folder as
 * cache. Results are judged by the traces a call leaves: files in the cache folder, logged
 * messages and recorded requests. A test publishes a scripted pack to the hub, or copies it
 * straight into the cache to stand for an earlier download, and then calls download, load or a
 * validity check. Messages and requests pile up over a test, so a check on a later call needs them
 * cleared first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Dezerezizi/tests/AsrTestSupport.h"
#include "Dezerezizi/ASR/AsrModels.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

using namespace dezerezizi;
using dezerezizi::testing::scriptedPack;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes unchanged, so files can be compared and cut by size. A file that
// can't be opened gives an empty string, not an error.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class AsrModelsHub : public dezerezizi::testing::HubFixture {
 protected:
  // The folder must carry the repository's own name, because modelsExist(folder) without a version
  // works the version out from that name.
  fs::path folderOf(AsrModelVersion version) const { return root_ / std::string(repo(version).folderName()); }
  // Matches the beginning only, for messages that end in an error text the test can't fix. rfind
  // with position 0 can match nowhere but at the start.
  bool loggedStarting(const std::string& prefix) const {
    for (const auto& text : loggedMessages()) {
      if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Moves the default cache under the temporary folder. As a member of the derived class it is
  // built after temp_, whose path it needs, and destroyed before it.
  platform::test::ScopedEnv dataHome_{"XDG_DATA_HOME", temp_.path().c_str()};
};

TEST_F(AsrModelsHub, DownloadFetchesTheVersionThenFindsItCurrent) {
  publishPack(repo(AsrModelVersion::v3), scriptedPack("v3"));
  const fs::path folder = folderOf(AsrModelVersion::v3);
  EXPECT_EQ(AsrModels::download(folder), folder);
  EXPECT_TRUE(logged("Downloading ASR models to: " + folder.string()));
  EXPECT_TRUE(logged("Successfully downloaded ASR models"));
  EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
  EXPECT_TRUE(fs::exists(folder / "Encoder.mlmodelc" / "weights" / "main.onnx"));

  // A "main" cache needs no marker: the second call fetches nothing.
  hub_.clearRequests();
  EXPECT_EQ(AsrModels::download(folder), folder);
  EXPECT_TRUE(logged("ASR models already present at: " + folder.string()));
  // The log alone would not prove this: a call could report the models as present and still ask
  // the hub for something.
  EXPECT_TRUE(hub_.requests().empty());

  // Forced, the complete folder is removed and fetched again.
  std::ofstream(folder / "stray.txt") << "left over";
  EXPECT_EQ(AsrModels::download(folder, true), folder);
  // The stray file tells removal from overwriting: fetching over the old folder would leave it in
  // place, and modelsExist would still pass.
  EXPECT_FALSE(fs::exists(folder / "stray.txt"));
  // The requests were cleared before the second call, which made none, so whatever is listed here
  // comes from the forced call.
  EXPECT_FALSE(fileRequests().empty());
  EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
}

TEST_F(AsrModelsHub, RevisionMarkerDecidesWhetherAPinnedCacheIsCurrent) {
  const std::string pinned = "0123456789abcdef0123456789abcdef01234567";
  ModelRegistry::setRevisionOverrides({{std::string(repo(AsrModelVersion::v3).remotePath()), pinned}});
  publishPack(repo(AsrModelVersion::v3), scriptedPack("v3"), pinned);
  const fs::path folder = folderOf(AsrModelVersion::v3);
  // The model files are complete from the start, so the marker alone decides the outcome of the
  // cases below.
  copyFolder(scriptedPack("v3"), folder);

  struct Case {
    std::optional<std::string> marker;
    bool current;
  };
  // A final newline doesn't matter. A missing marker, another revision's name and bytes that are
  // no valid text all count as stale, the last without raising an error.
  const Case cases[] = {{pinned + "\n", true}, {pinned, true}, {std::nullopt, false}, {"main\n", false},
                        {std::string("\xff\xfe", 2), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker.value_or("(none)"));
    // The marker is set or removed afresh for every case, since the download of the case before
    // may have changed it.
    if (c.marker) {
      std::ofstream(folder / ".dezerezizi-revision", std::ios::binary) << *c.marker;
    } else {
      fs::remove(folder / ".dezerezizi-revision");
    }
    // Without this, the "already present" message of the first case would still be found in the
    // third, which expects none.
    sink_->clear();
    hub_.clearRequests();
    AsrModels::download(folder);
    EXPECT_EQ(logged("ASR models already present at: " + folder.string()), c.current);
    EXPECT_EQ(hub_.requests().empty(), c.current);
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
  }
}

TEST_F(AsrModelsHub, UnfinishedEncoderDownloadMakesTheCacheIncomplete) {
  publishPack(repo(AsrModelVersion::v3), scriptedPack("v3"));
  const fs::path folder = folderOf(AsrModelVersion::v3);
  copyFolder(scriptedPack("v3"), folder);
  EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
  // An interrupted transfer: the first bytes of the weights, under the
  // partial name.
  const fs::path weights = folder / "Encoder.mlmodelc" / "weights" / "main.onnx";
  // The bytes must be read before the file is removed, as the partial file is made from their
  // first half.
  const std::string bytes = readAll(weights);
  fs::remove(weights);
  std::ofstream(fs::path(weights.string() + ".partial"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  // The Encoder.mlmodelc folder still exists here, with a partial file inside. The check therefore
  // has to look for the finished weights and can't stop at the folder.
  EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
  AsrModels::download(folder);
  EXPECT_FALSE(logged("ASR models already present at: " + folder.string()));
  EXPECT_FALSE(fileRequests().empty());
  EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
}

TEST_F(AsrModelsHub, VocabularyTheRepositoryDownloadLeftOutIsFetchedDirectly) {
  publishPack(repo(AsrModelVersion::v3), scriptedPack("v3"));
  const fs::path folder = folderOf(AsrModelVersion::v3);
  copyFolder(scriptedPack("v3"), folder);
  fs::remove(folder / "parakeet_vocab.json");
  const std::string vocabulary = readAll(scriptedPack("v3") / "parakeet_vocab.json");

  AsrModels::download(folder);
  EXPECT_TRUE(logged("Vocabulary parakeet_vocab.json missing after model download; fetching directly"));
  EXPECT_TRUE(logged("Downloaded vocabulary parakeet_vocab.json (" + std::to_string(vocabulary.size() / 1024) + " KB)"));
  EXPECT_EQ(readAll(folder / "parakeet_vocab.json"), vocabulary);
  const std::string path = dezerezizi::testing::LocalModelHub::filePath(
      std::string(repo(AsrModelVersion::v3).remotePath()), "main", "parakeet_vocab.json");
  // One request in the whole test so far: the model download doesn't ask for the file as well, and
  // the direct fetch doesn't repeat itself.
  EXPECT_EQ(hub_.requestsFor(path).size(), 1u);

  // 1,500 bytes are reported as 1 KB.
  fs::remove(folder / "parakeet_vocab.json");
  // Takes the place of the published vocabulary. A run of spaces is no JSON, yet ensureVocabulary
  // accepts it: parsing is left to the load. The size is an integer division, 1500 / 1024 = 1.
  hub_.addFile(std::string(repo(AsrModelVersion::v3).remotePath()), "main", "parakeet_vocab.json",
               std::string(1500, ' '));
  AsrModels::ensureVocabulary(AsrModelVersion::v3, ParakeetEncoderPrecision::int8, folder);
  EXPECT_TRUE(logged("Downloaded vocabulary parakeet_vocab.json (1 KB)"));
}

TEST_F(AsrModelsHub, VocabularyAddressThatIsNoURLIsRefused) {
  ModelRegistry::setBaseURLOverride("not an address");
  try {
    AsrModels::ensureVocabulary(AsrModelVersion::v3, ParakeetEncoderPrecision::int8, folderOf(AsrModelVersion::v3));
    ADD_FAILURE() << "no error";
  } catch (const ModelRegistry::Error& error) {
    EXPECT_EQ(error.kind(), ModelRegistry::Error::Kind::invalidURL);
    // The error carries the whole composed address, not just the base: base, repository path,
    // "resolve", revision, file name. With no revision override the revision is "main".
    EXPECT_EQ(error.text(), "not an address/Zoviva/parakeet-tdt-0.6b-v3-coreml/resolve/main/parakeet_vocab.json");
  }
}

TEST_F(AsrModelsHub, LoadThroughTheHubLogsUnitsAndTheLadder) {
  publishPack(repo(AsrModelVersion::v3), scriptedPack("v3"));
  const fs::path folder = folderOf(AsrModelVersion::v3);
  // Nothing has filled the folder yet, so load has to download the pack before it can open the
  // models.
  const AsrModels models = AsrModels::load(folder);
  EXPECT_TRUE(logged("Loading ASR models from: " + folder.string()));
  EXPECT_TRUE(logged("Loaded Preprocessor.mlmodelc with compute units: cpuOnly"));
  EXPECT_TRUE(logged("Loaded Encoder.mlmodelc with compute units: cpuAndNeuralEngine"));
  EXPECT_TRUE(logged("Encoder ladder: 5.0 s, 10.0 s, 15.0 s"));
  EXPECT_TRUE(logged("Loaded JointDecisionv3.mlmodelc"));
  EXPECT_TRUE(logged("Successfully loaded all ASR models with optimized compute units"));
  EXPECT_TRUE(models.encoder.has_value());
  // The ladder is built on this path. AsrModels::loadFromFolder leaves it empty.
  EXPECT_EQ(models.encoderLadder.size(), 3u);
  EXPECT_FALSE(models.ctcHead.has_value());
  EXPECT_EQ(models.vocabulary.size(), 8192u);
  EXPECT_EQ(models.configuration.computeUnits, platform::ml::ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(models.configuration.allowLowPrecisionAccumulationOnGPU);

  // The same through downloadAndLoad, now from the local cache alone.
  hub_.clearRequests();
  const AsrModels again = AsrModels::downloadAndLoad(folder);
  EXPECT_TRUE(fileRequests().empty());
  EXPECT_EQ(again.vocabulary, models.vocabulary);
}

// The caller's precision and threads reach every model the hub loads; the
// hub chooses only the units.
TEST_F(AsrModelsHub, TheCallersConfigurationReachesEveryHubModel) {
  publishPack(repo(AsrModelVersion::v3), scriptedPack("v3"));
  platform::ml::ModelConfiguration chosen = AsrModels::defaultLoadConfiguration();
  chosen.reducedPrecision = false;
  chosen.intraOpThreads = 3;
  const AsrModels models = AsrModels::load(folderOf(AsrModelVersion::v3), chosen);
  // An assertion that stops the test, because the loop below dereferences the encoder.
  ASSERT_TRUE(models.encoder.has_value());
  // &* turns the optional encoder into a plain model pointer, so that all four entries have the
  // same type.
  for (const auto* model : {&*models.encoder, &models.preprocessor, &models.decoder, &models.joint}) {
    EXPECT_EQ(model->configuration().reducedPrecision, false);
    EXPECT_EQ(model->configuration().intraOpThreads, 3);
  }
  for (const auto& rung : models.encoderLadder) EXPECT_EQ(rung.model.configuration().intraOpThreads, 3);
  EXPECT_EQ(models.preprocessor.configuration().computeUnits, platform::ml::ComputeUnits::cpuOnly);
}

TEST_F(AsrModelsHub, PlatformAndEncoderUnitErrorsComeBeforeAnyRequest) {
  const fs::path folder = folderOf(AsrModelVersion::phonon25);
  // "all" includes the neural engine, so it is refused for this version just like naming the
  // engine outright.
  for (const auto units : {platform::ml::ComputeUnits::cpuAndNeuralEngine, platform::ml::ComputeUnits::all}) {
    EXPECT_THROW(AsrModels::download(folder, false, AsrModelVersion::phonon25, ParakeetEncoderPrecision::int8, units),
                 AsrModelsError);
    EXPECT_THROW(AsrModels::load(folder, std::nullopt, AsrModelVersion::phonon25, ParakeetEncoderPrecision::int8, units),
                 AsrModelsError);
  }
  // The exception type doesn't show when the error came. The empty request list does: the refusal
  // precedes any contact with the hub.
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(AsrModelsHub, FusedVersionLoadsWithoutACtcHeadWhenOffline) {
  const fs::path folder = folderOf(AsrModelVersion::tdtCtc110m);
  copyFolder(scriptedPack("tdtCtc110m"), folder);
  // Offline, the missing CTC head can't be fetched. The load must log that and go on, since the
  // head is optional.
  ModelHub::setOfflineMode(true);
  const AsrModels models = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m);
  EXPECT_FALSE(models.encoder.has_value());
  EXPECT_FALSE(models.ctcHead.has_value());
  EXPECT_TRUE(models.encoderLadder.empty());
  EXPECT_TRUE(loggedStarting("CTC head model not available: "));
  // The encoder is fused into this version's preprocessor, so it gets the encoder's units and not
  // the cpuOnly that v3's preprocessor gets.
  EXPECT_TRUE(logged("Loaded Preprocessor.mlmodelc with compute units: cpuAndNeuralEngine"));

  // A head in the repository folder is taken from there.
  copyFolder(scriptedPack("tdtCtc110m") / "Decoder.mlmodelc", folder / "CtcHead.mlmodelc");
  // The copied decoder merely stands in for a head: the load needs a model that opens under that
  // name.
  const AsrModels withHead = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m);
  EXPECT_TRUE(withHead.ctcHead.has_value());
  EXPECT_TRUE(logged("[Beta] Loaded CTC head model from local directory"));
}

TEST_F(AsrModelsHub, FusedDownloadFetchesThreeModels) {
  publishPack(repo(AsrModelVersion::tdtCtc110m), scriptedPack("tdtCtc110m"));
  const fs::path folder = folderOf(AsrModelVersion::tdtCtc110m);
  AsrModels::download(folder, false, AsrModelVersion::tdtCtc110m);
  EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8));
  // This version needs just the preprocessor, decoder and joint, so modelsExist holds without an
  // encoder folder.
  EXPECT_FALSE(fs::exists(folder / "Encoder.mlmodelc"));
}

TEST_F(AsrModelsHub, ModelValidityOfTheDefaultCache) {
  const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
  // Stops the test if the cache is not under the temporary folder. Otherwise the copy below would
  // write into the user's real cache.
  ASSERT_EQ(folder.string().rfind(temp_.path().string(), 0), 0u) << folder;
  EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
  EXPECT_TRUE(logged("Model validation failed: model files not found"));

  copyFolder(scriptedPack("v3"), folder);
  EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
  // The folder alone: named after v3, int8 encoder.
  EXPECT_TRUE(AsrModels::modelsExist(folder));
  // This folder was never created, yet the answer is true: the files are looked for in the v3
  // repository's folder beside it.
  EXPECT_TRUE(AsrModels::modelsExist(folder.parent_path() / "no-known-repository"));  // v3 assumed
  // The int4 encoder has its own file name, EncoderInt4.mlmodelc, which the copied pack doesn't
  // hold.
  EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));

  // The file keeps its name and loses its content, so looking for files would not notice.
  // isModelValid has to load the model to fail here, and its message names the part.
  std::ofstream(folder / "JointDecisionv3.mlmodelc" / "weights" / "main.onnx", std::ios::trunc) << "not a model";
  EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
  EXPECT_TRUE(loggedStarting("Model validation failed: Joint - "));
}

}  // namespace
