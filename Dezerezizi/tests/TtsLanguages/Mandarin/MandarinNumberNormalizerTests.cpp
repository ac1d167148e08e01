/*
 * Compares readings of numbers as Chinese numerals with fixed tables of expected strings, first
 * for whole texts through normalize, then for the read functions one by one. The last two tests
 * need no expected strings: readBack turns the output of readInteger into a number again, which
 * must equal the number that went in. They cover each value up to 100000 and a seeded sample of
 * larger ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinNumberNormalizer.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

namespace dezerezizi {
namespace {

using N = MandarinNumberNormalizer;

TEST(MandarinNumberNormalizerTest, NormalizeRewritesByTheFourteenRules) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Years are read digit by digit, months and days as quantities, with no range check on the
  // month. In 1/2/3 the fraction takes the first two numbers and the leftover 3 is read alone.
  // Seventeen digits are read one by one, while a bare integer too large for 64 bits stays as
  // written unless a decimal point or currency sign has its digits read.
  const Case cases[] = {
      {"你好世界", "你好世界"},
      {"", ""},
      {"2024年3月5号", "二零二四年三月五日"},
      {"2024年3月5日", "二零二四年三月五日"},
      {"2024-03-05", "二零二四年三月五日"},
      {"2024/3/5", "二零二四年三月五日"},
      {"2024年", "二零二四年"},
      {"2024年12月", "二零二四年十二月"},
      {"2024年13月", "二零二四年十三月"},
      {"8:05", "八点五分"},
      {"10:00", "十点零分"},
      {"23:59:07", "二十三点五十九分七秒"},
      {"¥12.50", "十二点五元"},
      {"￥8", "八元"},
      {"$3", "三美元"},
      {"€0.99", "零点九九欧元"},
      {"£1.05", "一点零五英镑"},
      {"5.5%", "百分之五点五"},
      {"3/4", "四分之三"},
      {"3.14", "三点一四"},
      {"0.0", "零"},
      {"3.00", "三"},
      {"10", "十"},
      {"110000", "十一万"},
      {"10012", "一万零一十二"},
      {"1000000000000", "一兆"},
      {"007", "七"},
      {"1/2/3", "二分之一/三"},
      {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
      {"99999999999999999999", "99999999999999999999"},
      {"99999999999999999999.5", "九九九九九九九九九九九九九九九九九九九九点五"},
      {"¥99999999999999999999", "九九九九九九九九九九九九九九九九九九九九元"},
      {"\uFF11\uFF12", "\uFF11\uFF12"},              // full-width digits: no integer parse
      {"\uFF12\uFF10\uFF12\uFF14年", "二零二四年"},  // but a year reads them
      {"\uFF11.\uFF15", "一点五"},                   // and so does a decimal
      {"我有3个苹果和20本书", "我有三个苹果和二十本书"},
  };
  for (const Case& c : cases) EXPECT_EQ(N::normalize(c.in), c.out) << c.in;
}

TEST(MandarinNumberNormalizerTest, ReadingOperations) {
  // The x has no reading and is dropped, while the sign and the point are spoken.
  EXPECT_EQ(N::readDigits("-3.1x4"), "负三点一四");
  // The flag decides whether a leading ten drops its 一: 12 gives 十二 with it and 一十二 without.
  EXPECT_EQ(N::readGroup(12, true), "十二");
  EXPECT_EQ(N::readGroup(12, false), "一十二");
  struct Case {
    int value;
    const char* reading;
  };
  // A gap inside a group gets a single 零, however many places are empty: 1001 skips two. In 1010
  // the ten does not lead, so its 一 stays even with the flag set.
  const Case groups[] = {{1000, "一千"},    {1001, "一千零一"}, {1010, "一千零一十"}, {1100, "一千一百"},
                         {101, "一百零一"}, {110, "一百一十"},  {20, "二十"},         {2000, "二千"}};
  for (const Case& c : groups) EXPECT_EQ(N::readGroup(c.value, true), c.reading) << c.value;
  EXPECT_EQ(N::readInteger(10001), "一万零一");
  EXPECT_EQ(N::readInteger(20000), "二万");
  // In 100010000 the 万 group is 0001, so 零 marks its empty places. In 100001000 that group is
  // empty and the next starts with a filled thousands place, so no 零 appears.
  EXPECT_EQ(N::readInteger(100010000), "一亿零一万");
  EXPECT_EQ(N::readInteger(100001000), "一亿一千");
  EXPECT_EQ(N::readInteger(-15), "负十五");
  EXPECT_EQ(N::readIntegerText("+7"), "七");
  EXPECT_EQ(N::readIntegerText("-"), "-");
  // One above the 64-bit maximum, so the text comes back unchanged; with a minus sign it just
  // fits.
  EXPECT_EQ(N::readIntegerText("9223372036854775808"), "9223372036854775808");
  EXPECT_EQ(N::readIntegerText("-9223372036854775808"), "负九二二三三七二零三六八五四七七五八零八");
  // The 64-bit minimum has no positive counterpart: its magnitude is read unsigned.
  EXPECT_EQ(N::readInteger(std::numeric_limits<std::int64_t>::min()), "负九二二三三七二零三六八五四七七五八零八");
  EXPECT_EQ(N::readDecimal("12.500"), "十二点五");
  EXPECT_EQ(N::readDecimal("5."), "五");
}

// An independent reader of the numerals readInteger writes: digits times
// 十, 百, 千 within a group (十 alone is ten), groups times 万, 亿, 兆.
std::optional<std::int64_t> readBack(const std::string& text) {
  std::int64_t total = 0;
  std::int64_t section = 0;
  // -1 means no digit is pending, which differs from a pending 零.
  std::int64_t digit = -1;
  const std::string digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  for (auto character : mandarin::characters(text)) {
    bool isDigit = false;
    for (int d = 0; d < 10; ++d) {
      if (character == digits[d]) {
        // A later digit replaces a pending one, so a placeholder 零 vanishes: 一万零一十二 gives 10000,
        // then 10, then 2, or 10012.
        digit = d;
        isDigit = true;
      }
    }
    if (isDigit) continue;
    std::int64_t small = character == "十" ? 10 : character == "百" ? 100 : character == "千" ? 1000 : 0;
    std::int64_t big = character == "万"   ? 10000
                       : character == "亿" ? 100000000
                       : character == "兆" ? 1000000000000
                                           : 0;
    if (small) {
      // Only 十 may stand without a digit. A bare 百 or 千 adds a huge negative amount, so a
      // malformed numeral fails the comparison.
      section += (digit < 0 ? (small == 10 ? 1 : -1000000) : digit) * small;
      digit = -1;
    } else if (big) {
      total += (section + std::max<std::int64_t>(digit, 0)) * big;
      section = 0;
      digit = -1;
    } else {
      return std::nullopt;
    }
  }
  return total + section + std::max<std::int64_t>(digit, 0);
}

TEST(MandarinNumberNormalizerTest, ReadIntegerReadsBackForEveryValueUpToOneHundredThousand) {
  for (std::int64_t n = 0; n <= 100000; ++n) {
    const std::string reading = N::readInteger(n);
    ASSERT_EQ(readBack(reading), n) << reading;
  }
}

TEST(MandarinNumberNormalizerTest, ReadIntegerReadsBackForRandomValuesBelowTenToTheSixteen) {
  std::mt19937_64 random(20240305);
  // The upper bound is the largest sixteen-digit number. Longer ones are read digit by digit,
  // which readBack cannot turn back into a value.
  std::uniform_int_distribution<std::int64_t> values(0, 9'999'999'999'999'999);
  for (int i = 0; i < 5000; ++i) {
    const std::int64_t n = values(random);
    const std::string reading = N::readInteger(n);
    ASSERT_EQ(readBack(reading), n) << reading;
  }
}

}  // namespace
}  // namespace dezerezizi
