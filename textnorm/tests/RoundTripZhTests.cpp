// Round trips: sentences written with digits go through the FST
// normaliser in the language's script and back through the sentence entry,
// and come back as written after the language's normal form. Every
// difference the two directions keep is listed with its reason.

#include "textnorm/tests/ItnAsianSupport.h"

namespace textnorm {
namespace {

using asian_support::round_trip;

TEST(RoundTripZh, SentencesThroughTheFstNormaliser) {
  // The normal form groups cardinals and decimal integer parts by commas.
  round_trip("zh", {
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
