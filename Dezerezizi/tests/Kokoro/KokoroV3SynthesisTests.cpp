// The v3 synthesis on the scripted v3 models, every run recorded through
// the pipeline's predictor: bucket choice and padding, the duration checks,
// the static and legacy paths, the source generator's forms, missing
// outputs, the timing keys, contract breaches and pauses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Dezerezizi/Kokoro/KokoroAneTensors.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Error.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Pipeline.h"
#include "Dezerezizi/tests/Kokoro/KokoroV3Support.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/testing/FunctionModel.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
namespace T = KokoroAneTensors;
using Pipeline = KokoroAneV3Pipeline;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;
using Type = platform::ml::MultiArrayDataType;

// One model call as the pipeline made it: the model's key and a copy of its input dictionary, so a
// test can inspect the inputs after synthesis has returned. An input the model was not given makes
// `values` throw from `at` instead of reading as empty.
struct RecordedRun {
  std::string key;
  std::map<std::string, MultiArray> inputs;
  std::vector<float> values(const std::string& name) const { return T::floats(inputs.at(name)); }
};

// Records every run; `edit` may change a run's outputs.
struct Recorder {
  std::vector<RecordedRun> runs;
  std::function<DictionaryFeatureProvider(std::string_view key, DictionaryFeatureProvider out)> edit;

  Pipeline::Predictor predictor() {
    // The closure holds a pointer to this Recorder, so the Recorder must stay at one address for
    // as long as a pipeline uses the predictor. The fixture ensures this: the recorder is a
    // member, while the pipelines are locals of the test bodies and die first.
    return [this](const Model& model, std::string_view key, const DictionaryFeatureProvider& in) {
      RecordedRun run{std::string(key), {}};
      for (const auto& [name, value] : in.dictionary()) run.inputs.emplace(name, value.multiArrayValue());
      // Recorded before the model runs, so a prediction that throws still leaves its key and
      // inputs behind.
      runs.push_back(std::move(run));
      auto out = model.prediction(in);
      // `edit` is read at each call, not when the predictor is made, so a test can assign a new
      // one between two calls on the same pipeline.
      return edit ? edit(key, std::move(out)) : out;
    };
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& run : runs) out.push_back(run.key);
    return out;
  }
  // Gives the first run with that key. The reference points into `runs`, which `speak` clears, so
  // copy what must outlive the next synthesis.
  const RecordedRun& run(const std::string& key) const {
    for (const auto& run : runs) {
      if (run.key == key) return run;
    }
    throw std::runtime_error("no run of " + key);
  }
};

DictionaryFeatureProvider without(DictionaryFeatureProvider out, const std::string& name) {
  auto dictionary = out.dictionary();
  dictionary.erase(name);
  return DictionaryFeatureProvider(std::move(dictionary));
}

// PostAlbert's durations replaced by `frames`.
std::function<DictionaryFeatureProvider(std::string_view, DictionaryFeatureProvider)> durations(
    std::vector<float> frames) {
  // The length of `frames` is not tied to the number of tokens; a mismatch is how the duration
  // size check is provoked. Other models' outputs pass through untouched.
  return [frames](std::string_view key, DictionaryFeatureProvider out) {
    if (key == "PostAlbert")
      out.set("duration", T::float32Array({1, static_cast<std::int64_t>(frames.size())}, frames));
    return out;
  };
}

// 256 distinct values from -0.1 to 0.155, so a shifted, cut or reordered style would compare
// unequal.
std::vector<float> style() {
  std::vector<float> values(256);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.001f - 0.1f;
  return values;
}

// Voiced tokens (id 20: 4 frames, 100 Hz) between the two boundary ids.
std::vector<std::int32_t> utterance(std::size_t tokens) {
  // Needs at least one token, since `front` and `back` of an empty vector are undefined. The
  // boundary ids take one frame each under the scripted durations, so 5 tokens give 1 + 3 * 4 + 1
  // = 14 frames and 20 tokens give 74.
  std::vector<std::int32_t> ids(tokens, 20);
  ids.front() = ids.back() = 0;
  return ids;
}

