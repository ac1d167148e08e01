// The seven-stage pipeline against a store of tiny models and a predictor
// double: the inputs every stage gets, durations, the frame cap, missing
// models and outputs, failing stages and where a stop takes effect.
#include <gtest/gtest.h>

#include "Dezerezizi/Kokoro/KokoroAneSynthesizer.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/tests/Kokoro/KokoroStageDoubles.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
namespace S = KokoroAneSynthesizer;
using Stage = KokoroAneStage;
using Type = platform::ml::MultiArrayDataType;

// Fixture for running the whole pipeline on hand-made token ids. The store loads its models from a
// temporary repository, but predictions go to the double, which records the inputs and invents the
// outputs, by default two frames for each token.
class KokoroSynthesizer : public LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    // The repository has to be on disk before loadIfNeeded, the last step, looks for its models
    // there.
    writeKokoroRepository(root_, KokoroAneVariant::english);
    store_.setPredictor(double_.predictor());
    store_.loadIfNeeded();
  }

  // The default ids make 5 tokens, so 10 frames at the double's two per token. The speed is fixed
  // at 1 and the style vectors come from the fixture.
  KokoroAneSynthesisResult run(std::vector<std::int32_t> ids = {0, 5, 6, 7, 0},
                               std::vector<KokoroAnePauses::Span> spans = {}, std::stop_token stop = {}) {
    return S::synthesize(ids, styleS_, styleTimbre_, spans, store_, 1.0f, stop);
  }

  // Declaration order matters from here on: root_ is built from temp_ and store_ from root_, and
  // destruction in reverse removes the folder only after the store is gone.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("kokoro-synth-");
  fs::path root_ = temp_.path() / "Models";
  KokoroAneModelStore store_{root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english};
  StagePredictorDouble double_;
  // The two styles hold different values, so a stage handed the wrong one shows up in valuesOf.
  // Both values are exact in float16, which lets the tests compare them without a tolerance.
  std::vector<float> styleS_ = std::vector<float>(128, 0.5f);
  std::vector<float> styleTimbre_ = std::vector<float>(128, -0.25f);
};

// Pins the contract between stages. Sizes follow from 5 tokens at 2 frames each: 10 frames, 20 F0
// values at two per frame and 6000 samples at 600 per frame. The double's feature width is 4,
// unlike the token count, so a swapped layout between "d" and "t_en" would be noticed.
TEST_F(KokoroSynthesizer, everyStageGetsThePartsInputsInNamesTypesAndShapes) {
  const auto result = run();
  const platform::ml::Shape ids{1, 5};
  // Inputs are listed by stage in running order and within a stage by name in byte order, which
  // puts capitals such as "F0_curve" before "asr". Noise and tail take float32 where the vocoder
  // takes float16.
  const std::vector<RecordedInput> expected = {
      {Stage::albert, "attention_mask", Type::int32, ids},
      {Stage::albert, "input_ids", Type::int32, ids},
      {Stage::postAlbert, "attention_mask", Type::int32, ids},
      {Stage::postAlbert, "bert_dur", Type::float16, {1, 5, 4}},
      {Stage::postAlbert, "input_ids", Type::int32, ids},
      {Stage::postAlbert, "speed", Type::float16, {1}},
      {Stage::postAlbert, "style_s", Type::float16, {1, 128}},
      {Stage::alignment, "d", Type::float16, {1, 5, 4}},
      {Stage::alignment, "pred_dur", Type::int32, {1, 5}},
      {Stage::alignment, "t_en", Type::float16, {1, 4, 5}},
      {Stage::prosody, "en", Type::float16, {1, 4, 10}},
      {Stage::prosody, "style_s", Type::float16, {1, 128}},
      {Stage::noise, "F0_curve", Type::float32, {1, 20}},
      {Stage::noise, "style_timbre", Type::float32, {1, 128}},
      {Stage::vocoder, "F0_curve", Type::float16, {1, 20}},
      {Stage::vocoder, "N_pred", Type::float16, {1, 20}},
      {Stage::vocoder, "asr", Type::float16, {1, 4, 10}},
      {Stage::vocoder, "style_timbre", Type::float16, {1, 128}},
      {Stage::vocoder, "x_source_0", Type::float16, {1, 1, 6000}},
      {Stage::vocoder, "x_source_1", Type::float16, {1, 1, 6000}},
      {Stage::tail, "x_pre", Type::float32, {1, 6000}},
  };
  EXPECT_EQ(double_.inputs(), expected);
  // The mask is all ones because the ids go in at their own length, without padding.
  EXPECT_EQ(double_.valuesOf(Stage::albert, "attention_mask"), std::vector<float>(5, 1.0f));
  EXPECT_EQ(double_.valuesOf(Stage::postAlbert, "style_s"), styleS_);
  EXPECT_EQ(double_.valuesOf(Stage::noise, "style_timbre"), styleTimbre_);
  EXPECT_EQ(result.samples.size(), 6000u);
  EXPECT_EQ(result.encoderTokens, 5);
  EXPECT_EQ(result.acousticFrames, 10);
  EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{2, 2, 2, 2, 2}));
  EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{0, 5, 6, 7, 0}));
  EXPECT_EQ(result.sampleRate, 24000);
  // synthesize starts from ids and never sees a text, so the text fields stay unset.
  EXPECT_FALSE(result.normalizedText);
  EXPECT_EQ(result.phonemes, "");
  EXPECT_FALSE(result.usedFastVocoder);
}

