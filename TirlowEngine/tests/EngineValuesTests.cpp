#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/Model/Decision.h"
#include "TirlowEngine/Model/SpeakerTurn.h"
#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/Model/Transcript.h"
#include "TirlowEngine/Model/Word.h"
#include "TirlowEngine/Version.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace pj = platform::json;
using Kind = pj::DecodingError::Kind;
using namespace tirlow;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

template <class T>
Kind failureOf(const std::string& text) {
  try {
    pj::decodeText<T>(text);
  } catch (const pj::DecodingError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "decoded without error: " << text;
  return Kind::dataCorrupted;
}

template <class T>
T roundTrip(const T& value) {
  return pj::decodeText<T>(pj::dump(pj::encode(value)));
}

const std::string wordJson =
    R"({"text":"hi","start":1.5,"end":2,"confidence":0.8,"isFillerWord":false,"speaker":1})";

}  // namespace

TEST(EngineVersion, IsTheReleaseText) { EXPECT_EQ(engineVersion, "1.0.2"); }

TEST(TimeRange, ReversedRangeCodesAndComparesUnchanged) {
  const TimeRange reversed(2.0, 1.0);
  EXPECT_EQ(pj::dump(pj::encode(reversed)), R"({"start":2,"end":1})");
  const auto back = roundTrip(reversed);
  EXPECT_EQ(back, reversed);
  EXPECT_EQ(back.start, 2.0);
}

TEST(TimeRange, NegativeZeroEqualsZeroAndHashesAlike) {
  const TimeRange a(0, 1);
  const TimeRange b(-0.0, 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<TimeRange>{}(a), std::hash<TimeRange>{}(b));
  std::unordered_set<TimeRange> set{a};
  EXPECT_TRUE(set.contains(b));
}

TEST(TimeRange, NaNIsNeverEqualButOrdersLast) {
  const TimeRange a(notANumber, 1);
  EXPECT_NE(a, TimeRange(notANumber, 1));
  EXPECT_NE(a, a);
  EXPECT_TRUE(TimeRangeNanLastLess{}(TimeRange(5, 6), a));
  EXPECT_FALSE(TimeRangeNanLastLess{}(a, TimeRange(5, 6)));
  EXPECT_FALSE(TimeRangeNanLastLess{}(a, TimeRange(notANumber, 1)));
}

TEST(TimeRange, MissingNullOrWronglyTypedKeysFail) {
  EXPECT_EQ(failureOf<TimeRange>(R"({"start":1})"), Kind::keyNotFound);
  EXPECT_EQ(failureOf<TimeRange>(R"({"start":1,"end":null})"), Kind::valueNotFound);
  EXPECT_EQ(failureOf<TimeRange>(R"({"start":"1","end":2})"), Kind::typeMismatch);
}

TEST(Word, EncodesEveryKeyInOrder) {
  const Word word("hi", 1.5, 2, 0.8f, false, 1);
  EXPECT_EQ(pj::dump(pj::encode(word)),
            R"({"text":"hi","start":1.5,"end":2,"confidence":0.8,"isFillerWord":false,"speaker":1})");
}

TEST(Word, ConfidenceSurvivesAsTheSameFloat) {
  const Word word("um", 0, 0.2, 0.8f, true, 0);
  const auto back = roundTrip(word);
  EXPECT_EQ(back.confidence, 0.8f);
  EXPECT_EQ(back, word);
}

TEST(Word, EveryKeyIsRequired) {
  for (const char* key : {"text", "start", "end", "confidence", "isFillerWord", "speaker"}) {
    auto value = pj::parse(wordJson);
    value.erase(key);
    try {
      pj::decode<Word>(value);
      ADD_FAILURE() << "decoded without " << key;
    } catch (const pj::DecodingError& error) {
      EXPECT_EQ(error.kind(), Kind::keyNotFound) << key;
      EXPECT_NE(std::string(error.what()).find(key), std::string::npos) << error.what();
    }
  }
}

TEST(Word, UnknownKeysAreIgnored) {
  auto value = pj::parse(wordJson);
  value["extra"] = "anything";
  EXPECT_EQ(pj::decode<Word>(value), Word("hi", 1.5, 2, 0.8f, false, 1));
}

TEST(Word, HashFoldsNegativeZero) {
  const Word a("a", 0.0, 1, 0.0f, false, 0);
  const Word b("a", -0.0, 1, -0.0f, false, 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Word>{}(a), std::hash<Word>{}(b));
  EXPECT_NE(std::hash<Word>{}(a), std::hash<Word>{}(Word("b", 0.0, 1, 0.0f, false, 0)));
}

TEST(SpeakerTurn, RoundTripsAndHashes) {
  const SpeakerTurn turn(2, TimeRange(1, 3));
  EXPECT_EQ(pj::dump(pj::encode(turn)), R"({"speaker":2,"range":{"start":1,"end":3}})");
  EXPECT_EQ(roundTrip(turn), turn);
  EXPECT_EQ(std::hash<SpeakerTurn>{}(turn), std::hash<SpeakerTurn>{}(SpeakerTurn(2, TimeRange(1, 3))));
  EXPECT_EQ(failureOf<SpeakerTurn>(R"({"speaker":2})"), Kind::keyNotFound);
}

