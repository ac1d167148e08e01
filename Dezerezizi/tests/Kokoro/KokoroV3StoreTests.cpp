// The store's v3 path and a v3 manager end to end, on the local hub serving
// the generated repository: the load's checks in their order, the input
// bounds of an utterance, the timing fold, the lock after a failure, and
// speaking English, Mandarin and Japanese on the static and legacy paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Dezerezizi/Kokoro/KokoroAneManager.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Error.h"
#include "Dezerezizi/Kokoro/models/KokoroStageModels.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/tests/Kokoro/KokoroHubSupport.h"
#include "Dezerezizi/tests/Kokoro/KokoroV3Support.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
using Presets = KokoroAneComputeUnits;

// Compared with the whole error text, both ways: a refused input must give exactly this message,
// and an accepted one must give anything else or no error. Unlike the load errors below, it has no
// "KokoroAne input processing failed" prefix.
const std::string invalidV3Input = "Expected 2...512 valid tokens, finite 256-value style and positive speed";

// Publishes the generated repository on the local hub at three revisions, main and the two pinned
// ones, so that a store or manager can download what it needs into root_. The helpers fix the
// version to v3 and leave the variant, the compute units and, for a store, the vocoder precision
// to the test.
class KokoroV3Hub : public KokoroHub {
 protected:
  void SetUp() override {
    KokoroHub::SetUp();
    const fs::path generated = fs::path(KOKORO_MODELS_DIR) / "hub";
    for (const std::string& revision : {std::string("main"), v3RevisionPin, baseRevisionPin}) {
      publishFolder(kokoroRepo, revision, generated / revision);
    }
  }
  void TearDown() override {
    // The version override is global state. GoogleTest runs TearDown even after a fatal assertion,
    // so a test that stops early cannot pass its pretended system version on to the next one.
    platform::setOperatingSystemVersionForTesting(std::nullopt);
    KokoroHub::TearDown();
  }

  // Only constructs the store. Nothing is checked or fetched until loadIfNeeded, which is why even
  // an unsupported combination can be built here and tested afterwards.
  std::unique_ptr<KokoroAneModelStore> store(KokoroAneVariant variant, Presets units = Presets::defaultUnits(),
                                             KokoroAneVocoderPrecision precision = KokoroAneVocoderPrecision::float16) {
    return std::make_unique<KokoroAneModelStore>(root_, units, variant, KokoroAneVersion::v3, precision);
  }
  std::unique_ptr<KokoroAneManager> manager(KokoroAneVariant variant, Presets units = Presets::defaultUnits()) {
    return std::make_unique<KokoroAneManager>(variant, std::nullopt, root_, units, nullptr, KokoroAneVersion::v3);
  }
  // Returns an empty string when the load succeeds, so comparing the result with an expected
  // message also fails if no error was thrown.
  static std::string loadMessage(KokoroAneModelStore& store) {
    try {
      store.loadIfNeeded();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
};

TEST_F(KokoroV3Hub, TheLoadChecksTheSystemLanguageVocoderAndRoutingInThatOrder) {
  // The first store violates all four conditions at once: system version, language, vocoder and
  // routing. Each later step repairs one of them, so the message shows which check comes next.
  // Swapping two checks in the store would change one of these messages.
  platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{14, 6, 0});
  auto old = store(KokoroAneVariant::spanish, Presets::allAne(), KokoroAneVocoderPrecision::float32);
  EXPECT_EQ(loadMessage(*old), "KokoroAne input processing failed: ANE-v3 requires macOS 15 / iOS 18 or newer");
  platform::setOperatingSystemVersionForTesting(std::nullopt);

  auto spanish = store(KokoroAneVariant::spanish, Presets::allAne(), KokoroAneVocoderPrecision::float32);
  EXPECT_EQ(loadMessage(*spanish),
            "KokoroAne input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");
  EXPECT_EQ(loadMessage(*store(KokoroAneVariant::english, Presets::allAne(), KokoroAneVocoderPrecision::float32)),
            "KokoroAne input processing failed: ANE-v3 does not support the fp32 vocoder yet");
  // With language and vocoder now valid, only the routing is left to object to. Default units pass
  // none of these three presets.
  for (const Presets& units : {Presets::allAne(), Presets::cpuOnly(), Presets::cpuAndGpu()}) {
    EXPECT_EQ(loadMessage(*store(KokoroAneVariant::english, units)),
              "KokoroAne input processing failed: ANE-v3 supports the default, aneTailGpu or aneTailCpu routing only");
  }
  // Every refusal above came before any download, so the hub has not seen a single request.
  EXPECT_TRUE(hub_.requests().empty());

  // From 27 on the default routing is aneTailCpu: accepted, and without
  // the GPU tail the decoder path is off.
  platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{27, 0, 0});
  EXPECT_EQ(Presets::defaultUnits(), Presets::aneTailCpu());
  auto later = store(KokoroAneVariant::english);
  // This is the first load here that passes the checks and uses the hub.
  later->loadIfNeeded();
  ASSERT_TRUE(later->isLoaded());
  EXPECT_TRUE(later->v3Pipeline()->decoderBuckets().empty());
  // The decoder files are not merely left unloaded: their folder is never created in the local
  // repository.
  EXPECT_FALSE(fs::exists(later->repoDirectory().value() / "decoder"));
}

