// The v3 pipeline's construction on the scripted v3 folders (bucket
// discovery, the decoder path, compiling and installing packages, damaged
// and missing models, concurrent loaders) and its three run routines.
#include <gtest/gtest.h>

#include <thread>

#include "Dezerezizi/Kokoro/KokoroAneTensors.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Error.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Pipeline.h"
#include "Dezerezizi/tests/Kokoro/KokoroV3Support.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/testing/FunctionModel.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
namespace T = KokoroAneTensors;
using Pipeline = KokoroAneV3Pipeline;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using Type = platform::ml::MultiArrayDataType;
using Units = platform::ml::ComputeUnits;

// Tests in this suite build real pipelines from folders on disk. Construction writes into those
// folders: compiled models are installed beside their packages, and a compiled folder that fails
// to load is deleted. So each test works on its own copy under a temporary folder, and then
// inspects the returned pipeline, the folder listing, or the compilation counter. The
// KokoroV3PipelineRuns tests further down need no folders, because they use an in-memory model or
// call the static resize directly.
class KokoroV3PipelineLoading : public ::testing::Test {
 protected:
  // A fresh copy of the scripted asset folders.
  fs::path copyOfScripted() {
    // The counter goes up on each call, so one test can hold several independent copies: copy1,
    // copy2 and so on.
    const fs::path copy = temp_.path() / ("copy" + std::to_string(++copies_));
    fs::create_directories(copy);
    for (const char* part : {"base", "fast", "decoder"}) {
      fs::copy(scriptedV3Folder / part, copy / part, fs::copy_options::recursive);
    }
    return copy;
  }
  // Takes the three parts from fixed subfolder names, so any folder passed in needs the
  // base/fast/decoder layout. The returned pipeline is often dropped at once, when only the effect
  // on disk or the thrown error matters.
  static Pipeline construct(const fs::path& folder, const KokoroAneComputeUnits& units = KokoroAneComputeUnits()) {
    return Pipeline(folder / "base", folder / "fast", folder / "decoder", units);
  }
  // Directory iteration has no specified order, so the names are sorted before they are compared
  // with a literal list.
  static std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // GoogleTest creates a new fixture object for every test, so each test gets its own temporary
  // folder and starts counting copies from 0.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("kokoro-v3-");
  int copies_ = 0;
};

TEST_F(KokoroV3PipelineLoading, BucketSizesComeFromModelEntriesWithThePrefixAndANumber) {
  const fs::path fast = temp_.path() / "fast";
  // Only two numbers count for the Albert prefix. 32 is there both compiled and as a package but
  // is reported once, and 64 exists as a package alone. The rest are near misses: no number, a
  // letter for a number, another letter case, text after the extension, and another prefix.
  for (const char* name : {"KokoroAlbert_64.mlpackage", "KokoroAlbert_32.mlmodelc", "KokoroAlbert_32.mlpackage",
                           "KokoroAlbert_.mlmodelc", "KokoroAlbert_x.mlmodelc", "kokoroalbert_16.mlmodelc",
                           "KokoroAlbert_8.mlmodelc.1234", "KokoroDecoderPre_120.mlpackage"}) {
    fs::create_directories(fast / name);
  }
  // The prefix and number fit here, but .bin is not a model extension, so 48 must not show up as a
  // size.
  platform::files::writeFileAtomically(fast / "KokoroAlbert_48.bin", "x");
  EXPECT_EQ(Pipeline::bucketSizes(fast, "KokoroAlbert_"), (std::vector<int>{32, 64}));
  EXPECT_EQ(Pipeline::bucketSizes(fast, "KokoroDecoderPre_"), (std::vector<int>{120}));

  // An existing but empty fast folder is told apart from an absent one: the first gives the
  // pipeline's own missing-model error, the second the file system's exception.
  fs::create_directories(temp_.path() / "empty" / "fast");
  EXPECT_EQ(v3ErrorOf([&] { construct(temp_.path() / "empty"); }), KokoroAneV3Error::missingModel("Static buckets"));
  EXPECT_THROW(Pipeline::bucketSizes(temp_.path() / "absent", "KokoroAlbert_"), fs::filesystem_error);
  // The fast folder is listed before anything loads.
  EXPECT_THROW(construct(temp_.path() / "absent"), fs::filesystem_error);
}

