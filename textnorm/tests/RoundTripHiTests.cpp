// Round trips: sentences written with digits go through the FST
// normaliser in the language's script and back through the sentence entry,
// and come back as written after the language's normal form. Every
// difference the two directions keep is listed with its reason.

#include "textnorm/tests/ItnAsianSupport.h"

namespace textnorm {
namespace {

using asian_support::round_trip;

TEST(RoundTripHi, SentencesThroughTheFstNormaliser) {
  // The normal form writes Devanagari digits without group separators.
  round_trip("hi", {
                       {"मैंने 3 सेब और 12 केले खरीदे", "मैंने ३ सेब और १२ केले खरीदे"},
                       {"1990", "१९९०"},
                       {"1,50,000", "१५००००"},
                       {"0", "०"},
                       {"₹5", "₹५"},
                       {"₹5.50", "₹५.५०"},
                       {"₹250", "₹२५०"},
                       {"$10", "$१०"},
                       {"20 डॉलर", "$२०"},
                       {"3.14", "३.१४"},
                       {"2.5 km", "२.५ km"},
                       {"3.5 L", "३.५ L"},
                       {"5 km", "५ km"},
                       {"200 g", "२०० g"},
                       {"5:05", "५:०५"},
                       {"10:30", "१०:३०"},
                       {"5 मई 2020", "५ मई, २०२०"},
                       // Listed normal forms: a day and month before a year take a comma;
                       // किलोग्राम is no unit of the spoken side's table, so only the
                       // number comes back; the written-to-spoken side leaves fractions and
                       // ordinals written with digits as they are.
                       {"15 अगस्त 1947", "१५ अगस्त, १९४७"},
                       {"10 kg", "१० किलोग्राम"},
                       {"3/4", "3/4"},
                       {"5वां", "5वां"},
                   });
}

}  // namespace
}  // namespace textnorm
