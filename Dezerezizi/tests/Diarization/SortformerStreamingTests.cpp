// The streaming diarizer on the scripted model: tone turns and the
// fixtures' voices in 20 ms pieces.
#include <gtest/gtest.h>

#include <thread>

#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/Diarization/SortformerTestSupport.h"

namespace dezerezizi {
namespace {

using testing::slotDuring;
using testing::timelineDER;
using testing::Turn;

// Slots follow the order in which voices are first heard: mid, high and low take 0, 1 and 2, and
// mid's second turn at 14 s must return to 0. slotDuring reads finalized segments, so it is called
// after stream has finalized the session.
TEST(SortformerStreaming, SlotsInOrderOfFirstSpeech) {
  const std::vector<Turn> turns{
      {"mid", 0.5, 4, 200}, {"high", 5, 8.5, 320}, {"low", 9.5, 13, 110}, {"mid", 14, 16, 200}};
  const auto audio = testing::harmonicTurns(turns, 17);
  auto diarizer = testing::scriptedDiarizer();
  testing::stream(*diarizer, audio);
  const auto& timeline = *diarizer->timeline();
  EXPECT_EQ(slotDuring(timeline, 0.5, 4), 0);
  EXPECT_EQ(slotDuring(timeline, 5, 8.5), 1);
  EXPECT_EQ(slotDuring(timeline, 9.5, 13), 2);
  EXPECT_EQ(slotDuring(timeline, 14, 16), 0);
  EXPECT_LE(timelineDER(testing::reference(turns), timeline), 0.03);
}

TEST(SortformerStreaming, AVoiceSilentForMinutesKeepsItsSlot) {
  // The high voice speaks first, then three minutes of the other two.
  std::vector<Turn> turns{{"high", 0.5, 4, 320}};
  double at = 5;
  // Runs from 5 s to 180 s in steps of 5: 36 turns of 4 s with 1 s gaps, even ones mid and odd
  // ones low. `at` ends at 185, where the high voice returns.
  for (int i = 0; at < 185; ++i, at += 5) turns.push_back({i % 2 ? "low" : "mid", at, at + 4, i % 2 ? 110.0 : 200.0});
  turns.push_back({"high", at, at + 4, 320});
  const auto audio = testing::harmonicTurns(turns, at + 5);
  auto diarizer = testing::scriptedDiarizer();
  testing::stream(*diarizer, audio);
  const auto& timeline = *diarizer->timeline();
  EXPECT_EQ(slotDuring(timeline, 0.5, 4), 0);
  EXPECT_EQ(slotDuring(timeline, 5, 9), 1);
  EXPECT_EQ(slotDuring(timeline, 10, 14), 2);
  EXPECT_EQ(slotDuring(timeline, at, at + 4), 0) << "the voice came back to its slot";
  EXPECT_LE(timelineDER(testing::reference(turns), timeline), 0.03);
}

TEST(SortformerStreaming, AnEnrolledVoiceTakesTheFirstSlot) {
  auto diarizer = testing::scriptedDiarizer();
  const auto enrollment = testing::harmonicTurns({{"B", 0.2, 3, 320}}, 3.2);
  const auto speaker = diarizer->enrollSpeaker(enrollment, std::nullopt, "B", false, {});
  ASSERT_NE(speaker, nullptr);
  EXPECT_EQ(speaker->index(), 0);
  // Enrolling holds slot 0 for B but leaves no frames or segments behind, so the recording still
  // starts at time zero. Below, the low voice speaks first and yet gets slot 1.
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
  EXPECT_FALSE(diarizer->timeline()->hasSegments());

  const std::vector<Turn> turns{{"low", 0.5, 4, 110}, {"B", 5, 8.5, 320}};
  testing::stream(*diarizer, testing::harmonicTurns(turns, 9.5));
  const auto& timeline = *diarizer->timeline();
  EXPECT_EQ(testing::slotDuring(timeline, 0.5, 4), 1) << "the next new voice";
  EXPECT_EQ(testing::slotDuring(timeline, 5, 8.5), 0);
  EXPECT_EQ(timeline.speakers().at(0)->name(), "B");

  // After reset the order restarts from the audio alone.
  diarizer->reset();
  // The same audio now gives the opposite slots, which shows that the enrollment had held slot 0
  // for B.
  testing::stream(*diarizer, testing::harmonicTurns(turns, 9.5));
  EXPECT_EQ(testing::slotDuring(*diarizer->timeline(), 0.5, 4), 0);
  EXPECT_EQ(testing::slotDuring(*diarizer->timeline(), 5, 8.5), 1);
}

// Piece boundaries must not affect the result, so predictions are compared for exact equality.
// 10.03 s is 501.5 pieces of 20 ms, which makes the last push a short one.
TEST(SortformerStreaming, StreamingEqualsTheWholeRecording) {
  const std::vector<Turn> turns{{"low", 0.5, 3, 110}, {"high", 3.6, 6, 320}, {"mid", 6.5, 9.3, 200}};
  const auto audio = testing::harmonicTurns(turns, 10.03);
  auto streamed = testing::scriptedDiarizer();
  testing::stream(*streamed, audio);
  auto whole = testing::scriptedDiarizer();
  (void)whole->processComplete(audio, std::nullopt, false, true, {}, {});
  EXPECT_EQ(streamed->numFramesProcessed(), whole->numFramesProcessed());
  EXPECT_EQ(streamed->timeline()->finalizedPredictions(), whole->timeline()->finalizedPredictions());
  EXPECT_EQ(streamed->timeline()->numFinalizedFrames(), whole->timeline()->numFinalizedFrames());
}

TEST(SortformerStreaming, HeldVoicesFifteenPercentApartAreTold) {
  for (const auto& c : testing::closePitchCases()) {
    SCOPED_TRACE(c.name);
    const auto turns = testing::pitchTurns(c);
    // Each case gets its own diarizer, so voices heard in one case can't occupy slots in the next.
    auto diarizer = testing::scriptedDiarizer();
    testing::stream(*diarizer, testing::harmonicTurns(turns, testing::pitchTurnsSeconds(turns)));
    EXPECT_LE(timelineDER(testing::reference(turns), *diarizer->timeline()), 0.05);
  }
}

TEST(SortformerStreaming, VoicesAgainstTheirTurnsAndTheOfflineDiarizer) {
  for (const std::string name : {"voices-two", "voices-three"}) {
    SCOPED_TRACE(name);
    const auto audio = testing::fixtureAudio(name);
    auto diarizer = testing::scriptedDiarizer();
    testing::stream(*diarizer, audio);
    const auto& timeline = *diarizer->timeline();
    EXPECT_LE(timelineDER(testing::fixtureTurns(name), timeline), 0.12);

    // Here the offline diarizer's output is the reference, so this bounds how far the two
    // disagree, independently of the true turns.
    EXPECT_LE(timelineDER(testing::offlineSegments(audio), timeline), 0.10);
  }
}

TEST(SortformerStreaming, AWholeFile) {
  auto diarizer = testing::scriptedDiarizer();
  const auto timeline = diarizer->processCompleteFile(std::filesystem::path(DIARIZATION_FIXTURES_DIR) / "tones.wav",
                                                      std::nullopt, true, {}, {});
  EXPECT_EQ(timeline->speakers().size(), 3u);
  EXPECT_LE(timelineDER(testing::fixtureTurns("tones"), *timeline), 0.03);
}

// The callers push the same audio at once, so their pieces interleave unpredictably and slots
// can't be checked. What must hold is that frames were processed and that finalizing left none
// tentative.
TEST(SortformerStreaming, SeveralCallersAndTimelineReaders) {
  auto diarizer = testing::scriptedDiarizer();
  const auto audio = testing::harmonicTurns({{"low", 0.5, 3, 110}, {"high", 3.5, 6, 320}}, 6.5);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      (void)diarizer->timeline()->snapshot();
      (void)diarizer->numFramesProcessed();
      (void)diarizer->state();
    }
  });
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c)
    callers.emplace_back([&] {
      for (std::size_t at = 0; at < audio.size(); at += 320)
        (void)diarizer->processSamples(
            std::span<const float>(audio).subspan(at, std::min<std::size_t>(320, audio.size() - at)), std::nullopt, {});
    });
  // Pushing has to be over before the session is finalized; a later push could add tentative
  // frames again.
  for (auto& t : callers) t.join();
  (void)diarizer->finalizeSession({});
  // The reader loops until this flag is set, so joining it first would never return. Setting it
  // after finalizeSession lets the reads overlap that call too.
  done = true;
  reader.join();
  EXPECT_GT(diarizer->numFramesProcessed(), 0);
  EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);
}

}  // namespace
}  // namespace dezerezizi