TEST_F(KokoroSynthesizer, withoutSpansF0AndNReachNoiseAndVocoderOnlyRetyped) {
  run();
  std::vector<float> f0(20), n(20, 0.5f);
  // The curve runs from 100 to 119 in whole numbers, which float16 holds exactly, so the vocoder's
  // copy can be compared for equality after its conversion.
  for (int i = 0; i < 20; ++i) f0[i] = 100.0f + static_cast<float>(i);
  EXPECT_EQ(double_.valuesOf(Stage::noise, "F0_curve"), f0);
  EXPECT_EQ(double_.valuesOf(Stage::vocoder, "F0_curve"), f0);
  EXPECT_EQ(double_.valuesOf(Stage::vocoder, "N_pred"), n);
}

TEST_F(KokoroSynthesizer, insertedPauseFramesAreSilencedBeforeNoiseAndVocoder) {
  // One pause run at token 2 lengthened from 2 to 6 frames.
  const std::vector<KokoroAnePauses::Span> spans = {{{2, 3}, 6, {1, 2}}};
  // Tokens 0 and 1 fill frames 0 to 3, so token 2 now covers frames 4 to 9. The total grows from
  // 10 to 14 frames, hence 28 F0 values below.
  const auto result = run({0, 5, 6, 7, 0}, spans);
  EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{2, 2, 6, 2, 2}));
  const auto f0 = double_.valuesOf(Stage::noise, "F0_curve");
  ASSERT_EQ(f0.size(), 28u);
  EXPECT_EQ(f0, double_.valuesOf(Stage::vocoder, "F0_curve"));
  // Frames 5 to 8 (values 10 to 17) are the inserted interior.
  for (int i = 10; i < 18; ++i) EXPECT_EQ(f0[i], 0.0f) << i;
  // Values 9 and 18 belong to frames 4 and 9, the first and last of the pause. They keep their
  // pitch, so only the interior is zeroed.
  EXPECT_NE(f0[9], 0.0f);
  EXPECT_NE(f0[18], 0.0f);
}

TEST_F(KokoroSynthesizer, styleLengthsAreCheckedBeforeAnyPredictionStyleSFirst) {
  const std::vector<std::int32_t> ids = {0, 5, 0};
  const std::vector<float> short127(127, 0.0f), full(128, 0.0f), long129(129, 0.0f);
  // In the second pair both lengths are wrong, and the message must name style_s. Only when
  // style_s is right, as in the third, is style_timbre reported.
  const std::vector<std::pair<const std::vector<float>*, const std::vector<float>*>> cases = {
      {&short127, &full}, {&short127, &long129}, {&full, &long129}};
  const std::vector<std::string> messages = {
      "KokoroAne voice pack is invalid: style_s must be length 128, got 127",
      "KokoroAne voice pack is invalid: style_s must be length 128, got 127",
      "KokoroAne voice pack is invalid: style_timbre must be length 128, got 129"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    try {
      S::synthesize(ids, *cases[i].first, *cases[i].second, {}, store_, 1.0f);
      ADD_FAILURE() << i;
    } catch (const KokoroAneError& error) {
      EXPECT_EQ(std::string(error.what()), messages[i]);
    }
  }
  EXPECT_TRUE(double_.stages().empty());
}

