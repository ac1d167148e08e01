// The LS-EEND diarizer through the common interface and its own rules,
// and speaker enrollment with its rollback, on the scripted models.
#include <gtest/gtest.h>

#include "Dezerezizi/tests/Diarization/DiarizerContract.h"
#include "Dezerezizi/tests/Diarization/LseendTestSupport.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

using testing::Turn;

// Feeds the shared DiarizerContract suite. Each trait supplies what the common tests cannot know
// about this diarizer: how to build it empty, how to give it models, which audio makes it speak
// and which is too short. The static_cast in installModels relies on the object coming from
// makeWithoutModels.
struct LseendTraits {
  static std::shared_ptr<Diarizer> makeWithoutModels() { return std::make_shared<LSEENDDiarizer>(); }
  static void installModels(Diarizer& diarizer) {
    static_cast<LSEENDDiarizer&>(diarizer).initialize(testing::scriptedLseend());
  }
  static std::vector<float> speech(const Diarizer&) {
    return testing::harmonicTurns({{"a", 0.3, 2.5, 110}, {"b", 3, 5.5, 320}}, 6);
  }
  // The first chunk needs 1 s of audio and its context.
  static std::vector<float> tooLittleAudio(const Diarizer&) { return std::vector<float>(16000, 0.01f); }
  static bool isNotInitialized(const std::exception& error) {
    // The pointer form of dynamic_cast yields null for any other exception type, so a foreign
    // error answers false instead of throwing std::bad_cast.
    const auto* e = dynamic_cast<const LSEENDError*>(&error);
    return e && e->kind() == LSEENDError::Kind::notInitialized;
  }
};

}  // namespace

namespace contract {
// The instantiation sits in the suite's namespace because the macro looks the suite up by its
// unqualified name; the unnamed namespace is closed before it and reopened after it.
INSTANTIATE_TYPED_TEST_SUITE_P(Lseend, DiarizerContract, ::testing::Types<LseendTraits>);
}  // namespace contract

namespace {

// Samples that complete `chunks` model chunks: audio becomes mel frames a
// whole 1 s chunk at a time (the first after 16096 samples), and a model
// chunk needs the 3 frames of right context of the next.
std::vector<float> chunksOfAudio(std::int64_t chunks, float value = 0.01f) {
  // One chunk more than asked for supplies the right context: chunksOfAudio(1) is 2 * 16000 + 96 =
  // 32096 samples, chunksOfAudio(2) is 48096. One sample fewer would leave the last model chunk
  // waiting.
  return std::vector<float>(static_cast<std::size_t>((chunks + 1) * 16000 + 96), value);
}

class LseendDiarizerTest : public testing::LogCapture {
 protected:
  // Matches a whole message, not a part of one, so the expected text must be exact.
  bool logged(const std::string& text) const {
    const auto messages = loggedMessages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }
};

TEST_F(LseendDiarizerTest, WithoutAModel) {
  LSEENDDiarizer diarizer;
  EXPECT_FALSE(diarizer.isAvailable());
  // The getters that depend on the model return empty optionals, while the timeline already exists
  // with placeholder geometry of one speaker and 0.1 s frames.
  EXPECT_FALSE(diarizer.targetSampleRate());
  EXPECT_FALSE(diarizer.modelFrameHz());
  EXPECT_FALSE(diarizer.numSpeakers());
  EXPECT_EQ(diarizer.timeline()->numSpeakers(), 1);
  EXPECT_FLOAT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1f);
  // Empty audio is accepted even without a model; a single sample is enough to raise
  // notInitialized.
  EXPECT_NO_THROW(diarizer.addAudio({}, std::nullopt));
  const std::vector<float> one{0.5f};
  EXPECT_EQ(testing::lseendErrorOf([&] { diarizer.addAudio(one, std::nullopt); }).kind(),
            LSEENDError::Kind::notInitialized);
  // A null model pointer is refused with the same kind of error, and the diarizer stays
  // unavailable afterwards.
  EXPECT_EQ(testing::lseendErrorOf([&] { diarizer.initialize(std::shared_ptr<LSEENDModel>()); }).kind(),
            LSEENDError::Kind::notInitialized);
  EXPECT_FALSE(diarizer.isAvailable());
}