TEST_F(KokoroV3PipelineLoading, EveryModelLoadsWithTheDecoderPathOnlyWhenTheTailRunsOnTheGpu) {
  const fs::path folder = copyOfScripted();
  const Pipeline full = construct(folder, KokoroAneComputeUnits::aneTailGpu());
  EXPECT_EQ(full.albertBuckets(), (std::vector<int>{32, 64}));
  EXPECT_EQ(full.decoderBuckets(), (std::vector<int>{120, 200}));
  ASSERT_TRUE(full.source());
  std::vector<std::string> keys;
  for (const auto& [key, model] : full.models()) keys.push_back(key);
  // The models sit under short keys, not file names. The sized Albert and decoder entries carry
  // their bucket in the key, which is how a run addresses one of them.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Albert", "Albert_32", "Albert_64", "Alignment", "Decoder_120", "Decoder_200",
                                      "Noise", "PostAlbert", "Prosody", "SourceGenerator", "Tail", "Vocoder"}));
  // The chosen units apply per stage: with the tail on the GPU, Albert still goes to the Neural
  // Engine. Low-precision accumulation is switched on for the tail but not for Albert.
  EXPECT_EQ(full.models().at("Albert_32").configuration().computeUnits, Units::cpuAndNeuralEngine);
  EXPECT_FALSE(full.models().at("Albert_32").configuration().allowLowPrecisionAccumulationOnGPU);
  EXPECT_EQ(full.models().at("SourceGenerator").configuration().computeUnits, Units::cpuAndGPU);
  EXPECT_EQ(full.models().at("Tail").configuration().computeUnits, Units::cpuAndGPU);
  EXPECT_TRUE(full.models().at("Tail").configuration().allowLowPrecisionAccumulationOnGPU);

  // No decoder folder, native source or generator: not needed on the ANE tail.
  const fs::path bare = copyOfScripted();
  // Everything that only the decoder path reads is taken away, so the construction below would
  // fail if it still looked for any of it.
  fs::remove_all(bare / "decoder");
  fs::remove(bare / "fast" / "native-source.json");
  fs::remove_all(bare / "fast" / "KokoroSourceGenerator.mlpackage");
  const Pipeline ane = construct(bare, KokoroAneComputeUnits::allAne());
  EXPECT_TRUE(ane.decoderBuckets().empty());
  EXPECT_FALSE(ane.source());
  EXPECT_FALSE(ane.hasModel("SourceGenerator"));
  // Nine are the twelve of the full set less Decoder_120, Decoder_200 and SourceGenerator.
  EXPECT_EQ(ane.models().size(), 9u);
}

TEST_F(KokoroV3PipelineLoading, PackagesAreCompiledOnceAndAnIncompleteCompiledFolderIsRebuilt) {
  const fs::path folder = copyOfScripted();
  // The counter is static and shared by all pipelines, so the test compares differences and never
  // absolute values.
  const auto before = KokoroAneV3PipelineCounters::compilations();
  construct(folder);
  // Ten packages (the prosody and tail ship compiled).
  EXPECT_EQ(KokoroAneV3PipelineCounters::compilations() - before, 10u);
  EXPECT_EQ(
      entries(folder / "fast"),
      (std::vector<std::string>{"KokoroAlbert_32.mlmodelc", "KokoroAlbert_32.mlpackage", "KokoroAlbert_64.mlmodelc",
                                "KokoroAlbert_64.mlpackage", "KokoroSourceGenerator.mlmodelc",
                                "KokoroSourceGenerator.mlpackage", "native-source.json"}));

  // Two compiled models are spoiled in different ways: Albert_32 loses its coremldata.bin, and a
  // plain file takes the place of the Decoder_200 folder. The .stray file next to Decoder_120 must
  // not trigger a rebuild, so exactly 2 compilations follow.
  fs::remove(folder / "fast" / "KokoroAlbert_32.mlmodelc" / "coremldata.bin");
  platform::files::writeFileAtomically(folder / "decoder" / "KokoroDecoderPre_120.mlmodelc.stray", "x");
  fs::remove_all(folder / "decoder" / "KokoroDecoderPre_200.mlmodelc");
  platform::files::writeFileAtomically(folder / "decoder" / "KokoroDecoderPre_200.mlmodelc", "a stray file");
  const auto second = KokoroAneV3PipelineCounters::compilations();
  construct(folder);
  EXPECT_EQ(KokoroAneV3PipelineCounters::compilations() - second, 2u);
  EXPECT_TRUE(fs::is_regular_file(folder / "fast" / "KokoroAlbert_32.mlmodelc" / "coremldata.bin"));
  EXPECT_TRUE(fs::is_directory(folder / "decoder" / "KokoroDecoderPre_200.mlmodelc"));

  // With both models repaired, a third construction finds every compiled folder complete and
  // compiles nothing.
  const auto third = KokoroAneV3PipelineCounters::compilations();
  construct(folder);
  EXPECT_EQ(KokoroAneV3PipelineCounters::compilations(), third);
}