// The 2.5 is the telling value: away from zero gives 3, while rounding to even would give 2. The
// 0.4 rounds to 0 and is lifted to 1, and 2400.7 is cut to 2000.
TEST(KokoroSynthesizerDurations, roundHalfAwayFromZeroAndClampToOneAndTwoThousand) {
  EXPECT_EQ(S::durations(std::vector<float>{0.4f, 1.5f, 2.5f, -3.0f, 2400.7f}),
            (std::vector<std::int32_t>{1, 2, 3, 1, 2000}));
  // Infinities must be refused too, not clamped: a clamp would quietly turn them into 2000 or 1
  // frames. The good value in front shows that later entries are checked as well.
  for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) {
    try {
      S::durations(std::vector<float>{1.0f, bad});
      ADD_FAILURE();
    } catch (const KokoroAneError& error) {
      EXPECT_EQ(error.kind(), KokoroAneError::Kind::nonFiniteModelOutput);
      EXPECT_EQ(std::string(error.what()),
                "KokoroAne stage 'postAlbert' returned non-finite values in 'duration'. The CoreML runtime "
                "mis-executed the model on this OS (seen on iOS 27 betas).");
    }
  }
}

TEST_F(KokoroSynthesizer, aNaNDurationFailsTheRunAfterPostAlbert) {
  double_.durations = {1, std::nanf(""), 1};
  EXPECT_THROW(run({0, 5, 0}), KokoroAneError);
  // Alignment never ran, so the durations are checked before they are passed on as "pred_dur".
  EXPECT_EQ(double_.stages(), (std::vector<Stage>{Stage::albert, Stage::postAlbert}));
}

// Each duration here is below the limit for a single token, so it is the sum that is tested. A sum
// past the cap is an error carrying both numbers, not a shortened result, which lets a caller
// split the text and try again.
TEST_F(KokoroSynthesizer, twoThousandFramesPassAndTwoThousandOneHitTheCap) {
  double_.durations = {1000, 999, 1};
  EXPECT_EQ(run({0, 5, 0}).acousticFrames, 2000);
  double_.durations = {1000, 1000, 1};
  try {
    run({0, 5, 0});
    FAIL();
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::acousticFramesExceedCap);
    EXPECT_EQ(error.have(), 2001);
    EXPECT_EQ(error.cap(), 2000);
  }
}

TEST_F(KokoroSynthesizer, aFailingStageIsNamedAndAMissingOutputIsAnUnexpectedShape) {
  double_.failing = Stage::noise;
  try {
    run();
    FAIL();
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(std::string(error.what()), "KokoroAne stage 'noise' failed: graph refused its inputs");
  }
  double_.failing.reset();
  // "t_en" is an output of postAlbert that alignment consumes. The error must name the stage that
  // failed to deliver it, not the one that wanted it.
  double_.missingOutput = "t_en";
  try {
    run();
    FAIL();
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(std::string(error.what()),
              "KokoroAne stage 'postAlbert' returned unexpected shape (expected MLMultiArray for 't_en', got nil).");
  }
}

TEST_F(KokoroSynthesizer, aStopDuringTheFirstSixStagesEndsAfterItButOneDuringTheTailReturns) {
  for (const Stage stage :
       {Stage::albert, Stage::postAlbert, Stage::alignment, Stage::prosody, Stage::noise, Stage::vocoder}) {
    // A stop_source cannot be reset once stopped, so each stage gets a new one, along with a new
    // double whose record starts empty.
    std::stop_source source;
    StagePredictorDouble local;
    local.onStage = [&](Stage ran) {
      if (ran == stage) source.request_stop();
    };
    store_.setPredictor(local.predictor());
    EXPECT_THROW(run({0, 5, 0}, {}, source.get_token()), platform::Cancelled) << rawValue(stage);
    // The stage that was running is the last one recorded: it finishes, and the stop is noticed
    // before the next begins.
    EXPECT_EQ(local.stages().back(), stage);
  }
  std::stop_source source;
  double_.onStage = [&](Stage ran) {
    if (ran == Stage::tail) source.request_stop();
  };
  // The loop left the store with the predictor of a double that no longer exists, so the fixture's
  // own is put back before the next run.
  store_.setPredictor(double_.predictor());
  // With the samples already made, a stop no longer discards them: 3 tokens at 2 frames of 600
  // samples give 3600.
  EXPECT_EQ(run({0, 5, 0}, {}, source.get_token()).samples.size(), 3600u);
}

