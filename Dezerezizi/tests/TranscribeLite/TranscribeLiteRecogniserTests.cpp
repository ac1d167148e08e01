#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteManager.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteModels.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/TranscribeLite/TranscribeLiteTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/testing/FunctionModel.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using Manager = NemotronTranscribeLiteManager;
using Window = NemotronTranscribeLiteManager::Window;
using Word = NemotronTranscribeLiteWord;
using ml::ComputeUnits;
using ml::MultiArray;
using ml::MultiArrayDataType;
using testing::scriptedLite;

constexpr std::int32_t kBlank = 23862;

ASRError asrErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ASRError& error) {
    return error;
  }
  ADD_FAILURE() << "no ASRError";
  return ASRError::notInitialized();
}

// ---- windows and the CTC collapse ----

TEST(TranscribeLiteWindows, EncoderWindowsOverMelFramesAndCtcWindowsOverEncoderFrames) {
  EXPECT_TRUE(Manager::encoderWindows(0).empty());
  EXPECT_EQ(Manager::encoderWindows(2), (std::vector<Window>{{0, 2, 0, 2}}));
  EXPECT_EQ(Manager::encoderWindows(4000), (std::vector<Window>{{0, 4000, 0, 4000}}));
  EXPECT_EQ(Manager::encoderWindows(4001), (std::vector<Window>{{0, 4000, 0, 4001}, {4000, 4001, 3600, 4001}}));
  EXPECT_EQ(Manager::encoderWindows(12345),
            (std::vector<Window>{{0, 4000, 0, 4400}, {4000, 8000, 3600, 8400}, {8000, 12000, 7600, 12345},
                                 {12000, 12345, 11600, 12345}}));
  EXPECT_EQ(Manager::ctcWindows(1), (std::vector<Window>{{0, 1, 0, 1}}));
  EXPECT_EQ(Manager::ctcWindows(1100),
            (std::vector<Window>{{0, 500, 0, 550}, {500, 1000, 450, 1050}, {1000, 1100, 950, 1100}}));
}

// A vocabulary of 23862 filler words with the given pieces in front.
std::vector<std::string> vocabularyWith(const std::vector<std::string>& pieces) {
  std::vector<std::string> vocabulary(23862, "\u2581filler");
  std::copy(pieces.begin(), pieces.end(), vocabulary.begin());
  vocabulary[23861] = "\u2581last";
  return vocabulary;
}