TEST_F(KokoroV3PipelineLoading, MissingAndDamagedModelsFailWithoutLeavingAnythingBehind) {
  const fs::path folder = copyOfScripted();
  // The prosody model ships compiled and has no package to rebuild from, so removing its folder
  // leaves nothing to load. The error carries the file's base name, not the short key "Prosody".
  fs::remove_all(folder / "base" / "KokoroProsody_v2.mlmodelc");
  EXPECT_EQ(v3ErrorOf([&] { construct(folder); }), KokoroAneV3Error::missingModel("KokoroProsody_v2"));

  // A compiled folder that fails to load, with no package: its load error,
  // and the folder is gone.
  const fs::path damaged = copyOfScripted();
  // The compiled folder still exists, but its graph is unreadable, so the failure comes from
  // loading and not from the search for the model.
  platform::files::writeFileAtomically(damaged / "base" / "KokoroTail_v2.mlmodelc" / "weights" / "main.onnx", "junk");
  EXPECT_THROW(construct(damaged), platform::ml::ModelError);
  EXPECT_FALSE(fs::exists(damaged / "base" / "KokoroTail_v2.mlmodelc"));

  // A package that does not compile: the compiler's error, no staging or
  // temporary folder left.
  const fs::path broken = copyOfScripted();
  // The good package goes first, because a recursive copy without an overwrite option reports an
  // error on files that already exist.
  fs::remove_all(broken / "fast" / "KokoroAlbert_32.mlpackage");
  fs::copy(fs::path(KOKORO_MODELS_DIR) / "broken" / "v3" / "not-compiling", broken / "fast",
           fs::copy_options::recursive);
  EXPECT_THROW(construct(broken), platform::ml::ModelError);
  // The listing is compared whole, so it would also catch a half-installed .mlmodelc folder, not
  // just a staging name.
  EXPECT_EQ(entries(broken / "fast"),
            (std::vector<std::string>{"KokoroAlbert_32.mlpackage", "KokoroAlbert_64.mlpackage",
                                      "KokoroSourceGenerator.mlpackage", "native-source.json"}));
}

TEST_F(KokoroV3PipelineLoading, EightLoadersOfTheSamePackagesShareOneCompiledFolderPerModel) {
  const fs::path folder = copyOfScripted();
  std::vector<std::thread> loaders;
  std::atomic<int> loaded{0};
  // Each thread writes only its own slot and the vector is never resized, so no lock is needed.
  // The slots are read after the joins.
  std::vector<std::string> failures(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop variable changes while threads run. The
    // catch is required too: an exception leaving a thread function would end the whole test
    // program.
    loaders.emplace_back([&, i] {
      try {
        const Pipeline pipeline = construct(folder);
        if (pipeline.models().size() == 12) ++loaded;
      } catch (const std::exception& error) {
        failures[static_cast<std::size_t>(i)] = error.what();
      }
    });
  }
  for (auto& loader : loaders) loader.join();
  EXPECT_EQ(loaded.load(), 8) << failures[0];
  for (const char* part : {"base", "fast", "decoder"}) {
    for (const auto& name : entries(folder / part)) {
      // Text after ".mlmodelc" marks a leftover such as KokoroAlbert_32.mlmodelc.1234. The
      // installed folder itself does not match, since nothing follows its extension.
      EXPECT_EQ(name.find(".mlmodelc."), std::string::npos) << name;
      if (name.ends_with(".mlpackage")) {
        // ".mlpackage" is 10 characters long, so KokoroAlbert_32.mlpackage becomes
        // KokoroAlbert_32.mlmodelc, which must hold its coremldata.bin whichever thread installed
        // it.
        EXPECT_TRUE(
            fs::is_regular_file(folder / part / (name.substr(0, name.size() - 10) + ".mlmodelc") / "coremldata.bin"))
            << name;
      }
    }
  }
}

