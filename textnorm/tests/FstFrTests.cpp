// The French FST grammars: worked sentences, spans, random mixes, and the
// cross-check of the hand-written chain against them over a corpus
// generated from the French tables.

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/tn/fr/tables.h"
#include "textnorm/tests/FstLatinSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace textnorm {
namespace {

using fst_tests::fst;

// Keeps the language code "fr" in one place for the sentence table.
std::string fr(const std::string& text) { return fst(text, "fr"); }

TEST(FstFrSentence, WorkedSentences) {
  struct io {
    const char* in;
    const char* out;
  };
  // Eighty shows three forms here: quatre-vingts keeps its s before a noun, loses it before mille
  // and loses it again in the ordinal. One agrees with the feminine livre and heure, and a round
  // million takes d' before euros.
  for (const io& c : std::vector<io>{
           {"\xC2\xA3" "21", "vingt et une livres"},
           {"J'ai 0 chat et 80 chiens.", "J'ai z\xC3\xA9ro chat et quatre-vingts chiens."},
           {"Le 1er janvier 2024 \xC3\xA0 12h45, il a pay\xC3\xA9 1 200 \xE2\x82\xAC pour 1 h.",
            "Le premier janvier deux mille vingt-quatre \xC3\xA0 midi quarante-cinq, il a pay\xC3\xA9 mille deux "
            "cents euros pour une heure."},
           {"Il y a 80000 personnes et \xE2\x82\xAC" "1.000.000.",
            "Il y a quatre-vingt mille personnes et un million d'euros."},
           {"Le 80e et la 1re, \xC2\xA3" "1,01.", "Le quatre-vingti\xC3\xA8me et la premi\xC3\xA8re, une livre et un penny."},
           {"Appelez le 06.12.34.56.78 \xC3\xA0 1h30.",
            "Appelez le z\xC3\xA9ro six, un deux, trois quatre, cinq six, sept huit \xC3\xA0 une heure trente."},
           {"M. Martin \xC3\xA9" "crit \xC3\xA0 a@b.fr (urgent).",
            "monsieur Martin \xC3\xA9" "crit \xC3\xA0 a arobase b point f r (urgent)."},
           {"Il fait -5 \xC2\xB0" "C et 21 h de route.",
            "Il fait moins cinq degr\xC3\xA9s celsius et vingt et une heures de route."},
           // The accented endings, which the hand-written class does not read.
           {"La 1\xC3\xA8re et la 2\xC3\xA8me.", "La premi\xC3\xA8re et la deuxi\xC3\xA8me."},
           {"rien \xC3\xA0 dire", "rien \xC3\xA0 dire"},
       }) {
    EXPECT_EQ(fr(c.in), c.out) << c.in;
  }
}

TEST(FstFrSentence, SpansNameTheClasses) {
  const auto r = fst_normalize_spans("Payez 5 \xE2\x82\xAC le 14 juillet \xC3\xA0 14h30.", "fr");
  // The result is tested before it is dereferenced in the next check.
  ASSERT_TRUE(r);
  EXPECT_EQ(fst_tests::span_classes(*r),
            (std::vector<std::string>{"word", "money", "word", "date", "word", "time", "punctuation"}));
  // Asserted because the indexing below would run past the end of a shorter list, and the EXPECT
  // before it lets the test go on.
  ASSERT_EQ(r->spans.size(), 7u);
  EXPECT_EQ(r->spans[1].written, "5 \xE2\x82\xAC");
  EXPECT_EQ(r->spans[1].spoken, "cinq euros");
  EXPECT_EQ(r->spans[3].written, "14 juillet");
  EXPECT_EQ(r->text, "Payez cinq euros le quatorze juillet \xC3\xA0 quatorze heures trente.");
}

TEST(FstFrProperty, RandomMixesOfTableWords) {
  namespace t = tn::fr::tables;
  // "h" and "er" have meaning when they touch a digit, as in 1er or 21h, and the joining below
  // lets that happen by chance.
  std::vector<std::string> words = {"1", "21", "2024", "1 000", "0,5", "-", "/", ".", ",", ":", "@", "(", ")", " ",
                                    "\"", "x", "h", "mai", "\xC2\xA0", "\xF0\x9F\x98\x80", "www.", ".fr", "+", "er"};
  for (const auto& r : t::units_of_measure) words.emplace_back(r.symbol);
  for (const auto& r : t::currencies) words.emplace_back(r.sign);
  for (const auto& r : t::whitelist) words.emplace_back(r.written);
  // A constant seed lets a failing round be run again. The texts change when a table gains or
  // loses a row.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // The parentheses around the conditional are needed, since + binds tighter than ?: and than
    // ==. Pieces 0, 3 and 6 are followed by a space, the rest by nothing.
    for (int i = 0; i < 8; ++i) text += words[pick(rng)] + (i % 3 == 0 ? " " : "");
    const auto r = fst_normalize(text, "fr");
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_TRUE(utf8::is_valid(*r)) << text;
    // Input that trims to nothing may give an empty result, so the check applies to the other
    // texts.
    if (!itn::trim_white_space(text).empty()) {
      ASSERT_FALSE(r->empty()) << text;
    }
  }
}

// ---- cross-check ----