class KokoroV3PipelineSynthesis : public ::testing::Test {
 protected:
  // Loads the models once for the whole suite and keeps copies of the model map and the native
  // source; the pipeline they came from is dropped at the end. Tests build their own pipelines
  // from these copies, so they must not change them.
  static void SetUpTestSuite() {
    folder_ = new platform::PrivateTempFolder(platform::PrivateTempFolder::create("kokoro-v3-synthesis-"));
    const fs::path root = folder_->path();
    fs::copy(scriptedV3Folder, root, fs::copy_options::recursive);
    fs::copy(fs::path(KOKORO_MODELS_DIR) / "broken" / "v3", root / "broken", fs::copy_options::recursive);
    const Pipeline loaded(root / "base", root / "fast", root / "decoder", KokoroAneComputeUnits::aneTailGpu());
    models_ = new Pipeline::Models(loaded.models());
    source_ = new KokoroAneV3NativeSource(*loaded.source());
    generators_ = new std::map<std::string, Model>();
    using Units = platform::ml::ComputeUnits;
    for (const char* form : {"b", "weights-row", "weights-column", "x-pre"}) {
      generators_->emplace(
          form, Pipeline::loadModel(root / "generators" / form, "KokoroSourceGenerator", Units::cpuAndGPU, false));
    }
    generators_->emplace("short", Pipeline::loadModel(root / "broken" / "short-generator", "KokoroSourceGenerator",
                                                      Units::cpuAndGPU, false));
    // This one is a decoder, not a generator. It shares the map only for storage and is later put
    // in the "Decoder_120" slot.
    generators_->emplace("no-features", Pipeline::loadModel(root / "broken" / "no-features", "KokoroDecoderPre_120",
                                                            Units::cpuAndNeuralEngine, false));
  }
  static void TearDownTestSuite() {
    // The folder goes last, so the models are destroyed before the files they were loaded from are
    // removed. Deleting a pointer that setup never reached is harmless, as all four start out
    // null.
    delete generators_;
    delete source_;
    delete models_;
    delete folder_;
  }

  // The scripted pipeline, with models replaced or removed by key.
  std::unique_ptr<Pipeline> pipeline(const std::map<std::string, std::optional<Model>>& replaced = {},
                                     bool decoderPath = true) {
    // Works on a copy of the shared map, so a replacement lasts for one pipeline only. The key is
    // erased first because `emplace` would keep an existing entry; an empty optional then leaves
    // the model absent.
    Pipeline::Models models = *models_;
    for (const auto& [key, model] : replaced) {
      models.erase(key);
      if (model) models.emplace(key, *model);
    }
    // Token buckets are 32 and 64, decoder buckets 120 and 200 frames. Without the decoder path
    // both the decoder buckets and the native source are left out, which sends every utterance
    // through Noise, Vocoder and Tail, even though the decoder models are still in the map.
    auto made = std::make_unique<Pipeline>(models, std::vector<int>{32, 64},
                                           decoderPath ? std::vector<int>{120, 200} : std::vector<int>{},
                                           decoderPath ? std::optional(*source_) : std::nullopt);
    made->setPredictor(recorder_.predictor());
    return made;
  }

  KokoroAneV3Output speak(Pipeline& pipeline, const std::vector<std::int32_t>& ids,
                          const std::vector<KokoroAnePauses::Span>& pauses = {}) {
    // Clearing first makes `keys` and `run` describe this synthesis alone. `edit` is kept, so a
    // test that set one must replace or reset it before a call that needs the plain outputs.
    recorder_.runs.clear();
    return pipeline.synthesize(ids, style(), pauses, 1.0f);
  }

  static inline platform::PrivateTempFolder* folder_ = nullptr;
  static inline Pipeline::Models* models_ = nullptr;
  static inline KokoroAneV3NativeSource* source_ = nullptr;
  static inline std::map<std::string, Model>* generators_ = nullptr;
  Recorder recorder_;
};