// Shows that the tail's model is looked up when its turn comes. Had the pipeline taken hold of all
// seven at the start, the unload would go unnoticed and the run would succeed.
TEST_F(KokoroSynthesizer, withoutATailModelSixStagesRunThenTheTailIsNotLoaded) {
  // The store drops its models while the vocoder runs.
  double_.onStage = [&](Stage ran) {
    if (ran == Stage::vocoder) store_.unload();
  };
  try {
    run();
    FAIL();
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(std::string(error.what()),
              "KokoroAne model 'KokoroTail_v2.mlmodelc' not loaded. Call initialize() first.");
  }
  EXPECT_EQ(double_.stages().size(), 6u);
}

}  // namespace
}  // namespace dezerezizi::testing

namespace dezerezizi::testing {
namespace {

// The scripted stage models on the runtime, with one broken stage each.
TEST(KokoroSynthesizerModels, brokenStageModelsFailWithTheirErrors) {
  // An empty message marks the case that must succeed. Otherwise stageFile is replaced by its
  // namesake from brokenFolder, and message is how the error must begin.
  struct Case {
    std::string brokenFolder;
    std::string stageFile;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"nan-duration", "KokoroPostAlbert.mlmodelc",
       "KokoroAne stage 'postAlbert' returned non-finite values in 'duration'. The CoreML runtime mis-executed the "
       "model on this OS (seen on iOS 27 betas)."},
      {"no-asr", "KokoroAlignment.mlmodelc",
       "KokoroAne stage 'alignment' returned unexpected shape (expected MLMultiArray for 'asr', got nil)."},
      {"fixed-noise", "KokoroNoise_v2.mlmodelc", "KokoroAne stage 'noise' failed: "},
  };
  const fs::path scripted = fs::path(KOKORO_MODELS_DIR) / "scripted";
  for (const auto& c : cases) {
    // Each case gets its own folder, so a broken stage cannot leak into the next one. It is
    // declared before the store and so outlives it.
    auto temp = platform::PrivateTempFolder::create("kokoro-broken-");
    const fs::path root = temp.path() / "Models";
    const fs::path folder = root / "kokoro-82m-coreml" / "ANE";
    fs::create_directories(folder);
    fs::copy(scripted / "stages", folder, fs::copy_options::recursive);
    fs::copy_file(scripted / "vocab.json", folder / "vocab.json");
    fs::copy_file(scripted / "voices" / "af_heart.bin", folder / "af_heart.bin");
    if (!c.brokenFolder.empty()) {
      // The working stage has to go first: fs::copy without an overwrite option reports an error
      // on files that already exist.
      fs::remove_all(folder / c.stageFile);
      fs::copy(fs::path(KOKORO_MODELS_DIR) / "broken" / "stages" / c.brokenFolder / c.stageFile, folder / c.stageFile,
               fs::copy_options::recursive);
    }
    KokoroAneModelStore store(root, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english);
    // No predictor is set here, unlike in the fixture, so the stage models themselves run.
    store.loadIfNeeded();
    const std::vector<std::int32_t> ids = {0, 20, 21, 22, 0};
    const std::vector<float> style(128, 0.0f);
    try {
      const auto result = S::synthesize(ids, style, style, {}, store, 1.0f);
      EXPECT_TRUE(c.message.empty()) << c.brokenFolder;
      std::vector<std::int32_t> frames;
      // The scripted models derive a token's frames from its id alone, so the expected durations
      // can be worked out without running anything.
      for (const auto id : ids) frames.push_back(static_cast<std::int32_t>(kokoro_models::scriptedFrames(id)));
      EXPECT_EQ(result.predictedDurations, frames);
      EXPECT_EQ(result.samples.size(), 600u * static_cast<std::size_t>(result.acousticFrames));
    } catch (const KokoroAneError& error) {
      EXPECT_FALSE(c.message.empty()) << error.what();
      // rfind from position 0 tests for a prefix. The noise message needs this, since the
      // runtime's own wording follows the colon.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

}  // namespace
}  // namespace dezerezizi::testing
