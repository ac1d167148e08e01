// The Hindi spoken-to-written passes one by one: the readers, and each
// pass on its own cases (words in the decomposed nukta form the chain
// hands in).

#include "textnorm/src/itn/hi/mod.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/tests/ItnAsianSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace textnorm::itn::hi {
namespace {

using asian_support::check;

// A reading that fails comes back as an empty optional, so EXPECT_FALSE(read(...)) below means "no
// value", while a real zero would still count as a value.
std::optional<std::int64_t> read(std::string_view text) {
  const auto words = split_white_space(text);
  return hi_words_to_number(words);
}

// Several spellings share one value, and the lookup is exact: "दो " with a trailing space finds
// nothing, so callers must split the text into words first.
TEST(ItnHiNumbers, WordTablesHoldEveryForm) {
  const std::vector<std::pair<const char*, int>> forms = {
      {"शुन्य", 0},      {"शून्य", 0},      {"पाँच", 5},     {"पांच", 5},     {"पांचो", 5},    {"छः", 6},      {"छह", 6},
      {"छे", 6},        {"पंडरह", 15},    {"पंदरह", 15},   {"पंद्रह", 15},   {"पन्द्रह", 15},  {"अठारह", 18},  {"अठाहर", 18},
      {"अठाहरवीं", 18}, {"इकत्तीस", 31},  {"पैंतीस", 35},   {"छत्तीस", 36},  {"अड़तीस", 38},  {"पैंतालीस", 45}, {"तिरेपन", 53},
      {"चौंवन", 54},    {"सड़सठ", 67},    {"पिछत्तर", 75}, {"अठहत्तर", 78}, {"उन्नासी", 79}, {"पच्चासी", 85}, {"इक्यानवे", 91},
      {"पिचानवे", 95},  {"निन्यानवें", 99}, {"निन्यानवे", 99}};
  for (const auto& [w, v] : forms) EXPECT_EQ(hi_number_word_value(w), v) << w;
  EXPECT_EQ(hi_scale_word_value("हज़ार"), 1000);
  // हजार counts as a scale with or without the nukta, but करोड़ needs it. This is why करोड stays
  // plain text in the cardinal cases too.
  EXPECT_EQ(hi_scale_word_value("हजार"), 1000);
  EXPECT_EQ(hi_scale_word_value("करोड़"), 10000000);
  EXPECT_FALSE(hi_scale_word_value("करोड"));
  EXPECT_FALSE(hi_scale_word_value("खरब"));
  EXPECT_FALSE(hi_number_word_value("दो "));
  EXPECT_TRUE(hi_is_fraction_word("पौना"));
  // आधा is a complete value, written १/२ by the fraction and whitelist passes. The words accepted
  // here, such as पौना, instead change the number or scale after them.
  EXPECT_FALSE(hi_is_fraction_word("आधा"));
}

TEST(ItnHiNumbers, Reader) {
  // A fraction word scales with the word after it: सवा दो सौ is (2 + 1/4) × 100 = 225, पौने तीन सौ
  // is (3 - 1/4) × 100 = 275 and पौना लाख is 3/4 × 100000 = 75000. With no scale the result is
  // still an integer, so साढ़े तीन reads as 3 and the half is lost; passes that write ३.५ or ३ १/२
  // can't rely on this value alone. Two plain numbers side by side, as in पचास दो, are not added.
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {"दो सौ पचास", 250},
      {"एक लाख बीस हज़ार", 120000},
      {"सौ पचास", 150},
      {"एक करोड़ बीस लाख", 12000000},
      {"पचास दो", std::nullopt},
      {"ढाई सौ", 250},
      {"साढ़े तीन सौ", 350},
      {"सवा दो सौ", 225},
      {"पौने तीन सौ", 275},
      {"डेढ़ हज़ार", 1500},
      {"पौना लाख", 75000},
      {"ढाई लाख", 250000},
      {"साढ़े तीन", 3},
      {"सवा दो", 2},
      {"पौने तीन", 3},
      {"ढाई बीस", 21},
      {"ढाई", std::nullopt},
      {"दो ढाई", std::nullopt},
      {"", std::nullopt},
      {"आम", std::nullopt},
      {"सौ", 100},
  };
  for (const auto& [text, v] : cases) EXPECT_EQ(read(text), v) << text;
  // The lowest scale word in the run decides, not the first or the largest: thousand and hundred
  // give 100. A run without a scale word gives 1.
  EXPECT_EQ(hi_smallest_scale(split_white_space("दो हज़ार तीन सौ")), 100);
  EXPECT_EQ(hi_smallest_scale(split_white_space("दो")), 1);
}