// A model that answers with its inputs, the declared types of "half"
// (float16), "full" (float32) and "ids" (int32).
platform::ml::Model echoModel() {
  platform::ml::ModelDescription description;
  using platform::ml::test::featureOf;
  description.inputDescriptionsByName.emplace("half", featureOf("half", Type::float16, {1, 4}));
  description.inputDescriptionsByName.emplace("full", featureOf("full", Type::float32, {1, 4}));
  description.inputDescriptionsByName.emplace("ids", featureOf("ids", Type::int32, {1, 4}));
  // The declared types matter only as a description the pipeline can read; the function itself
  // returns whatever features it was handed.
  return platform::ml::test::functionModel(description, [](const platform::ml::FeatureProvider& in, const auto&) {
    DictionaryFeatureProvider out;
    for (const auto& name : in.featureNames()) {
      out.set(name, *in.featureValue(name));
    }
    return out;
  });
}

TEST(KokoroV3PipelineRuns, PredictConvertsOnlyInputsOfAnotherDeclaredTypeAndTimesTheRun) {
  Pipeline pipeline({{"Echo", echoModel()}}, {32}, {}, std::nullopt);
  std::vector<DictionaryFeatureProvider> seen;
  int calls = 0;
  // The predictor stands in for the direct model call, so the test sees the inputs exactly as they
  // are after conversion. Only the first call sleeps, which lets the two timings be told apart.
  pipeline.setPredictor(
      [&](const platform::ml::Model& model, std::string_view key, const DictionaryFeatureProvider& in) {
        EXPECT_EQ(key, "Echo");
        seen.push_back(in);
        if (++calls == 1) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return model.prediction(in);
      });
  const std::vector<float> values = {1, 2, 3, 4};
  const MultiArray half32 = T::float32Array({1, 4}, values);
  const MultiArray full32 = T::float32Array({1, 4}, values);
  const MultiArray ids = T::int32Array({1, 4}, std::vector<std::int32_t>{1, 2, 3, 4});
  const MultiArray extra = T::float32Array({1, 4}, values);
  KokoroAneV3Timings timings;
  const auto before = KokoroAneV3PipelineCounters::conversions();
  pipeline.predict("Echo", {{"half", half32}, {"full", full32}, {"ids", ids}, {"extra", extra}}, timings);
  // Just "half" is converted, from float32 to the declared float16. "full" and "ids" already
  // match, and "extra" is not declared at all, so these three must arrive as the very same arrays.
  EXPECT_EQ(KokoroAneV3PipelineCounters::conversions() - before, 1u);
  const auto& first = seen.front();
  EXPECT_EQ(first.multiArray("half")->dataType(), Type::float16);
  // The values 1 to 4 are exact in float16, so the round trip can be compared without a tolerance.
  EXPECT_EQ(T::floats(*first.multiArray("half")), values);
  EXPECT_TRUE(first.multiArray("full")->isSameArray(full32));
  EXPECT_TRUE(first.multiArray("ids")->isSameArray(ids));
  EXPECT_TRUE(first.multiArray("extra")->isSameArray(extra));
  EXPECT_GE(timings.at("Echo"), 40.0);

  // The later run's time replaces the earlier one.
  pipeline.predict("Echo", {{"half", T::float16Array({1, 4}, values)}, {"full", full32}, {"ids", ids}}, timings);
  // "half" now arrives as float16, so the conversion count stays at 1.
  EXPECT_EQ(KokoroAneV3PipelineCounters::conversions() - before, 1u);
  EXPECT_LT(timings.at("Echo"), 40.0);
  EXPECT_EQ(timings.size(), 1u);

  // The bucket list names 32, but the model map holds only "Echo". The lookup goes by the map, so
  // the key is reported as missing.
  EXPECT_EQ(v3ErrorOf([&] { pipeline.predict("Albert_32", {}, timings); }),
            KokoroAneV3Error::missingModel("Albert_32"));
  // The stop is requested before the run starts, so the call must throw without reaching the
  // predictor. The count of 2 covers only the two successful runs.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(pipeline.predict("Echo", {{"ids", ids}}, timings, stop.get_token()), platform::Cancelled);
  EXPECT_EQ(calls, 2);
}

