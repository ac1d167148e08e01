// The Japanese chain with the real passes and its sentence entry.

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

}  // namespace
}  // namespace textnorm
