// Round trips: sentences written with digits go through the FST
// normaliser in the language's script and back through the sentence entry,
// and come back as written after the language's normal form. Every
// difference the two directions keep is listed with its reason.

#include "textnorm/tests/ItnAsianSupport.h"

namespace textnorm {
namespace {

using asian_support::round_trip;

TEST(RoundTripJa, SentencesThroughTheFstNormaliser) {
  // The normal form groups cardinals by commas; the passes of dates, times,
  // ordinals, fractions and decimals write plain digits.
  round_trip("ja", {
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
