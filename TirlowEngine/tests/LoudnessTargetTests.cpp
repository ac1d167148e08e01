#include "TirlowEngine/SoundChain/LoudnessTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tirlow {
namespace {

using platform::json::DecodingError;

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(LoudnessTarget, LevelsClampCustomPayloadsWhenRead) {
  struct Case {
    LoudnessTarget target;
    double lufs;
  };
  const Case cases[] = {
      {LoudnessTarget::podcastStereo(), -16}, {LoudnessTarget::podcastMono(), -19},
      {LoudnessTarget::custom(-35), -30},     {LoudnessTarget::custom(-5), -10},
      {LoudnessTarget::custom(-23), -23},     {LoudnessTarget::custom(NAN), -16},
      {LoudnessTarget::custom(-inf), -30},    {LoudnessTarget::custom(inf), -10},
  };
  for (const auto& c : cases) EXPECT_EQ(c.target.lufs(), c.lufs) << c.target.payload();
  EXPECT_EQ(LoudnessTarget::custom(-35).payload(), -35);  // stored unchanged
}

TEST(LoudnessTarget, GainIsZeroForUnmeasurableLoudness) {
  EXPECT_EQ(LoudnessTarget::podcastMono().gain(-25), 6);
  EXPECT_EQ(LoudnessTarget::podcastStereo().gain(-inf), 0);
  EXPECT_EQ(LoudnessTarget::podcastStereo().gain(NAN), 0);
  EXPECT_EQ(LoudnessTarget::custom(-40).gain(-20), -10);
}

TEST(LoudnessTarget, EqualityComparesCustomPayloadsNumerically) {
  EXPECT_EQ(LoudnessTarget::custom(-14), LoudnessTarget::custom(-14));
  EXPECT_NE(LoudnessTarget::custom(-14), LoudnessTarget::custom(-15));
  EXPECT_NE(LoudnessTarget::custom(NAN), LoudnessTarget::custom(NAN));
  EXPECT_NE(LoudnessTarget::custom(-16), LoudnessTarget::podcastStereo());
  EXPECT_EQ(LoudnessTarget::podcastMono(), LoudnessTarget::podcastMono());
}

TEST(LoudnessTargetJson, EncodesOneKeyPerCase) {
  using platform::json::dump;
  using platform::json::encode;
  EXPECT_EQ(dump(encode(LoudnessTarget::podcastStereo())), R"({"podcastStereo":{}})");
  EXPECT_EQ(dump(encode(LoudnessTarget::podcastMono())), R"({"podcastMono":{}})");
  EXPECT_EQ(dump(encode(LoudnessTarget::custom(-14))), R"({"custom":{"_0":-14}})");
  const auto back = platform::json::decode<LoudnessTarget>(encode(LoudnessTarget::custom(-14)));
  EXPECT_EQ(back, LoudnessTarget::custom(-14));
}

TEST(LoudnessTargetJson, DecodesTheOneCaseNamedAndIgnoresOtherKeys) {
  const auto custom = platform::json::decodeText<LoudnessTarget>(R"({"custom":{"_0":-40}})");
  EXPECT_EQ(custom, LoudnessTarget::custom(-40));
  EXPECT_EQ(custom.lufs(), -30);
  EXPECT_EQ(platform::json::decodeText<LoudnessTarget>(R"({"podcastStereo":{},"volume":3})"),
            LoudnessTarget::podcastStereo());
  EXPECT_EQ(platform::json::decodeText<LoudnessTarget>(R"({"podcastMono":{"x":1}})"),
            LoudnessTarget::podcastMono());
}

TEST(LoudnessTargetJson, RefusesNoneOrSeveralCases) {
  for (const char* text : {R"({})", R"({"podcastStereo":{},"podcastMono":{}})",
                           R"({"podcastStereo":{},"podcastMono":{},"custom":{"_0":1}})", R"({"other":{}})"}) {
    try {
      platform::json::decodeText<LoudnessTarget>(text);
      ADD_FAILURE() << text;
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch) << text;
      EXPECT_EQ(error.detail(), "Invalid number of keys found, expected one.") << text;
    }
  }
}

TEST(LoudnessTargetJson, RefusesMalformedPayloads) {
  struct Case {
    const char* text;
    DecodingError::Kind kind;
  };
  const Case cases[] = {
      {R"({"custom":{}})", DecodingError::Kind::keyNotFound},
      {R"({"custom":{"_0":"loud"}})", DecodingError::Kind::typeMismatch},
      {R"({"custom":-14})", DecodingError::Kind::typeMismatch},
      {R"({"podcastMono":3})", DecodingError::Kind::typeMismatch},
      {R"({"podcastMono":null})", DecodingError::Kind::valueNotFound},
      {R"([])", DecodingError::Kind::typeMismatch},
  };
  for (const auto& c : cases) {
    try {
      platform::json::decodeText<LoudnessTarget>(c.text);
      ADD_FAILURE() << c.text;
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.text;
    }
  }
}

}  // namespace
}  // namespace tirlow