// Covers the three ways a token count meets the buckets 32 and 64: 30 is padded up to 32, 64 fits
// exactly and has no padding, and 65 is past both and runs on the flexible "Albert" at its own
// length.
TEST_F(KokoroV3PipelineSynthesis, TokensRunOnTheSmallestAlbertBucketPaddedWithMaskedZeros) {
  auto p = pipeline();
  const auto ids = utterance(30);
  speak(*p, ids);
  const RecordedRun& albert = recorder_.run("Albert_32");
  EXPECT_EQ(albert.inputs.at("input_ids").dataType(), Type::int32);
  std::vector<float> expectedIds(ids.begin(), ids.end());
  expectedIds.resize(32, 0.0f);
  EXPECT_EQ(albert.values("input_ids"), expectedIds);
  std::vector<float> mask(32, 0.0f);
  std::fill_n(mask.begin(), 30, 1.0f);
  EXPECT_EQ(albert.values("attention_mask"), mask);
  // PostAlbert gets the real tokens' values, as the flexible ALBERT gives them.
  const auto bert = recorder_.run("PostAlbert").inputs.at("bert_dur");
  // The bucket model works on 32 positions, but only the first 30 reach PostAlbert, so the two
  // padded ones cannot influence the durations.
  EXPECT_EQ(bert.shape(), (platform::ml::Shape{1, 30, 768}));
  const auto flexible = models_->at("Albert").prediction(
      DictionaryFeatureProvider({{"input_ids", T::int32Array({1, 30}, ids)},
                                 {"attention_mask", T::int32Array({1, 30}, std::vector<std::int32_t>(30, 1))}}));
  EXPECT_EQ(T::floats(bert), T::floats(*flexible.multiArray("bert_dur")));

  speak(*p, utterance(64));
  EXPECT_EQ(recorder_.runs.front().key, "Albert_64");
  EXPECT_EQ(recorder_.runs.front().values("attention_mask"), std::vector<float>(64, 1.0f));
  // One frame per token keeps this utterance at 65 frames; the scripted durations would give 63 *
  // 4 + 2 = 254.
  recorder_.edit = durations(std::vector<float>(65, 1.0f));
  speak(*p, utterance(65));
  EXPECT_EQ(recorder_.runs.front().key, "Albert");
  EXPECT_EQ(recorder_.runs.front().inputs.at("input_ids").shape(), (platform::ml::Shape{1, 65}));
}

TEST_F(KokoroV3PipelineSynthesis, DurationsAreRoundedCheckedAndCapped) {
  auto p = pipeline();
  // Halves round away from zero and the result is at least 1: 0.4 rounds to 0 and is raised to 1,
  // 1.5 gives 2, and 2.5 gives 3 where rounding to even would give 2. Negative zero does not count
  // as negative.
  recorder_.edit = durations({-0.0f, 0.4f, 1.5f, 2.5f, 3.0f});
  EXPECT_EQ(speak(*p, utterance(5)).predictedDurations, (std::vector<std::int32_t>{1, 1, 2, 3, 3}));

  // The range is checked on the raw value, before rounding: -0.1 would otherwise round to zero and
  // be raised to 1 like 0.4 above.
  for (const float bad :
       {2000.5f, -0.1f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    recorder_.edit = durations({2.0f, bad, 2.0f});
    EXPECT_EQ(v3ErrorOf([&] { speak(*p, utterance(3)); }),
              KokoroAneV3Error::invalidInput("Invalid predicted durations"))
        << bad;
  }
  // 2000 passes the check; the sum of 2001 is past the cap.
  recorder_.edit = durations({2000.0f, 1.0f});
  // The cap is reported as a KokoroAneError, which `v3ErrorOf` does not catch, hence the explicit
  // try block.
  try {
    speak(*p, utterance(2));
    ADD_FAILURE() << "no cap error";
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::acousticFramesExceedCap);
    EXPECT_EQ(std::string(error.what()), KokoroAneError::acousticFramesExceedCap(2001, 2000).what());
  }
  // A single token of one frame passes the duration check but leaves a total of 1, below the two
  // frames the later stages require.
  recorder_.edit = durations({1.0f});
  EXPECT_EQ(v3ErrorOf([&] { speak(*p, {0}); }), KokoroAneV3Error::invalidInput("Expected at least 2 acoustic frames"));
  recorder_.edit = durations({1.0f, 1.0f, 1.0f});
  EXPECT_EQ(v3ErrorOf([&] { speak(*p, utterance(2)); }),
            KokoroAneV3Error::invalidInput("Unexpected duration size: 3, expected 2"));
}

