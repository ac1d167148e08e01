// The German FST grammars: worked sentences, spans, random mixes, and the
// cross-check of the hand-written chain against them over a corpus
// generated from the German tables.

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/tn/de/tables.h"
#include "textnorm/tests/FstLatinSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace textnorm {
namespace {

using fst_tests::fst;

// Binds the shared helper to the language code "de", so the sentence tables below need only an
// input and its expected text. Tests that look at the optional result or at spans call the library
// directly instead.
std::string de(const std::string& text) { return fst(text, "de"); }

TEST(FstDeSentence, WorkedSentences) {
  struct io {
    const char* in;
    const char* out;
  };
  // A hex escape swallows each hex digit after it, so a literal is split where the next character
  // is 0-9 or A-F: "\xC2\xB0" "C" is the degree sign and a C, while "\xB0C" would be one escape
  // too large for a char.
  for (const io& c : std::vector<io>{
           {"1:00", "ein uhr"},
           {"Ich habe 23 \xC3\x84pfel.", "Ich habe dreiundzwanzig \xC3\x84pfel."},
           {"Am 3. M\xC3\xA4rz 2024 um 14:30 Uhr zahlte er 1.234,56 \xE2\x82\xAC f\xC3\xBCr 5 km.",
            "Am dritter m\xC3\xA4rz zweitausendvierundzwanzig um vierzehn uhr drei\xC3\x9Fig zahlte er eintausend "
            "zweihundertvierunddrei\xC3\x9Fig euro und sechsundf\xC3\xBCnfzig cent f\xC3\xBCr f\xC3\xBCnf kilometer."},
           {"Dr. M\xC3\xBCller (45) rief (030) 123-4567 an.",
            "doktor M\xC3\xBCller (f\xC3\xBCnfundvierzig) rief null drei null, eins zwei drei, vier f\xC3\xBCnf "
            "sechs sieben an."},
           {"Es sind 101 t und 1 t, nicht 1 km.",
            "Es sind einhunderteine tonnen und eine tonne, nicht ein kilometer."},
           {"101000 Leute, 2,5 kg und -3 \xC2\xB0" "C.",
            "einhunderteintausend Leute, zwei komma f\xC3\xBCnf kilogramm und minus drei grad celsius."},
           {"Schreib an max_1@abc.de oder www.abc.de!",
            "Schreib an m a x unterstrich eins at a b c punkt d e oder w w w punkt a b c punkt d e!"},
           {"Der 21. Tag kostet $1,01.", "Der einundzwanzigste Tag kostet ein dollar und ein cent."},
           {"In den 1990s, am 24.12.2024 um 12:00.",
            "In den die eintausend neunhundertneunziger jahre, am vierundzwanzigster dezember "
            "zweitausendvierundzwanzig um mittag."},
           {"nichts zu sagen", "nichts zu sagen"},
       }) {
    // EXPECT rather than ASSERT, so one wrong sentence does not hide the results of those after
    // it.
    EXPECT_EQ(de(c.in), c.out) << c.in;
  }
}

// A period before three digits normally marks thousands in German, so 1.500 is fifteen hundred. No
// group can follow a lone zero, so 0.500 reads as a decimal, and as money it comes to fifty cents.
// The last row guards the normal reading.
TEST(FstDeSentence, AZeroWholePartHasNoGroupPeriod) {
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"Es wiegt 0.500 kg.", "Es wiegt null komma f\xC3\xBCnf null null kilogramm."},
           {"Es kostet \xE2\x82\xAC" "0.500.", "Es kostet f\xC3\xBCnfzig cent."},
           {"Es wiegt 1.500 kg.", "Es wiegt eintausend f\xC3\xBCnfhundert kilogramm."},
       }) {
    EXPECT_EQ(de(in), out) << in;
  }
}

