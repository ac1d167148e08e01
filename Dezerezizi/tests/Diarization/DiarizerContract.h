// What every streaming diarizer promises through the Diarizer interface,
// as a typed suite a conformer's tests instantiate:
//
//   struct MyTraits {
//     // Constructed without models.
//     static std::shared_ptr<dezerezizi::Diarizer> makeWithoutModels();
//     static void installModels(dezerezizi::Diarizer& diarizer);
//     // Mono samples at the target rate in which the model finds speech,
//     // long enough for several chunks.
//     static std::vector<float> speech(const dezerezizi::Diarizer& diarizer);
//     // Fewer samples than the first chunk needs.
//     static std::vector<float> tooLittleAudio(const dezerezizi::Diarizer& diarizer);
//     // Whether the error is the conformer's not-initialised error.
//     static bool isNotInitialized(const std::exception& error);
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Mine, DiarizerContract, ::testing::Types<MyTraits>);
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/Diarization/Timeline/Diarizer.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi::contract {

// Fixture shared by the typed tests. It holds no diarizer of its own: each test builds a new one
// through Traits, so no session state passes from one test to the next. Tests reach these helpers
// through this->, because the base class depends on the template parameter.
template <class Traits>
class DiarizerContract : public ::testing::Test {
 protected:
  // Gives a diarizer that is ready to run, in the two steps a conformer has to support:
  // construction without models, then installation into the existing object.
  std::shared_ptr<Diarizer> loaded() {
    auto diarizer = Traits::makeWithoutModels();
    Traits::installModels(*diarizer);
    return diarizer;
  }

  // Every model-running operation must throw the not-initialised error.
  void expectModelOperationsRefused(Diarizer& diarizer) {
    // The audio is shorter than a first chunk, so a conformer that looks for its models only when
    // a chunk is due would return quietly here and fail the check.
    const std::vector<float> audio = Traits::tooLittleAudio(diarizer);
    // The lambdas capture audio and diarizer by reference, so the table must not outlive this
    // call. The default stop tokens passed as {} can never request a stop, which rules out
    // cancellation as the source of an exception.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"process", [&] { (void)diarizer.process({}); }},
        {"processSamples", [&] { (void)diarizer.processSamples(audio, std::nullopt, {}); }},
        {"processComplete", [&] { (void)diarizer.processComplete(audio, std::nullopt, std::nullopt, true, {}, {}); }},
        {"enrollSpeaker", [&] { (void)diarizer.enrollSpeaker(audio, std::nullopt, "Host", false, {}); }},
        {"finalizeSession", [&] { (void)diarizer.finalizeSession({}); }},
    };
    for (const auto& [name, call] : operations) {
      SCOPED_TRACE(name);
      try {
        call();
        ADD_FAILURE() << name << " ran without models";
      } catch (const std::exception& e) {
        // Any other exception type is reported with its text, and the loop goes on to the next
        // operation.
        EXPECT_TRUE(Traits::isNotInitialized(e)) << e.what();
      }
    }
  }

  static void expectEmptyTimeline(const DiarizerTimeline& timeline) {
    EXPECT_EQ(timeline.numFrames(), 0);
    EXPECT_FALSE(timeline.hasSegments());
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_TRUE(timeline.tentativePredictions().empty());
  }
};

TYPED_TEST_SUITE_P(DiarizerContract);

