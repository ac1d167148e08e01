// The LS-EEND diarizer on the scripted model: tone turns and the fixtures'
// voices, streamed in 20 ms pieces.
#include <gtest/gtest.h>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/tests/Diarization/LseendTestSupport.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/Diarization/SortformerTestSupport.h"

namespace dezerezizi {
namespace {

using testing::slotDuring;
using testing::timelineDER;
using testing::Turn;

// A voice gets the next free slot when it first speaks, whatever its pitch: mid takes 0, high 1
// and low 2. Its return at 11.2 s must bring mid back to slot 0.
TEST(LseendStreaming, SlotsFollowTheOrderOfFirstSpeech) {
  const std::vector<Turn> turns{
      {"mid", 0.5, 3.5, 200}, {"high", 4.2, 7, 320}, {"low", 7.7, 10.5, 110}, {"mid", 11.2, 13.5, 200}};
  const auto audio = testing::harmonicTurns(turns, 14.5);
  auto diarizer = testing::lseendDiarizer();
  testing::streamLseend(*diarizer, audio);
  const auto& timeline = *diarizer->timeline();
  EXPECT_EQ(slotDuring(timeline, 0.5, 3.5), 0);
  EXPECT_EQ(slotDuring(timeline, 4.2, 7), 1);
  EXPECT_EQ(slotDuring(timeline, 7.7, 10.5), 2);
  EXPECT_EQ(slotDuring(timeline, 11.2, 13.5), 0);
  EXPECT_LE(timelineDER(testing::reference(turns), timeline), 0.03);

  // After reset the order starts again at slot 0.
  diarizer->reset();
  const std::vector<Turn> again{{"low", 0.5, 3, 110}, {"mid", 3.7, 6, 200}};
  testing::streamLseend(*diarizer, testing::harmonicTurns(again, 7));
  EXPECT_EQ(slotDuring(*diarizer->timeline(), 0.5, 3), 0);
  EXPECT_EQ(slotDuring(*diarizer->timeline(), 3.7, 6), 1);
  EXPECT_LE(timelineDER(testing::reference(again), *diarizer->timeline()), 0.03);
}

TEST(LseendStreaming, StreamingEqualsTheWholeRecording) {
  const std::vector<Turn> turns{{"low", 0.5, 3, 110}, {"high", 3.6, 6, 320}, {"mid", 6.5, 9.3, 200}};
  // 10.03 s is 160480 samples, which ends inside a 100 ms frame, so both ways must treat an
  // unfinished last frame alike.
  const auto audio = testing::harmonicTurns(turns, 10.03);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{320}, std::size_t{16000}}) {
    SCOPED_TRACE(piece);
    auto streamed = testing::lseendDiarizer();
    testing::streamLseend(*streamed, audio, piece);
    auto whole = testing::lseendDiarizer();
    (void)whole->processComplete(audio, std::nullopt, false, true, {}, {});
    EXPECT_EQ(streamed->numFramesProcessed(), whole->numFramesProcessed());
    EXPECT_EQ(streamed->timeline()->finalizedPredictions(), whole->timeline()->finalizedPredictions());
    // Two empty timelines would be equal too; this makes sure that more than nine seconds of
    // frames were compared.
    EXPECT_GT(whole->numFramesProcessed(), 90);
  }
}

TEST(LseendStreaming, AnEnrolledVoiceKeepsItsNamedSlot) {
  auto diarizer = testing::lseendDiarizer();
  const auto speaker =
      diarizer->enrollSpeaker(testing::harmonicTurns({{"B", 0.2, 2.5, 320}}, 3), std::nullopt, "B", false, {});
  ASSERT_NE(speaker, nullptr);
  ASSERT_EQ(speaker->index(), 0);
  // The enrollment recording goes through the same diarizer, so the frame count must be back at 0
  // before the session. Otherwise the session's turns would be late by the length of the
  // recording.
  EXPECT_EQ(diarizer->framesFedToModel(), 0);

  // The stream goes on after the recording's trailing silence, but the
  // timeline keeps the session's own times.
  const std::vector<Turn> turns{{"low", 0.5, 3, 110}, {"B", 3.7, 6.5, 320}, {"low", 7.2, 9, 110}};
  testing::streamLseend(*diarizer, testing::harmonicTurns(turns, 10));
  const auto& timeline = *diarizer->timeline();
  EXPECT_EQ(slotDuring(timeline, 0.5, 3), 1) << "the next new voice";
  EXPECT_EQ(slotDuring(timeline, 3.7, 6.5), 0);
  EXPECT_EQ(slotDuring(timeline, 7.2, 9), 1);
  EXPECT_EQ(timeline.speakers().at(0)->name(), "B");
  EXPECT_LE(timelineDER(testing::reference(turns), timeline), 0.03);
}

