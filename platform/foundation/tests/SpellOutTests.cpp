/*
 * Checks the English wording of whole numbers, and the digits that take its place once the
 * magnitude reaches ten to the eighteenth.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/foundation/Text/SpellOut.h"

TEST(SpellOut, EnglishWordsAfterCldrRules) {
  // There is no "and" after hundred, and a hyphen joins only tens and units. The last case is the
  // largest value still written in words.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "zero"},
      {42, "forty-two"},
      {100, "one hundred"},
      {101, "one hundred one"},
      {1234, "one thousand two hundred thirty-four"},
      {-5, "minus five"},
      {2024, "two thousand twenty-four"},
      {1000000, "one million"},
      {999999999999999999, "nine hundred ninety-nine quadrillion nine hundred ninety-nine trillion nine hundred "
                           "ninety-nine billion nine hundred ninety-nine million nine hundred ninety-nine thousand "
                           "nine hundred ninety-nine"},
  };
  for (const auto& [value, words] : cases) EXPECT_EQ(platform::spellout::englishWords(value), words) << value;
}

TEST(SpellOut, FromTenToTheEighteenthIcuWritesGroupedDigits) {
  EXPECT_EQ(platform::spellout::englishWords(1000000000000000000), "1,000,000,000,000,000,000");
  EXPECT_EQ(platform::spellout::englishWords(std::numeric_limits<std::int64_t>::max()), "9,223,372,036,854,775,807");
  // The one value whose magnitude has no positive 64-bit twin.
  EXPECT_EQ(platform::spellout::englishWords(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}