TEST(Transcript, TurnsAreRequiredEvenWhenEmpty) {
  EXPECT_EQ(failureOf<Transcript>(R"({"language":"en","words":[]})"), Kind::keyNotFound);
  EXPECT_EQ(pj::decodeText<Transcript>(R"({"language":"en","words":[],"turns":[]})"), Transcript("en", {}, {}));
}

TEST(Transcript, OrderOfTurnsMatters) {
  const SpeakerTurn first(0, TimeRange(0, 1));
  const SpeakerTurn second(1, TimeRange(1, 2));
  EXPECT_NE(Transcript("en", {}, {first, second}), Transcript("en", {}, {second, first}));
  EXPECT_EQ(Transcript("en", {}, {first, second}), Transcript("en", {}, {first, second}));
}

TEST(Transcript, ErrorInAWordCarriesItsPath) {
  try {
    pj::decodeText<Transcript>(R"({"language":"en","words":[)" + wordJson + R"(,{"text":"x"}],"turns":[]})");
    ADD_FAILURE() << "decoded";
  } catch (const pj::DecodingError& error) {
    EXPECT_EQ(error.kind(), Kind::keyNotFound);
    EXPECT_EQ(error.path(), "words[1]");
  }
}

namespace {

Analysis sampleAnalysis() {
  Transcript transcript("en", {Word("hello", 0.5, 0.9, 0.9f, false, 0)}, {SpeakerTurn(0, TimeRange(0, 2))});
  return Analysis(transcript, {0.1f, 0.9f}, {}, {TimeRange(1, 1.5)}, {}, {}, std::nullopt, 2.0, 1);
}

}  // namespace

TEST(Analysis, LeavesOutEmptyOptionalKeys) {
  const Analysis analysis = sampleAnalysis();
  const auto value = pj::encode(analysis);
  std::vector<std::string> keys;
  for (const auto& item : value.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"transcript", "fillerProbabilities", "music", "crossTalk", "duration",
                                            "trackCount"}));
  EXPECT_TRUE(value["music"].is_array());
  EXPECT_EQ(pj::decode<Analysis>(value), analysis);
}

TEST(Analysis, WritesEveryKeyInOrderWhenPresent) {
  Analysis analysis = sampleAnalysis();
  analysis.sounds = {TimeRange(0.1, 0.2)};
  analysis.hesitations = {TimeRange(0.3, 0.4)};
  analysis.fillerModel = "trees";
  const auto value = pj::encode(analysis);
  std::vector<std::string> keys;
  for (const auto& item : value.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"transcript", "fillerProbabilities", "music", "crossTalk", "sounds",
                                            "hesitations", "fillerModel", "duration", "trackCount"}));
  EXPECT_EQ(roundTrip(analysis), analysis);
}

TEST(Analysis, RequiredAndOptionalKeys) {
  auto base = pj::encode(sampleAnalysis());
  for (const char* key : {"transcript", "fillerProbabilities", "music", "crossTalk", "duration", "trackCount"}) {
    auto value = base;
    value.erase(key);
    EXPECT_THROW(pj::decode<Analysis>(value), pj::DecodingError) << key;
    value[key] = nullptr;
    EXPECT_THROW(pj::decode<Analysis>(value), pj::DecodingError) << key;
  }
  auto value = base;
  value["sounds"] = nullptr;
  value["hesitations"] = nullptr;
  value["fillerModel"] = nullptr;
  const auto decoded = pj::decode<Analysis>(value);
  EXPECT_TRUE(decoded.sounds.empty());
  EXPECT_TRUE(decoded.hesitations.empty());
  EXPECT_FALSE(decoded.fillerModel.has_value());
  value["sounds"] = "none";
  EXPECT_THROW(pj::decode<Analysis>(value), pj::DecodingError);
}

TEST(Analysis, FillerTrackLengthIsNotChecked) {
  Analysis analysis = sampleAnalysis();
  analysis.fillerProbabilities.assign(1000, 0.5f);
  EXPECT_EQ(roundTrip(analysis), analysis);
}

TEST(Analysis, NaNAnywhereMakesAnalysesUnequal) {
  Analysis a = sampleAnalysis();
  a.fillerProbabilities[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(a, a);
  Analysis b = sampleAnalysis();
  Analysis c = sampleAnalysis();
  c.fillerModel = "";
  EXPECT_NE(b, c);
}

TEST(Decision, CodesAsItsRawText) {
  EXPECT_EQ(pj::dump(pj::encode(Decision::remove)), R"("remove")");
  EXPECT_EQ(pj::dump(pj::encode(Decision::keep)), R"("keep")");
  EXPECT_EQ(pj::decodeText<Decision>(R"("keep")"), Decision::keep);
  EXPECT_EQ(failureOf<Decision>(R"("Remove")"), Kind::dataCorrupted);
  EXPECT_EQ(failureOf<Decision>("1"), Kind::typeMismatch);
  const Decisions decisions{{"pause-1", Decision::remove}, {"filler-2", Decision::keep}};
  EXPECT_EQ(pj::decodeText<Decisions>(pj::dump(pj::encode(decisions))), decisions);
}