// Walks one diarizer through its whole life: without models, loaded, open session, finalized,
// reset and finalized again. The order matters, as each stage starts from the state the previous
// one left.
TYPED_TEST_P(DiarizerContract, SessionStates) {
  auto diarizer = TypeParam::makeWithoutModels();
  EXPECT_FALSE(diarizer->isAvailable());
  this->expectModelOperationsRefused(*diarizer);

  TypeParam::installModels(*diarizer);
  // The ASSERTs here end the test early, since the later lines dereference the optionals and run
  // the models.
  ASSERT_TRUE(diarizer->isAvailable());
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
  ASSERT_TRUE(diarizer->targetSampleRate().has_value());
  EXPECT_GT(*diarizer->targetSampleRate(), 0);
  ASSERT_TRUE(diarizer->modelFrameHz().has_value());
  EXPECT_GT(*diarizer->modelFrameHz(), 0);
  ASSERT_TRUE(diarizer->numSpeakers().has_value());
  EXPECT_EQ(*diarizer->numSpeakers(), diarizer->timeline()->numSpeakers());

  // Open session: frames grow monotonically while audio arrives.
  const std::vector<float> speech = TypeParam::speech(*diarizer);
  std::int64_t frames = 0;
  bool committed = false;
  // Five pieces, plus a short one for any remainder. The lower bound of 1 keeps the step from
  // being 0, and the loop from never ending, when there are fewer than five samples. The scripted
  // conformer's 20000 samples give pieces of 4000.
  const std::size_t piece = std::max<std::size_t>(1, speech.size() / 5);
  for (std::size_t at = 0; at < speech.size(); at += piece) {
    const std::size_t n = std::min(piece, speech.size() - at);
    const auto update = diarizer->processSamples(std::span<const float>(speech).subspan(at, n), std::nullopt, {});
    EXPECT_GE(diarizer->numFramesProcessed(), frames);
    // A piece may be too short to complete a chunk, so an absent update is allowed. An update that
    // is present has to come with a higher frame count.
    if (update) {
      committed = true;
      EXPECT_GT(diarizer->numFramesProcessed(), frames) << "an update without new frames";
    }
    frames = diarizer->numFramesProcessed();
  }
  // Without this the check inside the loop could pass by never having run.
  EXPECT_TRUE(committed);
  EXPECT_GT(frames, 0);

  // Finalized session: everything committed, nothing tentative; once only.
  (void)diarizer->finalizeSession({});
  const auto timeline = diarizer->timeline();
  EXPECT_EQ(timeline->numTentativeFrames(), 0);
  EXPECT_TRUE(timeline->hasSegments());
  for (const auto& [index, speaker] : timeline->speakers()) EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
  EXPECT_FALSE(diarizer->finalizeSession({}).has_value());

  // Reset opens a fresh session.
  diarizer->reset();
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
  this->expectEmptyTimeline(*diarizer->timeline());
  // A plain reset also forgets the speakers. The models stay installed, which is why the next call
  // can process speech without another installModels.
  EXPECT_TRUE(diarizer->timeline()->speakers().empty());
  (void)diarizer->processSamples(speech, std::nullopt, {});
  EXPECT_GT(diarizer->numFramesProcessed(), 0);
  (void)diarizer->finalizeSession({});
  EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);
  EXPECT_FALSE(diarizer->finalizeSession({}).has_value());
}

TYPED_TEST_P(DiarizerContract, EmptyAudioAddsNothing) {
  auto diarizer = this->loaded();
  diarizer->addAudio({}, std::nullopt);
  EXPECT_FALSE(diarizer->process({}).has_value());
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
  this->expectEmptyTimeline(*diarizer->timeline());
}

TYPED_TEST_P(DiarizerContract, TooLittleAudioRunsNoChunk) {
  auto diarizer = this->loaded();
  const std::vector<float> audio = TypeParam::tooLittleAudio(*diarizer);
  // Guards the traits: an empty buffer would only repeat the empty-audio test.
  ASSERT_FALSE(audio.empty());
  EXPECT_FALSE(diarizer->processSamples(audio, std::nullopt, {}).has_value());
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
  this->expectEmptyTimeline(*diarizer->timeline());
}

TYPED_TEST_P(DiarizerContract, ASecondFinalizeSessionReturnsNothing) {
  auto diarizer = this->loaded();
  (void)diarizer->processSamples(TypeParam::speech(*diarizer), std::nullopt, {});
  (void)diarizer->finalizeSession({});
  // The count is taken after the first finalization, so the second call is shown to add no frames
  // as well as to return nothing.
  const std::int64_t frames = diarizer->timeline()->numFrames();
  EXPECT_FALSE(diarizer->finalizeSession({}).has_value());
  EXPECT_EQ(diarizer->timeline()->numFrames(), frames);
}

TYPED_TEST_P(DiarizerContract, ProcessCompleteWithFinalizationLeavesNothingTentative) {
  auto diarizer = this->loaded();
  const auto timeline = diarizer->timeline();
  const std::vector<float> speech = TypeParam::speech(*diarizer);
  // Progress may repeat a sample position but not go back or pass the total, while the chunk
  // number has to rise on each call. As lastChunks starts at 0, the first report must already
  // count at least one chunk.
  std::int64_t lastProcessed = 0, lastChunks = 0, calls = 0;
  const auto returned = diarizer->processComplete(
      speech, std::nullopt, std::nullopt, true,
      [&](std::int64_t processed, std::int64_t total, std::int64_t chunks) {
        ++calls;
        EXPECT_LE(processed, total);
        EXPECT_GE(processed, lastProcessed);
        EXPECT_GT(chunks, lastChunks);
        lastProcessed = processed;
        lastChunks = chunks;
      },
      {});
  // The timeline was fetched before the run, so this compares pointers: the caller's earlier
  // handle must be the object that receives the results.
  EXPECT_EQ(returned, timeline);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(returned->numTentativeFrames(), 0);
  EXPECT_GT(returned->numFinalizedFrames(), 0);
  EXPECT_TRUE(returned->hasSegments());
  for (const auto& [index, speaker] : returned->speakers()) EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
}

