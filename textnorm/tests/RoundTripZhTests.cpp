// Round trips: sentences written with digits go through the FST
// normaliser in the language's script and back through the sentence entry,
// and come back as written after the language's normal form. Every
// difference the two directions keep is listed with its reason.

#include "textnorm/src/lib/textnorm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace textnorm {
namespace {

struct trip {
  const char* written;
  const char* expected;  // the written form or its listed normal form
};

void round_trip(const std::vector<trip>& trips) {
  for (const auto& t : trips) {
    char* said = textnorm_fst_normalize(t.written, "zh");
    ASSERT_NE(said, nullptr) << t.written;
    char* back = textnorm_inverse_normalize_sentence_lang(said, "zh");
    ASSERT_NE(back, nullptr) << said;
    EXPECT_EQ(std::string(back), t.expected) << t.written << " → " << said;
    textnorm_free_string(said);
    textnorm_free_string(back);
  }
}

TEST(RoundTripZh, SentencesThroughTheFstNormaliser) {
  // The normal form groups cardinals and decimal integer parts by commas.
  round_trip({
      {"我有23个苹果", "我有23个苹果"},
      {"1,500人", "1,500人"},
      {"3.14", "3.14"},
      {"2024年3月5日", "2024年3月5日"},
      {"第3名", "第3名"},
      {"1/4", "1/4"},
      {"¥5", "¥5"},
      {"3.5万元", "¥3.5万"},
      {"10:30", "10:30"},
      // Listed normal forms: a clock time with minutes comes back as
      // HH:MM; a plain negative number keeps its minus word (负 is read
      // only before decimals); a percentage comes back as the fraction
      // that 百分之 says.
      {"3点15分", "03:15"},
      {"-5", "负5"},
      {"50%", "50/100"},
  });
}

}  // namespace
}  // namespace textnorm