// Neighbouring scale words multiply, so a short phrase can pass the 64-bit limit. The reader must
// then give no value instead of a wrapped one. In the cardinal case at the end, all four words
// fail together, so the first three are written as 9 × 10^13 and अरब follows alone as 10^9.
TEST(ItnHiNumbers, ReadingsBeyondSixtyFourBitsHaveNoValue) {
  // 90 × 10^5 × 10^7 × 10^9 is 9 × 10^22.
  EXPECT_FALSE(read("नब्बे लाख करोड़ अरब"));
  EXPECT_EQ(read("नब्बे करोड़ अरब"), 900000000000000000);
  // Ten such terms still fit; the eleventh sum leaves the range.
  std::string ten, eleven;
  // The space at the end of each term keeps the words apart when the next term is appended.
  for (int k = 0; k < 10; ++k) ten += "नब्बे करोड़ अरब ";
  eleven = ten + "नब्बे करोड़ अरब";
  // Each term is 9 × 10^17, so ten make 9 × 10^18, just under the int64 limit of about 9.22 ×
  // 10^18. Eleven would need 9.9 × 10^18.
  EXPECT_EQ(read(ten), 9000000000000000000);
  EXPECT_FALSE(read(eleven));
  // The cardinal pass then takes the longest run that still has a value.
  EXPECT_EQ(itn_hi_cardinal("नब्बे लाख करोड़ अरब"), "९००००००००००००० १०००००००००");
}

// With one nested call per word, this run would go 100,000 frames deep and could exhaust the
// stack. The views all point at one string literal, so the long list owns no text.
TEST(ItnHiNumbers, LongRunsAreReadWithoutDeepRecursion) {
  std::vector<std::string_view> words(100000, "सौ");
  // Repeated सौ words add up, 100,000 × 100 = 10^7; they don't multiply each other.
  EXPECT_EQ(hi_parse_number_words(words), 10000000);
  words.push_back("लाख");
  // 100,000 × सौ multiplies one lakh: 10^7 × 10^5.
  EXPECT_EQ(hi_parse_number_words(words), 1000000000000);
}

TEST(ItnHiNumbers, DevanagariDigits) {
  EXPECT_EQ(devanagari_integer(0), "०");
  EXPECT_EQ(devanagari_integer(1200000), "१२०००००");
  EXPECT_EQ(devanagari_integer(-5), "-५");
  // The magnitude of INT64_MIN doesn't fit in int64, so simply negating the value before writing
  // its digits would overflow.
  EXPECT_EQ(devanagari_integer(INT64_MIN), "-९२२३३७२०३६८५४७७५८०८");
  EXPECT_EQ(devanagari_digit_string({3, 0, 9}), "३०९");
  std::string out = "x";
  // Output is appended, so the leading x survives. ASCII and Devanagari digits both come out in
  // Devanagari, and other characters are copied.
  push_devanagari_digits(out, "१2.5a");
  EXPECT_EQ(out, "x१२.५a");
  const std::vector<std::string_view> words = {"दो?!", "!", "तीन"};
  const auto tokens = hi_split_trailing_marks(words);
  // The checks below index the list, so a wrong size has to end the test here.
  ASSERT_EQ(tokens.size(), 3u);
  // One mark at most is taken off the end: "दो?!" keeps its question mark in the core. A word that
  // is only a mark has an empty core, which callers must expect.
  EXPECT_EQ(tokens[0].core, "दो?");
  EXPECT_EQ(tokens[0].mark, "!");
  EXPECT_EQ(tokens[1].core, "");
  EXPECT_EQ(tokens[2].mark, "");
}

