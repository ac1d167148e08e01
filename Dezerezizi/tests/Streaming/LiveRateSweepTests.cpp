// The live recognisers at a device's rate: buffers cut to any size give,
// once the stream ends, the samples that converting the whole recording at
// once gives (the same count and values).
#include <gtest/gtest.h>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Nemotron/StreamingNemotronAsrManager.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Dezerezizi/Streaming/SlidingWindowAsrManager.h"
#include "Dezerezizi/Streaming/StreamingEouAsrManager.h"
#include "Dezerezizi/Unified/StreamingUnifiedAsrManager.h"
#include "Dezerezizi/Unified/UnifiedAsrManager.h"
#include "Dezerezizi/tests/Streaming/SlidingWindowTestSupport.h"
#include "Dezerezizi/tests/Streaming/StreamingTestSupport.h"
#include "Dezerezizi/tests/Unified/UnifiedTestSupport.h"
#include "Dezerezizi/tests/support/PieceSweep.h"

namespace dezerezizi {
namespace {

// The converter is a temporary, so no filter state passes from one rate to the next. With the
// recording in a single buffer, no cut can influence this result, which makes it the reference for
// the piecewise runs.
std::vector<float> wholeConversion(const std::vector<float>& audio, double rate) {
  return AudioConverter().resampleBuffer(testing::monoBuffer(audio, rate));
}

// Streams `audio` in the cut's pieces through `append`, ends the stream with
// `end` and compares what `received` reports with the whole conversion.
template <class Append, class End, class Received>
void sweep(Append append, End end, Received received, double seconds = 0.25) {
  // The three callables share one manager that the test owns: append builds it on a run's first
  // piece, end finishes it, and received reads the samples and gives it up. Each pair of rate and
  // cut therefore starts from a new manager.
  for (const double rate : testing::sweepRates()) {
    const auto audio = testing::sweepSignal(rate, seconds);
    // Computed once per rate, because the way the recording is cut must not change it.
    const auto expected = wholeConversion(audio, rate);
    for (const auto& cut : testing::pieceCuts()) {
      // The checks below are shared by all the tests, so a failure needs the trace to tell which
      // rate and cut it belongs to.
      SCOPED_TRACE(std::to_string(rate) + " Hz, pieces of " + cut.name);
      testing::forEachPiece(audio, cut, [&](std::span<const float> piece) { append(testing::monoBuffer(piece, rate)); });
      // Ending comes before reading: the reference covers the recording to its last sample, so
      // whatever a converter still holds back must have come out first.
      end();
      const std::vector<float> got = received();
      // A wrong count leaves sweep at once, before the element-wise comparison prints two long
      // vectors.
      ASSERT_EQ(got.size(), expected.size());
      // The floats are compared exactly, without a tolerance, so converting in pieces has to do
      // the same arithmetic as converting the whole.
      EXPECT_EQ(got, expected);
    }
  }
}

// Without models, finish ends the stream and then refuses.
template <class Manager>
void finishRefused(Manager& manager) {
  // The refusal must leave the manager usable, since bufferedSamples() is read from it right
  // afterwards.
  EXPECT_THROW((void)manager.finish({}), ASRError);
}

TEST(LiveRateSweep, EndOfUtteranceRecogniser) {
  std::unique_ptr<StreamingEouAsrManager> manager;
  sweep([&](const AudioPCMBuffer& buffer) {
        // An empty pointer marks the start of a run. The exchange in the last callable restores
        // it, so the next cut builds its own manager here.
        if (!manager) manager = std::make_unique<StreamingEouAsrManager>();
        manager->appendAudio(buffer);
      },
      [&] { finishRefused(*manager); },
      [&] { return std::exchange(manager, nullptr)->bufferedSamples(); });
}

TEST(LiveRateSweep, StreamingUnifiedRecogniser) {
  std::unique_ptr<StreamingUnifiedAsrManager> manager;
  sweep([&](const AudioPCMBuffer& buffer) {
        if (!manager)
          manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt,
                                                                 testing::streamingConfig(testing::V::parakeetUnified2080ms),
                                                                 UnifiedEncoderPrecision::int8);
        manager->appendAudio(buffer);
      },
      [&] { finishRefused(*manager); },
      [&] { return std::exchange(manager, nullptr)->bufferedSamples(); });
}

TEST(LiveRateSweep, UnifiedRecogniserThroughTheStreamingContract) {
  std::unique_ptr<UnifiedAsrManager> manager;
  // The end callable of this test accepts an exception of any type, where its siblings insist on
  // ASRError.
  sweep([&](const AudioPCMBuffer& buffer) {
        if (!manager)
          manager = std::make_unique<UnifiedAsrManager>(std::nullopt, testing::offlineConfig(),
                                                        UnifiedEncoderPrecision::int8);
        manager->appendAudio(buffer);
      },
      [&] { EXPECT_ANY_THROW((void)manager->finish({})); },
      [&] { return std::exchange(manager, nullptr)->bufferedSamples(); });
}

TEST(LiveRateSweep, NemotronRecogniser) {
  std::unique_ptr<StreamingNemotronAsrManager> manager;
  sweep([&](const AudioPCMBuffer& buffer) {
        if (!manager) manager = std::make_unique<StreamingNemotronAsrManager>();
        manager->appendAudio(buffer);
      },
      [&] { finishRefused(*manager); },
      [&] { return std::exchange(manager, nullptr)->bufferedSamples(); });
}

TEST(LiveRateSweep, MultilingualNemotronRecogniser) {
  std::unique_ptr<StreamingNemotronMultilingualAsrManager> manager;
  sweep([&](const AudioPCMBuffer& buffer) {
        if (!manager) manager = std::make_unique<StreamingNemotronMultilingualAsrManager>();
        manager->appendAudio(buffer);
      },
      [&] { finishRefused(*manager); },
      [&] { return std::exchange(manager, nullptr)->bufferedSamples(); });
}

// The sliding-window recogniser converts on its recognition loop; a
// recording shorter than one chunk reaches the recogniser as one window.
TEST(LiveRateSweep, SlidingWindowRecogniser) {
  // Held outside the manager so that the recorded calls can still be read once the manager is
  // gone.
  std::shared_ptr<testing::ScriptedRecognizer> recognizer;
  std::unique_ptr<SlidingWindowAsrManager> manager;
  sweep([&](const AudioPCMBuffer& buffer) {
        if (!manager) {
          // A new recogniser for each run keeps calls() down to the windows of that run.
          recognizer = std::make_shared<testing::ScriptedRecognizer>();
          manager = std::make_unique<SlidingWindowAsrManager>(SlidingWindowAsrConfig::defaultConfig());
          // The recogniser has to be in place before start, which refuses a manager without one.
          manager->useRecognizer(recognizer);
          manager->start(AudioSource::microphone);
        }
        manager->streamAudio(buffer);
      },
      [&] { (void)manager->finish(); },
      [&] {
        // Resetting the pointer also makes the next run's first piece build a new manager.
        manager.reset();
        const auto calls = recognizer->calls();
        // ASSERT_EQ cannot be used in a lambda that returns a value. If no window arrived, the
        // empty vector returned below fails the size check in sweep instead of front() being
        // called on an empty list.
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? std::vector<float>{} : calls.front().audio;
      });
}

}  // namespace
}  // namespace dezerezizi
