/*
 * Exercises how a Paraformer model set is chosen, checked, loaded and fetched, from bucket sizes
 * and file names up to a manager that transcribes with the result. The vocabulary tests write
 * their own vocab.json into a temporary folder, while the other loading tests take prepared packs
 * through paraformerPack. ParaformerModels::load turns a pack into models, and a ParaformerManager
 * built from them shows whether they work together. The hub tests must publish a pack before they
 * ask for it, and they share the fixture's root_ as download folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Paraformer/ParaformerManager.h"
#include "Dezerezizi/Paraformer/ParaformerModels.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/SenseVoice/OneUtteranceTestSupport.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using testing::paraformerPack;

TEST(ParaformerConfigTests, BucketsAndPrecisions) {
  // A bucket is the next size that holds the frames: 100 gives 128, 129 gives 256, and an exact
  // 256 stays 256. Beyond the largest size the result is capped, so 5000 gives 1800 and a bucket
  // can be smaller than the frame count passed in.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {{0, 128},   {100, 128},   {129, 256},  {256, 256},
                                                                    {512, 512}, {1025, 1800}, {5000, 1800}};
  for (const auto& [frames, bucket] : cases) EXPECT_EQ(ParaformerConfig::bucket(frames), bucket) << frames;
  EXPECT_EQ(paraformerPrecision("int8"), ParaformerPrecision::int8);
  EXPECT_EQ(paraformerPrecision("fp16"), ParaformerPrecision::fp16);
  // Names are matched with their case; an unknown one gives an empty result instead of an error.
  EXPECT_FALSE(paraformerPrecision("INT8"));
  // The fp16 names carry no suffix and the int8 decoder below does. vocab.json belongs to the set,
  // so a folder without it counts as incomplete.
  EXPECT_EQ(ParaformerModels::requiredModelNames(ParaformerPrecision::fp16),
            (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc",
                                   "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "vocab.json"}));
  EXPECT_TRUE(ParaformerModels::requiredModelNames(ParaformerPrecision::int8).count("ParaformerDecoder_int8.mlmodelc"));
}

class ParaformerVocabularyTests : public ::testing::Test {
 protected:
  // Writes vocab.json anew in the same folder, which lets one test run through many texts.
  TokenVocabulary read(const std::string& text) {
    testing::writeFile(temp_.path() / "vocab.json", text);
    return ParaformerModels::loadVocabulary(temp_.path());
  }
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("paraformer-vocab-");
};

TEST_F(ParaformerVocabularyTests, ArraysAndObjectsOfPieces) {
  EXPECT_EQ(read(R"(["<blank>", "<s>", "</s>", "好"])"),
            (TokenVocabulary{{0, "<blank>"}, {1, "<s>"}, {2, "</s>"}, {3, "好"}}));
  // A key that is no integer drops its own entry; the rest of the object is still used.
  EXPECT_EQ(read(R"({"3": "a", "x": "b"})"), (TokenVocabulary{{3, "a"}}));
  // Both keys carry the same piece, so the check rests on the count and not on which of the two is
  // stored.
  EXPECT_EQ(read(R"({"+5": "a", "5": "a"})").size(), 1u);
  // A minus sign is accepted in a key, a leading space or a fraction is not.
  EXPECT_EQ(read(R"({"-1": "neg", " 7": "space", "1.5": "f"})"), (TokenVocabulary{{-1, "neg"}}));
  // Twenty digits do not fit in 64 bits. Such a key is skipped like any other unusable one, not
  // wrapped or clamped.
  EXPECT_EQ(read(R"({"99999999999999999999": "big", "4": "d"})"), (TokenVocabulary{{4, "d"}}));
  EXPECT_EQ(read("[]"), TokenVocabulary{});
}

TEST_F(ParaformerVocabularyTests, AnythingElseIsTheVocabularyError) {
  // Unlike a bad key, a value that is not a string rejects the whole file, even after good ones as
  // in ["a", null]. Truncated JSON ends in the same message, so callers have one error to handle.
  for (const std::string text : {"42", "{\"3\": ", "[1, 2]", "{\"3\": 7}", "\"text\"", "[\"a\", null]"}) {
    SCOPED_TRACE(text);
    try {
      (void)read(text);
      ADD_FAILURE() << "accepted";
    } catch (const ASRError& error) {
      EXPECT_EQ(error.message(), "Failed to parse vocab.json (expected array or dict)");
    }
  }
  // For an absent file just the throw is required; its type and message are left open.
  fs::remove(temp_.path() / "vocab.json");
  EXPECT_ANY_THROW(ParaformerModels::loadVocabulary(temp_.path()));
}

TEST(ParaformerModelsTests, ModelsLoadOnTheirComputeUnits) {
  const auto models = ParaformerModels::load(paraformerPack("scripted/all"), ParaformerPrecision::int8);
  // The preprocessor is kept on the CPU, while the three models after it may use the Neural
  // Engine.
  EXPECT_EQ(models.preprocessor.configuration().computeUnits, ComputeUnits::cpuOnly);
  for (const auto* model : {&models.encoder, &models.cifAlphas, &models.decoder}) {
    EXPECT_EQ(model->configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
  }
  EXPECT_EQ(models.encoder.folder().filename(), "ParaformerEncoder_int8.mlmodelc");
  EXPECT_EQ(models.decoder.folder().filename(), "ParaformerDecoder_int8.mlmodelc");
  EXPECT_EQ(models.vocabulary.size(), 64u);
  EXPECT_TRUE(ParaformerModels::modelsExist(paraformerPack("scripted/all"), ParaformerPrecision::fp16));
  // This pack is reported as incomplete although load accepts it, as the encoder test further down
  // shows. A false result therefore does not mean that load would fail.
  EXPECT_FALSE(ParaformerModels::modelsExist(paraformerPack("scripted/package"), ParaformerPrecision::int8));
}

TEST(ParaformerModelsTests, AMissingVocabularyMakesTheSetIncomplete) {
  auto temp = platform::PrivateTempFolder::create("paraformer-set-");
  // Works on a copy, since the prepared pack is shared with other tests. The check before the
  // removal shows that vocab.json alone makes the difference.
  fs::copy(paraformerPack("scripted/all"), temp.path(), fs::copy_options::recursive);
  EXPECT_TRUE(ParaformerModels::modelsExist(temp.path(), ParaformerPrecision::int8));
  fs::remove(temp.path() / "vocab.json");
  EXPECT_FALSE(ParaformerModels::modelsExist(temp.path(), ParaformerPrecision::int8));
}

TEST(ParaformerModelsTests, AnEncoderOnlyPackagedIsCompiledAtLoad) {
  ParaformerManager manager(ParaformerModels::load(paraformerPack("scripted/package"), ParaformerPrecision::int8));
  EXPECT_EQ(manager.transcribe(testing::gridTones({1, 2})), "\u4f60\u597d");
  // The folder the encoder was loaded from is gone, yet the transcription above succeeded: a
  // loaded model must not depend on its compiled folder staying on disk.
  EXPECT_FALSE(fs::exists(manager.models().encoder.folder()));
}

TEST(ParaformerModelsTests, BrokenPacksGiveTheirTypedErrors) {
  // Load and transcription share one try block because a pack may fail in either. The shape errors
  // are measured against the input: 4 alphas for 12 frames, 1 row of logits for 3 tokens, an
  // encoder width of 256 where 512 is needed. If nothing throws, "no error" matches no expected
  // text and the case fails.
  auto message = [](const std::string& pack) -> std::string {
    try {
      ParaformerManager manager(ParaformerModels::load(paraformerPack("broken/" + pack), ParaformerPrecision::int8));
      (void)manager.transcribe(testing::gridTones({1, 2, 3}));
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed) << pack;
      return error.message();
    }
    return "no error";
  };
  // gridTones({1, 2, 3}) is 12 feature frames with 3 tokens.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no-encoder", "Paraformer model not found: ParaformerEncoder_int8"},
      {"bad-vocab", "Failed to parse vocab.json (expected array or dict)"},
      {"no-features", "Paraformer preprocessor produced no `features`"},
      {"no-enc-out", "Paraformer encoder produced no `enc_out`"},
      {"no-alphas", "Paraformer CifAlphas produced no `alphas`"},
      {"no-logits", "Paraformer decoder produced no `logits`"},
      {"narrow-enc-out", "Paraformer encoder output `enc_out` has shape [1, 128, 256]; expected [1, at least 12, 512]"},
      {"short-alphas", "Paraformer CifAlphas output `alphas` has shape [1, 4]; expected [1, at least 12]"},
      {"short-logits", "Paraformer decoder output `logits` has shape [1, 1, 64]; expected [1, at least 3, V]"},
  };
  for (const auto& [pack, expected] : cases) EXPECT_EQ(message(pack), expected) << pack;
}

class ParaformerHubTests : public testing::HubFixture {};

TEST_F(ParaformerHubTests, LoadOrDownloadFetchesThePack) {
  publishPack(Repo::paraformerLargeZh, paraformerPack("scripted/all"));
  ParaformerManager manager = ParaformerManager::load(ParaformerPrecision::fp16, {}, root_);
  EXPECT_EQ(manager.transcribe(testing::gridTones({9, 10, 11, 12})), "\u4eca\u5929\u5f88\u6674");
  const fs::path folder = root_ / "paraformer-large-zh";
  // Counted after the first load, so an unchanged number below proves that the second call fetched
  // nothing.
  const auto requests = fileRequests().size();
  EXPECT_EQ(ParaformerModels::download(false, ParaformerPrecision::fp16, {}, root_), folder);
  EXPECT_EQ(fileRequests().size(), requests);
  EXPECT_TRUE(logged("Paraformer models already present at: " + folder.string()));
}

TEST_F(ParaformerHubTests, ForcedDownloadOfAnAbsentFolderDownloads) {
  publishPack(Repo::paraformerLargeZh, paraformerPack("scripted/all"));
  // Forcing must also work when there is no earlier folder to replace.
  EXPECT_EQ(ParaformerModels::download(true, ParaformerPrecision::int8, {}, root_), root_ / "paraformer-large-zh");
  EXPECT_TRUE(logged("Downloading Paraformer models from HuggingFace..."));
  EXPECT_TRUE(logged("Successfully downloaded Paraformer models"));
  EXPECT_TRUE(ParaformerModels::modelsExist(root_ / "paraformer-large-zh", ParaformerPrecision::int8));
}

}  // namespace
}  // namespace dezerezizi
