/*
 * Checks the values that preparing stores and compares: the step names, the errors and the record
 * each step leaves. Values pass through JSON text by way of two helpers that use the coding
 * options of Checkpoints, so a changed key, a newly required field or a lost digit shows up here.
 * Some tests decode hand-written text, which pins the format itself; the round trips only show
 * that encoding and decoding agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TirlowEngine/Preparing/Checkpoints.h"
#include "TirlowEngine/Preparing/PrepareRun.h"
#include "TirlowEngine/Preparing/PrepareStep.h"
#include "TirlowEngine/Preparing/StepFindings.h"
#include "platform/foundation/Json/JsonCoding.h"

using namespace tirlow;
namespace json = platform::json;

namespace {

template <class T>
std::string encoded(const T& value) {
  return json::dump(json::encode(value, Checkpoints::codingOptions()));
}

template <class T>
T decoded(const std::string& text) {
  return json::decodeText<T>(text, Checkpoints::codingOptions());
}

}  // namespace

TEST(PrepareStepTest, AllStepsInRunOrderWithTheirJsonStrings) {
  // Written out by hand so that renaming or reordering a step fails here. The position in this
  // list is also the expected stepIndex.
  const std::vector<std::string> expected = {"reading", "transcribing", "aligning", "findingFillers",
                                             "labellingSpeakers"};
  ASSERT_EQ(kAllPrepareSteps.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(stepIndex(kAllPrepareSteps[i]), static_cast<int>(i));
    EXPECT_EQ(encoded(kAllPrepareSteps[i]), "\"" + expected[i] + "\"");
    EXPECT_EQ(decoded<PrepareStep>("\"" + expected[i] + "\""), kAllPrepareSteps[i]);
  }
}

TEST(PrepareStepTest, OnlyExactRawValuesDecode) {
  // Wrong case, snake case, an empty string and a bare number must all throw, not fall back to
  // some step.
  for (const char* text : {"\"Reading\"", "\"findingfillers\"", "\"finding_fillers\"", "\"labelling_speakers\"",
                           "\"\"", "3"}) {
    EXPECT_THROW(decoded<PrepareStep>(text), json::DecodingError) << text;
  }
}

TEST(PrepareErrorTest, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(PrepareError::notEnoughSpace(5, 4), PrepareError::notEnoughSpace(5, 4));
  // The same case with one differing number must be unequal, so equality cannot rest on the case
  // alone.
  EXPECT_NE(PrepareError::notEnoughSpace(5, 4), PrepareError::notEnoughSpace(5, 3));
  EXPECT_NE(PrepareError::noSpeech(), PrepareError::cancelled());
  EXPECT_NE(PrepareError::missingPack("de"), PrepareError::missingPack("fr"));
  EXPECT_EQ(PrepareError::missingPack("de").language(), "de");
  EXPECT_EQ(AnalysisNotReady(), AnalysisNotReady());
}

TEST(StepRecordsTest, TranscribingLeavesOutAnAbsentLanguage) {
  const PrepareRun::Transcribing record{"v3", {Word("a", 0, 1, 0.5f, false, 0)}, std::nullopt};
  const auto text = encoded(record);
  // The key must be missing altogether, not written as null.
  EXPECT_EQ(text.find("detectedLanguage"), std::string::npos);
  EXPECT_EQ(decoded<PrepareRun::Transcribing>(text), record);
  const auto withLanguage = decoded<PrepareRun::Transcribing>(R"({"model":"","words":[],"detectedLanguage":"fr"})");
  EXPECT_EQ(withLanguage.detectedLanguage, std::optional<std::string>("fr"));
}

TEST(StepRecordsTest, RequiredKeysAndTypes) {
  // Lacks the boolean that the record holds between language and words; it has no default.
  EXPECT_THROW(decoded<PrepareRun::Aligning>(R"({"model":"none","language":"","words":[]})"), json::DecodingError);
  // A number in quotes is not converted: the count must be a JSON number.
  EXPECT_THROW(decoded<PrepareRun::Reading>(R"({"sampleCount":"1","duration":1,"trackCount":1})"),
               json::DecodingError);
  // Words and turns alone are not enough, so the cross-talk list must be written even when it is
  // empty.
  EXPECT_THROW(decoded<SpeakerFindings>(R"({"words":[],"turns":[]})"), json::DecodingError);
  EXPECT_THROW(decoded<FillerFindings>(R"({"probabilities":[]})"), json::DecodingError);
  // Adding music is all it takes to decode the text refused above; the other lists then come out
  // empty and the model absent.
  const auto findings = decoded<FillerFindings>(R"({"probabilities":[0.5],"music":[]})");
  EXPECT_TRUE(findings.sounds.empty());
  EXPECT_TRUE(findings.hesitations.empty());
  EXPECT_FALSE(findings.fillerModel);
}

TEST(StepRecordsTest, RecordsRoundTrip) {
  const PrepareRun::Speakers speakers{
      "tracks-1", "en",
      SpeakerFindings{{Word("hi", 0.25, 0.5, 1, true, 1)}, {SpeakerTurn(1, TimeRange(0.25, 0.5))}, {TimeRange(1, 2)}}};
  EXPECT_EQ(decoded<PrepareRun::Speakers>(encoded(speakers)), speakers);
  // Mixes filled lists, an empty one and an absent model, so the round trip below covers each
  // form.
  FillerFindings withoutModel{{0.1f, 0.8f}, {TimeRange(0, 1)}, {}, {TimeRange(2, 3)}, std::nullopt};
  EXPECT_EQ(encoded(withoutModel).find("fillerModel"), std::string::npos);
  const PrepareRun::Fillers fillers{"m", "en", withoutModel};
  EXPECT_EQ(decoded<PrepareRun::Fillers>(encoded(fillers)), fillers);
  const PrepareRun::Aligning aligning{"none", "", false, {Word("x", 1, 2, 0.5f, false, 0)}};
  EXPECT_EQ(decoded<PrepareRun::Aligning>(encoded(aligning)), aligning);
}

TEST(StepRecordsTest, ReadingDurationsCompareExactly) {
  const PrepareRun::Reading a{160000, 10.0, 1};
  // The next double above 10, about 1.8e-15 away. Equality with a tolerance would fail the first
  // check, and text with too few digits would decode to 10 and fail the second.
  const PrepareRun::Reading b{160000, std::nextafter(10.0, 11.0), 1};
  EXPECT_NE(a, b);
  EXPECT_EQ(decoded<PrepareRun::Reading>(encoded(b)), b);
}