TEST_F(KokoroV3PipelineSynthesis, FramesRunOnTheSmallestDecoderBucketOrTheLegacyStages) {
  auto p = pipeline();
  struct Case {
    int frames;
    const char* decoder;
  };
  // 100 frames are padded to the 120 bucket, 200 fill theirs exactly, and 201 is one past the
  // largest, so the legacy stages take over.
  for (const Case c : {Case{100, "Decoder_120"}, Case{200, "Decoder_200"}, Case{201, nullptr}}) {
    SCOPED_TRACE(c.frames);
    std::vector<float> frames(10, 10.0f);
    // Nine tokens of 10 frames make 90, and the last token supplies the rest: 10, 110 or 111
    // frames.
    frames.back() = static_cast<float>(c.frames - 90);
    recorder_.edit = durations(frames);
    const auto out = speak(*p, utterance(10));
    EXPECT_EQ(out.acousticFrames, c.frames);
    EXPECT_EQ(out.samples.size(), 600u * static_cast<std::size_t>(c.frames));
    EXPECT_EQ(out.usedSourceGenerator, c.decoder != nullptr);
    if (!c.decoder) {
      EXPECT_EQ(recorder_.keys(), (std::vector<std::string>{"Albert_32", "PostAlbert", "Alignment", "Prosody", "Noise",
                                                            "Vocoder", "Tail"}));
      continue;
    }
    EXPECT_EQ(recorder_.keys(), (std::vector<std::string>{"Albert_32", "PostAlbert", "Alignment", "Prosody", c.decoder,
                                                          "SourceGenerator"}));
    const RecordedRun& decoder = recorder_.run(c.decoder);
    const std::int64_t bucket = c.frames <= 120 ? 120 : 200;
    std::vector<float> mask(static_cast<std::size_t>(bucket), 0.0f);
    std::fill_n(mask.begin(), c.frames, 1.0f);
    EXPECT_EQ(decoder.values("mask"), mask);
    EXPECT_EQ(decoder.inputs.at("mask").shape(), (platform::ml::Shape{1, 1, bucket}));
    // Pitch has two values per frame. For 100 frames in the 120 bucket that is 240 values, of
    // which the last 40 are padding.
    EXPECT_EQ(decoder.inputs.at("F0_curve").shape(), (platform::ml::Shape{1, 2 * bucket}));
    EXPECT_EQ(decoder.inputs.at("asr").shape(), (platform::ml::Shape{1, 1, bucket}));
    const auto f0 = decoder.values("F0_curve");
    // Index 20 is the first value of frame 10. Token 0, a boundary, holds frames 0 to 9, so this
    // is where the first voiced token begins.
    EXPECT_EQ(f0[20], 100.0f);
    EXPECT_TRUE(std::all_of(f0.begin() + 2 * c.frames, f0.end(), [](float v) { return v == 0; }));
    const RecordedRun& generator = recorder_.run("SourceGenerator");
    // The padding ends with the decoder: its features are cut back to the real frames, and the
    // excitation is made for the same length. For 100 frames the generator sees 200 feature steps
    // and 12001 spectrum steps, not the bucket's 240 and 14401.
    EXPECT_EQ(generator.inputs.at("features").shape(), (platform::ml::Shape{1, 2, 2 * c.frames}));
    EXPECT_EQ(generator.inputs.at("har").shape(), (platform::ml::Shape{1, 22, 120 * c.frames + 1}));
    EXPECT_EQ(generator.inputs.at("har").dataType(), Type::float32);
    EXPECT_EQ(generator.inputs.size(), 3u);
  }

  // The same utterance on the legacy stages sounds the same.
  recorder_.edit = durations(std::vector<float>(10, 10.0f));
  const auto fast = speak(*p, utterance(10));
  auto legacy = pipeline({}, false);
  const auto slow = speak(*legacy, utterance(10));
  EXPECT_FALSE(slow.usedSourceGenerator);
  ASSERT_EQ(fast.samples.size(), slow.samples.size());
  float worst = 0;
  for (std::size_t i = 0; i < fast.samples.size(); ++i)
    worst = std::max(worst, std::abs(fast.samples[i] - slow.samples[i]));
  // A tolerance and not equality, because the two paths reach the audio through different models
  // and arithmetic.
  EXPECT_LE(worst, 1e-3f);
}

