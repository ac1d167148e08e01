/*
 * Checks loading a model bundle, from a folder or through the hub cache, and running it once on
 * raw arrays. A run copies its inputs into arrays that the loaded object keeps between runs, then
 * reads predictions, embeddings and a valid length from the outputs, with fallbacks for differing
 * output names and types. Bundles that lack an output load normally and fail when run, while a
 * damaged one fails at loading. Some tests switch process-wide settings, which they must restore
 * before ending.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/Diarization/Sortformer/SortformerError.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerModels.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "Dezerezizi/tests/Diarization/SortformerTestSupport.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/System/OperatingSystemVersion.h"
#include "platform/ml/Errors/ModelError.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using Kind = SortformerError::Kind;

SortformerModels loaded(const fs::path& folder) { return SortformerModels::load(SortformerConfig::defaults(), folder); }

// One run of a fresh first chunk: 104 frames of silence.
SortformerModels::MainModelOutput firstRun(const SortformerModels& models) {
  // 104 frames are a core of 48 and a right context of 56, with no left context yet. The speaker
  // cache and the fifo are passed empty with length 0, as at the start of a session.
  const std::vector<float> chunk(104 * 128, std::log(5.9604645e-8f));
  return models.runMainModel(chunk, 104, {}, 0, {}, 0);
}

TEST(SortformerModels, ArraysAndARun) {
  const auto models = loaded(testing::scriptedSortformer());
  // The arrays have the fixed sizes of a full chunk and full caches: (1 + 6 + 7) * 8 = 112 mel
  // frames, 40 fifo and 188 cache frames.
  EXPECT_EQ(models.chunkArray.shape(), (platform::ml::Shape{1, 112, 128}));
  EXPECT_EQ(models.fifoArray.shape(), (platform::ml::Shape{1, 40, 512}));
  EXPECT_EQ(models.spkcacheArray.shape(), (platform::ml::Shape{1, 188, 512}));
  // A chunk longer than its array is cut; a shorter one leaves zeros.
  std::vector<float> longChunk(200 * 128, 1.5f);
  (void)models.runMainModel(longChunk, 112, {}, 0, {}, 0);
  EXPECT_EQ(models.chunkArray.data<float>()[112 * 128 - 1], 1.5f);
  const std::vector<float> shortChunk(10 * 128, 2.0f);
  const auto out = models.runMainModel(shortChunk, 10, {}, 0, {}, 0);
  EXPECT_EQ(models.chunkArray.data<float>()[10 * 128 - 1], 2.0f);
  // The previous run filled this position with 1.5, so the zero proves that the unused tail is
  // cleared. Otherwise old audio would leak into a shorter chunk.
  EXPECT_EQ(models.chunkArray.data<float>()[10 * 128], 0.0f);
  // 10 / 8 is rounded up to 2. The outputs keep their full size regardless, 112 / 8 = 14
  // embeddings and 188 + 40 + 14 rows of 4 predictions, so chunkLength has to be used to tell
  // which chunk frames are valid.
  EXPECT_EQ(out.chunkLength, 2) << "ten mel frames make two model frames";
  EXPECT_EQ(out.chunkEmbeddings.size(), 14u * 512);
  EXPECT_EQ(out.predictions.size(), (188u + 40 + 14) * 4);
  EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
}

TEST(SortformerModels, LengthsBeyond32BitsAreRefused) {
  const auto models = loaded(testing::scriptedSortformer());
  const std::vector<float> chunk(104 * 128, 0.0f);
  const auto error =
      testing::sortformerErrorOf([&] { (void)models.runMainModel(chunk, 104, {}, std::int64_t{1} << 32, {}, 0); });
  EXPECT_EQ(error.kind(), Kind::invalidState);
  EXPECT_EQ(error.errorDescription(), "Invalid state: speaker cache length does not fit 32 bits: 4294967296");
}

TEST(SortformerModels, OutputFallbacksGiveTheSameValues) {
  const auto reference = firstRun(loaded(testing::scriptedSortformer()));
  // Exact equality is intended: the variants may differ in how outputs are named, typed or filled
  // in, but not in the values read. The length is 104 / 8 = 13 in each.
  for (const std::string variant : {"plain-names", "float16-embeddings", "empty-lengths-out"}) {
    SCOPED_TRACE(variant);
    const auto out = firstRun(loaded(testing::sortformerVariant(variant)));
    EXPECT_EQ(out.predictions, reference.predictions);
    EXPECT_EQ(out.chunkEmbeddings, reference.chunkEmbeddings);
    EXPECT_EQ(out.chunkLength, 13);
  }
}

TEST(SortformerModels, Float16EmbeddingsNeedTheNewerSystem) {
  const auto models = loaded(testing::sortformerVariant("float16-embeddings"));
  // The override is process-wide. The call below captures the exception, so the reset is reached,
  // and it comes before the expectation so that later tests see the real version. On version 14
  // the half-precision output is treated as missing.
  platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{14, 0, 0});
  const auto error = testing::sortformerErrorOf([&] { (void)firstRun(models); });
  platform::setOperatingSystemVersionForTesting(std::nullopt);
  EXPECT_EQ(error.errorDescription(), "Inference failed: Missing chunk_pre_encoder_embs_out");
}

TEST(SortformerModels, APackageIsCompiledFirst) {
  // The path names a package instead of a compiled bundle. The explicitly passed compute units
  // must survive the extra step, and the predictions must equal those of the compiled bundle.
  const fs::path package = testing::sortformerModels() / "scripted/variants/package/Sortformer_v2.1.mlpackage";
  const auto models = SortformerModels::load(SortformerConfig::defaults(), package, ComputeUnits::cpuOnly);
  EXPECT_EQ(models.mainModel.configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_EQ(firstRun(models).predictions, firstRun(loaded(testing::scriptedSortformer())).predictions);
}

TEST(SortformerModels, EmbeddedConfigReadsWholeNumbersOnly) {
  // A sign in front of the number is accepted. One unreadable or missing field makes the entire
  // embedded configuration absent, not just that field.
  EXPECT_EQ(loaded(testing::sortformerVariant("chunk-len-plus-sign")).embeddedConfig()->chunkLen, 6);
  EXPECT_FALSE(loaded(testing::sortformerVariant("chunk-len-decimal")).embeddedConfig().has_value());
  EXPECT_FALSE(loaded(testing::sortformerVariant("spkcache-len-missing")).embeddedConfig().has_value());
}

TEST(SortformerModels, BrokenBundlesGiveTypedErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"predictions-missing", "Inference failed: Missing speaker_preds or speaker_preds_out"},
      {"lengths-missing", "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
      {"embeddings-missing", "Inference failed: Missing chunk_pre_encoder_embs_out"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // Loading stands outside the error capture on purpose: these bundles load, and the missing
    // output is noticed by the run.
    const auto models = loaded(testing::brokenSortformer(name));
    EXPECT_EQ(testing::sortformerErrorOf([&] { (void)firstRun(models); }).errorDescription(), text);
  }
  // A damaged bundle fails earlier and with the platform's own error type, not with
  // SortformerError.
  EXPECT_THROW((void)loaded(testing::brokenSortformer("damaged")), platform::ml::ModelError);
}

// GoogleTest requires one fixture class per suite, so a log-capturing test cannot join the plain
// SortformerModels suite.
class SortformerModelLog : public testing::LogCapture {};

TEST_F(SortformerModelLog, DefaultComputeUnits) {
  auto config = SortformerConfig::highContextV2_1;
  // Returns a function giving the memory size in bytes. The inner lambda must capture gib by
  // value, because it outlives the call that receives it.
  const auto memory = [](double gib) { return [gib] { return static_cast<std::uint64_t>(gib * 1073741824.0); }; };
  EXPECT_EQ(SortformerModels::defaultComputeUnits(config, memory(7.9)), ComputeUnits::cpuOnly);
  const auto messages = loggedMessages();
  EXPECT_NE(
      std::find(
          messages.begin(), messages.end(),
          "Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly to avoid the multi-minute ANE "
          "compile "
          "hang. Use SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass computeUnits "
          "explicitly to override."),
      messages.end());
  // Exactly 8 GiB is already enough; the CPU restriction applies below it. The remaining calls
  // show that low memory alone does not trigger it: with 2 GiB, palettized weights or the fast
  // variant still get all units.
  EXPECT_EQ(SortformerModels::defaultComputeUnits(config, memory(8)), ComputeUnits::all);
  config.precision = ModelNames::Sortformer::ModelPrecision::palettized;
  EXPECT_EQ(SortformerModels::defaultComputeUnits(config, memory(2)), ComputeUnits::all);
  EXPECT_EQ(SortformerModels::defaultComputeUnits(SortformerConfig::fastV2_1, memory(2)), ComputeUnits::all);
}

// Adds the repository's names and cache folder to the hub fixture. Nothing is served until a test
// calls publish(), so tests that expect no traffic leave it out.
class SortformerModelHub : public testing::HubFixture {
 protected:
  // Both values are copied into strings of their own, so they do not depend on the temporary Repo
  // objects.
  const std::string repo = std::string(Repo(Repo::sortformer).remotePath());
  const std::string revision = std::string(Repo(Repo::sortformer).defaultRevision());
  fs::path cache() const { return root_ / "sortformer"; }
  void publish() { publishFolder(repo, revision, testing::sortformerModels() / "scripted" / "hub"); }
};

TEST_F(SortformerModelHub, LoadsTheConfigurationsBundle) {
  publish();
  const auto models = SortformerModels::loadFromHub(SortformerConfig::efficientV2_1, root_);
  EXPECT_EQ(models.embeddedConfig()->chunkLen, 25);
  EXPECT_TRUE(fs::exists(cache() / "v3/fp16/SortformerEfficient_v2.1.mlmodelc"));
  EXPECT_TRUE(logged(
      "Downloading Sortformer models from HuggingFace from bundle: v3/fp16/SortformerEfficient_v2.1.mlmodelc..."));
  auto palettized = SortformerConfig::fastV2_1;
  // Precision selects another folder under the same cache root, so both builds can lie side by
  // side.
  palettized.precision = ModelNames::Sortformer::ModelPrecision::palettized;
  (void)SortformerModels::loadFromHub(palettized, root_);
  EXPECT_TRUE(fs::exists(cache() / "v3/palettized/Sortformer_v2.1.mlmodelc"));
}

TEST_F(SortformerModelHub, ACustomConfigurationHasNoBundle) {
  // The chunk, context, fifo and cache lengths equal the default's, yet without a variant no
  // bundle is chosen. The refusal comes before any file request.
  const SortformerConfig custom(std::nullopt, ModelNames::Sortformer::ModelPrecision::fp16, 6, 1, 7, 40, 188, 31);
  EXPECT_EQ(testing::sortformerErrorOf([&] { (void)SortformerModels::loadFromHub(custom, root_); }).errorDescription(),
            "Failed to load Sortformer model: Unsupported Sortformer configuration");
  EXPECT_TRUE(fileRequests().empty());
}

TEST_F(SortformerModelHub, ADamagedBundleIsDeletedAndDownloadedOnce) {
  publish();
  copyFolder(testing::sortformerModels() / "broken" / "damaged", cache() / "v3" / "fp16");
  // The marker presents the damaged copy as the expected revision, so the loader tries it first.
  // Its failure then leads to the deletion and a new download, which needs the published folder.
  ModelHub::writeRevisionMarker(cache(), revision);
  const auto models = SortformerModels::loadFromHub(SortformerConfig::defaults(), root_);
  EXPECT_TRUE(models.embeddedConfig().has_value());
  EXPECT_TRUE(logged("Deleting v3/fp16/Sortformer_v2.1.mlmodelc and re-downloading\u2026"));
}

TEST_F(SortformerModelHub, OfflineModeNeitherRetriesNorDeletes) {
  copyFolder(testing::sortformerModels() / "broken" / "damaged", cache() / "v3" / "fp16");
  ModelHub::writeRevisionMarker(cache(), revision);
  // The switch is process-wide. EXPECT_ANY_THROW absorbs the exception, so the line that turns it
  // off again is reached. The damaged bundle must remain, because offline nothing could replace
  // it.
  ModelHub::setOfflineMode(true);
  EXPECT_ANY_THROW((void)SortformerModels::loadFromHub(SortformerConfig::defaults(), root_));
  ModelHub::setOfflineMode(false);
  EXPECT_TRUE(fs::exists(cache() / "v3/fp16/Sortformer_v2.1.mlmodelc"));
  EXPECT_TRUE(fileRequests().empty());
}

}  // namespace
}  // namespace dezerezizi
