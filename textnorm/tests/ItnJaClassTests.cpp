// The Japanese spoken-to-written passes one by one: the numeral readers,
// the formatter and each pass on its own cases.

#include "textnorm/src/itn/ja/mod.h"
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/tests/ItnAsianSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace textnorm::itn::ja {
namespace {

using asian_support::check;

TEST(ItnJaNumerals, Readers) {
  // The whole text must be one numeral, so 三人 and 3万 have no value. Large units have to fall from
  // left to right: 三億五千万 is 3 × 10^8 + 5000 × 10^4 = 350000000, but 一億二兆 and 一兆二兆 are refused. A
  // unit alone counts once, and digits strung together without units, as in 二〇二四, give nothing.
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> values = {
      {"十", 10},
      {"百", 100},
      {"千", 1000},
      {"〇", 0},
      {"零", 0},
      {"一十", 10},
      {"〇千", 0},
      {"零千", 0},
      {"二〇二四", {}},
      {"二二", {}},
      {"千〇一", {}},
      {"一兆二兆", {}},
      {"一億二兆", {}},
      {"万億", {}},
      {"万", 10000},
      {"億", 100000000},
      {"三億五千万", 350000000},
      {"一兆", 1000000000000},
      {"三千二百十五", 3215},
      {"", {}},
      {"三人", {}},
      {"3万", {}},
      {"二十二百", {}},
      {"九千九百九十九兆九千九百九十九億九千九百九十九万九千九百九十九", 9999999999999999},
  };
  for (const auto& [text, v] : values) EXPECT_EQ(ja_numeral_value(text), v) << text;
  // A group is the part below 万, so it ends at 9999. Inside it 千, 百 and 十 must also fall, which
  // rules out 百千 and 十十.
  EXPECT_EQ(ja_numeral_group_value(U"九千九百九十九"), 9999);
  EXPECT_FALSE(ja_numeral_group_value(U"十十"));
  EXPECT_FALSE(ja_numeral_group_value(U"百千"));
  EXPECT_TRUE(ja_is_numeral_char(U'兆'));
  EXPECT_FALSE(ja_is_numeral_char(U'京'));
  EXPECT_FALSE(ja_is_numeral_char(U'3'));
  EXPECT_EQ(ja_digit_value(U'零'), 0);
  // 十 is a unit, not a digit, so code that reads digit by digit stops at it.
  EXPECT_FALSE(ja_digit_value(U'十'));
  EXPECT_EQ(ja_format_grouped(0), "0");
  EXPECT_EQ(ja_format_grouped(1005), "1,005");
  EXPECT_EQ(ja_format_grouped(12345), "12,345");
  EXPECT_EQ(ja_format_grouped(1000000), "1,000,000");
  // The sign must not count as a digit when commas are placed.
  EXPECT_EQ(ja_format_grouped(-1234), "-1,234");
  EXPECT_EQ(ja_format_grouped(999), "999");
}

TEST(ItnJaCardinal, Cases) {
  // Each numeral run is read on its own and the text between is copied. A run with no value, such
  // as 千〇一, stays whole instead of being converted in pieces.
  check(itn_ja_cardinal,
        {
            {"一万二千三百四十五", "12,345"},
            {"三億五千万", "350,000,000"},
            {"一兆", "1,000,000,000,000"},
            {"百二十三", "123"},
            {"二百", "200"},
            {"十五", "15"},
            {"二十", "20"},
            {"千", "1,000"},
            {"万", "10,000"},
            {"億", "100,000,000"},
            {"〇", "0"},
            {"零", "0"},
            {"二〇二四", "二〇二四"},
            {"二二", "二二"},
            {"千〇一", "千〇一"},
            {"三人と五人", "3人と5人"},
            {"万一", "10,001"},
            {"3万", "310,000"},
            {"九千九百九十九兆九千九百九十九億九千九百九十九万九千九百九十九", "9,999,999,999,999,999"},
            {"こんにちは", "こんにちは"},
            {"", ""},
        });
}

TEST(ItnJaFraction, Cases) {
  // The denominator is spoken first, so 四分の一 is 1/4. と adds a whole part only between a number and
  // a fraction right after it; in 二分の一と三分の二 it stays a plain word. マイナス covers the whole part as
  // well, giving -3 1/4.
  check(itn_ja_fraction, {
                             {"四分の一", "1/4"},
                             {"百分の五", "5/100"},
                             {"千分の一", "1/1000"},
                             {"三と四分の一", "3 1/4"},
                             {"三荷四分の一", "3 1/4"},
                             {"マイナス四分の一", "-1/4"},
                             {"マイナス三と四分の一", "-3 1/4"},
                             {"二分の一と三分の二", "1/2と2/3"},
                             {"三とそれから二分の一", "三とそれから1/2"},
                             {"分の一", "分の一"},
                             {"四分の", "四分の"},
                             {"二二分の一", "二二分の一"},
                             {"約四分の三です", "約3/4です"},
                         });
}

TEST(ItnJaDecimal, Cases) {
  // After 点 each character must be a digit, so 三点十 fails and 三点五万 stops before 万. If the run
  // before 点 has no value, the number starts later: 二二点五 gives 二2.5, and the chain's cardinal pass
  // writes the remaining 二. No commas are placed, and マイナス alone is not converted.
  check(itn_ja_decimal, {
                            {"三点一四", "3.14"},
                            {"零点五", "0.5"},
                            {"三点〇五", "3.05"},
                            {"千二百点五", "1200.5"},
                            {"マイナス三点一四", "-3.14"},
                            {"マイナス", "マイナス"},
                            {"マイナス三", "マイナス三"},
                            {"三点", "三点"},
                            {"三点十", "三点十"},
                            {"二二点五", "二2.5"},
                            {"点五", "点五"},
                            {"三点五万", "3.5万"},
                            {"気温は三点五度", "気温は3.5度"},
                            {"三点一四と二点五", "3.14と2.5"},
                        });
}

TEST(ItnJaDecimal, LongRunsBeforeAPointAreReadFromTheirValuedEnd) {
  // Only the last starts of a long run can carry a value: the read that the
  // walk would find after retrying every earlier start.
  std::string text;
  for (int k = 0; k < 500; ++k) text += "二";
  // Each of these characters takes three UTF-8 bytes, so cutting three bytes removes exactly the
  // last 二, the one that joins the decimal.
  EXPECT_EQ(itn_ja_decimal(text + "点五"), text.substr(0, text.size() - 3) + "2.5");
  // Here the last valued start is 二万, which is 2 × 10000.
  EXPECT_EQ(itn_ja_decimal(text + "万点五"), text.substr(0, text.size() - 3) + "20000.5");
  EXPECT_EQ(itn_ja_decimal(text + "点"), text + "点");
  EXPECT_EQ(itn_ja_decimal(text), text);
}

TEST(ItnJaOrdinal, Cases) {
  // Either 第 before or 番目 after is enough, but a numeral with a value must touch it, so 次第 and 第二〇
  // stay.
  check(itn_ja_ordinal, {
                            {"三番目", "3番目"},
                            {"第十", "第10"},
                            {"第一回", "第1回"},
                            {"第三番目", "第3番目"},
                            {"次第", "次第"},
                            {"番目", "番目"},
                            {"二二番目", "二二番目"},
                            {"第二〇", "第二〇"},
                        });
}

TEST(ItnJaDate, Cases) {
  // から becomes 〜 only when both numbers share the unit after the second. With a unit of its own on
  // the first, as in 一日から五日, the word is kept, and without any unit nothing changes.
  check(itn_ja_date, {
                         {"月曜日", "(月)"},
                         {"日曜日", "(日)"},
                         {"十二月二十五日", "12月25日"},
                         {"二千二十四年三月五日月曜日", "2024年3月5日(月)"},
                         {"二十一世紀", "21世紀"},
                         {"千九百九十年代", "1990年代"},
                         {"三から五日", "3〜5日"},
                         {"三から五月", "3〜5月"},
                         {"八十から九十年代", "80〜90年代"},
                         {"三から五", "三から五"},
                         {"一日から五日", "1日から5日"},
                         {"二〇二四年", "二〇二四年"},
                     });
  // Every numeral directly before the unit is converted, not just the first.
  EXPECT_EQ(ja_convert_before_unit("三年と四年", "年"), "3年と4年");
  EXPECT_EQ(ja_convert_before_unit("年", "年"), "年");
}

TEST(ItnJaTime, Cases) {
  // 分 followed by の belongs to a fraction, so 三分の二 must not turn into minutes, while 五分 in the
  // same text does.
  check(itn_ja_time, {
                         {"三時十五分", "3時15分"},
                         {"二時間", "2時間"},
                         {"十分", "10分"},
                         {"三分の", "三分の"},
                         {"三分の二と五分", "三分の二と5分"},
                     });
}

}  // namespace
}  // namespace textnorm::itn::ja
