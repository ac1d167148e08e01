// The Japanese chain with the real passes, its sentence entry, and the
// property run: no crash, well-formed UTF-8, and text without numeral
// characters copied byte for byte.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "textnorm/src/itn/ja/mod.h"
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

TEST(ItnJaChain, PassesRunInOrder) {
  const std::vector<chain_case> cases = {
      {"マイナス三と四分の一", "-3 1/4"},
      {"第三番目", "第3番目"},
      {"二千二十四年三月五日月曜日", "2024年3月5日(月)"},
      {"八十から九十年代", "80〜90年代"},
      // Earlier passes write plain digits, the cardinal pass groups the rest.
      {"二千二十四年に二千二十四人", "2024年に2,024人"},
      {"三点一四と二分の一", "3.14と1/2"},
      {"三時十五分に第一回", "3時15分に第1回"},
      // The decimal pass reads 二点五; the cardinal pass then writes the first 二.
      {"二二点五", "22.5"},
      {"二〇二四年", "二〇二四年"},
      {"東京", "東京"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(itn_dispatch(c.spoken, "ja"), c.written) << c.spoken;
  char* s = textnorm_inverse_normalize_sentence_lang("三人と五人", "ja");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "3人と5人");
  textnorm_free_string(s);
}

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
const std::vector<pass> passes = {itn::ja::itn_ja_fraction, itn::ja::itn_ja_decimal, itn::ja::itn_ja_date,
                                  itn::ja::itn_ja_time,     itn::ja::itn_ja_ordinal, itn::ja::itn_ja_cardinal};

TEST(ItnJaProperty, RandomTextStaysWellFormed) {
  std::mt19937 rng(51);
  for (int k = 0; k < 3000; ++k) {
    const std::string text = k % 2 == 0 ? salad(rng) : random_utf8(rng);
    asian_support::expect_well_formed(passes, "ja", text);
  }
}

TEST(ItnJaProperty, TextWithoutNumeralsIsCopiedByteForByte) {
  const std::vector<std::string> plain = {"東京", "は",   "マイナス", "点",  "第", "から",
                                          "年",   "分の", "週",       "a b", "abc"};
  asian_support::expect_plain_text_copied(
      passes, "ja", plain, "", [](const std::string& t) { return "東京" + t + "と三百人と" + t; },
      [](const std::string& t) { return "東京" + t + "と300人と" + t; });
}

TEST(ItnJaProperty, StrayBytesDoNotStopThePasses) {
  asian_support::expect_stray_bytes_survive(passes, "ja", salad_words);
}

}  // namespace
}  // namespace textnorm