TEST_F(KokoroV3PipelineSynthesis, TheSourceGeneratorGetsTheInputsOfItsForm) {
  const std::int64_t f = 100;
  // The return type is deduced as a plain RecordedRun, so each call hands back a copy. That
  // matters because the next form's synthesis clears the recorder while the earlier result is
  // still in use.
  const auto run = [&](const char* form) {
    auto p = pipeline({{"SourceGenerator", generators_->at(form)}});
    recorder_.edit = durations(std::vector<float>(10, 10.0f));
    const auto out = speak(*p, utterance(10));
    EXPECT_TRUE(out.usedSourceGenerator) << form;
    EXPECT_EQ(out.samples.size(), 600u * f) << form;
    return recorder_.run("SourceGenerator");
  };
  const RecordedRun b = run("b");
  EXPECT_EQ(b.inputs.size(), 6u);
  EXPECT_EQ(b.inputs.at("x_pre").shape(), (platform::ml::Shape{1, 2, 2 * f}));
  EXPECT_EQ(b.values("ref_s"), style());
  EXPECT_EQ(b.inputs.at("ref_s").dataType(), Type::float32);
  // The masks follow the time scales inside the generator: for 100 frames 200, 2000 and 12001
  // steps. They are all ones because the generator runs at the real length, with nothing padded.
  for (const auto& [name, length] :
       std::map<std::string, std::int64_t>{{"mask", 2 * f}, {"mask_x10", 20 * f}, {"mask_x60", 120 * f + 1}}) {
    EXPECT_EQ(b.inputs.at(name).shape(), (platform::ml::Shape{1, 1, length})) << name;
    EXPECT_EQ(b.inputs.at(name).dataType(), Type::float32);
    EXPECT_EQ(b.values(name), std::vector<float>(static_cast<std::size_t>(length), 1.0f)) << name;
  }
  // The same weights are laid out as {1, 1, length} or {1, length, 1}, depending on the generator
  // loaded. 1/1024 is a power of two, so it is exact in float16 and can be compared for equality.
  for (const auto& [form, row] : {std::pair{"weights-row", true}, std::pair{"weights-column", false}}) {
    const RecordedRun weighted = run(form);
    for (const auto& [name, length] :
         std::map<std::string, std::int64_t>{{"weights_x10", 20 * f}, {"weights_x60", 120 * f + 1}}) {
      const auto& array = weighted.inputs.at(name);
      EXPECT_EQ(array.shape(), (row ? platform::ml::Shape{1, 1, length} : platform::ml::Shape{1, length, 1})) << form;
      EXPECT_EQ(array.dataType(), Type::float16);
      EXPECT_EQ(T::floats(array), std::vector<float>(static_cast<std::size_t>(length), 1.0f / 1024)) << name;
    }
  }
  run("x-pre");
  // This generator stops at "x_pre", so Tail must still turn it into audio. That makes seven runs:
  // the four shared stages, the decoder, the generator and Tail. The output still counts as made
  // by the source generator.
  EXPECT_EQ(recorder_.keys().back(), "Tail");
  const auto fastKeys = recorder_.runs.size();
  EXPECT_EQ(fastKeys, 7u);

  auto shortGenerator = pipeline({{"SourceGenerator", generators_->at("short")}});
  recorder_.edit = durations(std::vector<float>(10, 10.0f));
  EXPECT_EQ(v3ErrorOf([&] { speak(*shortGenerator, utterance(10)); }),
            KokoroAneV3Error::invalidInput("Invalid audio output"));
  auto noFeatures = pipeline({{"Decoder_120", generators_->at("no-features")}});
  EXPECT_EQ(v3ErrorOf([&] { speak(*noFeatures, utterance(10)); }), KokoroAneV3Error::missingOutput("features"));
  // Removing the generator does not fall back to the legacy stages: the decoder bucket has already
  // been chosen, so the absent model is an error.
  auto noGenerator = pipeline({{"SourceGenerator", std::nullopt}});
  EXPECT_EQ(v3ErrorOf([&] { speak(*noGenerator, utterance(10)); }), KokoroAneV3Error::missingModel("SourceGenerator"));
}

