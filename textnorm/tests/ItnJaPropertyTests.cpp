// Random text through every Japanese spoken-to-written pass and the chain:
// no crash, well-formed UTF-8, and text outside what the passes read
// copied byte for byte.

#include "textnorm/src/itn/ja/mod.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/tests/ItnAsianSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace textnorm {
namespace {

// Several entries are the beginning of another, such as マ of マイナス, 分 of 分の, 年 of 年代 and 月 of 月曜日,
// so a text can break off where a longer word was possible. The two escaped entries are a
// three-byte and a four-byte UTF-8 character, which mixes character widths among the numerals.
const std::vector<std::string> salad_words = {"〇",       "零",
                                              "一",       "二",
                                              "三",       "五",
                                              "九",       "十",
                                              "百",       "千",
                                              "万",       "億",
                                              "兆",       "京",
                                              "分の",     "分",
                                              "と",       "荷",
                                              "マイナス", "マ",
                                              "点",       "番目",
                                              "第",       "から",
                                              "年",       "月",
                                              "日",       "年代",
                                              "世紀",     "時",
                                              "月曜日",   "人",
                                              "円",       "3",
                                              " ",        "\xE3\x80\x80",
                                              "a",        "\xF0\x9F\x98\x80"};

std::string salad(std::mt19937& rng) { return asian_support::pieces(rng, salad_words, 16, ""); }

std::string random_utf8(std::mt19937& rng) { return asian_support::random_utf8(rng, salad_words, 0x3000); }

using asian_support::pass;
// The list is kept by hand: a new pass is run on its own by the tests below only once it is added
// here.
const std::vector<pass> passes = {itn::ja::itn_ja_fraction, itn::ja::itn_ja_decimal, itn::ja::itn_ja_date,
                                  itn::ja::itn_ja_time,     itn::ja::itn_ja_ordinal, itn::ja::itn_ja_cardinal};

TEST(ItnJaProperty, RandomTextStaysWellFormed) {
  // The fixed seed makes a failure repeatable. One generator serves the whole loop, so an extra
  // draw or a changed word list alters the texts that follow.
  std::mt19937 rng(51);
  for (int k = 0; k < 3000; ++k) {
    const std::string text = k % 2 == 0 ? salad(rng) : random_utf8(rng);
    asian_support::expect_well_formed(passes, "ja", text);
  }
}

TEST(ItnJaProperty, TextWithoutNumeralsIsCopiedByteForByte) {
  // 東京 ends in 京, which is also a numeral word in salad_words, yet it must come through unread.
  // Words such as 第 and 点 matter to a pass only beside a numeral.
  const std::vector<std::string> plain = {"東京", "は",   "マイナス", "点",  "第", "から",
                                          "年",   "分の", "週",       "a b", "abc"};
  // The second function gives the text expected for the first: with t = 第, 東京第と三百人と第 must become
  // 東京第と300人と第. The と on either side keeps t from touching the number.
  asian_support::expect_plain_text_copied(
      passes, "ja", plain, "", [](const std::string& t) { return "東京" + t + "と三百人と" + t; },
      [](const std::string& t) { return "東京" + t + "と300人と" + t; });
}

TEST(ItnJaProperty, StrayBytesDoNotStopThePasses) {
  asian_support::expect_stray_bytes_survive(passes, "ja", salad_words);
}

}  // namespace
}  // namespace textnorm