std::vector<std::string> corpus() {
  namespace t = tn::fr::tables;
  std::vector<std::string> c;
  for (const auto& u : t::units_of_measure) {
    for (const std::string n : {"1", "5", "21", "2,5", "1 000", "-1"}) c.push_back(n + " " + std::string(u.symbol));
  }
  // 5km/h has a slash inside its unit, and the grouped values come in both the period and the
  // comma convention.
  for (const std::string u : {"5km", "20%", "5km/h", "1.000 km", "1.000,5 km", "1.000.000 m", "1,234.5 km"}) {
    c.push_back(u);
  }
  for (const auto& cur : t::currencies) {
    // 80 is included for its plural s, and 1.000,50 and 1,000.50 are the same amount in two
    // conventions. The word scales test whether "de" is put before the currency.
    for (const std::string n : {"1", "5", "21", "80", "2,50", "1,01", "0,01", "1.000,50", "1,000.50", "1.000.000",
                                "1,234", "1 000", "1,5 million", "2 millions", "3 milliards"}) {
      c.push_back(std::string(cur.sign) + n);
    }
  }
  for (const auto suffix : t::euro_suffixes) {
    for (const std::string n : {"1", "5", "12,50", "0,50"}) c.push_back(n + " " + std::string(suffix));
  }
  for (std::size_t m = 0; m < t::months.size(); ++m) {
    // Cycles through 1, 8, 15 and 22, so no month gets a day it lacks.
    const std::string day = std::to_string(1 + (m * 7) % 28);
    // The name goes through fold_to_ascii before use, so the corpus holds the folded spelling and
    // not necessarily the one in the table.
    const std::string month = textnorm::tn::fold_to_ascii(t::months[m]);
    c.push_back(day + " " + month + " 2024");
    c.push_back(day + " " + month);
    c.push_back(day + "/" + std::to_string(m + 1) + "/1999");
    std::string english(t::english_months[m]);
    // Makes a capital from a lower-case ASCII letter. The name must not be empty, as its first
    // character is written to.
    english[0] = static_cast<char>(english[0] - 32);
    c.push_back(english + " " + day + ", 2024");
  }
  // 5/6/24 could be read in either order and has a short year, and 1er is the ordinal that French
  // uses for the first of a month.
  for (const std::string d : {"1990s", "2000s", "1er mai", "1er Janvier 2024", "14 juillet 1789", "31/12/1999",
                              "1-1-2000", "5/6/24", "March 3rd", "may 1"}) {
    c.push_back(d);
  }
  // The hour mark comes as h, H or a colon, with a space after it, with no minutes or with a
  // single minute digit. 0h and 12h are midnight and noon, and 1h and 21h need the feminine one.
  for (const std::string tm : {"14h30", "14H30", "14h 30", "8:05", "0h15", "12:00", "12h45", "23h59", "0h", "12h",
                               "7h", "1h", "21h", "14h5", "8:5"}) {
    c.push_back(tm);
  }
  // 5e and 9e change their stem, cinqu- and neuv-, while 80e and 200e must drop the plural s of
  // the cardinal.
  for (const std::string o : {"1er", "1re", "1ere", "2nd", "2nde", "2e", "2eme", "3e", "5e", "9e", "11e", "21e",
                              "80e", "100e", "200e", "1000e"}) {
    c.push_back(o);
  }
  std::mt19937 rng(2024);
  std::uniform_int_distribution<std::uint64_t> value(0, 999999999999ULL);
  for (int i = 0; i < 40; ++i) {
    // Values below 10^12 are shifted right by 0 to 35 bits, so their lengths run from twelve
    // digits down to one. Only the plain digits are added here, and grouped numbers come from the
    // fixed lists.
    const std::string digits = std::to_string(value(rng) >> (i % 36));
    c.push_back(digits);
  }
  // 71 and 91 are built on sixty and eighty, and 81, 201 and 80000 lose the s that 80 and 200
  // have.
  for (const std::string n : {"0", "007", "-5", "-0", "21", "71", "80", "81", "91", "100", "180", "200", "201", "1200",
                              "80000", "200000", "1000000", "2000000", "1,000,000", "1 234,5"}) {
    c.push_back(n);
  }
  for (const std::string n : {"3,14", "0.5", ",5", "-2,05", "1,5 million", "2,5 milliards", "1.000"}) c.push_back(n);
  // 1 000 000 is a spaced number that also looks like telephone blocks, while 06.12.34.56.78 uses
  // periods between pairs, which no thousands grouping does.
  for (const std::string p : {"+33 1 23 45 67 89", "01 23 45 67 89", "(555) 123-4567", "06.12.34.56.78", "123 4567",
                              "1 000 000"}) {
    c.push_back(p);
  }
  for (const std::string e : {"x1.y_z@p-q.r", "www.ab-c.d", "https://a.b/c_1", "HTTPS://A.B/C_1"}) c.push_back(e);
  // Adds the written form of each whitelist row, so a new row enters the comparison without a
  // change here.
  for (const auto& w : t::whitelist) c.push_back(std::string(w.written));
  return c;
}

TEST(FstFrCrossCheck, EveryDifferenceIsListedWithItsReason) {
  // Chain, language code and list file are passed together and have to name the same language, or
  // the comparison would report differences between two languages.
  fst_tests::every_difference_is_listed(corpus(), [](const std::string& s) { return tn_fr(s); }, "fr",
                                        "fr_fst_differences.txt");
}

}  // namespace
}  // namespace textnorm
