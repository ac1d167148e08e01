/*
 * Runs the SenseVoice manager on generated packs whose answers are known in advance. Tone scripts
 * are turned into audio, transcribed, and compared with the expected text, tags and tag
 * probabilities, for which the tables and helpers at the top hold the designed values. Other tests
 * call the stages one by one, from features through the encoder to greedy decoding, to check
 * padding, truncation and strided input. The last one starts from a WAV file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "Dezerezizi/SenseVoice/SenseVoiceManager.h"
#include "Dezerezizi/tests/SenseVoice/OneUtteranceTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using testing::gridTones;
using testing::senseVoicePack;

// The generator's designed tag probabilities (make_sensevoice_models.py).
const std::map<std::string, float> autoLanguages = {{"en", 0.6f},   {"zh", 0.2f},  {"ja", 0.1f},
                                                    {"yue", 0.05f}, {"ko", 0.03f}, {"nospeech", 0.02f}};
// Used when the language id selects Chinese. `en` and `yue` tie at 0.1, so the order between them
// is not fixed.
const std::map<std::string, float> chineseLanguages = {{"zh", 0.7f},  {"en", 0.1f},  {"yue", 0.1f},
                                                       {"ja", 0.05f}, {"ko", 0.03f}, {"nospeech", 0.02f}};

// Checks the number of scores, that each tag is a designed one, its probability, and that the list
// never rises. Equal neighbours are allowed because several designed values tie. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void expectScores(const std::vector<SenseVoiceTagScore>& scores, const std::map<std::string, float>& designed,
                  float tolerance) {
  ASSERT_EQ(scores.size(), designed.size());
  // Above any probability, so the first score always passes the order check.
  float previous = 2;
  for (const auto& score : scores) {
    ASSERT_TRUE(designed.count(score.tag)) << score.tag;
    EXPECT_NEAR(score.probability, designed.at(score.tag), tolerance) << score.tag;
    EXPECT_LE(score.probability, previous);
    previous = score.probability;
  }
}

// The three named tags take 0.8, and the other six share the remaining 0.2, about 0.033 each, so
// the whole adds up to 1.
std::map<std::string, float> emotions() {
  std::map<std::string, float> out{{"NEUTRAL", 0.5f}, {"HAPPY", 0.2f}, {"SAD", 0.1f}};
  for (const char* tag : {"ANGRY", "FEARFUL", "DISGUSTED", "SURPRISED", "OTHER", "EMO_UNKNOWN"}) out[tag] = 0.2f / 6;
  return out;
}

// Works the same way: 0.9 is named and nine tags share 0.1, about 0.011 each.
std::map<std::string, float> events() {
  std::map<std::string, float> out{{"Speech", 0.8f}, {"BGM", 0.1f}};
  for (const char* tag :
       {"Laughter", "Applause", "Cry", "Sneeze", "Breath", "Cough", "Sing", "Speech_Noise", "Event_UNK"}) {
    out[tag] = 0.1f / 9;
  }
  return out;
}

// With the defaults, language 0 and text norm 15, the scripts below come out tagged `en` and
// `woitn`; 3 and 14 give `zh` and `withitn`.
SenseVoiceManager scripted(SenseVoiceEncoderPrecision precision, std::int32_t language = 0, std::int32_t textNorm = 15,
                           const std::string& pack = "scripted/all") {
  return SenseVoiceManager(SenseVoiceModels::load(senseVoicePack(pack), precision), language, textNorm);
}

// Constant features of any length, for tests that look only at shapes and frame counts and need no
// audio.
MultiArray featureFrames(std::int64_t frames) {
  MultiArray features({1, frames, 560}, MultiArrayDataType::float32);
  std::fill(features.data<float>(), features.data<float>() + features.count(), -16.0f);
  return features;
}

TEST(SenseVoiceScripted, ToneScriptsGiveTheirTextTagsAndProbabilities) {
  for (const auto precision :
       {SenseVoiceEncoderPrecision::fp32, SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8}) {
    SCOPED_TRACE(std::string(rawValue(precision)));
    SenseVoiceManager manager = scripted(precision);
    // Symbol 1 twice across a quiet frame: the word comes out twice.
    const auto result = manager.transcribeDetailed(gridTones({1, 2, 3, 4, 5, 6, 1}));
    EXPECT_EQ(result.text, "hello world this is a test hello");
    EXPECT_EQ(result.tags, (std::vector<std::string>{"en", "NEUTRAL", "Speech", "woitn"}));
    EXPECT_EQ(result.language, "en");
    // The fp16 and int8 encoders get a wider margin than fp32, while their text and tags must
    // still match exactly.
    const float tolerance = precision == SenseVoiceEncoderPrecision::fp32 ? 1e-5f : 3e-3f;
    expectScores(result.scores.language, autoLanguages, tolerance);
    expectScores(result.scores.emotion, emotions(), tolerance);
    expectScores(result.scores.event, events(), tolerance);
    EXPECT_EQ(result.topEmotion()->tag, "NEUTRAL");
    EXPECT_EQ(result.topEvent()->tag, "Speech");
  }
}

TEST(SenseVoiceScripted, LanguageAndTextNormIdsChooseThePromptRows) {
  SenseVoiceManager manager = scripted(SenseVoiceEncoderPrecision::fp32, 3, 14);
  const auto result = manager.transcribeDetailed(gridTones({17, 18, 12}));
  EXPECT_EQ(result.tags, (std::vector<std::string>{"zh", "NEUTRAL", "Speech", "withitn"}));
  EXPECT_EQ(result.language, "zh");
  EXPECT_EQ(result.text, "\u4f60\u597d\u4e16\u754c.");
  expectScores(result.scores.language, chineseLanguages, 1e-5f);
}

// Symbol 9 fills frames 2 to 4 without a gap and gives one word, unlike a symbol repeated after a
// quiet frame, which counts again. Frames 6 and 7 touch as well but hold different symbols, so
// both are kept.
TEST(SenseVoiceScripted, AdjacentFramesOfOneSymbolAreOneToken) {
  SenseVoiceManager manager = scripted(SenseVoiceEncoderPrecision::fp32);
  std::vector<testing::ToneRow> rows{{2, 9}, {3, 9}, {4, 9}, {6, 10}, {7, 11}};
  EXPECT_EQ(manager.transcribe(testing::toneScript(12, rows, 0.2f, testing::gridSamples)), "good morninging");
  // Twenty grid frames of pure silence give an empty text and no error.
  EXPECT_EQ(manager.transcribe(std::vector<float>(960 * 20, 0.0f)), "");
}

// The packs know tones, not words, so the transcript of real speech is left unchecked and only the
// tags and language scores are compared.
TEST(SenseVoiceScripted, EspeakSpeechIsHeardAsSpeechWithItsTags) {
  const auto speech = testing::espeakSpeech("hello world, this is a test");
  ASSERT_GT(speech.size(), 16000u);
  SenseVoiceManager manager = scripted(SenseVoiceEncoderPrecision::fp32);
  const auto result = manager.transcribeDetailed(speech);
  EXPECT_EQ(result.language, "en");
  // Compares the first four tags only. A shorter list is compared whole, which makes it fail
  // instead of being read past its end.
  EXPECT_EQ(
      result.tags.size() >= 4 ? std::vector<std::string>(result.tags.begin(), result.tags.begin() + 4) : result.tags,
      (std::vector<std::string>{"en", "NEUTRAL", "Speech", "woitn"}));
  expectScores(result.scores.language, autoLanguages, 1e-5f);
}

class SenseVoiceEncoderShapes : public testing::LogCapture {};

// Logits come back with four rows more than the padded length, while the valid count follows the
// real one: 1025 frames are padded to 1800, giving 1804 rows of which 1029 are valid. Above 1800
// the input is cut, so 2000 frames give 1804 valid rows.
TEST_F(SenseVoiceEncoderShapes, FramesArePaddedToTheirBucket) {
  SenseVoiceManager manager = scripted(SenseVoiceEncoderPrecision::fp32);
  EXPECT_EQ(manager.encoderFrameCounts(), (std::vector<std::int64_t>{128, 256, 512, 1024, 1800}));
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> cases = {
      {100, 128, 104}, {1024, 1024, 1028}, {1025, 1800, 1029}, {2000, 1800, 1804}};
  for (const auto& [frames, bucket, valid] : cases) {
    SCOPED_TRACE(frames);
    const auto [logits, validFrames] = manager.runEncoder(featureFrames(frames));
    EXPECT_EQ(logits.shape()[1], bucket + 4);
    EXPECT_EQ(validFrames, valid);
  }
  const auto messages = loggedMessages();
  // Only the 2000-frame case may log this; the input that just fits its bucket must not.
  EXPECT_EQ(
      std::count(messages.begin(), messages.end(), "Audio exceeds max length; truncating 2000 \u2192 1800 frames"), 1);
}

// The `fixed` pack takes 600 frames and nothing else, a length outside the usual buckets. So 700
// frames are cut to 600, and all 600 + 4 rows are valid.
TEST_F(SenseVoiceEncoderShapes, TheModelsOwnShapesDecideTheBuckets) {
  SenseVoiceManager fixed = scripted(SenseVoiceEncoderPrecision::fp32, 0, 15, "scripted/fixed");
  EXPECT_EQ(fixed.encoderFrameCounts(), (std::vector<std::int64_t>{600}));
  const auto [logits, valid] = fixed.runEncoder(featureFrames(700));
  EXPECT_EQ(logits.shape()[1], 604);
  EXPECT_EQ(valid, 604);
  const auto messages = loggedMessages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Audio exceeds max length; truncating 700 \u2192 600 frames"),
            1);
  EXPECT_EQ(scripted(SenseVoiceEncoderPrecision::fp32, 0, 15, "scripted/repeats").encoderFrameCounts(),
            (std::vector<std::int64_t>{128, 256}));
  EXPECT_EQ(scripted(SenseVoiceEncoderPrecision::fp32, 0, 15, "scripted/range").encoderFrameCounts(),
            (std::vector<std::int64_t>{128, 256, 512, 1024, 1800}));
}

TEST(SenseVoiceScripted, AnArrayVocabularyReadsTheSame) {
  SenseVoiceManager manager = scripted(SenseVoiceEncoderPrecision::fp32, 0, 15, "scripted/array-vocab");
  EXPECT_EQ(manager.transcribe(gridTones({13, 14, 15, 16})), "how are you?");
}

// Frame t starts at t * 600 in the padded array but at t * 560 in the dense one. Copying the
// memory in one piece would shift frame 1 by 40 values and feed the 99s to the encoder, and the
// decoded text would show it.
TEST(SenseVoiceScripted, StridedFeaturesAreCopiedElementByElement) {
  SenseVoiceManager manager = scripted(SenseVoiceEncoderPrecision::fp32);
  const MultiArray dense = manager.computeFeatures(gridTones({7, 8}));
  const std::int64_t frames = dense.shape()[1];
  // The same values with a padded frame stride of 600.
  MultiArray padded({frames * 600}, MultiArrayDataType::float32);
  for (std::int64_t t = 0; t < frames; ++t) {
    for (std::int64_t d = 0; d < 600; ++d) padded.setValue(t * 600 + d, d < 560 ? dense.value(t * 560 + d) : 99.0);
  }
  MultiArray view(padded.dataPointer(), {1, frames, 560}, MultiArrayDataType::float32, {frames * 600, 600, 1});
  const auto [logits, valid] = manager.runEncoder(view);
  // The greedy text still has its four tags in front; the plain transcripts in the other tests
  // come without them.
  EXPECT_EQ(manager.greedyDecode(logits, valid), "<|en|><|NEUTRAL|><|Speech|><|woitn|> sense voice");
}

}  // namespace
}  // namespace dezerezizi

namespace dezerezizi {
namespace {

// The WAV holds every sample twice, in two channels at 32 kHz. Without the conversion each tone
// would have the wrong length and pitch, so the right words prove that both the rate and the
// channels were reduced.
TEST(SenseVoiceScripted, FilesAreConvertedTo16kMonoFirst) {
  const auto folder = platform::PrivateTempFolder::create("sensevoice-file-");
  SenseVoiceManager manager(SenseVoiceModels::load(senseVoicePack("scripted/all"), SenseVoiceEncoderPrecision::fp32), 0,
                            15);
  EXPECT_EQ(manager.transcribe(testing::wavOf(gridTones({21, 22, 23}, 6), folder)), "one two three");
  // Any exception type is accepted for a file that does not exist.
  EXPECT_ANY_THROW(manager.transcribe(folder.path() / "missing.wav"));
}

}  // namespace
}  // namespace dezerezizi