// Whatever came before it (nothing, part of a chunk, a stream at another
// rate), a session after an enrollment starts at its own first sample, and
// a finished session is diarized to its end.
TEST(LseendStreaming, AfterAnEnrollmentTimesAreTheSessionsOwn) {
  const auto enrollment = testing::harmonicTurns({{"B", 0.2, 2.5, 320}}, 3);
  const std::vector<Turn> turns{{"low", 0.5, 2.5, 110}, {"B", 3.1, 5.0, 320}, {"low", 5.6, 6.95, 110}};
  const auto session = testing::harmonicTurns(turns, 7);
  // 4321 samples at 44.1 kHz are about 0.1 s, less than a model chunk; 48000 are about 1.09 s,
  // more than one. Either way the enrollment begins after unfinished audio at another rate, and
  // none of it may shift the session's times.
  for (const std::size_t before : {std::size_t{0}, std::size_t{4321}, std::size_t{16000 * 3}}) {
    SCOPED_TRACE(before);
    auto diarizer = testing::lseendDiarizer();
    if (before > 0) {
      const auto earlier = AudioConverter(44100, AudioConverter::ResamplerQuality::balanced)
                               .resample(testing::harmonicTurns({{"low", 0.1, 2.9, 110}}, 3), 16000);
      diarizer->addAudio(std::span(earlier).first(before), 44100.0);
    }
    const auto enrolled = diarizer->enrollSpeaker(enrollment, std::nullopt, "B", false, {});
    ASSERT_NE(enrolled, nullptr);
    testing::streamLseend(*diarizer, session);
    const auto& timeline = *diarizer->timeline();
    // Compared with the index the enrollment returned and not with a fixed slot, as the low voice
    // may have been heard before it.
    EXPECT_EQ(slotDuring(timeline, 3.1, 5.0), enrolled->index());
    EXPECT_EQ(slotDuring(timeline, 5.6, 6.95), slotDuring(timeline, 0.5, 2.5))
        << "the last turn, up to 50 ms before the end";
    EXPECT_NE(slotDuring(timeline, 5.6, 6.95), enrolled->index());
    // 7 s need at least 70 final frames of 0.1 s. The model gives its frames out late by its
    // delay, so ending the session has to push the last ones through.
    EXPECT_GE(static_cast<double>(timeline.numFinalizedFrames()) * 0.1, 7.0);
    EXPECT_LE(timelineDER(testing::reference(turns), timeline), 0.03);
  }
}

TEST(LseendStreaming, TheTonesFixtureAsAFile) {
  auto diarizer = testing::lseendDiarizer();
  const auto timeline =
      diarizer->processCompleteFile(testing::diarizationFixture("tones.wav"), std::nullopt, true, {}, {});
  // Three voices are expected, so a split or merged voice fails here even where its share of the
  // error would stay small.
  EXPECT_EQ(timeline->speakers().size(), 3u);
  EXPECT_LE(timelineDER(testing::fixtureTurns("tones"), *timeline), 0.03);
}

TEST(LseendStreaming, VoicesAgainstTheirTurnsAndTheOfflineDiarizer) {
  for (const std::string name : {"voices-two", "voices-three"}) {
    SCOPED_TRACE(name);
    const auto audio = testing::fixtureAudio(name);
    auto diarizer = testing::lseendDiarizer();
    testing::streamLseend(*diarizer, audio);
    const auto& timeline = *diarizer->timeline();
    // Measured against two references: the known turns with a limit of 0.12, and below them the
    // offline diarizer's own segments with 0.10. The second catches a drift between the two
    // diarizers that the first could let pass.
    EXPECT_LE(timelineDER(testing::fixtureTurns(name), timeline), 0.12);

    EXPECT_LE(timelineDER(testing::offlineSegments(audio), timeline), 0.10);
  }
}

}  // namespace
}  // namespace dezerezizi
