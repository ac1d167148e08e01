/*
 * Checks how a SenseVoice pack is chosen, loaded and fetched before any long transcription is
 * tried. The first tests fix the frame buckets and the names that tie a precision to its files;
 * the next load generated packs from disk, whole, uncompiled or broken, and run some of them
 * through a SenseVoiceManager. The hub tests publish a pack on the fixture and download it below
 * `root_`, where the files present decide whether a later call has anything to fetch.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/SenseVoice/SenseVoiceManager.h"
#include "Dezerezizi/SenseVoice/SenseVoiceModels.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/SenseVoice/OneUtteranceTestSupport.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using testing::senseVoicePack;

// A length takes the smallest bucket that holds it: 128 still fits 128, 129 moves on to 256, and
// 1025 goes straight to 1800. Beyond the largest bucket the answer stays 1800, so the caller has
// to shorten the input itself.
TEST(SenseVoiceConfigTests, BucketsAreTheFirstThatFit) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {0, 128}, {128, 128}, {129, 256}, {1024, 1024}, {1025, 1800}, {1800, 1800}, {5000, 1800}};
  for (const auto& [frames, bucket] : cases) EXPECT_EQ(SenseVoiceConfig::bucket(frames), bucket) << frames;
  EXPECT_EQ(SenseVoiceConfig::maxEncoderFrames(), 1800);
}

// Matching is case-sensitive, and an unknown or empty name gives no precision instead of a
// default. Only fp16 has a model name without a suffix.
TEST(SenseVoiceConfigTests, PrecisionsByExactRawValue) {
  EXPECT_EQ(senseVoiceEncoderPrecision("fp16"), SenseVoiceEncoderPrecision::fp16);
  EXPECT_EQ(senseVoiceEncoderPrecision("int8"), SenseVoiceEncoderPrecision::int8);
  EXPECT_EQ(senseVoiceEncoderPrecision("fp32"), SenseVoiceEncoderPrecision::fp32);
  EXPECT_FALSE(senseVoiceEncoderPrecision("FP32"));
  EXPECT_FALSE(senseVoiceEncoderPrecision(""));
  EXPECT_EQ(encoderModelName(SenseVoiceEncoderPrecision::fp16), "SenseVoiceSmall");
  EXPECT_EQ(SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision::int8),
            (std::set<std::string>{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc", "vocab.json"}));
}

TEST(SenseVoiceModelsTests, EncodersLoadOnTheirComputeUnits) {
  const std::vector<std::pair<SenseVoiceEncoderPrecision, ComputeUnits>> cases = {
      {SenseVoiceEncoderPrecision::fp32, ComputeUnits::all},
      {SenseVoiceEncoderPrecision::fp16, ComputeUnits::cpuAndNeuralEngine},
      {SenseVoiceEncoderPrecision::int8, ComputeUnits::cpuAndNeuralEngine}};
  for (const auto& [precision, units] : cases) {
    const auto models = SenseVoiceModels::load(senseVoicePack("scripted/all"), precision);
    EXPECT_EQ(models.encoder.configuration().computeUnits, units);
    EXPECT_EQ(models.preprocessor.configuration().computeUnits, ComputeUnits::cpuOnly);
    // One folder holds all three encoders, so the file name shows that the requested precision was
    // the one loaded.
    EXPECT_EQ(models.encoder.folder().filename(), std::string(encoderModelName(precision)) + ".mlmodelc");
    EXPECT_EQ(models.vocabulary.size(), 64u);
  }
  EXPECT_TRUE(SenseVoiceModels::modelsExist(senseVoicePack("scripted/all"), SenseVoiceEncoderPrecision::int8));
  EXPECT_FALSE(SenseVoiceModels::modelsExist(senseVoicePack("scripted/fixed"), SenseVoiceEncoderPrecision::int8));
}

TEST(SenseVoiceModelsTests, APackageIsCompiledOnlyWhenNoFolderIsThere) {
  // The preprocessor exists only as a package; the encoder's package beside
  // its folder does not compile, so loading proves the folder was taken.
  const auto models = SenseVoiceModels::load(senseVoicePack("scripted/package"), SenseVoiceEncoderPrecision::fp32);
  SenseVoiceManager manager(models, 0, 15);
  EXPECT_EQ(manager.transcribe(testing::gridTones({1, 2})), "hello world");
  // `models` and the manager are still alive here, so the folder's removal does not wait for
  // either to be destroyed.
  EXPECT_FALSE(fs::exists(models.preprocessor.folder()));  // the private compile folder is gone
}

// Loads, builds a manager and transcribes in one go, since a broken pack may fail at any of these
// steps. Only ASRError is caught; another exception type escapes and fails the test.
TEST(SenseVoiceModelsTests, BrokenPacksGiveTheirTypedErrors) {
  auto message = [](const std::string& pack) -> std::string {
    try {
      const auto models = SenseVoiceModels::load(senseVoicePack("broken/" + pack), SenseVoiceEncoderPrecision::fp32);
      SenseVoiceManager manager(models, 0, 15);
      (void)manager.transcribeDetailed(testing::gridTones({1, 2}));
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed) << pack;
      return error.message();
    }
    // Reached only if nothing was thrown; the text matches no expected message, so a pack that
    // unexpectedly works is reported.
    return "no error";
  };
  EXPECT_EQ(message("no-encoder"), "SenseVoice model not found: SenseVoiceSmall_fp32");
  EXPECT_EQ(message("bad-vocab"), "Failed to parse vocab.json (expected array or dict)");
  EXPECT_EQ(message("no-features"), "SenseVoice preprocessor produced no `features`");
  EXPECT_EQ(message("no-logits"), "SenseVoice encoder produced no `ctc_logits`");
  // The script for two symbols lasts 2 + 2 * 2 + 4 = 10 frames, the T of this shape. The encoder
  // puts out four rows more than its valid frames, hence the 14 in the message below.
  EXPECT_EQ(message("width-80"),
            "SenseVoice preprocessor output `features` has shape [1, 10, 80]; expected [1, T, 560]");
  EXPECT_EQ(message("short-logits"),
            "SenseVoice encoder output `ctc_logits` has shape [1, 8, 64]; expected [1, at least 14, V]");
}

class SenseVoiceHubTests : public testing::HubFixture {};

// The manager's own load does the first download, into the family's folder under `root_`.
TEST_F(SenseVoiceHubTests, DownloadAndLoadFetchesThePackOnce) {
  publishPack(Repo::senseVoiceSmall, senseVoicePack("scripted/all"));
  SenseVoiceManager manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8, {}, root_);
  EXPECT_EQ(manager.transcribe(testing::gridTones({3, 4})), "this is");
  const fs::path folder = root_ / "sensevoice-small";
  EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::int8));
  // Counted after the load, so an unchanged number proves that the unforced call sent no request
  // for a file.
  const auto requests = fileRequests().size();
  EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, false, {}, root_), folder);
  EXPECT_EQ(fileRequests().size(), requests);
  EXPECT_TRUE(logged("SenseVoice models already present at: " + folder.string()));
}

// The second argument forces a fresh download, which first clears what is there. That deletion is
// the risky part, so the test places files where a careless one would reach them.
TEST_F(SenseVoiceHubTests, ForcedDownloadRemovesOnlyTheFamilyFolder) {
  publishPack(Repo::senseVoiceSmall, senseVoicePack("scripted/all"));
  // No folder yet: the removal has nothing to do and the download runs.
  EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp32, true, {}, root_), root_ / "sensevoice-small");
  EXPECT_TRUE(logged("Downloading SenseVoice models from HuggingFace..."));
  EXPECT_TRUE(logged("Successfully downloaded SenseVoice models"));
  // A neighbour and a folder the family's path links to survive a forced run.
  const fs::path neighbour = root_ / "paraformer-large-zh" / "keep.txt";
  testing::writeFile(neighbour, "x");
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside);
  testing::writeFile(outside / "keep.txt", "y");
  // The real folder has to go first, because a link cannot be created at a path that exists.
  fs::remove_all(root_ / "sensevoice-small");
  fs::create_directory_symlink(outside, root_ / "sensevoice-small");
  EXPECT_NO_THROW(SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp32, true, {}, root_));
  EXPECT_TRUE(fs::exists(neighbour));
  // The removal must take away the link itself and not follow it into the folder it points to.
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(SenseVoiceModels::modelsExist(root_ / "sensevoice-small", SenseVoiceEncoderPrecision::fp32));
}

}  // namespace
}  // namespace dezerezizi
