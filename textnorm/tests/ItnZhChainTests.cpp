// The Chinese chain with the real passes and its sentence entry.

#include "textnorm/src/itn/zh/mod.h"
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

// The 万 that closes an amount never opens the year after it.
TEST(ItnZhChain, AnAmountKeepsItsScaleBeforeAYear) {
  // The written literals are split because a hex escape takes in every hex digit that follows, so
  // the 5 after the yen sign would otherwise become part of the escape. In the last case no amount
  // comes first, so 三万 is the number before 年 and gives 30000.
  for (const chain_case& c : std::vector<chain_case>{
           {"五万元一千九百九十八年", "\xC2\xA5" "5\xE4\xB8\x87" "1998\xE5\xB9\xB4"},
           {"他花了五万元一千九百九十八年买的", "他花了\xC2\xA5" "5\xE4\xB8\x87" "1998\xE5\xB9\xB4买的"},
           {"三万年前", "30000年前"},
       }) {
    char* out = textnorm_inverse_normalize_sentence_lang(c.spoken, "zh");
    // EXPECT_STREQ does not leave the loop on a mismatch, so the string is still released below.
    EXPECT_STREQ(out, c.written) << c.spoken;
    textnorm_free_string(out);
  }
}

TEST(ItnZhChain, PassesRunInOrder) {
  // A digit right after a scale word counts as itself: 五千五 is 5000 + 5, not 5500. The digit string
  // 二〇二四 stays as spoken when alone but becomes 2024 before 年.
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
  // ASSERT leaves the test here on null, before the comparison and the release.
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "我有3个苹果");
  textnorm_free_string(s);
}

}  // namespace
}  // namespace textnorm