TEST(ItnHiCardinal, Cases) {
  // The string has to outlive the check call, because its case holds a bare pointer from c_str().
  std::string sixteen;
  for (int k = 0; k < 16; ++k) sixteen += "सौ ";
  // Sixteen सौ words come out as १५०० १००, since this pass ends a run after fifteen words, a limit
  // the reader itself doesn't have. A comma inside a number that reads as one is dropped (एक,
  // हज़ार gives १०००) but kept between separate numbers (५, ६). Runs of spaces shrink to one, yet
  // blank text is returned untouched.
  check(itn_hi_cardinal, {
                             {"दो सौ पचास", "२५०"},
                             {"एक करोड़ बीस लाख", "१२००००००"},
                             {"तीन हज़ार दो सौ", "३२००"},
                             {"सौ", "१००"},
                             {"शून्य", "०"},
                             {"हजार", "१०००"},
                             {"करोड", "करोड"},
                             {"एक दो तीन", "१ २ ३"},
                             {"पांच, छह", "५, ६"},
                             {"एक, हज़ार", "१०००"},
                             {"बीस.", "२०."},
                             {"ढाई", "ढाई"},
                             {"सवा", "सवा"},
                             {"पौने", "पौने"},
                             {"आम दो सौ", "आम २००"},
                             {"आम   दो    सौ", "आम २००"},
                             {sixteen.c_str(), "१५०० १००"},
                             {" \t ", " \t "},
                             {"", ""},
                             {"साढ़े तीन सौ", "३५०"},
                             {"निन्यानवें", "९९"},
                         });
}

TEST(ItnHiFraction, Cases) {
  // पौने takes a quarter off the next number, so पौने तीन is 3 - 1/4, written २ ३/४, and पौने एक
  // keeps an explicit zero. The pass leaves a phrase alone when a scale follows, as साढ़े तीन सौ
  // is the whole number 350, or when बजे or घंटा makes it a time.
  check(itn_hi_fraction, {
                             {"तीन बटा चार", "३/४"}, {"दो सही तीन बटा चार", "२ ३/४"},
                             {"आधा", "१/२"},         {"पाव किलो", "१/४ किलो"},
                             {"तीन चौथाई", "३/४"},   {"दो तिहाई", "२/३"},
                             {"साढ़े तीन", "३ १/२"},   {"सवा दो", "२ १/४"},
                             {"पौने तीन", "२ ३/४"},   {"पौने एक", "० ३/४"},
                             {"ढाई", "२ १/२"},       {"डेढ़", "१ १/२"},
                             {"साढ़े", "१/२"},         {"साढ़े तीन सौ", "साढ़े तीन सौ"},
                             {"ढाई सौ", "ढाई सौ"},   {"डेढ़ हज़ार", "डेढ़ हज़ार"},
                             {"ढाई बजे", "ढाई बजे"},   {"सवा घंटा", "सवा घंटा"},
                             {"साढ़े आम", "१/२ आम"},   {"बटा", "बटा"},
                             {"तीन बटा", "तीन बटा"}, {"बटा चार", "बटा चार"},
                             {"आधा,", "आधा,"},       {"", ""},
                         });
  const std::vector<std::string_view> words = {"तीन", "बटा", "चार", "आम"};
  const auto f = hi_bata_fraction(words, 0);
  // Reading an empty optional below would be undefined, so the test stops here if there is no
  // match.
  ASSERT_TRUE(f);
  EXPECT_EQ(f->first, "३/४");
  // Three words were consumed, so आम is the next one to read.
  EXPECT_EQ(f->second, 3u);
  // "बटा" must stand within twelve words of the start.
  std::vector<std::string_view> long_numerator(12, "दो");
  long_numerator.push_back("बटा");
  long_numerator.push_back("चार");
  EXPECT_FALSE(hi_bata_fraction(long_numerator, 0));
  // Only number words may stand between the start and the scale; आम breaks the run.
  EXPECT_TRUE(hi_scale_follows(split_white_space("तीन सौ"), 0));
  EXPECT_FALSE(hi_scale_follows(split_white_space("तीन आम सौ"), 0));
}

TEST(ItnHiOrdinal, Cases) {
  // The ending is kept and the words before it are read as one number: दो सौवां is 2 × 100 plus
  // वां. The ending also closes the number, so तीसवां starts a new one. निन्यानवें ends in वें but
  // is itself the cardinal 99, so it must not be split.
  check(itn_hi_ordinal, {
                            {"पांचवां", "५वां"},
                            {"बीसवीं", "२०वीं"},
                            {"दो सौवां", "२००वां"},
                            {"सौवें", "१००वें"},
                            {"वां", "वां"},
                            {"निन्यानवें", "निन्यानवें"},
                            {"आम पांचवां", "आम ५वां"},
                            {"दो सौवां तीसवां", "२००वां ३०वां"},
                        });
}

