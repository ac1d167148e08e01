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
    char* said = textnorm_fst_normalize(t.written, "ja");
    ASSERT_NE(said, nullptr) << t.written;
    char* back = textnorm_inverse_normalize_sentence_lang(said, "ja");
    ASSERT_NE(back, nullptr) << said;
    EXPECT_EQ(std::string(back), t.expected) << t.written << " → " << said;
    textnorm_free_string(said);
    textnorm_free_string(back);
  }
}

TEST(RoundTripJa, SentencesThroughTheFstNormaliser) {
  // The normal form groups cardinals by commas; the passes of dates, times,
  // ordinals, fractions and decimals write plain digits.
  round_trip({
      {"3人と5人", "3人と5人"},
      {"1,500人", "1,500人"},
      {"12,345円", "12,345円"},
      {"3.14", "3.14"},
      {"-3.14", "-3.14"},
      {"2.5", "2.5"},
      {"1/2", "1/2"},
      {"2024年3月5日", "2024年3月5日"},
      {"12月25日", "12月25日"},
      {"21世紀", "21世紀"},
      {"1990年代", "1990年代"},
      {"3時15分", "3時15分"},
      {"10時30分", "10時30分"},
      {"3番目", "3番目"},
      {"第1回", "第1回"},
      // Listed normal forms: the Japanese passes read マイナス only before
      // fractions and decimals, and have no unit or currency words, so
      // those come back spoken with their number in digits.
      {"-5", "マイナス5"},
      {"100%", "100パーセント"},
      {"$5", "5ドル"},
      {"5 km", "5キロメートル"},
  });
}

}  // namespace
}  // namespace textnorm
