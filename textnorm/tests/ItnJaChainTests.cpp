// The Japanese chain with the real passes, its sentence entry, and the
// property run: no crash, well-formed UTF-8, and text without numeral
// characters copied byte for byte.

#include "textnorm/src/itn/ja/mod.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/tests/ItnAsianSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

const std::vector<std::string> salad_words = {
    "〇", "零", "一", "二", "三", "五", "九", "十", "百", "千", "万", "億", "兆", "京", "分の", "分", "と", "荷",
    "マイナス", "マ", "点", "番目", "第", "から", "年", "月", "日", "年代", "世紀", "時", "月曜日", "人", "円",
    "3", " ", "\xE3\x80\x80", "a", "\xF0\x9F\x98\x80"};

std::string salad(std::mt19937& rng) {
  std::string out;
  const int n = 1 + static_cast<int>(rng() % 16);
  for (int i = 0; i < n; ++i) out += salad_words[rng() % salad_words.size()];
  return out;
}

std::string random_utf8(std::mt19937& rng) { return asian_support::random_utf8(rng, salad_words, 0x3000); }

using pass = std::string (*)(std::string_view);
const std::vector<pass> passes = {itn::ja::itn_ja_fraction, itn::ja::itn_ja_decimal, itn::ja::itn_ja_date,
                                  itn::ja::itn_ja_time,     itn::ja::itn_ja_ordinal, itn::ja::itn_ja_cardinal};

TEST(ItnJaProperty, RandomTextStaysWellFormed) {
  std::mt19937 rng(51);
  for (int k = 0; k < 3000; ++k) {
    const std::string text = k % 2 == 0 ? salad(rng) : random_utf8(rng);
    for (const pass p : passes) EXPECT_TRUE(utf8::is_valid(p(text))) << text;
    EXPECT_TRUE(utf8::is_valid(itn_dispatch(text, "ja"))) << text;
  }
}

TEST(ItnJaProperty, TextWithoutNumeralsIsCopiedByteForByte) {
  const std::vector<std::string> plain = {"東京", "は", "マイナス", "点", "第", "から", "年", "分の", "週", " ", "abc"};
  std::mt19937 rng(7);
  for (int k = 0; k < 500; ++k) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) text += plain[rng() % plain.size()];
    for (const pass p : passes) EXPECT_EQ(p(text), text) << text;
    // A numeral run between such pieces is the only change.
    const std::string mixed = "東京" + text + "と三百人と" + text;
    EXPECT_EQ(itn::ja::itn_ja_cardinal(mixed), "東京" + text + "と300人と" + text);
  }
}

}  // namespace
}  // namespace textnorm
