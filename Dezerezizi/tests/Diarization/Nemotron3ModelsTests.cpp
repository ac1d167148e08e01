/*
 * Tests how models are loaded from a folder or the hub, how their input and output arrays are
 * shaped and filled, and how raw outputs are read. Local tests load deliberately damaged folders
 * and compare the exact errors, or run scripted models and inspect the shared arrays afterwards.
 * Fused models take cache, FIFO and chunk separately, whereas split ones receive a single packed
 * sequence after a projection computed outside the model. The hub tests seed or publish files
 * under a test root, then check which files are requested, kept or replaced according to a release
 * marker in the cache folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Diarizer.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Error.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Models.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "Dezerezizi/tests/Diarization/Nemotron3TestSupport.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/System/OperatingSystemVersion.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {
namespace nemotron3_models_tests {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Runs the body and returns the Nemotron3Error it throws, so that one expression can check the
// text or kind. Other exception types pass through and end the test.
Nemotron3Error nemotron3ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const Nemotron3Error& error) {
    return error;
  }
  // Records the failure but still returns an error, because the callers need a value to inspect.
  ADD_FAILURE() << "no Nemotron3Error";
  return Nemotron3Error::invalidState("none");
}

// For known variant names only: the optional is dereferenced unchecked.
Nemotron3Config splitConfig(const char* variant) { return *Nemotron3Config::forVariant(variant); }

// Reads the first count floats in the machine's byte order. The file must hold at least count * 4
// bytes, since nothing here checks its size.
std::vector<float> readFloatFile(const fs::path& file, std::size_t count) {
  const auto bytes = platform::files::readWholeFile(file);
  std::vector<float> out(count);
  // Copying bytes avoids reading a character buffer through a float pointer, which could be
  // misaligned.
  std::memcpy(out.data(), bytes.data(), count * sizeof(float));
  return out;
}

// ---- local folders ----

TEST(Nemotron3Models, WeightFileChecks) {
  const auto& fast32 = Nemotron3Config::fast32;
  // The size is checked in whole floats, and one extra float is already an error; surplus values
  // are not silently ignored.
  EXPECT_EQ(nemotron3ErrorOf([&] {
              (void)Nemotron3Models::load(fast32, testing::brokenNemotron3("silence-513"));
            }).errorDescription(),
            "Failed to load Nemotron 3 diarization model: learnable_sil_emb.bin has 513 floats, expected 512");
  // 2050 bytes are 512 whole floats: those are the embedding.
  const auto folder = testing::brokenNemotron3("silence-2050");
  const auto models = Nemotron3Models::load(fast32, folder, ComputeUnits::cpuOnly);
  // 512 floats take 2048 bytes; the 2 bytes left over do not make another float and are dropped.
  EXPECT_EQ(models.silenceEmbedding, readFloatFile(folder / "learnable_sil_emb.bin", 512));
  // The message includes the folder path, so the helper has to return the same path on both calls.
  EXPECT_EQ(nemotron3ErrorOf([&] {
              (void)Nemotron3Models::load(splitConfig("fast32-split"), testing::brokenNemotron3("projection-short"));
            }).message(),
            "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " +
                testing::brokenNemotron3("projection-short").string());

  platform::PrivateTempFolder temp = platform::PrivateTempFolder::create("nemotron3-");
  // The folder is empty, so model and embedding are both absent; the text shows that the model is
  // looked for first.
  EXPECT_EQ(nemotron3ErrorOf([&] { (void)Nemotron3Models::load(fast32, temp.path()); }).message(),
            "Neither Nemotron3Diarizer_fast32.mlmodelc nor its .mlpackage found at " + temp.path().string());
  // With the model in place, the search gets as far as the silence embedding, whose absence is now
  // the error.
  fs::copy(folder / fast32.modelFileName, temp.path() / fast32.modelFileName, fs::copy_options::recursive);
  EXPECT_EQ(nemotron3ErrorOf([&] { (void)Nemotron3Models::load(fast32, temp.path()); }).message(),
            "Missing learnable_sil_emb.bin in " + temp.path().string());
}

TEST(Nemotron3Models, AModelFileNameStaysOneName) {
  // The file name is joined to a folder path, so separators and ".." must not lead out of that
  // folder. "a..b.mlmodelc" shows that two dots are refused even inside a name.
  for (const std::string name :
       {"../Nemotron3Diarizer_fast32.mlmodelc", "v2/Nemotron3Diarizer_fast32.mlmodelc", "", "..", "a..b.mlmodelc"}) {
    SCOPED_TRACE(name);
    auto config = Nemotron3Config::fast32;
    config.modelFileName = name;
    const auto error =
        nemotron3ErrorOf([&] { (void)Nemotron3Models::load(config, testing::brokenNemotron3("silence-2050")); });
    EXPECT_EQ(error.kind(), Nemotron3Error::Kind::modelLoadFailed);
    platform::PrivateTempFolder temp = platform::PrivateTempFolder::create("nemotron3-");
    EXPECT_EQ(nemotron3ErrorOf([&] { (void)Nemotron3Models::loadFromHub(config, temp.path()); }).kind(),
              Nemotron3Error::Kind::modelLoadFailed);
    // A bad name must be refused before the hub code creates folders or downloads anything.
    EXPECT_TRUE(fs::is_empty(temp.path()));
  }
}

TEST(Nemotron3Models, APackageIsCompiledFirst) {
  const auto models =
      Nemotron3Models::load(Nemotron3Config::fast32, testing::brokenNemotron3("package-only"), ComputeUnits::cpuOnly);
  Nemotron3Diarizer diarizer(Nemotron3Config::fast32, models);
  const auto audio = testing::harmonicTurns({{"a", 0.2, 2.0, 110}}, 2.5);
  auto reference = testing::scriptedNemotron3(Nemotron3Config::fast32);
  // Exact equality with the ready-made model shows that compiling the package changes nothing in
  // the results.
  EXPECT_EQ(diarizer.diarize(audio).probabilities, reference.diarize(audio).probabilities);
  // The compiled model goes somewhere other than the source folder, which therefore stays as it
  // was for other tests.
  EXPECT_FALSE(fs::exists(testing::brokenNemotron3("package-only") / Nemotron3Config::fast32.modelFileName));
}

TEST(Nemotron3Models, ArraysAndBackingsOfEachForm) {
  const auto fused = testing::scriptedNemotron3Models(Nemotron3Config::offline);
  // The offline chunk with its context is 340 + 40 = 380 model frames, or 380 * 8 = 3040 mel
  // frames of 128 features.
  EXPECT_EQ(fused.chunkArray.shape(), (platform::ml::Shape{1, 3040, 128}));
  EXPECT_EQ(fused.spkcacheArray.shape(), (platform::ml::Shape{1, 264, 512}));
  EXPECT_EQ(fused.fifoArray.shape(), (platform::ml::Shape{1, 40, 512}));
  EXPECT_EQ(fused.chunkLengthArray.dataType(), MultiArrayDataType::int32);
  // 264 cache + 40 FIFO + 380 chunk = 684 frames; the high-resolution output has eight times as
  // many, 5472.
  EXPECT_EQ(fused.predsBacking.shape(), (platform::ml::Shape{1, 684, 8}));
  EXPECT_EQ(fused.hiresBacking.shape(), (platform::ml::Shape{1, 5472, 8}));
  // ASSERT because the optional is dereferenced on the next line.
  ASSERT_TRUE(fused.embsBacking);
  EXPECT_EQ(fused.embsBacking->shape(), (platform::ml::Shape{1, 380, 512}));
  EXPECT_EQ(fused.predsBacking.dataType(), MultiArrayDataType::float32);
  EXPECT_FALSE(fused.preEncodeProjection);
  EXPECT_FALSE(fused.packedArray);
  EXPECT_FALSE(fused.attnBiasArray);
  EXPECT_FALSE(fused.outputMaskArray);
  // Predictions, high-resolution predictions and chunk embeddings each have a backing.
  EXPECT_EQ(fused.predictionOptions->outputBackings.size(), 3u);
  // The buffer starts on a 64-byte boundary, stricter than float itself requires.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fused.chunkArray.dataPointer()) % 64, 0u);

  const auto split = testing::scriptedNemotron3Models(splitConfig("c128-split"));
  ASSERT_TRUE(split.packedArray && split.attnBiasArray && split.outputMaskArray && split.preEncodeProjection);
  // A chunk of 128 + 4 right context is 132 frames, so the packed sequence has 264 + 40 + 132 =
  // 436. Bias and mask have one entry per packed frame.
  EXPECT_EQ(split.packedArray->shape(), (platform::ml::Shape{1, 436, 512}));
  EXPECT_EQ(split.attnBiasArray->shape(), (platform::ml::Shape{1, 1, 1, 436}));
  EXPECT_EQ(split.outputMaskArray->shape(), (platform::ml::Shape{1, 436, 1}));
  // Each of the 1024 inputs, 8 stacked mel frames of 128 features, maps to 512 embedding values.
  EXPECT_EQ(split.preEncodeProjection->size(), 1024u * 512);
  // In split mode the embeddings are computed before the model runs and are not a model output, so
  // they have no backing and two remain.
  EXPECT_FALSE(split.embsBacking);
  EXPECT_EQ(split.predictionOptions->outputBackings.size(), 2u);
  // An output the model does not describe gets a float16 backing.
  EXPECT_EQ(Nemotron3Models::makeOutputBacking(split.model, "chunk_pre_encode_embs", {1, 2, 3}).dataType(),
            MultiArrayDataType::float16);
  EXPECT_EQ(Nemotron3Models::makeMultiArray({2, 2}, MultiArrayDataType::int32).dataType(), MultiArrayDataType::int32);
}

// ---- runs ----

TEST(Nemotron3Models, ChunkLengthsInModelFrames) {
  const auto& config = Nemotron3Config::offline;
  const auto models = testing::scriptedNemotron3Models(config);
  const Nemotron3StreamingState state(config);
  const std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * 128), -5.0f);
  // Mel frames divide by 8 rounding up: 2717 / 8 = 339.6 gives 340, and a single frame still
  // counts as 1. Zero stays 0.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{2717, 340}, {2720, 340}, {1, 1}, {3040, 380}, {0, 0}};
  for (const auto& [mel, frames] : cases) {
    const auto out = models.run(chunk, mel, state, config);
    EXPECT_EQ(out.chunkLength, frames) << mel;
    // Output sizes follow the configuration and not the chunk length, so readers must use
    // chunkLength to tell how many chunk frames are real.
    EXPECT_EQ(out.predictions.size(), 684u * 8);
    EXPECT_EQ(out.highResPredictions.size(), 5472u * 8);
    EXPECT_EQ(out.chunkEmbeddings.size(), 380u * 512);
    EXPECT_GE(out.predictSeconds, 0);
  }
}

TEST(Nemotron3Models, ChunksAreCutAndPaddedToTheChunkArray) {
  const auto& config = Nemotron3Config::low;
  const auto models = testing::scriptedNemotron3Models(config);
  const Nemotron3StreamingState state(config);
  // The low chunk array holds (9 + 4) * 8 = 104 mel frames; the 300 extra values must be cut off
  // and not written past its end.
  std::vector<float> longer(104 * 128 + 300, 1.0f);
  models.run(longer, 104, state, config);
  // run() fills the same array each time, so this pointer, taken once, also shows the contents
  // after the second run.
  const float* values = models.chunkArray.data<float>();
  EXPECT_TRUE(std::all_of(values, values + 104 * 128, [](float v) { return v == 1; }));
  const std::vector<float> shorter(10 * 128, 2.0f);
  models.run(shorter, 10, state, config);
  EXPECT_TRUE(std::all_of(values, values + 10 * 128, [](float v) { return v == 2; }));
  // The first run filled these places with ones, so zeros here show that the tail is cleared;
  // leftovers would reach the model as features of an earlier chunk.
  EXPECT_TRUE(std::all_of(values + 10 * 128, values + 104 * 128, [](float v) { return v == 0; }));
  EXPECT_EQ(models.chunkLengthArray.data<std::int32_t>()[0], 10);
}

TEST(Nemotron3Models, TheSplitRunPacksCacheFifoAndChunk) {
  const auto config = splitConfig("c128-split");
  const auto models = testing::scriptedNemotron3Models(config);
  Nemotron3StreamingState state(config);
  // A full cache with an empty FIFO. The chunk must then follow the cache directly, with the
  // unused frames gathered at the end of the sequence.
  state.spkcacheLength = 264;
  // The pattern repeats every 977 values, which does not fit the row width of 512, so rows copied
  // to the wrong place would not match by chance.
  for (std::size_t i = 0; i < state.spkcache.size(); ++i) state.spkcache[i] = static_cast<float>(i % 977) - 400;
  std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * 128));
  for (std::size_t i = 0; i < 1056 * 128; ++i) chunk[i] = static_cast<float>(i % 31) * 0.25f - 3;
  const auto out = models.runSplit(chunk, 1056, state, config);
  // 1056 mel frames / 8 = 132, the whole chunk including its right context.
  EXPECT_EQ(out.chunkLength, 132);
  const float* bias = models.attnBiasArray->data<float>();
  const float* mask = models.outputMaskArray->data<float>();
  const float* packed = models.packedArray->data<float>();
  for (std::int64_t i = 0; i < 436; ++i) {
    // 264 cache frames + 0 FIFO + 132 chunk frames = 396 used places. The 40 after them get a
    // large negative bias, which all but removes them from a softmax, and a mask of 0.
    ASSERT_EQ(bias[i], i < 396 ? 0.0f : -30000.0f) << i;
    ASSERT_EQ(mask[i], i < 396 ? 1.0f : 0.0f) << i;
  }
  EXPECT_TRUE(std::equal(packed, packed + 264 * 512, state.spkcache.begin()));
  // The embeddings returned for the state update must be those the model saw, at offset 264
  // because the FIFO is empty.
  EXPECT_TRUE(std::equal(packed + 264 * 512, packed + 396 * 512, out.chunkEmbeddings.begin()));
  EXPECT_TRUE(std::all_of(packed + 396 * 512, packed + 436 * 512, [](float v) { return v == 0; }));
  // The pre-encode is the plain product of the stacked mel frames and the
  // projection.
  const auto& w = *models.preEncodeProjection;
  // First, middle and last rows are sampled, as the full product would take 132 * 512 * 1024
  // steps.
  for (const std::int64_t row : {0, 57, 131}) {
    for (const std::int64_t col : {0, 5, 200, 511}) {
      // Summed in double, so rounding in this reference stays far below the tolerance left for the
      // float result.
      double sum = 0;
      for (std::int64_t k = 0; k < 1024; ++k)
        sum += static_cast<double>(chunk[static_cast<std::size_t>(row * 1024 + k)]) *
               w[static_cast<std::size_t>(k * 512 + col)];
      EXPECT_NEAR(out.chunkEmbeddings[static_cast<std::size_t>(row * 512 + col)], sum, 1e-4);
    }
  }
  // A short chunk reads as zeros behind its end.
  const auto shortOut = models.runSplit(std::span(chunk).first(1056 * 128), 1056, state, config);
  EXPECT_EQ(shortOut.chunkEmbeddings, out.chunkEmbeddings);
  // A fused configuration has no projection or packed array to work with, so the call is refused
  // as invalid state instead of running.
  EXPECT_EQ(nemotron3ErrorOf([&] {
              const auto fused = testing::scriptedNemotron3Models(Nemotron3Config::fast128);
              (void)fused.runSplit(chunk, 1056, state, Nemotron3Config::fast128);
            }).errorDescription(),
            "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
}

TEST(Nemotron3Models, ReadFloatsOfEveryLayout) {
  // float16 rows of 5 values padded to 8.
  std::vector<std::uint16_t> halves(3 * 8, 0x7c00);
  std::vector<float> expected;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) {
      // Multiples of one half between -3 and 9 are exact in float16, which allows comparison
      // without a tolerance.
      const float v = static_cast<float>(r * 10 + c) * 0.5f - 3;
      platform::onnxrt::floatsToHalves(&v, &halves[static_cast<std::size_t>(r * 8 + c)], 1);
      expected.push_back(v);
    }
  // Strides count elements: rows begin 8 apart though only 5 values belong to each.
  const MultiArray padded(halves.data(), {1, 3, 5}, MultiArrayDataType::float16, {24, 8, 1});
  // The result must not depend on the reported system version, so the same array is read under two
  // of them.
  for (const int major : {26, 14}) {
    SCOPED_TRACE(major);
    platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{major, 0, 0});
    EXPECT_EQ(Nemotron3Models::readFloats(padded), expected);
  }
  // Removes the version override again, so that the reads below and later tests see the real
  // system.
  platform::setOperatingSystemVersionForTesting(std::nullopt);
  // A strided 3-D float32 array whose leading extent is not 1, an int32
  // array, a transposed one and an empty one.
  std::vector<float> storage(2 * 2 * 4);
  for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<float>(i);
  const MultiArray strided(storage.data(), {2, 2, 3}, MultiArrayDataType::float32, {8, 4, 1});
  // Row starts are 0, 4, 8 and 12 with three values each, so elements 3, 7, 11 and 15 are left
  // out.
  EXPECT_EQ(Nemotron3Models::readFloats(strided), (std::vector<float>{0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14}));
  const MultiArray transposed(storage.data(), {2, 2}, MultiArrayDataType::float32, {1, 2});
  // Strides {1, 2} put the second column two elements on: row 0 reads elements 0 and 2, row 1
  // reads 1 and 3.
  EXPECT_EQ(Nemotron3Models::readFloats(transposed), (std::vector<float>{0, 2, 1, 3}));
  MultiArray ints({3}, MultiArrayDataType::int32);
  ints.data<std::int32_t>()[2] = -7;
  // Integers are converted to float; the first two entries were never written and rely on a new
  // array being zeroed.
  EXPECT_EQ(Nemotron3Models::readFloats(ints), (std::vector<float>{0, 0, -7}));
  // A zero extent means no elements, whatever the other extents are.
  EXPECT_TRUE(Nemotron3Models::readFloats(MultiArray({1, 0, 8}, MultiArrayDataType::float32)).empty());
}

class Nemotron3ModelLog : public testing::LogCapture {
 protected:
  // Counts messages that begin with the given text, for warnings whose remainder varies.
  std::int64_t warningsWith(const std::string& start) const {
    std::int64_t n = 0;
    // rfind from position 0 can match only at the very start, which makes it a prefix test; the
    // bool adds 0 or 1.
    for (const auto& m : loggedMessages()) n += m.rfind(start, 0) == 0;
    return n;
  }
};

TEST_F(Nemotron3ModelLog, RejectedBackingsAreDroppedOnceForGood) {
  const auto& config = Nemotron3Config::fast32;
  const auto models = Nemotron3Models::load(config, testing::brokenNemotron3("backings-unfit"), ComputeUnits::cpuOnly);
  // The copy shares the prediction options with the original, so backings dropped during a run
  // through one are gone for the other as well.
  const auto copy = models;
  Nemotron3Diarizer diarizer(config, models);
  const auto audio = testing::harmonicTurns({{"a", 0.2, 5.0, 110}, {"b", 5.5, 9.0, 320}}, 10);
  const auto result = diarizer.diarize(audio);
  // The recording spans several fast32 chunks, so one warning means that the chunks after the
  // first already ran without backings.
  EXPECT_EQ(warningsWith("Output backings rejected ("), 1);
  EXPECT_TRUE(copy.predictionOptions->outputBackings.empty());
  diarizer.diarize(audio);
  // A second recording does not try the backings again.
  EXPECT_EQ(warningsWith("Output backings rejected ("), 1);
  // Run without backings, the model's longer output is read as it is.
  EXPECT_EQ(result.probabilities, testing::scriptedNemotron3(config).diarize(audio).probabilities);
}

TEST_F(Nemotron3ModelLog, AModelWithoutItsEmbeddingsOutputFails) {
  const auto& config = Nemotron3Config::fast32;
  Nemotron3Diarizer diarizer(
      config, Nemotron3Models::load(config, testing::brokenNemotron3("embeddings-missing"), ComputeUnits::cpuOnly));
  const auto audio = testing::harmonicTurns({{"a", 0.2, 2.0, 110}}, 3);
  EXPECT_EQ(nemotron3ErrorOf([&] { (void)diarizer.diarize(audio); }).errorDescription(),
            "Nemotron 3 diarization inference failed: Missing chunk_pre_encode_embs output");
  // A run that throws must not leave partial counts or times behind.
  EXPECT_EQ(diarizer.lastProfile(), Nemotron3Diarizer::PipelineProfile{});
}

// ---- the model hub ----

class Nemotron3ModelHub : public testing::HubFixture {
 protected:
  // The hub code works in this subfolder of the given root; everything else under the root belongs
  // to others.
  fs::path cache() const { return root_ / "nemotron-3-diarization"; }
  void publish() { publishPack(Repo::nemotron3Diarization, testing::nemotron3Hub()); }
  // A complete cache of the fused fast32 model and the silence embedding.
  void seedCache(const std::string& marker) {
    copyFolder(testing::nemotron3Hub() / "monolithic/v2/Nemotron3Diarizer_fast32.mlmodelc",
               cache() / "monolithic/v2/Nemotron3Diarizer_fast32.mlmodelc");
    fs::copy_file(testing::nemotron3Hub() / "learnable_sil_emb.bin", cache() / "learnable_sil_emb.bin");
    // With an empty marker the file is not written, which stands for a cache that never recorded
    // its release.
    if (!marker.empty()) writeText(cache() / ".dezerezizi-nemotron3-weights", marker);
  }
  static void writeText(const fs::path& file, const std::string& text) {
    // Creates missing parents first, since an output stream does not create folders and would fail
    // silently.
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call reads it.
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string marker() const { return platform::files::readWholeFile(cache() / ".dezerezizi-nemotron3-weights"); }
};

TEST_F(Nemotron3ModelHub, AnEmptyCacheFetchesTheModelAndItsWeights) {
  publish();
  ASSERT_FALSE(fs::exists(cache()));
  const auto models = Nemotron3Models::loadFromHub(Nemotron3Config::fast32, root_, ComputeUnits::cpuOnly, recorder());
  EXPECT_TRUE(fs::exists(cache() / "monolithic/v2/Nemotron3Diarizer_fast32.mlmodelc/coremldata.bin"));
  EXPECT_TRUE(fs::exists(cache() / "learnable_sil_emb.bin"));
  // The projection serves split models only, and other presets are not wanted, so neither may be
  // downloaded for a fused one.
  EXPECT_FALSE(fs::exists(cache() / "pre_encode_proj_t.bin"));
  EXPECT_FALSE(fs::exists(cache() / "monolithic/v2/Nemotron3Diarizer_offline.mlmodelc"));
  // The download also records the release; without the marker the next load would take the cache
  // for an old one and replace it.
  EXPECT_EQ(marker(), "ga-2026-09-23\n");
  EXPECT_TRUE(logged("Downloading monolithic/v2/Nemotron3Diarizer_fast32.mlmodelc from " +
                     std::string(Repo(Repo::nemotron3Diarization).remotePath()) + "..."));
  EXPECT_FALSE(progress().empty());
  EXPECT_EQ(models.silenceEmbedding, readFloatFile(testing::nemotron3Hub() / "learnable_sil_emb.bin", 512));
  // Loaded again from the cache alone.
  const auto requests = fileRequests().size();
  (void)Nemotron3Models::loadFromHub(Nemotron3Config::fast32, root_, ComputeUnits::cpuOnly);
  // An unchanged request count shows that the second load needed nothing from the hub.
  EXPECT_EQ(fileRequests().size(), requests);
}

TEST_F(Nemotron3ModelHub, OnlyTheMissingWeightFilesAreFetched) {
  publish();
  seedCache("ga-2026-09-23\n");
  // The marker is current and the model present, so just this one file is due.
  fs::remove(cache() / "learnable_sil_emb.bin");
  (void)Nemotron3Models::loadFromHub(Nemotron3Config::fast32, root_, ComputeUnits::cpuOnly);
  // ASSERT protects the index below from an empty list.
  ASSERT_EQ(fileRequests().size(), 1u);
  EXPECT_NE(fileRequests()[0].find("learnable_sil_emb.bin"), std::string::npos);

  // Split: the model and the projection are there, the silence is not.
  const auto split = splitConfig("fast32-split");
  copyFolder(testing::nemotron3Hub() / "split/Nemotron3Diarizer_s32_split.mlmodelc",
             cache() / "split/Nemotron3Diarizer_s32_split.mlmodelc");
  fs::copy_file(testing::nemotron3Hub() / "pre_encode_proj_t.bin", cache() / "pre_encode_proj_t.bin");
  // The load above put the file back, so it is removed again for the split case.
  fs::remove(cache() / "learnable_sil_emb.bin");
  // Requests add up over the test, so the second load is judged by the difference.
  const auto before = fileRequests().size();
  const auto models = Nemotron3Models::loadFromHub(split, root_, ComputeUnits::cpuOnly);
  ASSERT_EQ(fileRequests().size(), before + 1);
  EXPECT_NE(fileRequests().back().find("learnable_sil_emb.bin"), std::string::npos);
  EXPECT_TRUE(models.preEncodeProjection);
}

TEST_F(Nemotron3ModelHub, AMarkerWithTrailingWhiteSpaceKeepsTheCache) {
  // Nothing is published here: a cache wrongly taken for stale could not be filled again.
  seedCache("ga-2026-09-23  \n\n");
  const auto stray = cache() / "notes.txt";
  writeText(stray, "kept");
  (void)Nemotron3Models::loadFromHub(Nemotron3Config::fast32, root_, ComputeUnits::cpuOnly);
  EXPECT_TRUE(fileRequests().empty());
  // A surviving unrelated file shows that the folder was kept as it was, not deleted and rebuilt.
  EXPECT_TRUE(fs::exists(stray));
}

TEST_F(Nemotron3ModelHub, ACacheOfAnotherReleaseIsReplaced) {
  struct Case {
    std::string marker;
    std::string from;
  };
  const Case cases[] = {{"ga-2026-01-05\n", "ga-2026-01-05"},
                        {"", "an earlier release"},
                        {std::string("\xff\xfe", 2), "an earlier release"}};
  publish();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // Each round needs an empty folder, because copy_file in seedCache() throws when its target
    // already exists.
    fs::remove_all(cache());
    seedCache("");
    if (!c.marker.empty()) writeText(cache() / ".dezerezizi-nemotron3-weights", c.marker);
    writeText(cache() / "notes.txt", "old");
    // Neighbours of the repository folder stay.
    writeText(root_ / "sortformer" / "keep.bin", "neighbour");
    (void)Nemotron3Models::loadFromHub(Nemotron3Config::fast32, root_, ComputeUnits::cpuOnly);
    EXPECT_TRUE(logged("Cached Nemotron 3 models are from " + c.from + "; replacing with ga-2026-09-23."));
    // Replacement removes the whole folder, including files the hub knows nothing of.
    EXPECT_FALSE(fs::exists(cache() / "notes.txt"));
    EXPECT_TRUE(fs::exists(root_ / "sortformer" / "keep.bin"));
    EXPECT_EQ(marker(), "ga-2026-09-23\n");
  }
}

TEST_F(Nemotron3ModelHub, RemovalFollowsNoSymbolicLink) {
  publish();
  platform::PrivateTempFolder outside = platform::PrivateTempFolder::create("nemotron3-outside-");
  writeText(outside.path() / "precious.bin", "mine");
  seedCache("ga-2020-01-01\n");
  // Deleting the stale cache must remove this link as a link; following it would empty a folder
  // outside the cache.
  fs::create_directory_symlink(outside.path(), cache() / "linked");
  (void)Nemotron3Models::loadFromHub(Nemotron3Config::fast32, root_, ComputeUnits::cpuOnly);
  EXPECT_TRUE(fs::exists(outside.path() / "precious.bin"));
  // symlink_status looks at the link itself. Plain exists() on the path would follow it and could
  // report a dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache() / "linked")));

  // The repository folder itself a link to a stale folder: the link goes,
  // its target stays.
  fs::remove_all(cache());
  platform::PrivateTempFolder target = platform::PrivateTempFolder::create("nemotron3-target-");
  writeText(target.path() / ".dezerezizi-nemotron3-weights", "ga-2020-01-01\n");
  writeText(target.path() / "precious.bin", "mine");
  // The stale marker is reached through the link, so the cache counts as old and gets replaced.
  fs::create_directory_symlink(target.path(), cache());
  (void)Nemotron3Models::loadFromHub(Nemotron3Config::fast32, root_, ComputeUnits::cpuOnly);
  EXPECT_TRUE(fs::exists(target.path() / "precious.bin"));
  // The path is no longer a link, so the new download did not land in the old target.
  EXPECT_FALSE(fs::is_symlink(cache()));
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(Nemotron3ModelHub, OnlyTheRepositoryFolderIsEverRemoved) {
  writeText(root_ / ".dezerezizi-nemotron3-weights", "old\n");
  writeText(root_ / "file.bin", "x");
  // The root carries an old marker but is not the repository folder, so the call must throw before
  // deleting anything, marker or no marker.
  EXPECT_EQ(nemotron3ErrorOf([&] { Nemotron3Models::invalidateStaleCache(root_); }).kind(),
            Nemotron3Error::Kind::modelLoadFailed);
  EXPECT_TRUE(fs::exists(root_ / "file.bin"));
  // No folder: nothing to do.
  Nemotron3Models::invalidateStaleCache(cache());
  // A missing cache is not an error, and checking it must not create the folder.
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(Nemotron3ModelHub, AMissingFileOnTheHubIsADownloadError) {
  // Nothing was published, so the download itself fails. Any exception type is accepted, as the
  // error need not be a Nemotron3Error.
  EXPECT_ANY_THROW((void)Nemotron3Models::loadFromHub(Nemotron3Config::fast32, root_, ComputeUnits::cpuOnly));
}

}  // namespace nemotron3_models_tests
}  // namespace dezerezizi