TEST(FstDeSentence, SpansNameTheClasses) {
  const auto r = fst_normalize_spans("Zahle 5 \xE2\x82\xAC am 3. Mai um 7 Uhr.", "de");
  ASSERT_TRUE(r);
  EXPECT_EQ(fst_tests::span_classes(*r),
            (std::vector<std::string>{"word", "money", "word", "date", "word", "time", "punctuation"}));
  // The class comparison above does not stop the test on a mismatch, so the size is asserted
  // before spans 1, 3 and 5 are indexed.
  ASSERT_EQ(r->spans.size(), 7u);
  EXPECT_EQ(r->spans[1].written, "5 \xE2\x82\xAC");
  EXPECT_EQ(r->spans[1].spoken, "f\xC3\xBCnf euro");
  EXPECT_EQ(r->spans[3].written, "3. Mai");
  EXPECT_EQ(r->spans[5].spoken, "sieben uhr");
  EXPECT_EQ(r->text, "Zahle f\xC3\xBCnf euro am dritter mai um sieben uhr.");
}

// Random mixes of table words and random characters: the FST path never
// fails, gives valid UTF-8 and says something for every text with a word.
TEST(FstDeProperty, RandomMixesOfTableWords) {
  namespace t = tn::de::tables;
  // The fixed pieces are fragments that can join into numbers, dates, times or addresses. The
  // no-break space and the emoji add characters of two and four bytes, which a cut in the wrong
  // place would turn into invalid UTF-8.
  std::vector<std::string> words = {"1", "23", "2024", "1.000", "0,5", "-", "/", ".", ",", ":", "@", "(", ")", " ",
                                    "\"", "x", "Uhr", "Mai", "\xC2\xA0", "\xF0\x9F\x98\x80", "www.", ".de", "+"};
  for (const auto& r : t::units) words.emplace_back(r.symbol);
  for (const auto& r : t::currencies) words.emplace_back(r.sign);
  for (const auto& r : t::whitelist) words.emplace_back(r.written);
  // The fixed seed makes a failure repeat on the next run. A new table row still changes the
  // texts, because the range of pick depends on the number of words.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Spaces follow pieces 0, 3 and 6, so pieces 1 to 3 and 4 to 6 touch and can form tokens that
    // no table holds.
    for (int i = 0; i < 8; ++i) text += words[pick(rng)] + (i % 3 == 0 ? " " : "");
    const auto r = fst_normalize(text, "de");
    // Must stay an ASSERT: the next checks dereference the optional.
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_TRUE(utf8::is_valid(*r)) << text;
    if (!itn::trim_white_space(text).empty()) {
      ASSERT_FALSE(r->empty()) << text;
    }
  }
}

// ---- cross-check ----

