// The Spanish FST grammars: worked sentences, spans, random mixes, and the
// cross-check of the hand-written chain against them over a corpus
// generated from the Spanish tables.

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/tn/es/tables.h"
#include "textnorm/tests/FstLatinSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace textnorm {
namespace {

using fst_tests::fst;

// Fixes the language code to "es" for the sentence table. The span and random tests go past it to
// the library calls, whose results they inspect before use.
std::string es(const std::string& text) { return fst(text, "es"); }

TEST(FstEsSentence, WorkedSentences) {
  struct io {
    const char* in;
    const char* out;
  };
  // Several rows turn on agreement: 21 is veintiún before the masculine kilómetros but veintiuna
  // before the feminine libras, and a round million takes "de" before euros. Literals are split
  // after an escape when a hex digit follows, as in "\xAD" "a.", where the a would otherwise join
  // the escape.
  for (const io& c : std::vector<io>{
           {"21 km", "veinti\xC3\xBAn kil\xC3\xB3metros"},
           {"Tengo 16 a\xC3\xB1os.", "Tengo diecis\xC3\xA9is a\xC3\xB1os."},
           {"El 5 de mayo de 2024 pag\xC3\xB3 $21 por 1 h de trabajo.",
            "El cinco de mayo de dos mil veinticuatro pag\xC3\xB3 veinti\xC3\xBAn d\xC3\xB3lares por una hora de "
            "trabajo."},
           {"Cuesta \xC2\xA3" "21 y \xC2\xA3" "1,01.", "Cuesta veintiuna libras y una libra con un penique."},
           {"Son 21000 personas y \xE2\x82\xAC" "1.000.000.",
            "Son veinti\xC3\xBAn mil personas y un mill\xC3\xB3n de euros."},
           {"Llama al +34 912 345 678 a las 12:00.",
            "Llama al m\xC3\xA1s tres cuatro, nueve uno dos, tres cuatro cinco, seis siete ocho a las "
            "mediod\xC3\xAD" "a."},
           {"Sr. P\xC3\xA9rez, escriba a ana@x-y.es (urgente).",
            "se\xC3\xB1or P\xC3\xA9rez, escriba a a n a arroba x guion y punto e s (urgente)."},
           {"El 1.o y la 2.a, con 2,5 kg y -3 \xC2\xB0" "C.",
            "El primero y la segunda, con dos coma cinco kilogramos y menos tres grados celsius."},
           // The ordinal indicators, which the hand-written class does not read.
           {"El 1\xC2\xBA y la 2\xC2\xAA.", "El primero y la segunda."},
           {"nada que decir", "nada que decir"},
       }) {
    EXPECT_EQ(es(c.in), c.out) << c.in;
  }
}

TEST(FstEsSentence, SpansNameTheClasses) {
  const auto r = fst_normalize_spans("Pago $5 el 25/12/2024 a las 14:30.", "es");
  ASSERT_TRUE(r);
  // Each plain word has a span of its own, so "a las" gives two word entries before the time.
  EXPECT_EQ(fst_tests::span_classes(*r),
            (std::vector<std::string>{"word", "money", "word", "date", "word", "word", "time", "punctuation"}));
  // Stops the test before spans 1 and 3 are read from a result that may be shorter.
  ASSERT_EQ(r->spans.size(), 8u);
  EXPECT_EQ(r->spans[1].written, "$5");
  EXPECT_EQ(r->spans[1].spoken, "cinco d\xC3\xB3lares");
  EXPECT_EQ(r->spans[3].written, "25/12/2024");
  EXPECT_EQ(r->text, "Pago cinco d\xC3\xB3lares el veinticinco de diciembre de dos mil veinticuatro a las catorce "
                     "treinta.");
}

TEST(FstEsProperty, RandomMixesOfTableWords) {
  namespace t = tn::es::tables;
  // "de" and "mayo" are here so that numbers beside them can form whole or broken dates, and ".es"
  // so that a piece before it can look like a domain.
  std::vector<std::string> words = {"1", "21", "2024", "1.000", "0,5", "-", "/", ".", ",", ":", "@", "(", ")", " ",
                                    "\"", "x", "de", "mayo", "\xC2\xA0", "\xF0\x9F\x98\x80", "www.", ".es", "+"};
  for (const auto& r : t::units_of_measure) words.emplace_back(r.symbol);
  for (const auto& r : t::currencies) words.emplace_back(r.sign);
  for (const auto& r : t::whitelist) words.emplace_back(r.written);
  // Seeded with a constant, so the 300 texts are the same on each run with the same tables and
  // standard library.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // i % 3 is 0 for pieces 0, 3 and 6, and only these get a space after them. The others run into
    // the next piece, which makes most of the odd tokens.
    for (int i = 0; i < 8; ++i) text += words[pick(rng)] + (i % 3 == 0 ? " " : "");
    const auto r = fst_normalize(text, "es");
    // The text is streamed into the message because it is random and could not be found in the
    // source after a failure.
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_TRUE(utf8::is_valid(*r)) << text;
    if (!itn::trim_white_space(text).empty()) {
      ASSERT_FALSE(r->empty()) << text;
    }
  }
}

// ---- cross-check ----

