#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Error.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteManager.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteModels.h"
#include "Dezerezizi/tests/Diarization/Nemotron3TestSupport.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/TranscribeLite/TranscribeLiteTestSupport.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/testing/FunctionModel.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using Manager = NemotronTranscribeLiteManager;
using Word = NemotronTranscribeLiteWord;
using ml::ComputeUnits;

// ---- assignment on designed activity ----

// Diarizer probabilities of `rows` 80 ms rows (eight 10 ms frames each):
// every listed span sets one speaker's value over its rows.
struct Activity {
  std::int64_t speaker;
  std::int64_t firstRow;
  std::int64_t lastRow;  // inclusive
  float value;
};
std::vector<float> probabilitiesOf(std::int64_t rows, const std::vector<Activity>& spans) {
  std::vector<float> p(static_cast<std::size_t>(rows * 8 * 8), 0.0f);
  for (const auto& span : spans)
    for (std::int64_t frame = span.firstRow * 8; frame < (span.lastRow + 1) * 8; ++frame)
      p[static_cast<std::size_t>(frame * 8 + span.speaker)] = span.value;
  return p;
}

// Words starting in the middle of the given rows.
std::vector<Word> wordsAtRows(const std::vector<double>& rows) {
  std::vector<Word> words;
  for (const double row : rows) words.push_back({"w", (row + 0.5) * 0.08, std::nullopt});
  return words;
}

std::vector<std::int64_t> assign(const std::vector<float>& p, std::int64_t frames, const std::vector<Word>& words,
                                 std::int64_t rows) {
  return Manager::assignSpeakers(p, frames, words, rows);
}