TEST_F(LseendDiarizerTest, InstallationTakesTheModelsGeometry) {
  DiarizerTimelineConfig config = LSEENDDiarizer::defaultTimelineConfig();
  config.onsetThreshold = 0.4f;
  config.minFramesOn = 2;
  // The two changed settings must survive installation, while the speaker count comes from the
  // model. Installation replaces the timeline object, so a pointer taken earlier refers to the old
  // one.
  LSEENDDiarizer diarizer(config);
  const auto before = diarizer.timeline();
  diarizer.initialize(testing::scriptedLseend(ModelNames::LSEEND::Variant::callhome));
  EXPECT_NE(diarizer.timeline(), before);
  EXPECT_EQ(diarizer.timeline()->numSpeakers(), 8);
  EXPECT_EQ(diarizer.numSpeakers(), 8);
  EXPECT_EQ(diarizer.targetSampleRate(), 16000);
  // The rate is derived from the frame duration stored as a float. 0.1f widened to double is
  // slightly more than 0.1, so the result is just under 10 and a comparison with 10.0 would fail
  // at double precision.
  EXPECT_DOUBLE_EQ(*diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.1f));
  EXPECT_FLOAT_EQ(diarizer.timeline()->config().onsetThreshold, 0.4f);
  EXPECT_EQ(diarizer.timeline()->config().minFramesOn, 2);
}

TEST_F(LseendDiarizerTest, TheFirstChunkCommitsItsRowsAfterTheWarmup) {
  auto diarizer = testing::lseendDiarizer();
  const auto audio = chunksOfAudio(2);
  // The first model chunk is complete at 32096 samples, so 32095 must give no update and leave the
  // timeline empty.
  EXPECT_FALSE(diarizer->processSamples(std::span(audio).first(32095), std::nullopt, {}));
  EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
  // The one missing sample sets off the whole chunk: 10 frames are fed to the model, but the first
  // 2 rows are warm-up and are dropped, which leaves 8.
  const auto first = diarizer->processSamples(std::span(audio).subspan(32095, 1), std::nullopt, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->chunkResult.finalizedFrameCount, 8);
  EXPECT_EQ(first->chunkResult.tentativeFrameCount, 0);
  EXPECT_EQ(diarizer->framesFedToModel(), 10);
  // The remaining 48096 - 32096 = 16000 samples complete a second chunk. The warm-up is already
  // spent, so all 10 rows count and the total is 8 + 10 = 18, against 20 frames fed.
  const auto second = diarizer->processSamples(std::span(audio).subspan(32096), std::nullopt, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->chunkResult.finalizedFrameCount, 10);
  EXPECT_EQ(diarizer->numFramesProcessed(), 18);
  EXPECT_EQ(diarizer->framesFedToModel(), 20);
}

TEST_F(LseendDiarizerTest, ConvDelayBeyondAChunkSpreadsTheWarmup) {
  // This variant has a conv delay of 12 rows, longer than a chunk of 10. The first chunk is
  // dropped whole and the second loses 2 more rows, so an empty result does not mean that the
  // model did not run.
  auto diarizer = testing::lseendDiarizer(ModelNames::LSEEND::Variant::ami);
  EXPECT_FALSE(diarizer->processSamples(chunksOfAudio(1), std::nullopt, {})) << "a chunk of warm-up only";
  EXPECT_EQ(diarizer->framesFedToModel(), 10);
  // Without the reset the chunk already fed would count towards the total and part of the warm-up
  // would be used up. From a clean start three chunks give 30 - 12 = 18 rows.
  diarizer->reset();
  (void)diarizer->processSamples(chunksOfAudio(3), std::nullopt, {});
  EXPECT_EQ(diarizer->numFramesProcessed(), 3 * 10 - 12);
}

TEST_F(LseendDiarizerTest, FinalizeOnceUntilReset) {
  auto diarizer = testing::lseendDiarizer();
  (void)diarizer->processSamples(chunksOfAudio(2), std::nullopt, {});
  EXPECT_TRUE(diarizer->finalizeSession({}));
  EXPECT_TRUE(diarizer->isFinalized());
  const auto frames = diarizer->numFramesProcessed();
  // A repeated finalize returns nothing and adds no rows, so calling it twice cannot lengthen the
  // timeline.
  EXPECT_FALSE(diarizer->finalizeSession({}));
  EXPECT_EQ(diarizer->numFramesProcessed(), frames);
  // Audio after finalizing still runs and is committed.
  (void)diarizer->processSamples(chunksOfAudio(2), std::nullopt, {});
  EXPECT_GT(diarizer->numFramesProcessed(), frames);
  // Reset clears the finalized mark, after which a new session can be finalized with a result
  // again.
  diarizer->reset();
  EXPECT_FALSE(diarizer->isFinalized());
  (void)diarizer->processSamples(chunksOfAudio(1), std::nullopt, {});
  EXPECT_TRUE(diarizer->finalizeSession({}));
}