TEST_F(KokoroV3Hub, AnUtteranceIsCheckedAgainstTheModelsLimitsBeforeItRuns) {
  auto english = store(KokoroAneVariant::english);
  try {
    // These arguments are valid by the table below, so the missing load is the only possible
    // reason for the error.
    english->synthesizeV3(std::vector<std::int32_t>{0, 0}, std::vector<float>(128), std::vector<float>(128), {}, 1);
    ADD_FAILURE() << "no error";
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::modelNotLoaded);
    EXPECT_EQ(std::string(error.what()), KokoroAneError::modelNotLoaded("ANE-v3").what());
  }
  english->loadIfNeeded();

  // The two style parts are sized separately, but their sum is what counts: 128 + 128 = 256. A
  // badStyle of 0 means that no value is replaced.
  struct Case {
    const char* name;
    std::vector<std::int32_t> ids;
    std::size_t styleS = 128;
    std::size_t styleTimbre = 128;
    float badStyle = 0;
    float speed = 1;
    bool valid;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::int32_t> two = {0, 0};
  std::vector<std::int32_t> withId = {0, 177, 0};
  // The limits are tested from both sides: 1 and 513 ids fail while 2 and 512 pass, and id 178
  // fails while 177 passes. Speeds follow the float16 range: 2^-24 is its smallest positive value
  // and 65504 its largest. 1e-8 and 70000 are positive and finite as float, but would become 0 and
  // infinity in float16.
  const std::vector<Case> cases = {
      {"1 id", {0}, 128, 128, 0, 1, false},
      {"513 ids", std::vector<std::int32_t>(513, 16), 128, 128, 0, 1, false},
      {"id 178", {0, 178, 0}, 128, 128, 0, 1, false},
      {"id -1", {0, -1, 0}, 128, 128, 0, 1, false},
      {"255 style values", two, 127, 128, 0, 1, false},
      {"257 style values", two, 128, 129, 0, 1, false},
      {"NaN style", two, 128, 128, nan, 1, false},
      {"infinite style", two, 128, 128, inf, 1, false},
      {"speed 0", two, 128, 128, 0, 0, false},
      {"speed -1", two, 128, 128, 0, -1, false},
      {"speed NaN", two, 128, 128, 0, nan, false},
      {"speed inf", two, 128, 128, 0, inf, false},
      {"speed 1e-8", two, 128, 128, 0, 1e-8f, false},
      {"speed 70000", two, 128, 128, 0, 70000, false},
      {"2 ids", two, 128, 128, 0, 1, true},
      {"512 ids", std::vector<std::int32_t>(512, 16), 128, 128, 0, 1, true},
      {"id 177", withId, 128, 128, 0, 1, true},
      {"speed 2^-24", two, 128, 128, 0, 0x1.0p-24f, true},
      {"speed 65504", two, 128, 128, 0, 65504, true},
  };
  for (const Case& c : cases) {
    std::vector<float> styleS(c.styleS, 0.1f), styleTimbre(c.styleTimbre, 0.2f);
    // NaN compares unequal to 0, so the NaN case is written into the style like the infinite one.
    if (c.badStyle != 0) styleTimbre[5] = c.badStyle;
    std::string message;
    try {
      // If nothing is thrown, the message stays empty. That passes for a valid case and fails for
      // an invalid one.
      english->synthesizeV3(c.ids, styleS, styleTimbre, {}, c.speed);
    } catch (const std::exception& error) {
      message = error.what();
    }
    // A valid input may still fail later in the pipeline (a speed of 2^-24
    // asks for durations past the cap), never at the input check.
    if (c.valid) {
      EXPECT_NE(message, invalidV3Input) << c.name;
    } else {
      EXPECT_EQ(message, invalidV3Input) << c.name;
    }
  }
}