TEST(TranscribeLiteSpeakerAssignment, NoDiarizationGivesSpeakerZeroThroughout) {
  const auto words = wordsAtRows({0, 5, 100});
  EXPECT_EQ(assign({}, 0, words, 10), (std::vector<std::int64_t>{0, 0, 0}));
  // No rows at all (F = 0).
  EXPECT_EQ(assign(probabilitiesOf(10, {{3, 0, 9, 0.9f}}), 80, words, 0), (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_TRUE(assign({}, 0, {}, 10).empty());
}

TEST(TranscribeLiteSpeakerAssignment, ASpeakerNeedsTwentyFiveActiveRows) {
  const auto words = wordsAtRows({5});
  EXPECT_EQ(assign(probabilitiesOf(40, {{3, 0, 23, 0.9f}}), 320, words, 40), std::vector<std::int64_t>{0});
  EXPECT_EQ(assign(probabilitiesOf(40, {{3, 0, 24, 0.9f}}), 320, words, 40), std::vector<std::int64_t>{3});
  // Active means above 0.5.
  EXPECT_EQ(assign(probabilitiesOf(40, {{3, 0, 39, 0.5f}}), 320, words, 40), std::vector<std::int64_t>{0});
}

TEST(TranscribeLiteSpeakerAssignment, TheMostProbableActiveSpeakerTheLowerOnEqualValues) {
  const auto words = wordsAtRows({10});
  EXPECT_EQ(assign(probabilitiesOf(30, {{5, 0, 29, 0.8f}, {6, 0, 29, 0.8f}}), 240, words, 30),
            std::vector<std::int64_t>{5});
  EXPECT_EQ(assign(probabilitiesOf(30, {{5, 0, 29, 0.8f}, {6, 0, 29, 0.9f}}), 240, words, 30),
            std::vector<std::int64_t>{6});
}

TEST(TranscribeLiteSpeakerAssignment, TheNearestActiveRowWithinTwelveElseThePreviousSpeaker) {
  // Speaker 1 in rows 0 ... 29, speaker 2 in rows 35 ... 59: row 32 is 3
  // from each (the earlier wins), row 33 nearer to speaker 2.
  const auto near = probabilitiesOf(60, {{1, 0, 29, 0.9f}, {2, 35, 59, 0.9f}});
  EXPECT_EQ(assign(near, 480, wordsAtRows({32, 33}), 60), (std::vector<std::int64_t>{1, 2}));

  // Speaker 4 in rows 30 ... 59 only. Row 5: nothing within 12, the first
  // word takes 0; row 40: 4; row 75: 16 past the last, keeps 4; row 17 is
  // 13 from row 30, keeps the previous (4 here, set to 0 by a first word).
  const auto far = probabilitiesOf(80, {{4, 30, 59, 0.9f}});
  EXPECT_EQ(assign(far, 640, wordsAtRows({5, 40, 75}), 80), (std::vector<std::int64_t>{0, 4, 4}));
  EXPECT_EQ(assign(far, 640, wordsAtRows({17, 18}), 80), (std::vector<std::int64_t>{0, 4}));
  EXPECT_EQ(assign(far, 640, wordsAtRows({72, 71}), 80), (std::vector<std::int64_t>{0, 4}));
}

TEST(TranscribeLiteSpeakerAssignment, RowsComeFromTheWordStartTruncated) {
  // Speaker 1 to row 28, speaker 2 from row 29.
  const auto p = probabilitiesOf(60, {{1, 0, 28, 0.9f}, {2, 29, 59, 0.9f}});
  // CTC step 58: 2.32 s, and 2.32 / 0.08 lies just below 29.
  EXPECT_EQ(assign(p, 480, {{"w", 58 * 0.04, {}}}, 60), std::vector<std::int64_t>{1});
  EXPECT_EQ(assign(p, 480, {{"w", 59 * 0.04, {}}}, 60), std::vector<std::int64_t>{2});
  // A start after the last row reads row F − 1.
  const auto early = probabilitiesOf(30, {{1, 0, 29, 0.9f}});
  EXPECT_EQ(assign(early, 240, {{"w", 100.0, {}}}, 30), std::vector<std::int64_t>{1});
}

TEST(TranscribeLiteSpeakerAssignment, DiarizerFramesArePooledAndFittedToTheTranscript) {
  // D = 8F − 3: the last row averages its 5 frames (0.6, active), not 8
  // (0.375, which would leave row 29 to speaker 2's row 28).
  auto p = probabilitiesOf(30, {{2, 0, 28, 0.9f}, {3, 4, 28, 0.55f}, {3, 29, 29, 0.6f}});
  EXPECT_EQ(assign(p, 8 * 30 - 3, wordsAtRows({29}), 30), std::vector<std::int64_t>{3});

  // D = 8(F − 1): row F − 1 repeats row F − 2, so 24 pooled rows of
  // speaker 3 count 25.
  const auto repeated = probabilitiesOf(29, {{3, 5, 28, 0.7f}});
  EXPECT_EQ(assign(repeated, 8 * 29, wordsAtRows({20}), 30), std::vector<std::int64_t>{3});
  EXPECT_EQ(assign(repeated, 8 * 29, wordsAtRows({20}), 29), std::vector<std::int64_t>{0});

  // More rows than F: those past it are cut before rows are counted.
  const auto longer = probabilitiesOf(40, {{1, 10, 39, 0.9f}});
  EXPECT_EQ(assign(longer, 320, wordsAtRows({15}), 40), std::vector<std::int64_t>{1});
  EXPECT_EQ(assign(longer, 320, wordsAtRows({15}), 30), std::vector<std::int64_t>{0});

  // A frame count past the list reads only the list.
  EXPECT_EQ(assign(probabilitiesOf(30, {{1, 0, 29, 0.9f}}), 1000, wordsAtRows({10}), 30),
            std::vector<std::int64_t>{1});
}

// ---- the scripted diarizer beside the scripted recogniser ----

// Harmonic voices (testing::harmonicTurns) with the words' symbol tones on
// top, which lie above the voices' partials (up to 960 Hz).
struct SpeakerScript {
  std::vector<testing::Turn> turns;
  double seconds;
  testing::LiteScript script;
  // Speaker indices by name, in the order the diarizer meets them.
  std::map<std::string, std::int64_t> indices;

  std::vector<float> audio() const {
    auto voices = testing::harmonicTurns(turns, seconds);
    const auto tones = script.audio();
    for (std::size_t i = 0; i < voices.size() && i < tones.size(); ++i) voices[i] += tones[i];
    return voices;
  }
  // The speaker of the turn that holds `start`, else of the one that ended
  // last before it.
  std::int64_t expectedSpeaker(double start) const {
    std::string name;
    for (const auto& segment : testing::reference(turns)) {
      if (segment.start <= start) name = segment.speaker;
    }
    return indices.at(name);
  }
};

SpeakerScript speakerScript(std::vector<testing::Turn> turns, double seconds, const std::vector<std::int64_t>& at) {
  SpeakerScript out{std::move(turns), seconds, {}, {}};
  out.script.frames = static_cast<std::int64_t>(seconds / 0.08);
  for (const std::int64_t frame : at) testing::addSentence(out.script, frame);
  for (const auto& turn : out.turns) out.indices.emplace(turn.speaker, static_cast<std::int64_t>(out.indices.size()));
  return out;
}

class TranscribeLiteScriptedSpeakers : public testing::HubFixture {
 protected:
  void publishDiarizer() { publishPack(Repo::nemotron3Diarization, testing::nemotron3Hub()); }
  static Manager scripted() {
    return Manager(NemotronTranscribeLiteModels::load(testing::scriptedLite("f32"), ComputeUnits::cpuOnly));
  }

  void expectSpeakers(Manager& lite, const SpeakerScript& fixture, std::size_t turns) {
    const auto audio = fixture.audio();
    const auto result = lite.transcribeWithSpeakers(audio, ComputeUnits::cpuOnly, root_);
    ASSERT_EQ(result.words.size(), fixture.script.words.size());
    for (std::size_t i = 0; i < result.words.size(); ++i) {
      const Word& word = result.words[i];
      EXPECT_EQ(word.text, fixture.script.words[i].text) << i;
      EXPECT_EQ(word.start, fixture.script.words[i].start) << i;
      EXPECT_EQ(word.speaker, fixture.expectedSpeaker(word.start)) << word.text << " at " << word.start;
    }
    EXPECT_EQ(result.turns().size(), turns);
    ASSERT_TRUE(result.timings.diarizerSeconds);
    EXPECT_GT(*result.timings.diarizerSeconds, 0);
    EXPECT_GE(result.timings.totalSeconds, *result.timings.diarizerSeconds);
    EXPECT_GE(result.timings.totalSeconds, result.timings.encoderSeconds + result.timings.ctcSeconds);
    EXPECT_DOUBLE_EQ(result.durationSeconds, static_cast<double>(audio.size()) / 16000.0);
    // The words themselves are the plain transcript's.
    auto plain = lite.transcribe(audio).words;
    ASSERT_EQ(plain.size(), result.words.size());
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i].speaker = result.words[i].speaker;
    EXPECT_EQ(plain, result.words);
  }
};

TEST_F(TranscribeLiteScriptedSpeakers, TwoSpeakersTakeTurns) {
  publishDiarizer();
  Manager lite = scripted();
  // anna 0.4–5.6 s (frames 5–70), ben 6.0–11.6 s (75–145), anna again
  // 12.0–16.0 s (150–200); a sentence starting at frame 57 ends with
  // "testing" at frame 72, in the pause: its nearest voice is anna's.
  const auto fixture = speakerScript(
      {{"anna", 0.4, 5.6, 110}, {"ben", 6.0, 11.6, 200}, {"anna", 12.0, 16.0, 110}}, 16.8, {8, 40, 57, 80, 115, 160});
  ASSERT_EQ(fixture.script.words[17].start, 72 * 2 * 0.04);
  expectSpeakers(lite, fixture, 3);
  // The diarizer came from the model cache, once.
  EXPECT_TRUE(fs::exists(root_ / "nemotron-3-diarization/monolithic/v2/Nemotron3Diarizer_offline.mlmodelc"));
}

TEST_F(TranscribeLiteScriptedSpeakers, ThreeSpeakers) {
  publishDiarizer();
  Manager lite = scripted();
  const auto fixture = speakerScript({{"low", 0.4, 4.8, 110},
                                      {"mid", 5.2, 9.6, 200},
                                      {"high", 10.0, 14.4, 320},
                                      {"mid", 14.8, 18.0, 200}},
                                     18.4, {10, 35, 70, 90, 130, 150, 190});
  expectSpeakers(lite, fixture, 4);
}

TEST_F(TranscribeLiteScriptedSpeakers, TooShortAudioStartsNothing) {
  Manager lite = scripted();
  try {
    (void)lite.transcribeWithSpeakers(std::vector<float>(319, 0.1f), ComputeUnits::cpuOnly, root_);
    ADD_FAILURE() << "transcribed";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::invalidAudioData);
  }
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(TranscribeLiteScriptedSpeakers, AFailedDiarizationDropsTheTranscript) {
  // A silence embedding of 513 floats: the diarizer's load fails (also
  // after the cache is fetched again).
  publishPack(Repo::nemotron3Diarization, testing::nemotron3Hub(), "main", {"learnable_sil_emb.bin"});
  hub_.addFile(std::string(Repo(Repo::nemotron3Diarization).remotePath()), "main", "learnable_sil_emb.bin",
               std::string(513 * 4, '\0'));
  Manager lite = scripted();
  const auto audio = testing::sentences(3.0).audio();
  try {
    (void)lite.transcribeWithSpeakers(audio, ComputeUnits::cpuOnly, root_);
    ADD_FAILURE() << "a result without speakers";
  } catch (const Nemotron3Error& error) {
    EXPECT_EQ(error.kind(), Nemotron3Error::Kind::modelLoadFailed);
  }
  // The recogniser is still usable.
  EXPECT_EQ(lite.transcribe(audio).text(), "hello world this is a testing");
}

TEST_F(TranscribeLiteScriptedSpeakers, AFailedTranscriptionCancelsAndAwaitsTheDiarization) {
  publishDiarizer();
  const std::string repo(Repo(Repo::nemotron3Diarization).remotePath());
  const std::string weights = "monolithic/v2/Nemotron3Diarizer_offline.mlmodelc/weights/main.onnx";
  const std::string weightsPath = testing::LocalModelHub::filePath(repo, "main", weights);
  // The diarizer's weights stall for ten minutes: only a cancellation ends
  // the download sooner.
  hub_.queueFault(weightsPath, testing::HubFault{.stallAfter = 1000, .stallFor = std::chrono::minutes(10)});

  // An encoder that fails once the diarizer's download is under way.
  auto models = NemotronTranscribeLiteModels::load(testing::scriptedLite("f32"), ComputeUnits::cpuOnly);
  ml::ModelDescription description;
  description.inputDescriptionsByName.emplace("mel", ml::test::featureOf("mel", ml::MultiArrayDataType::float32, {1, 128, 4800}));
  description.inputDescriptionsByName.emplace("enc_len", ml::test::featureOf("enc_len", ml::MultiArrayDataType::int32, {1}));
  models.encoder = ml::test::functionModel(description, [&](const ml::FeatureProvider&, const ml::test::StateBuffers&) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (hub_.requestsFor(weightsPath).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ml::DictionaryFeatureProvider();
  });
  Manager lite(std::move(models));

  const auto started = std::chrono::steady_clock::now();
  try {
    (void)lite.transcribeWithSpeakers(testing::sentences(3.0).audio(), ComputeUnits::cpuOnly, root_);
    ADD_FAILURE() << "transcribed";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.message(), "Encoder returned no states");
  }
  ASSERT_FALSE(hub_.requestsFor(weightsPath).empty());
  // Cancelled, not finished: the weights never arrived, and the call did
  // not wait out the stall.
  EXPECT_FALSE(fs::exists(root_ / "nemotron-3-diarization" / weights));
  // Half the stall: far above what the failing run takes on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(5));
}

}  // namespace
}  // namespace dezerezizi