TEST_F(LseendDiarizerTest, WholeRecordingFrameCountsAndProgress) {
  auto diarizer = testing::lseendDiarizer();
  // 4.5 s are 72000 samples at 16 kHz, deliberately not a whole number of chunks.
  const auto audio = testing::harmonicTurns({{"a", 0.5, 3, 110}}, 4.5);
  std::vector<std::array<std::int64_t, 3>> calls;
  (void)diarizer->processComplete(audio, std::nullopt, std::nullopt, true,
                                  [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                    calls.push_back({done, total, chunks});
                                  },
                                  {});
  // 4.5 s end in frame 44, which the fifth model chunk emits (two frames
  // late): the flush goes on until that chunk has its right context.
  ASSERT_EQ(calls.size(), 5u);
  // Progress moves by one chunk of 16000 samples per call, from {16000, 80000, 1} to {80000,
  // 80000, 5}. The total is 80000 and not the recording's 72000 because it includes the flush.
  for (std::size_t k = 0; k < calls.size(); ++k)
    EXPECT_EQ(calls[k], (std::array<std::int64_t, 3>{static_cast<std::int64_t>(k + 1) * 16000, 5 * 16000,
                                                     static_cast<std::int64_t>(k + 1)}));
  // Five chunks less the 2 warm-up rows give 48, which covers the 45 rows of the recording itself.
  EXPECT_EQ(diarizer->numFramesProcessed(), 5 * 10 - 2);
  EXPECT_GE(diarizer->numFramesProcessed(), 45) << "diarized to the end";
  EXPECT_TRUE(diarizer->isFinalized());

  // Without finalizing, a recording shorter than a chunk leaves nothing.
  const auto timeline = diarizer->processComplete(std::span(audio).first(8000), std::nullopt, false, false, {}, {});
  // The 48 rows of the run before are gone as well, so processComplete starts over even on a
  // finalized diarizer. The false passed for finalizing leaves the new session open.
  EXPECT_EQ(timeline->numFrames(), 0);
  EXPECT_FALSE(diarizer->isFinalized());
}

TEST_F(LseendDiarizerTest, WholeRecordingKeepRules) {
  auto diarizer = testing::lseendDiarizer();
  const auto audio = testing::harmonicTurns({{"a", 0.5, 3, 110}}, 4);
  (void)diarizer->processComplete(audio, std::nullopt, std::nullopt, true, {}, {});
  ASSERT_TRUE(diarizer->timeline()->hasSegments());
  // The name goes on slot 3, which a single low voice does not take, so that the next run shows
  // whether a named slot without speech is cleared too.
  ASSERT_TRUE(diarizer->timeline()->nameSpeaker("Kept?", 3));
  // Segments on the timeline: every speaker goes.
  (void)diarizer->processComplete(std::vector<float>(16000, 0.0f), std::nullopt, std::nullopt, true, {}, {});
  EXPECT_TRUE(diarizer->timeline()->speakers().empty());
  // No segments: the speaker slots stay, names included.
  ASSERT_TRUE(diarizer->timeline()->nameSpeaker("Host", 2));
  (void)diarizer->processComplete(std::vector<float>(16000, 0.0f), std::nullopt, std::nullopt, true, {}, {});
  // Presence is asserted first because at(2) would throw on a missing slot. The run that clears
  // everything and this one differ in what the timeline held beforehand, not in their arguments.
  ASSERT_EQ(diarizer->timeline()->speakers().count(2), 1u);
  EXPECT_EQ(diarizer->timeline()->speakers().at(2)->name(), "Host");
}

TEST_F(LseendDiarizerTest, AFileReadErrorLeavesTheSession) {
  auto diarizer = testing::lseendDiarizer();
  const auto audio = testing::harmonicTurns({{"a", 0.5, 3, 110}}, 4);
  (void)diarizer->processSamples(audio, std::nullopt, {});
  const auto frames = diarizer->numFramesProcessed();
  const auto fed = diarizer->framesFedToModel();
  // The counts must be above zero here; otherwise a session wiped by the failed call would still
  // pass the comparisons below.
  ASSERT_GT(frames, 0);
  // The file has to be read before the running session is touched, so a failing read throws while
  // rows, fed frames and segments are still in place.
  EXPECT_ANY_THROW((void)diarizer->processCompleteFile("/nonexistent/audio.wav", std::nullopt, true, {}, {}));
  EXPECT_EQ(diarizer->numFramesProcessed(), frames);
  EXPECT_EQ(diarizer->framesFedToModel(), fed);
  EXPECT_TRUE(diarizer->timeline()->hasSegments());
}