TEST(KokoroV3Store, TheTimingsFoldIntoTheTenStageFields) {
  // Each duration is a different power of two, so a sum shows exactly which entries went into it.
  // The three Albert entries give 1 + 2 + 4 = 7, and the two decoder buckets 1024 + 2048 = 3072.
  // "Other" matches no stage, and its 8192 must not appear anywhere.
  const KokoroAneStageTimings folded = KokoroAneModelStore::foldV3Timings({{"Albert_32", 1},
                                                                           {"Albert", 2},
                                                                           {"Albert_64", 4},
                                                                           {"PostAlbert", 8},
                                                                           {"Alignment", 16},
                                                                           {"Prosody", 32},
                                                                           {"Noise", 64},
                                                                           {"Vocoder", 128},
                                                                           {"Tail", 256},
                                                                           {"NativeSource", 512},
                                                                           {"Decoder_120", 1024},
                                                                           {"Decoder_200", 2048},
                                                                           {"SourceGenerator", 4096},
                                                                           {"Other", 8192}});
  EXPECT_EQ(folded, (KokoroAneStageTimings{7, 8, 16, 32, 64, 128, 256, 512, 3072, 4096}));
  // Stages without an entry stay at 0, and a single decoder bucket is enough to fill the decoder
  // field.
  EXPECT_EQ(KokoroAneModelStore::foldV3Timings({{"Decoder_120", 3}}),
            (KokoroAneStageTimings{0, 0, 0, 0, 0, 0, 0, 0, 3, 0}));
}

// Adds nothing to the fixture, but gives the speaking tests a suite name of their own that a test
// filter can select.
class KokoroV3Synthesis : public KokoroV3Hub {};

TEST_F(KokoroV3Synthesis, EnglishMandarinAndJapaneseSpeakOnTheStaticPathUpTo200Frames) {
  const std::vector<std::pair<KokoroAneVariant, std::string>> sentences = {
      {KokoroAneVariant::english, "Hello there."},
      {KokoroAneVariant::mandarin, "ni hao"},
      {KokoroAneVariant::japanese, "konnichiwa sekai"},
  };
  for (const auto& [variant, sentence] : sentences) {
    SCOPED_TRACE(std::string(rawValue(variant)));
    // Every language gets a new manager, while all three share root_ and the hub.
    auto speaker = manager(variant);
    speaker->initialize();
    ASSERT_TRUE(speaker->isAvailable());
    const auto result = speaker->synthesizeDetailed(sentence);
    ASSERT_GT(result.acousticFrames, 1);
    EXPECT_LE(result.acousticFrames, 200);
    // One acoustic frame is 600 samples, so 100 frames must give 60000.
    EXPECT_EQ(result.samples.size(), 600u * static_cast<std::size_t>(result.acousticFrames));
    EXPECT_TRUE(result.usedFastVocoder);
    // The timings show which path ran: source, decoder and generator took time, while the noise
    // stage was not used and stays at 0.
    EXPECT_GT(result.timings.nativeSource, 0);
    EXPECT_GT(result.timings.decoder, 0);
    EXPECT_GT(result.timings.generator, 0);
    EXPECT_EQ(result.timings.noise, 0);
    for (std::size_t i = 0; i < result.inputIds.size(); ++i) {
      // The scripted models derive a duration from the id alone, so the prediction can be checked
      // id by id at the default speed.
      EXPECT_EQ(result.predictedDurations[i], static_cast<int>(kokoro_models::scriptedFrames(result.inputIds[i])));
    }
  }
}

