#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "TirlowEngine/Model/Sensitivity.h"
#include "TirlowEngine/Model/Suggestion.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace pj = platform::json;
using Kind = pj::DecodingError::Kind;
using namespace tirlow;

TEST(SensitivityThreshold, FallsLinearlyFromSevenToThreeTenths) {
  const struct {
    double sensitivity;
    float threshold;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), 0.5f},
      {-1, 0.7f},
      {0, 0.7f},
      {-0.0, 0.7f},
      {0.25, 0.6f},
      {0.5, 0.5f},
      {0.75, 0.4f},
      {1, 0.3f},
      {2, 0.3f},
      {std::numeric_limits<double>::infinity(), 0.3f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sensitivity::threshold(c.sensitivity), c.threshold) << c.sensitivity;
  }
}

TEST(SuggestionIdentifier, IsKindAndWholeMilliseconds) {
  constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
  const struct {
    SuggestionKind kind;
    double seconds;
    const char* identifier;
  } cases[] = {
      {SuggestionKind::filler, 12.3456, "filler-12346"},
      {SuggestionKind::pause, 0.0025, "pause-3"},
      {SuggestionKind::pause, -0.0004, "pause-0"},
      {SuggestionKind::pause, 2.0005, "pause-2001"},
      {SuggestionKind::pause, 0.0005, "pause-1"},
      {SuggestionKind::filler, 1.2345, "filler-1235"},
      {SuggestionKind::filler, notANumber, "filler-0"},
      {SuggestionKind::pause, 1e20, "pause-1000000000000000"},
      {SuggestionKind::pause, -1e20, "pause--1000000000000000"},
      {SuggestionKind::pause, -std::numeric_limits<double>::infinity(), "pause--1000000000000000"},
      {SuggestionKind::pause, std::numeric_limits<double>::infinity(), "pause-1000000000000000"},
      {SuggestionKind::pause, -0.0015, "pause--2"},
      {SuggestionKind::pause, 2.1, "pause-2100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Suggestion::makeIdentifier(c.kind, c.seconds), c.identifier) << c.seconds;
  }
}

TEST(Suggestion, RoundTripsThroughJson) {
  const Suggestion suggestion("pause-4000-2", SuggestionKind::pause, TimeRange(4, 5.25), 3);
  const std::string text = pj::dump(pj::encode(suggestion));
  EXPECT_EQ(text, R"({"id":"pause-4000-2","kind":"pause","range":{"start":4,"end":5.25},"speaker":3})");
  EXPECT_EQ(pj::decodeText<Suggestion>(text), suggestion);
}

TEST(Suggestion, DecodingFailures) {
  const auto kindOf = [](const std::string& text) {
    try {
      pj::decodeText<Suggestion>(text);
    } catch (const pj::DecodingError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "decoded " << text;
    return Kind::typeMismatch;
  };
  EXPECT_EQ(kindOf(R"({"id":"a","kind":"cough","range":{"start":0,"end":1},"speaker":0})"), Kind::dataCorrupted);
  EXPECT_EQ(kindOf(R"({"id":"a","kind":"pause","range":{"start":0,"end":1}})"), Kind::keyNotFound);
  EXPECT_EQ(kindOf(R"({"kind":"pause","range":{"start":0,"end":1},"speaker":0})"), Kind::keyNotFound);
  EXPECT_EQ(kindOf(R"({"id":"a","kind":"pause","range":{"start":0,"end":1},"speaker":0.5})"), Kind::dataCorrupted);
  EXPECT_EQ(pj::decodeText<Suggestion>(R"({"id":"a","kind":"filler","range":{"start":0,"end":1},"speaker":0,"x":1})"),
            Suggestion("a", SuggestionKind::filler, TimeRange(0, 1), 0));
}

TEST(Suggestion, EqualityAndHashTakeAllFields) {
  const Suggestion base("filler-1", SuggestionKind::filler, TimeRange(0.0, 1), 0);
  const Suggestion negativeZero("filler-1", SuggestionKind::filler, TimeRange(-0.0, 1), 0);
  EXPECT_EQ(base, negativeZero);
  EXPECT_EQ(std::hash<Suggestion>{}(base), std::hash<Suggestion>{}(negativeZero));
  EXPECT_NE(base, Suggestion("filler-1", SuggestionKind::pause, TimeRange(0, 1), 0));
  EXPECT_NE(base, Suggestion("filler-1", SuggestionKind::filler, TimeRange(0, 1), 1));
  EXPECT_NE(base, Suggestion("filler-2", SuggestionKind::filler, TimeRange(0, 1), 0));
  EXPECT_EQ(std::hash<SuggestionKind>{}(SuggestionKind::pause), std::hash<std::string_view>{}("pause"));
}