TEST_F(KokoroV3PipelineSynthesis, EachMissingOutputIsNamedAndTheTimingsHoldOneKeyPerRun) {
  struct Case {
    const char* key;
    const char* output;
    const char* reported;
    bool decoderPath;
    const char* generator;
  };
  // Each row drops one output of one model and names the output the error must report. They match
  // except for the generator's "audio": without it the pipeline looks for "x_pre", as from a
  // generator that needs Tail, and reports that name. Tail appears twice because both paths can
  // reach it.
  const Case cases[] = {
      {"Albert_32", "bert_dur", "bert_dur", true, nullptr},
      {"PostAlbert", "duration", "duration", true, nullptr},
      {"PostAlbert", "d", "d", true, nullptr},
      {"PostAlbert", "t_en", "t_en", true, nullptr},
      {"Alignment", "asr", "asr", true, nullptr},
      {"Alignment", "en", "en", true, nullptr},
      {"Prosody", "F0", "F0", true, nullptr},
      {"Prosody", "N", "N", true, nullptr},
      {"Decoder_120", "features", "features", true, nullptr},
      {"SourceGenerator", "audio", "x_pre", true, nullptr},
      {"Tail", "audio", "audio", true, "x-pre"},
      {"Noise", "x_source_0", "x_source_0", false, nullptr},
      {"Noise", "x_source_1", "x_source_1", false, nullptr},
      {"Vocoder", "x_pre", "x_pre", false, nullptr},
      {"Tail", "audio", "audio", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.output);
    std::map<std::string, std::optional<Model>> replaced;
    if (c.generator) replaced.emplace("SourceGenerator", generators_->at(c.generator));
    auto p = pipeline(replaced, c.decoderPath);
    // The closure refers to the loop's `c`, so it is valid only during this iteration. The next
    // iteration replaces it, and it is reset after the loop before anything else is spoken.
    recorder_.edit = [&](std::string_view key, DictionaryFeatureProvider out) {
      return key == c.key ? without(std::move(out), c.output) : out;
    };
    EXPECT_EQ(v3ErrorOf([&] { speak(*p, utterance(20)); }), KokoroAneV3Error::missingOutput(c.reported));
  }

  recorder_.edit = nullptr;
  auto fast = pipeline();
  const auto both = speak(*fast, utterance(20));
  std::vector<std::string> keys;
  for (const auto& [key, ms] : both.timings) keys.push_back(key);
  // Timings iterate in key order, not in the order of the runs. "NativeSource" has an entry
  // although it is no model and never passes through the predictor.
  EXPECT_EQ(keys, (std::vector<std::string>{"Albert_32", "Alignment", "Decoder_120", "NativeSource", "PostAlbert",
                                            "Prosody", "SourceGenerator"}));
  auto legacy = pipeline({}, false);
  recorder_.edit = durations(std::vector<float>(65, 1.0f));
  const auto neither = speak(*legacy, utterance(65));
  keys.clear();
  for (const auto& [key, ms] : neither.timings) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Albert", "Alignment", "Noise", "PostAlbert", "Prosody", "Tail", "Vocoder"}));
}