TEST(ItnHiDecimal, Cases) {
  // Only single digits may follow दशमलव, so बीस blocks the match, and the words before it must
  // form one number, which एक दो does not. In the last case the first decimal takes just दो,
  // giving १.२, and सौ then opens the second, १००.४.
  check(itn_hi_decimal, {
                            {"तीन दशमलव एक चार", "३.१४"},
                            {"दो सौ दशमलव पांच", "२००.५"},
                            {"दशमलव पांच", "दशमलव पांच"},
                            {"तीन दशमलव", "तीन दशमलव"},
                            {"तीन दशमलव बीस", "तीन दशमलव बीस"},
                            {"एक दो दशमलव तीन", "एक दो दशमलव तीन"},
                            {"एक दशमलव दो सौ दशमलव चार", "१.२ १००.४"},
                        });
}

TEST(ItnHiMoney, Cases) {
  // A currency name can span several words and contain और, the word that also joins rupees to
  // paise, so the Trinidad name must match as a whole before plain डॉलर is tried.
  check(itn_hi_money, {
                          {"पांच रुपये", "₹५"},
                          {"पांच रुपये पचास पैसे", "₹५.५०"},
                          {"पांच रुपये और पचास पैसे", "₹५.५०"},
                          {"पचास पैसे", "p५०"},
                          {"दस डॉलर", "$१०"},
                          {"दो सौ यूरो", "€२००"},
                          {"पांच त्रिनिदाद और टोबैगो डॉलर", "tt$५"},
                          {"तीन दशमलव पांच डॉलर", "$३.५"},
                          {"दशमलव पांच डॉलर", "दशमलव $५"},
                          {"रुपये", "रुपये"},
                          {"पांच रुपये पांच पैसे", "₹५.५"},
                          // A fraction word keeps its half or quarter.
                          {"साढ़े तीन रुपये", "₹३.५"},
                          {"सवा दो डॉलर", "$२.२५"},
                          {"पौने तीन यूरो", "€२.७५"},
                          {"ढाई सौ रुपये", "₹२५०"},
                          // A decimal amount takes no paise after it.
                          {"तीन दशमलव पांच रुपये पचास पैसे", "₹३.५ p५०"},
                          {"तीन दशमलव रुपये", "तीन दशमलव रुपये"},
                          {"आम रुपये", "आम रुपये"},
                      });
}

TEST(ItnHiMeasure, Cases) {
  // वर्ग moves behind the unit as ², whether written apart or joined. बाई needs a number on both
  // sides, though a unit after them is optional. A fraction word needs a number too unless it
  // carries its own, as ढाई does, so साढ़े मीटर stays.
  check(itn_hi_measure, {
                            {"पांच किलोमीटर", "५ km"},
                            {"दो सौ ग्राम", "२०० g"},
                            {"तीन दशमलव पांच लीटर", "३.५ L"},
                            {"दस वर्ग सेंटीमीटर", "१० cm²"},
                            {"दस वर्गसेंटीमीटर", "१० cm²"},
                            {"साढ़े तीन किलोमीटर", "३.५ km"},
                            {"सवा दो लीटर", "२.२५ L"},
                            {"पौने तीन मीटर", "२.७५ m"},
                            {"डेढ़ किलोमीटर", "१.५ km"},
                            {"ढाई मीटर", "२.५ m"},
                            {"ढाई सौ ग्राम", "२५० g"},
                            {"दस बाई बीस फुट", "१०x२० ft"},
                            {"दस बाई बीस", "१०x२०"},
                            {"बाई बीस", "बाई बीस"},
                            {"साढ़े मीटर", "साढ़े मीटर"},
                            {"पांच किलोमीटर प्रति घंटा", "५ km/h"},
                            {"मीटर", "मीटर"},
                        });
}

TEST(ItnHiDate, Cases) {
  // A month or a number alone is left as it is; a number needs a month, an era or a से range
  // beside it. The की after a month is dropped.
  check(itn_hi_date, {
                         {"पांच मई", "५ मई"},
                         {"पांच मई दो हज़ार बीस", "५ मई, २०२०"},
                         {"पांच मई दो हज़ार बीस ईसवी", "५ मई, २०२० ई."},
                         {"मई पांच", "मई ५"},
                         {"जनवरी पांच दो हज़ार बीस", "जनवरी ५, २०२०"},
                         {"सन उन्नीस सौ नब्बे", "सन १९९०"},
                         {"पांच सौ ईसा पूर्व", "५०० ई.पू."},
                         {"उन्नीस सौ नब्बे से दो हज़ार तक", "१९९०-२००० तक"},
                         {"पांच से दस", "५-१०"},
                         {"मई", "मई"},
                         {"पांच", "पांच"},
                         {"मार्च की दस", "मार्च १०"},
                         {"फरवरी दस", "फरवरी १०"},
                     });
}