TEST(TranscribeLiteWordAssembly, TheCtcCollapse) {
  // Pieces 0 ... 6.
  const auto vocabulary = vocabularyWith({"\u2581go", "ne", "<noise>", "\u2581\u2581", "", "\u2581", "x"});
  struct Case {
    const char* what;
    std::vector<std::int32_t> ids;
    std::vector<Word> words;
  };
  const std::vector<Case> cases = {
      {"a repeat after a blank is emitted again", {0, 0, kBlank, 0}, {{"go", 0.0, {}}, {"go", 0.12, {}}}},
      {"a piece without a marker joins the open word", {0, 1, 1, kBlank, 1}, {{"gonene", 0.0, {}}}},
      {"without an open word it opens one", {6, 6, kBlank, 6}, {{"xx", 0.0, {}}}},
      {"a control piece never reaches text but ends a repeat", {0, 2, 0}, {{"go", 0.0, {}}, {"go", 0.08, {}}}},
      {"markers only open an empty word the next pieces fill", {0, 3, 1, 6}, {{"go", 0.0, {}}, {"nex", 0.04, {}}}},
      {"an empty word nothing fills is dropped", {0, 3, kBlank, 5}, {{"go", 0.0, {}}}},
      {"an empty piece leaves the open word", {0, 4, 1}, {{"gone", 0.0, {}}}},
      {"an empty piece opens a word when none is open", {4, 1}, {{"ne", 0.0, {}}}},
      {"the last entry is a piece, the blank and beyond are not", {23861, kBlank, 23863, -1, 99999, 1},
       {{"lastne", 0.0, {}}}},
      {"a repeat of a skipped id stays skipped", {-1, -1, 23863, 23863}, {}},
      {"start times count CTC steps", {kBlank, kBlank, kBlank, 0, kBlank, 6, 0}, {{"gox", 0.12, {}}, {"go", 0.24, {}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Manager::assembleWords(c.ids, vocabulary), c.words) << c.what;
  }
  // Ids past a shorter vocabulary are skipped too.
  EXPECT_EQ(Manager::assembleWords(std::vector<std::int32_t>{0, 7, 1}, {"\u2581go", "ne"}),
            (std::vector<Word>{{"gone", 0.0, {}}}));
}

// ---- window by window through models that record what they are fed ----

struct Recording {
  std::vector<std::int32_t> encoderLengths;
  std::vector<std::int32_t> ctcLengths;
  std::vector<std::vector<float>> ctcFirstChannel;  // channel 0 as fed, per call
};

ml::ModelDescription describedAs(const std::string& first, ml::Shape shape) {
  ml::ModelDescription description;
  description.inputDescriptionsByName.emplace(first, ml::test::featureOf(first, MultiArrayDataType::float32, shape));
  description.inputDescriptionsByName.emplace("enc_len", ml::test::featureOf("enc_len", MultiArrayDataType::int32, {1}));
  return description;
}

std::int32_t lengthOf(const ml::FeatureProvider& in) {
  return in.featureValue("enc_len")->multiArrayValue().data<std::int32_t>()[0];
}

// The value an encoder of `taggingEncoder` gives channel c at output step
// t of its call i: whole numbers and halves below 2048, exact in half
// precision.
float tag(std::int64_t call, std::int64_t c, std::int64_t t) {
  static constexpr float sign[3] = {1.0f, -1.0f, 0.5f};
  return sign[c % 3] * static_cast<float>(640 * call + t + 1);
}

// An encoder whose "states" hold the tags, in `type`, laid out time-major
// when `timeMajor` (channel stride 1), with `steps` steps.
ml::Model taggingEncoder(const std::shared_ptr<Recording>& recording, MultiArrayDataType type = MultiArrayDataType::float32,
                         bool timeMajor = false, std::int64_t steps = 600, std::int64_t channels = 1280) {
  return ml::test::functionModel(describedAs("mel", {1, 128, 4800}), [=](const ml::FeatureProvider& in,
                                                                           const ml::test::StateBuffers&) {
    const auto call = static_cast<std::int64_t>(recording->encoderLengths.size());
    recording->encoderLengths.push_back(lengthOf(in));
    const ml::Shape shape{1, channels, steps};
    const ml::Shape strides = timeMajor ? ml::Shape{channels * steps, 1, channels} : MultiArray::denseStrides(shape);
    const std::size_t bytes = static_cast<std::size_t>(channels * steps) * (type == MultiArrayDataType::float16 ? 2 : 4);
    auto storage = std::make_shared<std::vector<std::uint8_t>>(bytes);
    MultiArray states(storage->data(), shape, type, strides, [storage](void*) {});
    for (std::int64_t c = 0; c < channels; ++c) {
      for (std::int64_t t = 0; t < steps; ++t) {
        const std::int64_t index[3] = {0, c, t};
        states.setValue(index, tag(call, c, t));
      }
    }
    return ml::DictionaryFeatureProvider({{"states", ml::FeatureValue(states)}});
  });
}

// A CTC head that answers input frame t, half k, with 2 × (channel 0 at t)
// + k: fed states numbered by frame come back as the step numbers.
ml::Model numberingCtcHead(const std::shared_ptr<Recording>& recording) {
  return ml::test::functionModel(describedAs("states", {1, 1280, 600}), [=](const ml::FeatureProvider& in,
                                                                              const ml::test::StateBuffers&) {
    recording->ctcLengths.push_back(lengthOf(in));
    const MultiArray states = in.featureValue("states")->multiArrayValue();
    const float* channel0 = states.data<float>();
    recording->ctcFirstChannel.emplace_back(channel0, channel0 + 600);
    MultiArray ids({1, 1200}, MultiArrayDataType::int32);
    for (std::int64_t i = 0; i < 1200; ++i)
      ids.data<std::int32_t>()[i] = static_cast<std::int32_t>(2 * channel0[i / 2] + static_cast<float>(i % 2));
    return ml::DictionaryFeatureProvider({{"token_ids", ml::FeatureValue(ids)}});
  });
}

NemotronTranscribeLiteModels withModels(ml::Model encoder, ml::Model ctcHead) {
  NemotronTranscribeLiteModels models = NemotronTranscribeLiteModels::load(scriptedLite("f32"), ComputeUnits::cpuOnly);
  models.encoder = std::move(encoder);
  models.ctcHead = std::move(ctcHead);
  return models;
}

std::vector<float> quietTone(std::int64_t samples) {
  std::vector<float> audio(static_cast<std::size_t>(samples));
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
  return audio;
}

TEST(TranscribeLiteRecogniser, TheShortestBufferIsOneWindowOfEachModel) {
  auto recording = std::make_shared<Recording>();
  Manager manager(withModels(taggingEncoder(recording), numberingCtcHead(recording)));
  EXPECT_EQ(asrErrorOf([&] { (void)manager.transcribe(quietTone(319)); }).kind(), ASRError::Kind::invalidAudioData);
  EXPECT_EQ(asrErrorOf([&] { (void)manager.transcribe(std::vector<float>{}); }).kind(),
            ASRError::Kind::invalidAudioData);
  EXPECT_TRUE(recording->encoderLengths.empty());

  // h = 2, F = 1.
  const auto encoded = manager.encode(quietTone(320));
  EXPECT_EQ(encoded.frameCount, 1);
  ASSERT_EQ(encoded.states.size(), 1280u);
  for (const std::int64_t c : {0, 1, 2, 1279}) EXPECT_EQ(encoded.states[static_cast<std::size_t>(c)], tag(0, c, 0));
  EXPECT_EQ(recording->encoderLengths, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(manager.runCtcHead(encoded.states, 1), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(recording->ctcLengths, (std::vector<std::int32_t>{1}));
  // Nothing of the window's context is fed past its frames.
  EXPECT_EQ(recording->ctcFirstChannel[0][1], 0.0f);
}

TEST(TranscribeLiteRecogniser, ASecondEncoderWindowContributesFromItsOffset) {
  auto recording = std::make_shared<Recording>();
  Manager manager(withModels(taggingEncoder(recording), numberingCtcHead(recording)));
  // h = 4001: (0, 4000, 0, 4001) gives frames 0 ... 499 from its steps
  // 0 ... 499; (4000, 4001, 3600, 4001) frame 500 from its step 50.
  const auto encoded = manager.encode(quietTone(4001 * 160 + 159));
  ASSERT_EQ(encoded.frameCount, 501);
  EXPECT_EQ(recording->encoderLengths, (std::vector<std::int32_t>{501, 51}));
  for (const std::int64_t c : {0, 1, 2, 1279}) {
    const float* channel = encoded.states.data() + c * 501;
    EXPECT_EQ(channel[0], tag(0, c, 0));
    EXPECT_EQ(channel[499], tag(0, c, 499));
    EXPECT_EQ(channel[500], tag(1, c, 50));
  }
}

TEST(TranscribeLiteRecogniser, EncoderOutputsAreReadThroughTheirStrides) {
  const auto encodedBy = [](MultiArrayDataType type, bool timeMajor, std::int64_t steps) {
    auto recording = std::make_shared<Recording>();
    Manager manager(withModels(taggingEncoder(recording, type, timeMajor, steps), numberingCtcHead(recording)));
    // h = 6000: frames 0 ... 499 from the first window, 500 ... 749 from
    // the second's steps 50 ... 299.
    return manager.encode(quietTone(6000 * 160)).states;
  };
  const auto reference = encodedBy(MultiArrayDataType::float32, false, 600);
  ASSERT_EQ(reference.size(), 1280u * 750u);
  for (const std::int64_t c : {0, 1, 2, 641}) {
    EXPECT_EQ(reference[static_cast<std::size_t>(c * 750 + 499)], tag(0, c, 499));
    EXPECT_EQ(reference[static_cast<std::size_t>(c * 750 + 749)], tag(1, c, 299));
  }
  for (const auto type : {MultiArrayDataType::float32, MultiArrayDataType::float16}) {
    EXPECT_EQ(encodedBy(type, false, 600), reference);
    EXPECT_EQ(encodedBy(type, true, 600), reference);
    EXPECT_EQ(encodedBy(type, true, 616), reference);
  }
}

TEST(TranscribeLiteRecogniser, CtcWindowsFeedTheirContextAndTakeTheirOwnSteps) {
  auto recording = std::make_shared<Recording>();
  Manager manager(withModels(taggingEncoder(recording), numberingCtcHead(recording)));
  // Channel 0 numbers the frames, so each window's ids name the frames
  // they came from.
  constexpr std::int64_t F = 1100;
  std::vector<float> states(1280 * F, 0.5f);
  std::iota(states.begin(), states.begin() + F, 0.0f);
  const auto ids = manager.runCtcHead(states, F);
  std::vector<std::int32_t> steps(2 * F);
  std::iota(steps.begin(), steps.end(), 0);
  EXPECT_EQ(ids, steps);
  EXPECT_EQ(recording->ctcLengths, (std::vector<std::int32_t>{550, 600, 150}));
  EXPECT_EQ(recording->ctcFirstChannel[1][0], 450.0f);
  EXPECT_EQ(recording->ctcFirstChannel[2][149], 1099.0f);
  EXPECT_EQ(recording->ctcFirstChannel[2][150], 0.0f);
  EXPECT_EQ(recording->ctcFirstChannel[0][550], 0.0f);

  EXPECT_EQ(asrErrorOf([&] { (void)manager.runCtcHead(std::vector<float>(1280 * 3 - 1), 3); }).kind(),
            ASRError::Kind::processingFailed);
  EXPECT_TRUE(manager.runCtcHead({}, 0).empty());
}

TEST(TranscribeLiteRecogniser, WarmUpRunsEachModelOnceOnZeros) {
  auto recording = std::make_shared<Recording>();
  Manager manager(withModels(taggingEncoder(recording), numberingCtcHead(recording)));
  manager.warmUp();
  EXPECT_EQ(recording->encoderLengths, (std::vector<std::int32_t>{600}));
  EXPECT_EQ(recording->ctcLengths, (std::vector<std::int32_t>{600}));
  EXPECT_EQ(recording->ctcFirstChannel[0], std::vector<float>(600, 0.0f));
}

// ---- outputs that do not fit ----

TEST(TranscribeLiteRecogniser, OutputsThatDoNotFitAreTypedErrors) {
  // 30 s: 375 encoder frames, more than the short outputs hold.
  const auto audio = testing::sentences(30.0).audio();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"encoder-no-states", "Encoder returned no states"},
      {"ctc-no-token-ids", "CTC head returned no token_ids"},
      {"encoder-narrow-states", "Encoder output states has shape [1, 1024, 600]; expected [1, at least 1280, at least 375]"},
      {"encoder-short-states", "Encoder output states has shape [1, 1280, 40]; expected [1, at least 1280, at least 375]"},
      {"ctc-short-token-ids",
       "CTC head output token_ids has shape [1, 600]; expected at least 750 steps on its last axis"},
  };
  for (const auto& [pack, message] : cases) {
    Manager manager(NemotronTranscribeLiteModels::load(testing::brokenLite(pack), ComputeUnits::cpuOnly));
    const ASRError error = asrErrorOf([&] { (void)manager.transcribe(audio); });
    EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed) << pack;
    EXPECT_EQ(error.message(), message) << pack;
  }
  // 40 steps hold a short buffer's window: the same model reads it.
  Manager shortStates(NemotronTranscribeLiteModels::load(testing::brokenLite("encoder-short-states"), ComputeUnits::cpuOnly));
  testing::LiteScript script;
  script.frames = 30;
  script.rows = {{4, testing::liteSymbol("hello")}};
  EXPECT_EQ(shortStates.transcribe(script.audio()).text(), "hello");
}

// ---- tone scripts through the scripted folders ----

class TranscribeLiteScripted : public ::testing::TestWithParam<std::string> {
 protected:
  static Manager& manager(const std::string& pack) {
    static std::map<std::string, std::unique_ptr<Manager>> managers;
    auto& slot = managers[pack];
    if (!slot) slot = std::make_unique<Manager>(NemotronTranscribeLiteModels::load(scriptedLite(pack), ComputeUnits::cpuOnly));
    return *slot;
  }
};

TEST_P(TranscribeLiteScripted, ToneScriptsComeBackAsTheirWordsAndStartTimes) {
  Manager& lite = manager(GetParam());
  // One second: three words, the first at 0.0.
  testing::LiteScript second;
  second.frames = 12;
  second.rows = {{0, testing::liteSymbol("hello")}, {4, testing::liteSymbol("world")}, {8, testing::liteSymbol("a")}};
  second.words = {{"hello", 0.0, {}}, {"world", 0.32, {}}, {"a", 0.64, {}}};
  // Across encoder windows (40 s) and CTC windows (40 s as well).
  for (const auto& script : {second, testing::sentences(7.0), testing::sentences(45.0), testing::sentences(180.0)}) {
    SCOPED_TRACE(script.frames);
    const auto result = lite.transcribe(script.audio());
    EXPECT_EQ(result.words, script.words);
    EXPECT_DOUBLE_EQ(result.durationSeconds, static_cast<double>(script.frames) * 0.08);
    EXPECT_FALSE(result.timings.diarizerSeconds);
    EXPECT_GE(result.timings.totalSeconds, result.timings.encoderSeconds + result.timings.ctcSeconds);
    EXPECT_GT(result.timings.encoderSeconds, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, TranscribeLiteScripted, ::testing::Values("f32", "f16", "strided"));

TEST(TranscribeLiteScriptedFeatures, BandsAreNormalisedOverTheWholeBuffer) {
  Manager lite(NemotronTranscribeLiteModels::load(scriptedLite("f32"), ComputeUnits::cpuOnly));
  const int hello = testing::liteSymbol("hello");
  testing::LiteScript script = testing::sentences(6.0);
  std::erase_if(script.rows, [&](const testing::ToneRow& row) { return row.symbol == hello; });
  std::erase_if(script.words, [](const Word& word) { return word.text == "hello"; });
  // A tone held through the whole buffer is its band's level, no symbol.
  auto audio = script.audio();
  const double frequency = testing::symbolFrequencies()[static_cast<std::size_t>(hello - 1)];
  for (std::size_t i = 0; i < audio.size(); ++i)
    audio[i] += static_cast<float>(0.2 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 16000.0));
  EXPECT_EQ(lite.transcribe(audio).words, script.words);
  // The level of the whole buffer does not matter.
  auto quiet = script.audio();
  for (auto& v : quiet) v *= 0.01f;
  EXPECT_EQ(lite.transcribe(quiet).words, script.words);
}

TEST(TranscribeLiteScriptedFeatures, AFileIsConvertedAndTranscribed) {
  Manager lite(NemotronTranscribeLiteModels::load(scriptedLite("f16"), ComputeUnits::cpuOnly));
  const auto script = testing::sentences(4.0);
  const auto audio = script.audio();
  auto temp = platform::PrivateTempFolder::create("lite-file-");
  const fs::path file = temp.path() / "script.wav";
  testing::writeWav(file, {.bits = 32, .isFloat = true}, static_cast<std::int64_t>(audio.size()),
                    [&](int, std::int64_t i) { return audio[static_cast<std::size_t>(i)]; });
  EXPECT_EQ(lite.transcribe(file).words, script.words);
  EXPECT_ANY_THROW((void)lite.transcribe(temp.path() / "absent.wav"));
  // A failed call leaves the recogniser usable.
  EXPECT_EQ(lite.transcribe(audio).words, script.words);
}

}  // namespace
}  // namespace dezerezizi