std::vector<std::string> corpus() {
  namespace t = tn::de::tables;
  std::vector<std::string> c;
  for (const auto& u : t::units) {
    // n is a std::string because adding two string literals would not compile. The values cover
    // one, a number ending in one, a decimal comma, a group period and a minus sign.
    for (const std::string n : {"1", "5", "21", "101", "2,5", "1.500", "-3"}) c.push_back(n + " " + std::string(u.symbol));
  }
  for (const std::string u : {"5km", "50%", "5kg", "10mm"}) c.push_back(u);
  for (const auto& cur : t::currencies) {
    for (const std::string n : {"1", "5", "21", "101", "2,50", "1,01", "0,99", "0,01", "1.234,56", "1.000.000",
                                "5 millionen", "1,5 milliarden", "1 million"}) {
      c.push_back(std::string(cur.sign) + n);
    }
  }
  for (const auto suffix : t::euro_suffixes) {
    for (const std::string n : {"1", "5", "2,50", "1.234", "0,50"}) c.push_back(n + " " + std::string(suffix));
  }
  for (std::size_t m = 0; m < t::months.size(); ++m) {
    // Gives days 1, 8, 15 and 22 in turn, which exist in each month, February included.
    const std::string day = std::to_string(1 + (m * 7) % 28);
    const std::string month(t::months[m]);
    // Pads to two digits: m = 8 gives "09" and m = 9 gives "10".
    const std::string mm = (m < 9 ? "0" : "") + std::to_string(m + 1);
    c.push_back(day + ". " + month + " 2024");
    c.push_back(day + ". " + month);
    c.push_back(day + "." + mm + ".1999");
    c.push_back(day + "/" + std::to_string(m + 1) + "/2010");
    std::string english(t::english_months[m]);
    // Subtracting 32 capitalises an ASCII letter, 'm' (109) to 'M' (77), so the name must start
    // with a lower-case one.
    english[0] = static_cast<char>(english[0] - 32);
    c.push_back(english + " " + day + ", 2024");
  }
  // Holds days that no calendar has, such as 31.02. and June 31, to see how both paths treat them.
  for (const std::string d : {"1990s", "2000s", "1. Maerz 2024", "01.05.2024", "1.1.0", "31.02.2024", "may 1st",
                              "June 31", "December 24th 2024"}) {
    c.push_back(d);
  }
  for (const std::string tm : {"14:30", "14:30 Uhr", "7 Uhr", "7 Uhr 15", "0:00", "00:00", "12:00", "12 Uhr", "1:00",
                               "9:05", "9:5", "23:59", "13:01", "21:00"}) {
    c.push_back(tm);
  }
  // German ordinals are irregular at 1, 3, 7 and 8, and the ending changes from -te to -ste
  // between 19 and 20.
  for (const std::string o : {"1.", "2.", "3.", "7.", "8.", "9.", "11.", "19.", "20.", "21.", "100.", "101.", "1000."}) {
    c.push_back(o);
  }
  std::mt19937 rng(2024);
  std::uniform_int_distribution<std::uint64_t> value(0, 999999999999ULL);
  for (int i = 0; i < 40; ++i) {
    // The shift spreads the lengths: values start below 10^12, and a shift by 35 leaves at most
    // 29.
    const std::string digits = std::to_string(value(rng) >> (i % 36));
    c.push_back(digits);
    std::string grouped;
    for (std::size_t k = 0; k < digits.size(); ++k) {
      // A period goes in where the digits left are a multiple of three: 1234567 gets one at k = 1
      // and k = 4, giving 1.234.567. The test k > 0 keeps 123456 from starting with a period.
      if (k > 0 && (digits.size() - k) % 3 == 0) grouped += '.';
      grouped += digits[k];
    }
    c.push_back(grouped);
  }
  // The last value is the largest signed 64-bit integer.
  for (const std::string n : {"0", "007", "-5", "-0", "21", "101", "1001", "1100", "101000", "1000000", "2000001",
                              "100.000", "100 000", "1.5", "9223372036854775807"}) {
    c.push_back(n);
  }
  for (const std::string n : {"3,14", "-0,5", ",5", "1,50", "1,5 millionen", "1,5millionen", "21,1"}) c.push_back(n);
  // 1.234.567 has the shape of a grouped number as well as of a telephone number.
  for (const std::string p : {"+49 30 1234567", "(030) 123-4567", "1.234.567", "1 234 567", "030 1234 5678",
                              "12+34 567 89"}) {
    c.push_back(p);
  }
  for (const std::string e : {"max_1@abc.de", "info@example.com", "www.abc.de", "https://www.abc.de/a-b",
                              "http://example.org/x~y", "HTTPS://WWW.ABC.DE"}) {
    c.push_back(e);
  }
  for (const auto& w : t::whitelist) c.push_back(std::string(w.written));
  return c;
}

TEST(FstDeCrossCheck, EveryDifferenceIsListedWithItsReason) {
  fst_tests::every_difference_is_listed(corpus(), [](const std::string& s) { return tn_de(s); }, "de",
                                        "de_fst_differences.txt");
}

}  // namespace
}  // namespace textnorm
