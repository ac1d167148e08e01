// Loading one precision's models (compute units, compiled folders before
// packages), the presence check, and downloads from the local hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/tests/Canary/CanaryTestSupport.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "platform/ml/Errors/ModelError.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using testing::canaryPack;

class CanaryModelsTests : public testing::LogCapture {};

// int8 runs its encoder and decoder on the CPU alone, while int4 and fp16 may use the Neural
// Engine. The file names carry the precision too, except fp16, whose names have no suffix.
TEST_F(CanaryModelsTests, EachPrecisionLoadsItsModelsOnTheirComputeUnits) {
  const std::tuple<CanaryPrecision, ComputeUnits, std::string, std::string> cases[] = {
      {CanaryPrecision::int8, ComputeUnits::cpuOnly, "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc"},
      {CanaryPrecision::int4, ComputeUnits::cpuAndNeuralEngine, "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc"},
      {CanaryPrecision::fp16, ComputeUnits::cpuAndNeuralEngine, "Encoder.mlmodelc", "Decoder.mlmodelc"},
  };
  for (const auto& [precision, units, encoder, decoder] : cases) {
    SCOPED_TRACE(std::string(rawValue(precision)));
    const CanaryModels models = CanaryModels::load(canaryPack("all"), precision);
    // The preprocessor and the projection keep their own compute units whatever the precision.
    EXPECT_EQ(models.preprocessor.configuration().computeUnits, ComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder.configuration().computeUnits, units);
    EXPECT_EQ(models.decoder.configuration().computeUnits, units);
    EXPECT_EQ(models.projection.configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.encoder.folder().filename(), encoder);
    EXPECT_EQ(models.decoder.folder().filename(), decoder);
    EXPECT_EQ(models.tokenizer->idToToken().size(), 16384u);
    // The log grows over the loop, but each message names its precision, so an earlier round
    // cannot satisfy a later check.
    const auto logged = loggedMessages();
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")"),
              logged.end());
  }
}

// Loading falls back to a package only where no compiled folder exists. The broken EncoderInt4
// package proves the order, since trying it first would make the load fail.
TEST_F(CanaryModelsTests, CompiledFoldersComeFirstAndPackagesAreCompiledAtLoad) {
  // The package folder holds the preprocessor only as a package, and
  // EncoderInt4 as a folder beside a package that does not compile.
  const CanaryModels int4 = CanaryModels::load(canaryPack("package"), CanaryPrecision::int4);
  EXPECT_EQ(int4.encoder.folder(), canaryPack("package") / "EncoderInt4.mlmodelc");
  // The preprocessor was compiled into a temporary folder that must be gone once the load returns.
  EXPECT_FALSE(fs::exists(int4.preprocessor.folder())) << "the compiled copy stays behind";
  CanaryManager manager(int4, CanaryConfig::defaultPrompt());
  // The models have to keep working after that folder was removed, so a whole transcription is run
  // through them.
  EXPECT_EQ(manager.transcribe(testing::toneScript(20, {{2, 1}, {3, 2}})), "hello world");
  // The presence check is stricter than the load: this pack has just loaded and transcribed, yet
  // it does not count as present.
  EXPECT_FALSE(CanaryModels::modelsExist(canaryPack("package"), CanaryPrecision::int4));
}

TEST_F(CanaryModelsTests, PresenceNeedsEveryFileOfThePrecisionComplete) {
  for (CanaryPrecision precision : allCanaryPrecisions) {
    EXPECT_TRUE(CanaryModels::modelsExist(canaryPack("all"), precision)) << rawValue(precision);
  }
  auto temp = platform::PrivateTempFolder::create("canary-set-");
  const fs::path folder = temp.path() / "canary-1b-v2";
  // The test deletes files, so it works on a copy and leaves the generated pack whole for the
  // other tests.
  fs::copy(canaryPack("all"), folder, fs::copy_options::recursive);
  // Files of another precision do not count.
  fs::remove_all(folder / "Encoder.mlmodelc");
  // The fp16 encoder is gone, which matters to fp16 but not to int8.
  EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
  EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));
  // A model folder left half-downloaded counts as missing.
  std::ofstream(folder / "DecoderInt8.mlmodelc" / "weights" / "main.onnx.partial") << "part";
  EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
  // Removing the partial file first makes the missing coremldata.bin the only reason for the next
  // refusal.
  fs::remove(folder / "DecoderInt8.mlmodelc" / "weights" / "main.onnx.partial");
  fs::remove(folder / "DecoderInt8.mlmodelc" / "coremldata.bin");
  EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
  // The damage sits in DecoderInt8, which int4 does not use.
  EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int4));
  // The vocabulary is shared by the precisions, so without it int4, complete until now, is missing
  // as well.
  fs::remove(folder / "vocab.json");
  EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::int4));
}

class CanaryHubTests : public testing::HubFixture {
 protected:
  // Downloads land in this folder below the fixture's root, and the tests fill or damage it
  // beforehand to set the starting state.
  fs::path folder() const { return root_ / "canary-1b-v2"; }
  // True if some requested path ends in `suffix`. The length test must come first: for a shorter
  // path the subtraction would wrap around and compare would throw.
  bool requested(const std::string& suffix) const {
    const auto files = fileRequests();
    return std::any_of(files.begin(), files.end(), [&](const std::string& path) {
      return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
  }
};

TEST_F(CanaryHubTests, APresentFolderIsNotFetchedAndAMissingFileIs) {
  publishPack(Repo::canary1bV2, canaryPack("all"));
  copyFolder(canaryPack("all"), folder());
  // The second argument is the force flag. Without it a complete folder is returned at once, with
  // no file request at all.
  EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8, false, {}, root_), folder());
  EXPECT_TRUE(fileRequests().empty());
  EXPECT_TRUE(logged("Canary models already present at: " + folder().string()));