TEST_F(LseendDiarizerTest, CleanupKeepsTheTimeline) {
  auto diarizer = testing::lseendDiarizer();
  // Taken before streaming, so the checks after cleanup concern the very object that collected the
  // segments and not a replacement with equal contents.
  const auto timeline = diarizer->timeline();
  testing::streamLseend(*diarizer, testing::harmonicTurns({{"a", 0.5, 3, 110}}, 4));
  ASSERT_TRUE(timeline->hasSegments());
  diarizer->cleanup();
  EXPECT_FALSE(diarizer->isAvailable());
  EXPECT_EQ(diarizer->timeline(), timeline);
  EXPECT_TRUE(timeline->hasSegments());
  // Unlike addAudio, process reports the missing model even though it is given nothing to work on.
  EXPECT_EQ(testing::lseendErrorOf([&] { (void)diarizer->process({}); }).kind(), LSEENDError::Kind::notInitialized);
}

// ---- enrollment ----

TEST_F(LseendDiarizerTest, AFreshEnrollment) {
  auto diarizer = testing::lseendDiarizer();
  const auto speaker =
      diarizer->enrollSpeaker(testing::harmonicTurns({{"B", 0.2, 2.5, 320}}, 3), std::nullopt, "B", false, {});
  ASSERT_NE(speaker, nullptr);
  EXPECT_EQ(speaker->index(), 0);
  EXPECT_EQ(speaker->name(), "B");
  const auto& timeline = *diarizer->timeline();
  // A successful enrollment leaves just the named slot. The rows and segments of the enrollment
  // recording are discarded and both frame counters return to zero, so later audio starts at frame
  // 0.
  EXPECT_EQ(timeline.speakers().size(), 1u);
  EXPECT_FALSE(timeline.hasSegments());
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
  EXPECT_EQ(diarizer->framesFedToModel(), 0);
  // No audio came before, so the mid-session warning must not appear.
  EXPECT_FALSE(logged("Enrolling speaker mid session. The timeline will be reset if successful."));
}

TEST_F(LseendDiarizerTest, AFailedEnrollmentRollsBackExactly) {
  // Two recordings that cannot enroll anyone: three seconds of silence, long enough for model
  // chunks but without a voice, and 4000 samples, a quarter of a second.
  for (const auto& recording : {std::vector<float>(3 * 16000, 0.0f), std::vector<float>(4000, 0.2f)}) {
    auto diarizer = testing::lseendDiarizer();
    // 2.7 s are 43200 samples. The first model chunk runs at 32096 and the second would need
    // 48096, so the enrollment interrupts a session with audio still queued.
    const auto audio = testing::harmonicTurns({{"a", 0.5, 2.2, 110}}, 2.7);
    (void)diarizer->processSamples(audio, std::nullopt, {});
    ASSERT_TRUE(diarizer->timeline()->nameSpeaker("Anna", 0));
    const auto session = diarizer->session();
    const auto melBefore = session->melQueue();
    const auto audioBefore = session->audioQueue();
    const auto meanBefore = session->cmnMean();
    // The model writes its state arrays in place, so a plain copy of the state would share them
    // and change along with the session. The clone is what makes the comparison below meaningful.
    const auto stateBefore = session->input()->state().clone();
    const auto timelineBefore = diarizer->timeline()->snapshot();
    const auto fedBefore = diarizer->framesFedToModel();
    ASSERT_GT(audioBefore.available(), audioBefore.contextFloats) << "audio is pending";

    EXPECT_EQ(diarizer->enrollSpeaker(recording, std::nullopt, "Ben", false, {}), nullptr);
    // These reads go through the session taken before the call, so the rollback must restore that
    // session's contents.
    EXPECT_EQ(session->melQueue(), melBefore);
    EXPECT_EQ(session->audioQueue(), audioBefore);
    EXPECT_EQ(session->cmnMean(), meanBefore);
    const auto now = session->input()->state().arrays();
    const auto then = stateBefore.arrays();
    // Compared element by element, because the arrays are handles and not plain vectors; the
    // streamed index tells which state array differs.
    for (std::size_t i = 0; i < now.size(); ++i)
      for (std::int64_t j = 0; j < now[i].count(); ++j) ASSERT_EQ(now[i][j], then[i][j]) << i;
    const auto timelineAfter = diarizer->timeline()->snapshot();
    EXPECT_EQ(timelineAfter.finalizedPredictions, timelineBefore.finalizedPredictions);
    EXPECT_EQ(timelineAfter.numFinalizedFrames, timelineBefore.numFinalizedFrames);
    EXPECT_EQ(timelineAfter.scratches, timelineBefore.scratches);
    EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "Anna");
    EXPECT_EQ(diarizer->timeline()->speakers().size(), timelineBefore.speakers.size());
    EXPECT_EQ(diarizer->framesFedToModel(), fedBefore);
    // The warning is given as soon as a session is interrupted, so it appears although this
    // enrollment fails and the timeline is kept.
    EXPECT_TRUE(logged("Enrolling speaker mid session. The timeline will be reset if successful."));
  }
}

