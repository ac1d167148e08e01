#include <gtest/gtest.h>

#include "Dezerezizi/Diarization/DiarizationDER.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerManager.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

using testing::Turn;

class Pipeline : public testing::LogCapture {
 protected:
  std::vector<DERSpeakerSegment> hypothesis(const DiarizationResult& result) {
    std::vector<DERSpeakerSegment> out;
    for (const auto& s : result.segments) out.push_back({s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds()});
    return out;
  }
};

TEST_F(Pipeline, ThreeToneSpeakersScoreNearlyPerfectly) {
  const std::vector<Turn> turns = {{"low", 0.5, 4.0, 110}, {"mid", 4.5, 8.0, 200}, {"high", 8.5, 12.0, 320},
                                   {"low", 12.5, 16.0, 110}, {"high", 16.5, 20.0, 320}, {"mid", 20.5, 24.0, 200}};
  OfflineDiarizerManager manager;
  manager.initialize(testing::loadModelSet(testing::diarizerModels()));
  const auto result = manager.process(testing::harmonicTurns(turns, 25.0));
  const auto der = DiarizationDER::compute(testing::reference(turns), hypothesis(result), 0.01, 0.25);
  EXPECT_LE(der.der, 0.02) << "miss " << der.miss << " fa " << der.falseAlarm << " conf " << der.confusion;
  EXPECT_EQ(result.speakerDatabase->size(), 3u);
}

}  // namespace
}  // namespace dezerezizi