TEST(ItnHiTime, Cases) {
  // पौने चार is 4 - 1/4 hours, hence ३:४५. Two bare numbers become a time only in some cases:
  // पच्चीस can't be an hour, and a unit after the pair, as in दस तीस किलोमीटर, shows it is a
  // quantity. Without an hour, minutes and seconds get ०० in front.
  check(itn_hi_time, {
                         {"तीन बजे", "३:००"},
                         {"तीन बजकर पांच मिनट", "३:०५"},
                         {"तीन बजकर दस मिनट बीस सेकंड", "३:१०:२०"},
                         {"दो घंटा तीस मिनट", "२:३०"},
                         {"दो घंटा", "दो घंटा"},
                         {"पांच मिनट दस सेकंड", "००:०५:१०"},
                         {"सवा तीन बजे", "३:१५"},
                         {"साढ़े तीन बजे", "३:३०"},
                         {"पौने चार बजे", "३:४५"},
                         {"ढाई बजे", "२:३०"},
                         {"डेढ़ घंटा", "१:३०"},
                         {"पौने चार", "३:४५"},
                         {"साढ़े तीन मीटर", "साढ़े तीन मीटर"},
                         {"दस तीस", "१०:३०"},
                         {"दस पांच", "दस पांच"},
                         {"पच्चीस तीस", "पच्चीस तीस"},
                         {"दस तीस किलोमीटर", "दस तीस किलोमीटर"},
                     });
}

TEST(ItnHiWhitelist, Cases) {
  // Entries match whole words, so श्रीमानजी is not cut down to its first part.
  check(itn_hi_whitelist, {
                              {"श्रीमान शर्मा", "श्री. शर्मा"},
                              {"डॉक्टर", "डॉ."},
                              {"आधा", "१/२"},
                              {"पाव", "१/४"},
                              {"श्रीमानजी", "श्रीमानजी"},
                              {"श्रीमती  कुमारी", "स्मि. कु."},
                          });
}

TEST(ItnHiTelephone, Cases) {
  // Without a plus, three digits stay apart while four are joined. After a plus the first two
  // digits become the country code, and more digits must follow, so प्लस ९ १ is left alone.
  check(itn_hi_telephone, {
                              {"९८७ ६५४ ३२१०", "९८७६५४३२१०"},
                              {"प्लस ९१ ९८७६५ ४३२१०", "+९१ ९८७६५४३२१०"},
                              {"+ ९ १ ९ ८", "+९१ ९८"},
                              {"nine eight seven six", "९८७६"},
                              {"nine eight", "nine eight"},
                              {"१२ ३", "१२ ३"},
                              {"प्लस ९ १", "प्लस ९ १"},
                              {"plus ९ १ ९ ८ ७", "+९१ ९८७"},
                          });
  EXPECT_EQ(hi_english_digit("seven"), "७");
  // English digit words match in lower case only.
  EXPECT_FALSE(hi_english_digit("Seven"));
  EXPECT_TRUE(hi_is_digit_word("१२"));
  // One ASCII digit is enough to disqualify the word.
  EXPECT_FALSE(hi_is_digit_word("१2"));
}

TEST(ItnHiAddress, Cases) {
  // Joining single digits here is what turns the cardinal pass's १ २ ३ into १२३ in the chain. A
  // hyphen or slash needs a number on both sides, so १२ - is unchanged.
  check(itn_hi_address, {
                            {"१२ - ३४", "१२-३४"},
                            {"१२ हाइफन ३४", "१२-३४"},
                            {"१२ हाइफ़न ३४", "१२-३४"},
                            {"१२ / ३४", "१२/३४"},
                            {"१२ बटा ३४", "१२/३४"},
                            {"१२ - ३४, सेक्टर ५", "१२-३४, सेक्टर ५"},
                            {"१२ -", "१२ -"},
                            {"५ ६", "५६"},
                            {"१ २ ३", "१२३"},
                        });
}

}  // namespace
}  // namespace textnorm::itn::hi