TEST_F(LseendDiarizerTest, ASecondNameIsSteeredRefusedOrOverwrites) {
  const auto voice = [](double pitch) { return testing::harmonicTurns({{"x", 0.2, 2.5, pitch}}, 3); };
  {
    // The second recording also holds a second voice: it takes that output.
    auto diarizer = testing::lseendDiarizer();
    ASSERT_NE(diarizer->enrollSpeaker(voice(320), std::nullopt, "B", false, {}), nullptr);
    // B speaks for 1.8 s and C for 0.7 s. The shorter voice still gets the name C, because the
    // longer one falls on slot 0, which already belongs to another name.
    const auto both = testing::harmonicTurns({{"B", 0.2, 2.0, 320}, {"C", 2.3, 3.0, 110}}, 3.3);
    const auto second = diarizer->enrollSpeaker(both, std::nullopt, "C", false, {});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->index(), 1);
    EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "B");
  }
  {
    // Only the named voice: refused, or overwritten when allowed.
    auto diarizer = testing::lseendDiarizer();
    ASSERT_NE(diarizer->enrollSpeaker(voice(320), std::nullopt, "B", false, {}), nullptr);
    // The argument after the name permits overwriting. With false the call returns null and the
    // old name stays; with true the same recording renames slot 0 instead of opening a second
    // slot.
    EXPECT_EQ(diarizer->enrollSpeaker(voice(320), std::nullopt, "C", false, {}), nullptr);
    EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "B");
    const auto overwritten = diarizer->enrollSpeaker(voice(320), std::nullopt, "C", true, {});
    ASSERT_NE(overwritten, nullptr);
    EXPECT_EQ(overwritten->index(), 0);
    EXPECT_EQ(overwritten->name(), "C");
  }
  {
    // Without a name any existing slot is avoided when another output spoke.
    auto diarizer = testing::lseendDiarizer();
    ASSERT_NE(diarizer->enrollSpeaker(voice(320), std::nullopt, "B", false, {}), nullptr);
    const auto both = testing::harmonicTurns({{"B", 0.2, 2.0, 320}, {"C", 2.3, 2.8, 200}}, 3.3);
    const auto unnamed = diarizer->enrollSpeaker(both, std::nullopt, std::nullopt, false, {});
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->index(), 1);
    // The slot is reserved for the voice, but its name stays empty because none was given.
    EXPECT_FALSE(unnamed->name());
  }
}

TEST_F(LseendDiarizerTest, EnrollmentMidSessionCommitsThePendingAudioFirst) {
  auto diarizer = testing::lseendDiarizer();
  (void)diarizer->processSamples(testing::harmonicTurns({{"a", 0.3, 1.8, 110}}, 2.2), std::nullopt, {});
  // Makes sure the low voice has really taken a slot, without which the new speaker could land on
  // slot 0.
  ASSERT_TRUE(diarizer->timeline()->hasSegments());
  const auto speaker =
      diarizer->enrollSpeaker(testing::harmonicTurns({{"B", 0.2, 2.5, 320}}, 3), std::nullopt, "B", false, {});
  ASSERT_NE(speaker, nullptr);
  EXPECT_EQ(speaker->index(), 1) << "the low voice took slot 0 before";
  EXPECT_TRUE(logged("Enrolling speaker mid session. The timeline will be reset if successful."));
  EXPECT_FALSE(diarizer->timeline()->hasSegments());
  // Both slots survive the reset of the timeline, while its rows and segments are dropped.
  EXPECT_EQ(diarizer->timeline()->speakers().size(), 2u);
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
}

// A missing model raises an error here, whereas a recording that holds no usable voice makes
// enrollSpeaker return null.
TEST_F(LseendDiarizerTest, EnrollmentWithoutAStream) {
  LSEENDDiarizer diarizer;
  EXPECT_EQ(testing::lseendErrorOf([&] {
              (void)diarizer.enrollSpeaker(std::vector<float>(10, 0.1f), std::nullopt, "A", false, {});
            }).kind(),
            LSEENDError::Kind::notInitialized);
}

}  // namespace
}  // namespace dezerezizi