TEST_F(KokoroV3PipelineSynthesis, ContractBreachesAreReportedWithTheCountsExpected) {
  auto p = pipeline();
  recorder_.edit = [](std::string_view key, DictionaryFeatureProvider out) {
    if (key == "Albert_32") out.set("bert_dur", T::float32Array({1, 32, 4}, std::vector<float>(128, 1.0f)));
    return out;
  };
  // 128 is all the model returned, 32 * 4, while 3840 is what the five real tokens need: 5 * 768.
  EXPECT_EQ(v3ErrorOf([&] { speak(*p, utterance(5)); }),
            KokoroAneV3Error::invalidInput("Unexpected bert_dur size: 128, expected 3840"));
  recorder_.edit = [](std::string_view key, DictionaryFeatureProvider out) {
    if (key == "Prosody") out.set("F0", T::float32Array({1, 7}, std::vector<float>(7, 100.0f)));
    return out;
  };
  // Five tokens take 14 frames, and two pitch values per frame make 28.
  EXPECT_EQ(v3ErrorOf([&] { speak(*p, utterance(5)); }),
            KokoroAneV3Error::invalidInput("Unexpected F0 size: 7, expected 28"));

  // A generator declaring a one-dimensional "weights_x10".
  platform::ml::ModelDescription description;
  using platform::ml::test::featureOf;
  description.inputDescriptionsByName.emplace("weights_x10", featureOf("weights_x10", Type::float16, {4}));
  const Model odd = platform::ml::test::functionModel(
      description, [](const auto&, const auto&) { return DictionaryFeatureProvider(); });
  auto oddPipeline = pipeline({{"SourceGenerator", odd}});
  // The edit above would stop the synthesis at Prosody, before the generator's inputs are
  // prepared.
  recorder_.edit = nullptr;
  // The counts here are numbers of dimensions: the declared shape {4} has one, too few to tell a
  // row from a column.
  EXPECT_EQ(v3ErrorOf([&] { speak(*oddPipeline, utterance(5)); }),
            KokoroAneV3Error::invalidInput("Unexpected weights_x10 size: 1, expected 2"));
  // Called directly because `speak` always passes a style of the right size.
  EXPECT_EQ(v3ErrorOf([&] { p->synthesize(utterance(5), std::vector<float>(255), {}, 1.0f); }),
            KokoroAneV3Error::invalidInput("Unexpected style size: 255, expected 256"));
}

TEST_F(KokoroV3PipelineSynthesis, WithPausesTheExcitationComesFromTheSilencedPitch) {
  auto p = pipeline();
  // Token 2 (4 frames) stretched to 12: frames 9 to 18 fall silent.
  const std::vector<KokoroAnePauses::Span> pauses = {{{2, 3}, 12, {1, 2}}};
  // The scripted durations give 34 frames; stretching token 2 from 4 to 12 makes 42.
  const auto out = speak(*p, utterance(10), pauses);
  EXPECT_EQ(out.predictedDurations[2], 12);
  // Runs Prosody again on its recorded inputs to get the pitch before silencing, since the
  // recorder keeps inputs and not outputs.
  const auto prosodyF0 = T::floats(
      *models_->at("Prosody")
           .prediction(DictionaryFeatureProvider({{"en", recorder_.run("Prosody").inputs.at("en")},
                                                  {"style_s", recorder_.run("Prosody").inputs.at("style_s")}}))
           .multiArray("F0"));
  std::vector<float> f0 = recorder_.run(out.acousticFrames <= 120 ? "Decoder_120" : "Decoder_200").values("F0_curve");
  // Drops the bucket's padding, leaving 2 * 42 = 84 values, the length the excitation is built
  // for.
  f0.resize(2 * static_cast<std::size_t>(out.acousticFrames));
  EXPECT_NE(f0, prosodyF0);
  // Frame 12 lies inside the silence, and its pitch starts at index 24. Prosody still gives 100 Hz
  // there, so the zero comes from the pause.
  EXPECT_EQ(f0[2 * 12], 0.0f);
  EXPECT_EQ(prosodyF0[2 * 12], 100.0f);
  // The same native source applied to the silenced pitch must reproduce the recorded spectrum
  // exactly; an excitation built from Prosody's own pitch would differ.
  const auto expected = source_->harmonicSpectrum(source_->harmonicSource(f0));
  EXPECT_EQ(recorder_.run("SourceGenerator").values("har"), expected);
}

}  // namespace
}  // namespace dezerezizi::testing