std::vector<std::string> corpus() {
  namespace t = tn::es::tables;
  std::vector<std::string> c;
  for (const auto& u : t::units_of_measure) {
    // The thousands are grouped with a space here, and -1 checks whether a negative one still
    // takes the singular unit.
    for (const std::string n : {"1", "5", "21", "2,5", "1 500", "-1"}) c.push_back(n + " " + std::string(u.symbol));
  }
  // Puts both number conventions side by side: 1,234.5 groups with a comma and 1.234,5 with a
  // period, and each holds the same value.
  for (const std::string u : {"5km", "50%", "1.000.000 m", "1,234.5 km", "1.234,5 km", "1,5 km", "1.5 km"}) c.push_back(u);
  for (const auto& cur : t::currencies) {
    // 1,234 can be a decimal or a grouped thousand, and 0,21 is an amount of cents that ends in
    // one. "1 millon" is written without its accent.
    for (const std::string n : {"1", "5", "21", "100", "2,50", "1,01", "0,01", "0,21", "1.234.567", "1.234.567,89",
                                "1,234", "5 millones", "2,5 millones", "1 millon", "5 mil", "1 000"}) {
      c.push_back(std::string(cur.sign) + n);
    }
  }
  for (const auto suffix : t::euro_suffixes) {
    for (const std::string n : {"1", "5", "2,50", "0,50"}) c.push_back(n + " " + std::string(suffix));
  }
  for (std::size_t m = 0; m < t::months.size(); ++m) {
    // The remainder is 0, 7, 14 or 21, so the day stays at 22 or below and suits any month.
    const std::string day = std::to_string(1 + (m * 7) % 28);
    const std::string month(t::months[m]);
    c.push_back(day + " de " + month + " de 2024");
    c.push_back(day + " de " + month);
    c.push_back(day + "/" + std::to_string(m + 1) + "/1999");
    c.push_back(day + "-" + std::to_string(m + 1) + "-2010");
    std::string english(t::english_months[m]);
    // Turns the first letter into a capital by its ASCII distance of 32, so it must be a
    // lower-case letter without an accent.
    english[0] = static_cast<char>(english[0] - 32);
    c.push_back(english + " " + day + ", 2024");
  }
  // Tries capitals inside a Spanish date, a February day that does not exist and a year of two
  // digits.
  for (const std::string d : {"1990s", "2000s", "5 De Mayo De 2024", "31/02/2024", "may 1st 2020", "july 4, 76"}) {
    c.push_back(d);
  }
  // 1:00 and 21:00 are hours that end in one, and 12:01 lies just past the noon that is spoken as
  // a word.
  for (const std::string tm : {"14:30", "7:05", "9:00", "12:00", "0:00", "00:00", "0:30", "23:59", "1:00", "21:00",
                               "12:01"}) {
    c.push_back(tm);
  }
  // The endings come with and without the period, as in 1.o and 1o, and in masculine, feminine,
  // shortened and plural forms.
  for (const std::string o : {"1.o", "1.a", "3.er", "2.os", "7.o", "10.a", "20.a", "21.a", "1o", "2a"}) c.push_back(o);
  std::mt19937 rng(2024);
  std::uniform_int_distribution<std::uint64_t> value(0, 999999999999ULL);
  for (int i = 0; i < 40; ++i) {
    // Shifting by up to 35 bits brings twelve-digit values down to one or two digits, so short and
    // long numbers both occur.
    const std::string digits = std::to_string(value(rng) >> (i % 36));
    c.push_back(digits);
    std::string grouped;
    for (std::size_t k = 0; k < digits.size(); ++k) {
      // Groups with spaces, so 1234567 becomes 1 234 567. Numbers of up to three digits stay as
      // they are and enter the corpus twice.
      if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ' ';
      grouped += digits[k];
    }
    c.push_back(grouped);
  }
  // 1000000000 is mil millones in Spanish, not a word of its own, and 21000 and 101000 need the
  // short form of one before mil.
  for (const std::string n : {"0", "007", "-5", "-21", "21", "101", "1001", "21000", "101000", "1000000", "2000000",
                              "1000000000", "1 234", "9223372036854775807"}) {
    c.push_back(n);
  }
  for (const std::string n : {"3,14", "2.5", "0,05", ",5", "-1,5", "2,5 millones", "3,5 mil millones", "1.000",
                              "10,000"}) {
    c.push_back(n);
  }
  // 1.000.000 is a number by its grouping but also has the digit blocks of a telephone number, so
  // it shows which class wins.
  for (const std::string p : {"+34 912 345 678", "(555) 123-4567", "555-1234", "1.000.000", "555 1234"}) c.push_back(p);
  for (const std::string e : {"ab.c_1@x-y.z", "www.ab-c.d", "https://a.b/c_1", "HTTP://A.B"}) c.push_back(e);
  for (const auto& w : t::whitelist) c.push_back(std::string(w.written));
  return c;
}

TEST(FstEsCrossCheck, EveryDifferenceIsListedWithItsReason) {
  // The lambda gives the comparison the hand-written Spanish chain under a plain string-to-string
  // call. The language code and the file of accepted differences must belong to that same
  // language.
  fst_tests::every_difference_is_listed(corpus(), [](const std::string& s) { return tn_es(s); }, "es",
                                        "es_fst_differences.txt");
}

}  // namespace
}  // namespace textnorm
