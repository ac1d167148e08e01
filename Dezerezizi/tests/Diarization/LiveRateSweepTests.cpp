// The live diarizers at a device's rate: audio cut into pieces of any size
// gives, sample for sample and row for row, what the whole recording
// converted at once gives.
#include <gtest/gtest.h>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/tests/Diarization/LseendTestSupport.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/Diarization/SortformerTestSupport.h"
#include "Dezerezizi/tests/support/PieceSweep.h"

namespace dezerezizi {
namespace {

using testing::Turn;

// Two voices, as a device at `rate` would deliver them.
std::vector<float> voicesAt(double rate) {
  // The turns are generated at 16 kHz and then resampled to `rate`: the converter's constructor
  // takes the target rate, resample the rate of its input. Gaps between the turns leave silence in
  // the recording as well.
  const auto audio =
      testing::harmonicTurns({{"low", 0.3, 1.2, 110}, {"high", 1.4, 2.2, 320}, {"low", 2.4, 2.9, 110}}, 3.0);
  return AudioConverter(rate, AudioConverter::ResamplerQuality::balanced).resample(audio, 16000);
}

// The way back to 16 kHz in one call and at the same resampler quality, as the reference for the
// piecewise runs.
std::vector<float> wholeConversion(const std::vector<float>& audio, double rate) {
  return AudioConverter(16000, AudioConverter::ResamplerQuality::balanced).resample(audio, rate);
}

TEST(LiveRateSweep, SortformerPiecesGiveTheWholeConversion) {
  for (const double rate : testing::sweepRates()) {
    const auto audio = voicesAt(rate);
    const auto converted = wholeConversion(audio, rate);
    // The oracle gets audio already at 16 kHz and no rate, so its rows do not depend on live
    // conversion.
    auto oracle = testing::scriptedDiarizer();
    (void)oracle->processSamples(converted, std::nullopt, {});
    (void)oracle->finalizeSession({});
    ASSERT_EQ(oracle->samplesReceived(), static_cast<std::int64_t>(converted.size()));
    // Two timelines without speech could agree trivially, so the reference must hold segments
    // first.
    ASSERT_TRUE(oracle->timeline()->hasSegments());
    for (const auto& cut : testing::pieceCuts()) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, pieces of " + cut.name);
      // A new diarizer for each cut keeps converter and model state from carrying over.
      auto diarizer = testing::scriptedDiarizer();
      testing::forEachPiece(audio, cut, [&](std::span<const float> piece) {
        (void)diarizer->processSamples(piece, rate, {});
      });
      (void)diarizer->finalizeSession({});
      // Both counts are in 16 kHz samples and are read after finalizing, so a lost converter tail
      // would show here.
      EXPECT_EQ(diarizer->samplesReceived(), oracle->samplesReceived());
      EXPECT_EQ(diarizer->timeline()->finalizedPredictions(), oracle->timeline()->finalizedPredictions());
    }
  }
}

TEST(LiveRateSweep, LseendPiecesGiveTheWholeConversion) {
  for (const double rate : testing::sweepRates()) {
    const auto audio = voicesAt(rate);
    const auto converted = wholeConversion(audio, rate);
    auto oracle = testing::lseendDiarizer();
    (void)oracle->processSamples(converted, std::nullopt, {});
    (void)oracle->finalizeSession({});
    ASSERT_TRUE(oracle->timeline()->hasSegments());
    for (const auto& cut : testing::pieceCuts()) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, pieces of " + cut.name);
      auto diarizer = testing::lseendDiarizer();
      testing::forEachPiece(audio, cut, [&](std::span<const float> piece) {
        (void)diarizer->processSamples(piece, rate, {});
      });
      // Ending the conversion by hand lets the sample count be compared before finalizeSession
      // runs its own flush.
      diarizer->session()->finishConversion();
      EXPECT_EQ(diarizer->session()->samplesAppended(), static_cast<std::int64_t>(converted.size()));
      (void)diarizer->finalizeSession({});
      EXPECT_EQ(diarizer->timeline()->finalizedPredictions(), oracle->timeline()->finalizedPredictions());
    }
  }
}

}  // namespace
}  // namespace dezerezizi
