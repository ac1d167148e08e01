// Random text through every Chinese spoken-to-written pass and the chain:
// no crash, well-formed UTF-8, and text outside what the passes read
// copied byte for byte.

#include "textnorm/src/itn/zh/mod.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/tests/ItnAsianSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace textnorm {
namespace {

// Simplified and traditional forms stand side by side (万 and 萬, 亿 and 億, 点 and 點), and 壹 and 拾 add
// the formal numerals, so one text can mix scripts within a number. Some entries are part of
// another, as 分 is of 分之 and 元 of 美元, which lets a shorter word turn up where a longer one could
// have been.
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

// The same word list feeds both generators, so a word added to it changes the texts of each.
std::string random_utf8(std::mt19937& rng) { return asian_support::random_utf8(rng, salad_words, 0x4E00); }

using asian_support::pass;
// The passes compete for some words: 点 is read as a clock time in 八点零五分 and as a decimal point in
// 三点五. Listing each pass separately also tests it on text that an earlier pass of the chain might
// have rewritten. A new pass has to be added here by hand.
const std::vector<pass> passes = {itn::zh::itn_zh_whitelist, itn::zh::itn_zh_money,   itn::zh::itn_zh_fraction,
                                  itn::zh::itn_zh_time,      itn::zh::itn_zh_decimal, itn::zh::itn_zh_date,
                                  itn::zh::itn_zh_ordinal,   itn::zh::itn_zh_cardinal};

TEST(ItnZhProperty, RandomTextStaysWellFormed) {
  // The seed is fixed and the generator lives outside the loop, so the texts differ from one
  // another but repeat from run to run.
  std::mt19937 rng(51);
  for (int k = 0; k < 3000; ++k) {
    // Even rounds take the word salad and odd rounds the random UTF-8, 1500 texts of each.
    const std::string text = k % 2 == 0 ? salad(rng) : random_utf8(rng);
    asian_support::expect_well_formed(passes, "zh", text);
  }
}

TEST(ItnZhProperty, TextWithoutNumeralsIsCopiedByteForByte) {
  // No entry may hold a numeral such as 一, since the cardinal reading applies inside ordinary
  // words too: the chain turns 统一 into 统1. The space inside "a b" must also survive.
  const std::vector<std::string> plain = {"北京", "是", "负", "点", "第", "分之", "年", "月", "日", "又", "a b", "abc"};
  // With t = 负 the input 北京负和三百人和负 must give 北京负和300人和负: only the number changes. The 和 before 三百
  // separates it from t, so 负 is not taken as a minus sign nor 第 as the start of an ordinal.
  asian_support::expect_plain_text_copied(
      passes, "zh", plain, "", [](const std::string& t) { return "北京" + t + "和三百人和" + t; },
      [](const std::string& t) { return "北京" + t + "和300人和" + t; });
}

TEST(ItnZhProperty, StrayBytesDoNotStopThePasses) {
  asian_support::expect_stray_bytes_survive(passes, "zh", salad_words);
}

}  // namespace
}  // namespace textnorm