  // One missing file is enough to leave the early return and start a download.
  fs::remove(folder() / "vocab.json");
  EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8, false, recorder(), root_), folder());
  EXPECT_TRUE(logged("Downloading Canary models (int8) from HuggingFace..."));
  EXPECT_TRUE(logged("Successfully downloaded Canary models"));
  EXPECT_TRUE(requested("/vocab.json"));
  EXPECT_TRUE(fs::exists(folder() / "vocab.json"));
  EXPECT_FALSE(progress().empty());
}

TEST_F(CanaryHubTests, AHalfDownloadedModelIsFetchedAgain) {
  publishPack(Repo::canary1bV2, canaryPack("all"));
  copyFolder(canaryPack("all"), folder());
  // The folder itself and its weights remain, so a check for the folder's mere existence would
  // wrongly skip the download.
  fs::remove(folder() / "EncoderInt8.mlmodelc" / "coremldata.bin");
  EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8, false, {}, root_), folder());
  EXPECT_TRUE(requested("/EncoderInt8.mlmodelc/coremldata.bin"));
  EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int8));
}

// Forcing removes the whole folder before fetching, so files the repository does not know
// disappear too.
TEST_F(CanaryHubTests, ForceEmptiesTheFolderFirst) {
  publishPack(Repo::canary1bV2, canaryPack("all"));
  // Without a folder to remove, the forced download just runs.
  EXPECT_EQ(CanaryModels::download(CanaryPrecision::fp16, true, {}, root_), folder());
  EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::fp16));
  std::ofstream(folder() / "stray.txt") << "left over";
  // The first run has already asked for the decoder. Without clearing, the last check would pass
  // even if the second run fetched nothing.
  hub_.clearRequests();
  EXPECT_EQ(CanaryModels::download(CanaryPrecision::fp16, true, {}, root_), folder());
  EXPECT_FALSE(fs::exists(folder() / "stray.txt"));
  EXPECT_TRUE(requested("/Decoder.mlmodelc/weights/main.onnx"));
}

TEST_F(CanaryHubTests, TheFactoriesDownloadLoadAndTranscribe) {
  publishPack(Repo::canary1bV2, canaryPack("all"));
  CanaryManager manager = CanaryManager::load(CanaryPrecision::int4, {}, root_);
  EXPECT_EQ(manager.prompt(), CanaryConfig::defaultPrompt());
  // Symbols 4, 5 and 7 read "this is test" with the default prompt; the same tones give German
  // below.
  EXPECT_EQ(manager.transcribe(testing::toneScript(20, {{2, 4}, {3, 5}, {4, 7}})), "this is test");
  CanaryManager german = CanaryManager::load(CanaryPrecision::int4, CanaryLanguage::german, CanaryLanguage::english,
                                             false, {}, root_);
  // The ids and their order are both fixed here, as the prompt is fed to the decoder as a
  // sequence.
  EXPECT_EQ(german.prompt(), (std::vector<std::int32_t>{16053, 7, 4, 16, 78, 64, 6, 9, 11, 13}));
  // The changed text shows that the prompt reaches the decoder and selects the other table.
  EXPECT_EQ(german.transcribe(testing::toneScript(20, {{2, 4}, {3, 5}, {4, 7}})), "das ist Test");
}

TEST_F(CanaryHubTests, AnUntrainedPairThrowsOnlyAfterTheDownloadAndTheLoad) {
  publishPack(Repo::canary1bV2, canaryPack("all"));
  // A try block instead of EXPECT_THROW gives access to the message. An exception of another type
  // is not caught and fails the test.
  try {
    (void)CanaryManager::load(CanaryPrecision::int8, CanaryLanguage::german, CanaryLanguage::french, true, {}, root_);
    ADD_FAILURE() << "German to French was accepted";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.message(),
              "canary-1b-v2 only supports translation to or from English; de\u2192fr is not a trained task");
  }
  // Files on disk and the load message prove that the language pair is checked last. Checking it
  // earlier would change this behaviour and fail here.
  EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int8));
  EXPECT_TRUE(logged("Loaded Canary (encoder/decoder: int8)"));
}

TEST_F(CanaryHubTests, AFailedLoadAfterTheDownloadIsNotRetried) {
  // Every file is there, but the decoder's graph is cut short.
  const fs::path pack = temp_.path() / "damaged";
  // The damage is done to a copy, so the shared pack stays intact.
  copyFolder(canaryPack("all"), pack);
  const fs::path graph = pack / "DecoderInt8.mlmodelc" / "weights" / "main.onnx";
  const auto size = fs::file_size(graph);
  // The file still exists under its name, so the presence check and the download are satisfied and
  // only the load can notice the cut.
  fs::resize_file(graph, size / 3);
  publishPack(Repo::canary1bV2, pack);
  EXPECT_THROW((void)CanaryModels::downloadAndLoad(CanaryPrecision::int8, {}, root_), platform::ml::ModelError);
  const auto files = fileRequests();
  // Exactly one request for the graph: a second attempt that downloaded again would make it two.
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& p) { return p.find("DecoderInt8.mlmodelc/weights/main.onnx") != std::string::npos; }),
            1);
  EXPECT_TRUE(fs::exists(folder() / "vocab.json")) << "the download stays";
}

}  // namespace
}  // namespace dezerezizi
