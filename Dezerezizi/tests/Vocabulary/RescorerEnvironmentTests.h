// The environment tunables as one test program sees them: its variables are
// set before main (tirlow_tests ENV), so the once-per-process presets read
// them too. Each program states what it expects.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "Dezerezizi/Vocabulary/ContextBiasingConstants.h"
#include "Dezerezizi/Vocabulary/VocabularyBoostingSession.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"

namespace dezerezizi::testing {

// Compares one set of expected tunables with three readers of the environment: the accessors, the
// rescorer's standard preset and the boosting session's preset. A test program fills the struct
// and hands it to the check, which runs the same expectations on each reader. The accessors follow
// the environment at each call while the presets keep their first values, so a separate check
// changes a variable, compares the two and puts it back.
struct ExpectedTunables {
  std::int64_t pivot;
  float exponent;
  float minSimilarity;
  float multiWordMinSimilarity;  // NaN: expected NaN
  bool rescue;
};

// NaN is unequal to itself, so it needs its own branch. Other values must match exactly, which
// also works for infinity.
inline void expectSame(float actual, float expected, const char* what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what;
  } else {
    EXPECT_EQ(actual, expected) << what;
  }
}

inline void checkTunables(const ExpectedTunables& e) {
  namespace C = ContextBiasingConstants;
  EXPECT_EQ(C::shortTermCbwTaperPivot(), e.pivot);
  expectSame(C::shortTermCbwTaperExponent(), e.exponent, "exponent");
  expectSame(C::spotterRescueMinSimilarity(), e.minSimilarity, "rescue floor");
  expectSame(C::spotterRescueMultiWordMinSimilarity(), e.multiWordMinSimilarity, "multi-word rescue floor");
  EXPECT_EQ(C::spotterRescueEnabled(), e.rescue);

  const auto& standard = VocabularyRescorer::Config::standard();
  EXPECT_TRUE(standard.useAdaptiveThresholds);
  EXPECT_EQ(standard.referenceTokenCount, 3);
  EXPECT_EQ(standard.shortTermCbwTaperPivot, e.pivot);
  expectSame(standard.shortTermCbwTaperExponent, e.exponent, "preset exponent");
  expectSame(standard.spotterRescueMinSimilarity, e.minSimilarity, "preset rescue floor");
  expectSame(standard.spotterRescueMultiWordMinSimilarity, e.multiWordMinSimilarity, "preset multi-word floor");
  EXPECT_EQ(standard.spotterRescueEnabled, e.rescue);
  EXPECT_TRUE(standard.confidentWordBiasGate);

  const auto& engine = VocabularyBoostingSession::engineDefaultRescorerConfig();
  EXPECT_TRUE(engine.useAdaptiveThresholds);
  EXPECT_EQ(engine.referenceTokenCount, 3);
  EXPECT_EQ(engine.shortTermCbwTaperPivot, e.pivot);
  expectSame(engine.shortTermCbwTaperExponent, e.exponent, "engine exponent");
  // This preset takes the taper and the rescue switch from the environment but fixes both floors,
  // so 0.3 and 0.5 hold whatever the variables say.
  EXPECT_EQ(engine.spotterRescueMinSimilarity, 0.3f);
  EXPECT_EQ(engine.spotterRescueMultiWordMinSimilarity, 0.5f);
  EXPECT_EQ(engine.spotterRescueEnabled, e.rescue);
  EXPECT_FALSE(engine.confidentWordBiasGate);
}

// After the presets were made, a change of the environment reaches the
// accessors but not the presets.
inline void checkPresetsAreMadeOnce() {
  // These are copies, and taking them also makes the presets if nothing has yet, before the
  // variable changes.
  const auto standard = VocabularyRescorer::Config::standard();
  const auto engine = VocabularyBoostingSession::engineDefaultRescorerConfig();
  const char* saved = std::getenv("HARK_CBW_TAPER_PIVOT");
  // The text is copied because setenv may invalidate the pointer getenv returned.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("HARK_CBW_TAPER_PIVOT", "77", 1);
  EXPECT_EQ(ContextBiasingConstants::shortTermCbwTaperPivot(), 77);
  EXPECT_EQ(readEnvironmentInt("HARK_CBW_TAPER_PIVOT"), 77);
  // (Compared by field: a NaN floor is never equal to itself.)
  EXPECT_EQ(VocabularyRescorer::Config::standard().shortTermCbwTaperPivot, standard.shortTermCbwTaperPivot);
  EXPECT_EQ(VocabularyBoostingSession::engineDefaultRescorerConfig().shortTermCbwTaperPivot,
            engine.shortTermCbwTaperPivot);
  // Had the variable been 77 from the start, the equalities above would prove nothing.
  EXPECT_NE(standard.shortTermCbwTaperPivot, 77);
  // Later tests in the same process read this variable, so an unset one is unset again, not left
  // empty.
  if (old) {
    ::setenv("HARK_CBW_TAPER_PIVOT", old->c_str(), 1);
  } else {
    ::unsetenv("HARK_CBW_TAPER_PIVOT");
  }
}

}  // namespace dezerezizi::testing
