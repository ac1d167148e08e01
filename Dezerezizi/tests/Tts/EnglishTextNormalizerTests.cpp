#include <gtest/gtest.h>

#include "Dezerezizi/TtsFrontEnd/EnglishTextNormalizer.h"
#include "Dezerezizi/tests/Tts/FakeTextNormLibrary.h"

namespace dezerezizi {
namespace {

using testing::fakeLedger;
using testing::ScopedFakeLibrary;

struct Rewrite {
  std::string text;
  std::string spoken;
};

// The library answers with the text unchanged, so the rewrites of our own run.
TEST(EnglishTextNormalizer, RewritesWhenTheLibraryChangesNothing) {
  ScopedFakeLibrary fake(testing::unchangedLibrary);
  const std::vector<Rewrite> cases = {
      // Roman list markers
      {"iv. Buy milk", "four. Buy milk"},
      {"Intro\n  ii) then this", "Intro\n  two) then this"},
      {"I. First\nII. Second", "one. First\ntwo. Second"},
      {"(V)", "(V)"},
      {"(v)", "(v)"},
      {"(x)", "(x)"},
      {"(iv)", "(four)"},
      {"see (i)", "see (one)"},
      {"(i) and (V)", "(one) and (five)"},  // two markers: upper case is accepted
      {"a(iv)", "a(iv)"},
      {"(iv)b", "(iv)b"},
      {"(iv)2", "(iv)two"},
      {"(IIII)", "(IIII)"},  // no Roman value
      {"Stop; iv. next", "Stop; four. next"},
      // times
      {"3:05 PM", "three oh five p m"},
      {"at 10:30 a.m. sharp", "at ten thirty a m sharp"},
      {"3:05PM", "three oh five p m"},
      {"12:00 am", "twelve o'clock a m"},
      {"13:05 pm", "13:05 pm"},
      {"3:05 PMs", "3:05 PMs"},  // a letter after the marker
      // decades
      {"the 1990s", "the nineteen nineties"},
      {"the '80s", "the eighties"},
      {"the 20s", "the twenties"},
      {"the 1900s", "the nineteen hundreds"},
      {"1995s", "1995s"},
      {"00s", "00s"},
      // decimals
      {"pi is 3.14", "pi is three point one four"},
      {"1.2.3", "1.2.3"},
      {"2.50.", "two point five zero."},
      // ordinals
      {"21st", "twenty first"},
      {"11st", "11st"},
      {"21th", "21th"},
      {"the 11th and 2nd", "the eleventh and second"},
      {"102nd", "one hundred second"},
      {"102ND", "102ND"},  // the suffix pattern is case-sensitive
      {"99999999999999999999th", "99999999999999999999th"},
      // leading zeros
      {"007", "zero zero seven"},
      {"0999", "zero nine nine nine"},
      // years and plain numbers
      {"1066", "ten sixty six"},
      {"in 2024 and 1999", "in twenty twenty four and nineteen ninety nine"},
      {"2100", "two thousand one hundred"},
      {"999", "nine hundred ninety nine"},
      {"3 apples and 12 pears", "three apples and twelve pears"},
      {"1000000000000000000", "1000000000000000000"},  // ICU writes digits from here: left
      // look-arounds: a letter, digit, period, comma or colon before
      {"x5 .5 ,5 :5 5x", "x5 .5 ,5 :5 5x"},
      {"no digits", "no digits"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EnglishTextNormalizer::normalize(c.text), c.spoken) << "'" << c.text << "'";
  EXPECT_EQ(fakeLedger().handedOut, static_cast<int>(cases.size()));
  EXPECT_EQ(fakeLedger().released, fakeLedger().handedOut);
  EXPECT_EQ(fakeLedger().foreignReleases, 0);
}

TEST(EnglishTextNormalizer, TheLibrarysRewriteWinsAndSkipsOurs) {
  ScopedFakeLibrary fake(testing::markerLibrary);
  EXPECT_EQ(EnglishTextNormalizer::normalize("MARKER at 3:05 PM in 1999"), "marked at 3:05 PM in 1999");
  // The Roman markers are rewritten before the library sees the text.
  EXPECT_EQ(EnglishTextNormalizer::normalize("iv. MARKER"), "four. marked");
  EXPECT_EQ(fakeLedger().inputs.back(), "four. MARKER");
  // Unchanged by the library: ours run.
  EXPECT_EQ(EnglishTextNormalizer::normalize("at 3:05 PM"), "at three oh five p m");
  EXPECT_EQ(fakeLedger().languages, (std::vector<std::string>{"en", "en", "en"}));
  EXPECT_EQ(fakeLedger().handedOut, 3);
  EXPECT_EQ(fakeLedger().released, 3);
}

TEST(EnglishTextNormalizer, NoAnswerFromTheLibraryFallsThroughToOurRewrites) {
  ScopedFakeLibrary fake(testing::nullLibrary);
  EXPECT_EQ(EnglishTextNormalizer::normalize("1990s"), "nineteen nineties");
  EXPECT_EQ(fakeLedger().handedOut, 0);
}

TEST(EnglishTextNormalizer, LetterNameOverrideWords) {
  EXPECT_EQ(EnglishTextNormalizer::letterNameOverrideWords(), (std::set<std::string, std::less<>>{"AI", "US"}));
}

}  // namespace
}  // namespace dezerezizi