TYPED_TEST_P(DiarizerContract, AStoppedTokenCancels) {
  auto diarizer = this->loaded();
  std::stop_source stop;
  // The stop is requested before the call, so the outcome doesn't depend on timing. The speech has
  // to be long enough to bring the conformer to a cancellation check.
  stop.request_stop();
  EXPECT_THROW((void)diarizer->processComplete(TypeParam::speech(*diarizer), std::nullopt, std::nullopt, true, {},
                                               stop.get_token()),
               platform::Cancelled);
}

TYPED_TEST_P(DiarizerContract, CleanupUnloads) {
  auto diarizer = this->loaded();
  (void)diarizer->processSamples(TypeParam::speech(*diarizer), std::nullopt, {});
  // Cleanup is called with a session still open, and afterwards the diarizer must refuse work just
  // as one that never had models.
  diarizer->cleanup();
  EXPECT_FALSE(diarizer->isAvailable());
  this->expectModelOperationsRefused(*diarizer);
}

TYPED_TEST_P(DiarizerContract, TheTimelineStaysOneObject) {
  auto diarizer = this->loaded();
  // Shared pointers compare by address, so each check below asks for the same object and not for
  // equal content. Code that keeps this pointer can go on using it across sessions.
  const auto timeline = diarizer->timeline();
  const std::vector<float> speech = TypeParam::speech(*diarizer);
  (void)diarizer->processSamples(speech, std::nullopt, {});
  EXPECT_EQ(diarizer->timeline(), timeline);
  (void)diarizer->finalizeSession({});
  EXPECT_EQ(diarizer->timeline(), timeline);
  diarizer->reset();
  EXPECT_EQ(diarizer->timeline(), timeline);
  EXPECT_EQ(diarizer->processComplete(speech, std::nullopt, false, false, {}, {}), timeline);
  EXPECT_EQ(diarizer->timeline(), timeline);
  // Enrollment starts from a fresh session, so speech left by the run above can't influence it.
  diarizer->reset();
  (void)diarizer->enrollSpeaker(speech, std::nullopt, "Host", true, {});
  EXPECT_EQ(diarizer->timeline(), timeline);
}

TYPED_TEST_P(DiarizerContract, TheTimelineCanBeReadWhileTheDiarizerWorks) {
  auto diarizer = this->loaded();
  const auto timeline = diarizer->timeline();
  const std::vector<float> speech = TypeParam::speech(*diarizer);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    // The second condition makes the reader take at least one snapshot even if all processing ends
    // before the thread is first scheduled.
    while (!done.load() || reads.load() == 0) {
      const auto snapshot = timeline->snapshot();
      // Each snapshot must have one scratch per speaker slot, even when it is taken in the middle
      // of an update.
      EXPECT_EQ(snapshot.scratches.size(), static_cast<std::size_t>(timeline->numSpeakers()));
      for (const auto& [index, speaker] : timeline->speakers()) (void)speaker->displayName();
      reads.fetch_add(1);
    }
  });
  const std::size_t piece = std::max<std::size_t>(1, speech.size() / 8);
  for (std::size_t at = 0; at < speech.size(); at += piece) {
    (void)diarizer->processSamples(std::span<const float>(speech).subspan(at, std::min(piece, speech.size() - at)),
                                   std::nullopt, {});
  }
  (void)diarizer->finalizeSession({});
  // The flag has to be set before join, because the reader leaves its loop only after seeing it.
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
}

// gtest compares this list with the TYPED_TEST_P definitions, so a new test must be added here
// too.
REGISTER_TYPED_TEST_SUITE_P(DiarizerContract, SessionStates, EmptyAudioAddsNothing, TooLittleAudioRunsNoChunk,
                            ASecondFinalizeSessionReturnsNothing,
                            ProcessCompleteWithFinalizationLeavesNothingTentative, AStoppedTokenCancels, CleanupUnloads,
                            TheTimelineStaysOneObject, TheTimelineCanBeReadWhileTheDiarizerWorks);

}  // namespace dezerezizi::contract
