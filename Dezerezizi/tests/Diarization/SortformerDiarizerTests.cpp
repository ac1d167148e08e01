/*
 * Runs the diarizer from audio samples to timeline against scripted models and synthetic voices of
 * different pitch. It plugs the diarizer into the shared contract suite through a traits type,
 * then adds tests for behaviour of its own: when a chunk becomes ready, resampling, finalizing,
 * enrollment and failing models. Enrollment fills speaker slots and the cache, and later calls on
 * the same diarizer build on that state, so the order of calls within a test matters. Refusals
 * that return null or are ignored are checked through the captured log.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/Diarization/Sortformer/SortformerError.h"
#include "Dezerezizi/tests/Diarization/DiarizerContract.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/Diarization/SortformerTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

// The contract suite reaches the diarizer through these static functions alone. Creation and model
// installation are separate so that the suite can also exercise a diarizer that has no models yet.
struct SortformerTraits {
  static std::shared_ptr<Diarizer> makeWithoutModels() { return std::make_shared<SortformerDiarizer>(); }
  static void installModels(Diarizer& diarizer) {
    // The cast is unchecked. It holds because the object comes from makeWithoutModels, which
    // creates exactly this type.
    static_cast<SortformerDiarizer&>(diarizer).initialize(testing::scriptedSortformer());
  }
  static std::vector<float> speech(const Diarizer&) {
    return testing::harmonicTurns({{"a", 0.3, 2.5, 110}, {"b", 3, 5.5, 320}}, 6);
  }
  // One sample short of the first chunk: mel frame k, counted from 0, needs 200 + 160 * k samples,
  // so the 104 frames of a first chunk need 200 + 160 * 103 = 16680.
  static std::vector<float> tooLittleAudio(const Diarizer&) { return std::vector<float>(16679, 0.01f); }
  static bool isNotInitialized(const std::exception& error) {
    // The pointer form of dynamic_cast gives null for a foreign exception type, so the answer is
    // then false instead of a second throw.
    const auto* e = dynamic_cast<const SortformerError*>(&error);
    return e && e->kind() == SortformerError::Kind::notInitialized;
  }
};

}  // namespace

namespace contract {
// The macro builds identifiers from the suite's name, so the name has to be unqualified and the
// instantiation has to stand where the suite's own names are found. The traits type stays visible
// here because its unnamed namespace belongs to the enclosing one.
INSTANTIATE_TYPED_TEST_SUITE_P(Sortformer, DiarizerContract, ::testing::Types<SortformerTraits>);
}  // namespace contract

namespace {

class SortformerDiarizerTest : public testing::LogCapture {
 protected:
  // Compares whole messages, not parts of them, so a changed word or number in a log text fails
  // the tests that use it.
  bool logged(const std::string& text) const {
    const auto messages = loggedMessages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }
  // Used where the number of repeats matters, which logged() cannot tell.
  std::int64_t count(const std::string& text) const {
    const auto messages = loggedMessages();
    return std::count(messages.begin(), messages.end(), text);
  }
};

TEST_F(SortformerDiarizerTest, NothingBeforeTheFirstChunksAudio) {
  auto diarizer = testing::scriptedDiarizer();
  const auto audio = testing::harmonicTurns({{"a", 0.1, 2, 110}}, 2);
  EXPECT_FALSE(diarizer->processSamples(std::span(audio).first(16679), std::nullopt, {}).has_value());
  // The single missing sample completes mel frame 104. The 6 finalized frames are the chunk's core
  // and the 7 tentative ones its right context, which later audio may still change; only the 6
  // count as processed. The frame rate is 1 / 0.08 = 12.5 Hz.
  const auto update = diarizer->processSamples(std::span(audio).subspan(16679, 1), std::nullopt, {});
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
  EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
  EXPECT_EQ(diarizer->numFramesProcessed(), 6);
  EXPECT_EQ(*diarizer->modelFrameHz(), 12.5);
}

TEST_F(SortformerDiarizerTest, OtherRatesAreCountedConverted) {
  auto diarizer = testing::scriptedDiarizer();
  // One second at 48 kHz becomes 16000 samples at 16 kHz. samplesReceived() counts after
  // conversion, so it stays below that until finalizing drains the resampler.
  diarizer->addAudio(std::vector<float>(48000, 0.0f), 48000.0);
  EXPECT_LT(diarizer->samplesReceived(), 16000) << "the resampler holds its tail";
  (void)diarizer->finalizeSession({});
  EXPECT_EQ(diarizer->samplesReceived(), 16000);
}

TEST_F(SortformerDiarizerTest, AnEmptySessionFinalizedTwiceAndAudioAfterIt) {
  auto diarizer = testing::scriptedDiarizer();
  EXPECT_FALSE(diarizer->finalizeSession({}).has_value());
  EXPECT_FALSE(diarizer->finalizeSession({}).has_value());
  const std::string text = "Audio added after finalizeSession is ignored; call reset() to start a new session";
  diarizer->addAudio(std::vector<float>(1000, 0.1f), std::nullopt);
  diarizer->addAudio(std::vector<float>(1000, 0.1f), std::nullopt);
  // Two refused calls give one message: the warning is logged once per finished session, not per
  // call, and the refused samples are not counted.
  EXPECT_EQ(count(text), 1);
  EXPECT_EQ(diarizer->samplesReceived(), 0);
  // reset() ends the finished state, so the same call is accepted again and counting restarts from
  // 0.
  diarizer->reset();
  diarizer->addAudio(std::vector<float>(1000, 0.1f), std::nullopt);
  EXPECT_EQ(diarizer->samplesReceived(), 1000);
}

// processComplete gets no explicit choice about keeping earlier state here, so the diarizer
// decides from what came before: state left by an enrollment is kept, state left by streamed audio
// is dropped.
TEST_F(SortformerDiarizerTest, TheKeepRuleOfTheWholeRecording) {
  auto diarizer = testing::scriptedDiarizer();
  ASSERT_NE(diarizer->enrollSpeaker(testing::harmonicTurns({{"B", 0.2, 3, 320}}, 3.2), std::nullopt, "B", false, {}),
            nullptr);
  const auto cache = diarizer->state().spkcacheLength + diarizer->state().fifoLength;
  // Shows that the enrollment left model context behind, which is what the following call has to
  // keep.
  EXPECT_GT(cache, 0);
  const auto audio = testing::harmonicTurns({{"a", 0.3, 2.5, 110}, {"b", 3, 5.5, 320}}, 6);
  (void)diarizer->processComplete(audio, std::nullopt, std::nullopt, false, {}, {});
  EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "B") << "kept after an enrollment";
  EXPECT_EQ(diarizer->numFramesProcessed(), diarizer->timeline()->numFrames());
  // After streamed audio it starts from nothing.
  (void)diarizer->processSamples(audio, std::nullopt, {});
  (void)diarizer->processComplete(audio, std::nullopt, std::nullopt, true, {}, {});
  // The name "B" must be gone from the slots too, not just the cached audio context.
  for (const auto& [index, speaker] : diarizer->timeline()->speakers()) EXPECT_FALSE(speaker->name().has_value());
}

TEST_F(SortformerDiarizerTest, AFifoMismatchIsLoggedAndInstalled) {
  auto diarizer =
      testing::scriptedDiarizer(SortformerConfig::defaults(), testing::sortformerVariant("fifo-len-mismatch"));
  // A mismatch is a warning and not an error: the models are installed all the same. The two sides
  // in the message differ in fifoLen alone, 40 against 188.
  EXPECT_TRUE(diarizer->isAvailable());
  EXPECT_TRUE(logged(
      "Sortformer config mismatch — diarizer config does not match the loaded model. This produces incorrect and much "
      "slower diarization. diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs "
      "model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, spkcacheLen=188). Construct SortformerDiarizer with the "
      "SortformerConfig matching the model variant."));
}

TEST_F(SortformerDiarizerTest, BrokenModelsFailTheChunk) {
  const std::pair<std::string, std::string> cases[] = {
      {"predictions-short",
       "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 52 > 51"},
      {"embeddings-short", "Insufficient chunk length: Not enough chunk embeddings for streaming update: 3584 > 2560"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto diarizer = testing::scriptedDiarizer(SortformerConfig::defaults(), testing::brokenSortformer(name));
    const auto error = testing::sortformerErrorOf(
        [&] { (void)diarizer->processSamples(std::vector<float>(20000, 0.01f), std::nullopt, {}); });
    EXPECT_EQ(error.errorDescription(), text);
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0) << "nothing of the failed chunk is delivered";
  }
}

TEST_F(SortformerDiarizerTest, EnrollmentFailures) {
  auto diarizer = testing::scriptedDiarizer();
  // Half a second is below the 1.04 seconds of the message, which are 104 mel frames of 160
  // samples at 16 kHz.
  EXPECT_EQ(diarizer->enrollSpeaker(std::vector<float>(8000, 0.01f), std::nullopt, "A", false, {}), nullptr);
  EXPECT_TRUE(
      logged("Failed to enroll speaker named 'A': not enough audio was provided. Please provide at least 1.04 "
             "seconds of speech."));
  // Three seconds without any turn are long enough, so this gets past the length check and fails
  // on the missing speech. The absent name is written as "(no name)".
  EXPECT_EQ(diarizer->enrollSpeaker(testing::harmonicTurns({}, 3), std::nullopt, std::nullopt, false, {}), nullptr);
  EXPECT_TRUE(logged("Failed to enroll speaker (no name) because no speech detected"));
  EXPECT_EQ(diarizer->enrollSpeaker({}, std::nullopt, "A", false, {}), nullptr);
  // A refused enrollment must leave no trace, or the next recording would start with shifted frame
  // numbers.
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
  EXPECT_FALSE(diarizer->timeline()->hasSegments());
}

TEST_F(SortformerDiarizerTest, TwoEnrolledVoicesAndARename) {
  auto diarizer = testing::scriptedDiarizer();
  const auto low = testing::harmonicTurns({{"A", 0.2, 3, 110}}, 3.2);
  const auto high = testing::harmonicTurns({{"B", 0.2, 3, 320}}, 3.2);
  const auto a = diarizer->enrollSpeaker(low, std::nullopt, "A", false, {});
  const auto b = diarizer->enrollSpeaker(high, std::nullopt, "B", false, {});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The slot is chosen by the model's output, not by the name. The two pitches land in slots 0 and
  // 1, and the timeline holds both speakers without segments, as enrollment audio is not part of
  // the recording.
  EXPECT_EQ(a->index(), 0);
  EXPECT_EQ(b->index(), 1);
  EXPECT_EQ(diarizer->timeline()->speakers().size(), 2u);
  EXPECT_FALSE(diarizer->timeline()->hasSegments());
  // The low voice again lands in A's slot: refused, then allowed.
  EXPECT_EQ(diarizer->enrollSpeaker(low, std::nullopt, "C", false, {}), nullptr);
  EXPECT_TRUE(
      logged("Failed to enroll speaker named 'C': diarizer matched existing speaker 'A' at index 0 and "
             "overwritingAssignedSpeakerName=false"));
  EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "A");
  // Same voice and slot as the refused call; the flag alone lets the new name replace "A".
  const auto renamed = diarizer->enrollSpeaker(low, std::nullopt, "C", true, {});
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->name(), "C");
  // The whole recording keeps both slots, their names and the cache.
  const auto timeline = diarizer->processComplete(testing::harmonicTurns({{"x", 0.3, 2.5, 320}}, 3), std::nullopt,
                                                  std::nullopt, true, {}, {});
  EXPECT_EQ(timeline->speakers().size(), 2u);
  // The label "x" belongs to the synthetic turn and never reaches the timeline. The 320 Hz voice
  // matches the enrolled slot 1, so its speech appears under "B".
  EXPECT_EQ(timeline->speakers().at(1)->name(), "B");
  EXPECT_FALSE(timeline->speakers().at(0)->hasSegments());
  EXPECT_TRUE(timeline->speakers().at(1)->hasSegments()) << "the high voice is B's";
}

}  // namespace
}  // namespace dezerezizi
