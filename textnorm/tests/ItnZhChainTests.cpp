// The Chinese chain with the real passes, its sentence entry, and the
// property run: no crash, well-formed UTF-8, and text without numeral
// characters copied byte for byte.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "textnorm/src/itn/zh/mod.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/tests/ItnAsianSupport.h"

namespace textnorm {
namespace {

struct chain_case {
  const char* spoken;
  const char* written;
};

TEST(ItnZhChain, PassesRunInOrder) {
  const std::vector<chain_case> cases = {
      {"三亿零五", "300,000,005"},
      {"一千万", "1,000万"},
      {"壹仟贰佰叁拾肆", "1,234"},
      {"二又三分之一", "2又1/3"},
      {"一万点零一", "10,000.01"},
      {"第一万二千", "第12000"},
      {"脱氧核糖核酸和核糖核酸", "DNA和RNA"},
      {"一点五万元", "¥1.5万"},
      {"八点零五分", "08:05"},
      {"十二点三十分十五秒", "12:30:15"},
      {"两千零二十四年", "2024年"},
      {"一千九百九十八年", "1998年"},
      {"公元前五百年", "公元前500年"},
      {"二〇二四年三月十五日下午三点半", "2024年3月15日下午3点半"},
      // The time pass keeps 三点五 for the decimal pass.
      {"三点五", "3.5"},
      {"五千五", "5,005"},
      {"一万五", "10,005"},
      {"统一", "统1"},
      {"万一", "10,001"},
      {"十分", "10分"},
      {"二〇二四", "二〇二四"},
      {"千〇一", "千〇一"},
      {"三个人花了五美元", "3个人花了US$5"},
      {"你好", "你好"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(itn_dispatch(c.spoken, "zh"), c.written) << c.spoken;
  char* s = textnorm_inverse_normalize_sentence_lang("我有三个苹果", "zh");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "我有3个苹果");
  textnorm_free_string(s);
}

const std::vector<std::string> salad_words = {"〇",
                                              "零",
                                              "一",
                                              "两",
                                              "壹",
                                              "三",
                                              "五",
                                              "九",
                                              "十",
                                              "拾",
                                              "百",
                                              "千",
                                              "万",
                                              "萬",
                                              "亿",
                                              "億",
                                              "兆",
                                              "分之",
                                              "分",
                                              "又",
                                              "点",
                                              "點",
                                              "负",
                                              "第",
                                              "年",
                                              "月",
                                              "日",
                                              "纪元",
                                              "公元前",
                                              "半",
                                              "刻",
                                              "秒",
                                              "钟",
                                              "元",
                                              "美元",
                                              "核糖核酸",
                                              "3",
                                              " ",
                                              "\xE3\x80\x80",
                                              "a",
                                              "\xF0\x9F\x98\x80"};

std::string salad(std::mt19937& rng) { return asian_support::pieces(rng, salad_words, 16, ""); }

std::string random_utf8(std::mt19937& rng) { return asian_support::random_utf8(rng, salad_words, 0x4E00); }

using asian_support::pass;
const std::vector<pass> passes = {itn::zh::itn_zh_whitelist, itn::zh::itn_zh_money,   itn::zh::itn_zh_fraction,
                                  itn::zh::itn_zh_time,      itn::zh::itn_zh_decimal, itn::zh::itn_zh_date,
                                  itn::zh::itn_zh_ordinal,   itn::zh::itn_zh_cardinal};

TEST(ItnZhProperty, RandomTextStaysWellFormed) {
  std::mt19937 rng(51);
  for (int k = 0; k < 3000; ++k) {
    const std::string text = k % 2 == 0 ? salad(rng) : random_utf8(rng);
    asian_support::expect_well_formed(passes, "zh", text);
  }
}

TEST(ItnZhProperty, TextWithoutNumeralsIsCopiedByteForByte) {
  const std::vector<std::string> plain = {"北京", "是", "负", "点", "第", "分之", "年", "月", "日", "又", "a b", "abc"};
  asian_support::expect_plain_text_copied(
      passes, "zh", plain, "", [](const std::string& t) { return "北京" + t + "和三百人和" + t; },
      [](const std::string& t) { return "北京" + t + "和300人和" + t; });
}

TEST(ItnZhProperty, StrayBytesDoNotStopThePasses) {
  asian_support::expect_stray_bytes_survive(passes, "zh", salad_words);
}

}  // namespace
}  // namespace textnorm