TEST(KokoroV3PipelineRuns, ResizeLastAxisPadsCutsAndReadsStridedArrays) {
  std::vector<float> values(512 * 37);
  // The largest value is 999 * 0.5 = 499.5, which float16 holds exactly, so all comparisons below
  // can be exact.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 1000) * 0.5f;
  const MultiArray source = T::float16Array({1, 512, 37}, values);
  const auto check = [&](const MultiArray& resized, std::int64_t n) {
    ASSERT_EQ(resized.shape(), (platform::ml::Shape{1, 512, n}));
    ASSERT_EQ(resized.dataType(), Type::float16);
    const auto out = T::floats(resized);
    for (std::int64_t c = 0; c < 512; ++c) {
      for (std::int64_t j = 0; j < n; ++j) {
        // Each channel is resized by itself. With n = 20, out[20] is the start of channel 1 and
        // must equal values[37]; with n = 120, positions 37 to 119 of every channel are zero.
        ASSERT_EQ(out[c * n + j], j < 37 ? values[c * 37 + j] : 0.0f) << c << " " << j;
      }
    }
  };
  check(Pipeline::resizeLastAxis(source, 120), 120);
  check(Pipeline::resizeLastAxis(source, 20), 20);

  // The same values laid out channel-last: read through the strides.
  const MultiArray denseTransposed = T::float16Array({1, 37, 512}, [&] {
    std::vector<float> t(values.size());
    for (std::size_t c = 0; c < 512; ++c)
      for (std::size_t j = 0; j < 37; ++j) t[j * 512 + c] = values[c * 37 + j];
    return t;
  }());
  // The strides put element (0, c, j) at offset c + 512 * j, so channel 3, frame 2 is at 1027.
  // Code that assumed a dense layout would read 3 * 37 + 2 = 113 and get the wrong value.
  const MultiArray strided(denseTransposed.dataPointer(), {1, 512, 37}, Type::float16, {512 * 37, 1, 512});
  check(Pipeline::resizeLastAxis(strided, 120), 120);

  const MultiArray row = T::float16Array({1, 5}, std::vector<float>{1, 2, 3, 4, 5});
  // Rank 2 is accepted as well, with the padding again at the end.
  EXPECT_EQ(T::floats(Pipeline::resizeLastAxis(row, 7)), (std::vector<float>{1, 2, 3, 4, 5, 0, 0}));

  // Each entry breaks one condition and keeps the others, so every check is tested alone: rank 2
  // or 3, a first dimension of 1, and float16.
  const std::vector<std::pair<const char*, MultiArray>> invalid = {
      {"rank 1", T::float16Array({5}, std::vector<float>(5))},
      {"first dimension 2", T::float16Array({2, 512, 37}, std::vector<float>(2 * 512 * 37))},
      {"rank 4", T::float16Array({1, 1, 1, 3}, std::vector<float>(3))},
      {"float32", T::float32Array({1, 512, 37}, values)},
  };
  for (const auto& entry : invalid) {
    const MultiArray& array = entry.second;
    EXPECT_EQ(v3ErrorOf([&] { Pipeline::resizeLastAxis(array, 120); }),
              KokoroAneV3Error::invalidInput("Invalid resize shape"))
        << entry.first;
  }
  // A target length of 0 is refused with the same error as a bad array.
  EXPECT_EQ(v3ErrorOf([&] { Pipeline::resizeLastAxis(source, 0); }),
            KokoroAneV3Error::invalidInput("Invalid resize shape"));
}

}  // namespace
}  // namespace dezerezizi::testing