TEST_F(KokoroV3Synthesis, TheStaticPathSoundsLikeTheLegacyOneAndLongTextIsHalved) {
  // Both managers use the same folder and voice and differ only in routing. Without a GPU tail the
  // second has no decoder path, so it has to speak through the legacy stages.
  auto fast = manager(KokoroAneVariant::english);
  auto legacy = manager(KokoroAneVariant::english, Presets::aneTailCpu());
  fast->initialize();
  legacy->initialize();
  const std::string text = "Good morning, dear friend.";
  const auto a = fast->synthesizeDetailed(text);
  const auto b = legacy->synthesizeDetailed(text);
  ASSERT_TRUE(a.usedFastVocoder);
  ASSERT_FALSE(b.usedFastVocoder);
  // The lengths must agree before the loop, which indexes both arrays by the size of the first.
  ASSERT_EQ(a.samples.size(), b.samples.size());
  float worst = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i) worst = std::max(worst, std::abs(a.samples[i] - b.samples[i]));
  EXPECT_LE(worst, 1e-3f);

  // Past 200 frames the flexible stages speak.
  const auto longer = fast->synthesizeDetailed(
      "Good morning, dear friend. See you soon, and take care of yourself. We meet again next week at the station.");
  EXPECT_GT(longer.acousticFrames, 200);
  EXPECT_FALSE(longer.usedFastVocoder);
  EXPECT_GT(longer.timings.noise, 0);

  // Past 2000 frames the text comes back as its two halves.
  fast->setPunctuationPauses({{",", std::chrono::milliseconds(50)}});
  std::string phonemes;
  // 24 repeats of 21 characters make 504, and dropping the last space leaves 503. Half speed then
  // stretches the durations far enough to pass 2000 frames.
  for (int i = 0; i < 24; ++i) phonemes += "abcdefghijklmnopqrs, ";
  phonemes.pop_back();
  const auto joined = fast->synthesizeDetailedPhonemes(phonemes, std::nullopt, 0.5f);
  EXPECT_GT(joined.acousticFrames, 2000);
  const auto vocab = fast->store().vocabulary();
  // Repeats the cut by hand with the manager's own vocabulary and pauses. Different settings here
  // could move the cut and make the comparison meaningless.
  const auto spans = KokoroAnePauses::spans(phonemes, *vocab, nullptr, fast->punctuationPauses());
  const auto halves = KokoroAnePauses::splitInHalf(phonemes, spans, nullptr);
  ASSERT_TRUE(halves);
  std::vector<float> expected;
  for (const auto& half : *halves) {
    const auto piece = fast->synthesizeDetailedPhonemes(half.text, std::nullopt, 0.5f);
    // Each half must fit within the limit by itself, otherwise it would be split again and the
    // test would no longer cover a single cut.
    EXPECT_LE(piece.acousticFrames, 2000);
    expected.insert(expected.end(), piece.samples.begin(), piece.samples.end());
  }
  // Compared sample for sample: the joined result is the two halves end to end, with nothing added
  // or lost at the seam.
  EXPECT_EQ(joined.samples, expected);

  // A second construction on the same folder compiles nothing.
  const auto compiled = KokoroAneV3PipelineCounters::compilations();
  auto again = manager(KokoroAneVariant::english);
  again->initialize();
  EXPECT_EQ(KokoroAneV3PipelineCounters::compilations(), compiled);
}

TEST_F(KokoroV3Synthesis, AFailureInsideThePipelineReleasesItsLock) {
  auto speaker = manager(KokoroAneVariant::english);
  speaker->initialize();
  // This is the same pipeline object the speaker uses, so a predictor set here affects the
  // speaker's next run.
  const auto pipeline = speaker->store().v3Pipeline();
  ASSERT_TRUE(pipeline);
  pipeline->setPredictor(
      [](const platform::ml::Model&, std::string_view key, const auto&) -> platform::ml::DictionaryFeatureProvider {
        throw std::runtime_error("refused " + std::string(key));
      });
  EXPECT_THROW(speaker->synthesizeDetailed("Hello there."), std::runtime_error);
  // Taking the lock proves that the failed run gave it back. It must be released again at once, or
  // the next synthesis could not get it.
  ASSERT_TRUE(pipeline->lock().try_lock());
  pipeline->lock().unlock();
  // A null predictor brings back the normal model call, and the same pipeline speaks again without
  // a reload.
  pipeline->setPredictor(nullptr);
  EXPECT_GT(speaker->synthesizeDetailed("Hello there.").samples.size(), 0u);

  // An unload during a run drops the store's pipeline; the run ends on its
  // own reference.
  auto& store = speaker->store();
  // The unload happens in the middle of the run, just before the PostAlbert prediction, so that
  // stage and the ones after it run while the store no longer holds the pipeline.
  pipeline->setPredictor([&store](const platform::ml::Model& model, std::string_view key, const auto& in) {
    if (key == "PostAlbert") store.unload();
    return model.prediction(in);
  });
  // The vocabulary is fetched and the text encoded before the run, while the store is still
  // loaded.
  const auto vocab = store.vocabulary();
  const auto ids = vocab->encode("hɛlO");
  const auto result = store.synthesizeV3(ids, std::vector<float>(128, 0.1f), std::vector<float>(128, 0.1f), {}, 1);
  EXPECT_EQ(result.samples.size(), 600u * static_cast<std::size_t>(result.acousticFrames));
  // Finishing the run must not put the pipeline back: the store stays unloaded.
  EXPECT_FALSE(store.v3Pipeline());
  EXPECT_FALSE(store.isLoaded());
}

}  // namespace
}  // namespace dezerezizi::testing
