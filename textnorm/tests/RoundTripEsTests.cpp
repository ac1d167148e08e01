// Round trips: corpora generated from the Spanish tables go written →
// tn_es → itn_dispatch(…, "es") and come back as written or as a listed
// normal form; sentences go through the FST normaliser and back through
// the sentence driver. Every difference the two directions keep is listed
// with its reason where the corpus is built.
//
// The written-to-spoken side writes its words without accents
// ("kilometros", "millon", "veintitres"); the spoken side reads Spanish as
// a transcript writes it, accents included, and takes no unaccented forms.
// Each trip gives the spoken words of the tables their accents back.

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/tn/es/tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace textnorm {
namespace {

namespace tables = tn::es::tables;

struct trip {
  std::string written;
  std::string expected;  // the written form or its listed normal form
};

std::string without_accents(std::string_view word) {
  std::string out(word);
  for (const auto& [accented, plain] : {std::pair{"á", "a"}, std::pair{"é", "e"}, std::pair{"í", "i"},
                                        std::pair{"ó", "o"}, std::pair{"ú", "u"}, std::pair{"ñ", "n"}}) {
    out = itn::replace_all(out, accented, plain);
  }
  return out;
}

// Every accented word of the tables, keyed by its unaccented form.
const std::map<std::string, std::string>& accented_words() {
  static const std::map<std::string, std::string> words = [] {
    std::map<std::string, std::string> out;
    const auto add = [&](std::string_view phrase) {
      for (const auto w : itn::split_white_space(phrase)) {
        const std::string plain = without_accents(w);
        if (plain != w) out.emplace(plain, std::string(w));
      }
    };
    for (const auto w : tables::units) add(w);
    for (const auto& s : tables::scales) {
      add(s.singular);
      add(s.plural);
    }
    for (const auto w : tables::ordinals_masculine) add(w);
    for (const auto w : tables::ordinals_feminine) add(w);
    for (const auto& c : tables::currencies) {
      add(c.major_one);
      add(c.major_other);
      add(c.minor_one);
      add(c.minor_other);
    }
    for (const auto& u : tables::units_of_measure) {
      add(u.singular);
      add(u.plural);
    }
    // 21 before a noun, which the tables build from "veintiuno".
    out.emplace("veintiun", "veintiún");
    return out;
  }();
  return words;
}

std::string with_accents(std::string_view said) {
  std::vector<std::string> words;
  for (const auto w : itn::split_white_space(said)) {
    const auto it = accented_words().find(std::string(w));
    words.push_back(it == accented_words().end() ? std::string(w) : it->second);
  }
  return itn::join_words(words, " ");
}

std::string spoken(const std::string& written) { return with_accents(tn_es(written)); }

void check_round_trips(const std::vector<trip>& corpus, std::string_view before = "",
                       bool drop_pause_commas = false) {
  for (const auto& t : corpus) {
    std::string said = std::string(before) + spoken(t.written);
    if (drop_pause_commas) said = itn::replace_all(said, ",", "");
    EXPECT_EQ(itn_dispatch(said, "es"), t.expected) << t.written << " → " << said;
  }
}

// The normal form of a cardinal: plain digits, except a count of millions
// below a billón, which the decimal grammar writes with its word ("2
// millones", "2000 millones"), a count of billones likewise, and the digit
// words "cero" to "nueve", which stay words.
std::string cardinal_normal_form(std::uint64_t v) {
  if (v <= 9) return v == 1 ? "uno" : std::string(tables::units[v]);
  constexpr std::uint64_t million = 1000000, billion = 1000000000000;
  if (v % billion == 0 && v / billion < 1000000) return std::to_string(v / billion) + (v == billion ? " billón" : " billones");
  if (v < billion && v % million == 0) return std::to_string(v / million) + (v == million ? " millón" : " millones");
  return std::to_string(v);
}

TEST(RoundTripEs, Cardinals) {
  std::mt19937_64 rng(20240603);
  std::vector<std::uint64_t> values = {0,      1,       9,       10,       15,        16,        21,
                                       29,     30,      31,      99,       100,       101,       110,
                                       999,    1000,    1001,    1999,     2000,      10000,     21000,
                                       100000, 123456,  999999,  1000000,  1000001,   2300004,   1500000,
                                       2000000000, 1000000000, 1500000000000, 1000000000000, 999999999999};
  for (int i = 0; i < 400; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 12);
    std::uint64_t bound = 1;
    for (int k = 0; k < digits; ++k) bound *= 10;
    values.push_back(rng() % bound);
  }
  std::vector<trip> corpus;
  for (const std::uint64_t v : values) {
    corpus.push_back({std::to_string(v), cardinal_normal_form(v)});
    if (v > 0 && v < 1000000) corpus.push_back({"-" + std::to_string(v), "-" + std::to_string(v)});
  }
  check_round_trips(corpus);
  EXPECT_EQ(itn_dispatch(spoken("-0"), "es"), "-0");
}

TEST(RoundTripEs, Ordinals) {
  // First to ninth stay words; of the feminine forms the ordinal table
  // holds only 10, 11, 12, 13 and 20, so 14 to 19 stay words too.
  std::vector<trip> corpus;
  for (std::size_t n = 1; n <= 20; ++n) {
    const std::string masculine = std::to_string(n) + ".o", feminine = std::to_string(n) + ".a";
    const std::string m_word(tables::ordinals_masculine[n - 1]), f_word(tables::ordinals_feminine[n - 1]);
    corpus.push_back({masculine, n <= 9 ? m_word : std::to_string(n) + ".\xC2\xBA"});
    const bool f_read = n == 10 || n == 11 || n == 12 || n == 13 || n == 20;
    corpus.push_back({feminine, f_read ? std::to_string(n) + ".\xC2\xAA" : f_word});
  }
  check_round_trips(corpus);
}

TEST(RoundTripEs, Decimals) {
  std::mt19937 rng(13);
  std::vector<trip> corpus;
  for (int i = 0; i < 200; ++i) {
    std::string fraction;
    const unsigned whole = rng() % 100000;
    const int length = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < length; ++k) fraction.push_back(static_cast<char>('0' + rng() % 10));
    const std::string w = std::to_string(whole) + "," + fraction;
    corpus.push_back({w, w});
    if (i % 4 == 0) corpus.push_back({"-" + w, "-" + w});
  }
  for (const char* scale : {"millones", "billones"}) {
    corpus.push_back({std::string("2,5 ") + scale, std::string("2,5 ") + scale});
    corpus.push_back({std::string("12,25 ") + scale, std::string("12,25 ") + scale});
  }
  check_round_trips(corpus);
}

TEST(RoundTripEs, Money) {
  std::mt19937 rng(7);
  std::vector<trip> corpus;
  for (int i = 0; i < 150; ++i) {
    const unsigned units = 1 + rng() % 9999;
    const unsigned cents = 1 + rng() % 99;
    const std::string c = (cents < 10 ? "0" : "") + std::to_string(cents);
    const std::string u = std::to_string(units);
    corpus.push_back({"$" + u, "$" + u});
    corpus.push_back({"$" + u + "," + c, "$" + u + "," + c});
    // The euro after the amount comes back before it.
    corpus.push_back({u + " \xE2\x82\xAC", "\xE2\x82\xAC" + u});
    corpus.push_back({u + "," + c + " \xE2\x82\xAC", "\xE2\x82\xAC" + u + "," + c});
    corpus.push_back({"$," + c, "$0," + c});
  }
  corpus.push_back({"$5 millones", "$5 millones"});
  corpus.push_back({"$1 millón", "$1 millón"});
  check_round_trips(corpus);
  // Pounds have no row in the spoken-to-written currency table.
  EXPECT_EQ(itn_dispatch(spoken("\xC2\xA3" "5"), "es"), "cinco libras");
}

TEST(RoundTripEs, Measures) {
  // Units the measure table lacks stay words: inches, feet, milligrams,
  // pounds, ounces, tonnes, metres per second, bytes and hertz.
  const std::vector<std::string_view> not_read = {"in", "ft", "mg", "lb", "oz", "t", "m/s", "KB", "MB",
                                                  "GB", "TB", "Hz", "kHz", "MHz", "GHz"};
  const std::vector<std::pair<std::string_view, std::string_view>> normal_symbols = {
      {"L", "l"}, {"sec", "s"}, {"hr", "h"}, {"km/h", "kph"}, {"\xC2\xB0" "C", "\xC2\xB0 C"},
      {"\xC2\xB0" "F", "\xC2\xB0 F"}};
  std::vector<trip> corpus;
  for (const auto& row : tables::units_of_measure) {
    bool skipped = false;
    for (const auto n : not_read) skipped = skipped || n == row.symbol;
    if (skipped) continue;
    std::string symbol(row.symbol);
    for (const auto& [from, to] : normal_symbols) {
      if (from == row.symbol) symbol = std::string(to);
    }
    for (const std::string n : {"7", "25", "2,5", "-3", "1"}) {
      corpus.push_back({n + " " + std::string(row.symbol), n + " " + symbol});
    }
  }
  check_round_trips(corpus);
  EXPECT_EQ(itn_dispatch(spoken("7 in"), "es"), "siete pulgadas");
}

TEST(RoundTripEs, Times) {
  // The written-to-spoken side says a clock time without its article
  // ("catorce treinta"), which the time grammar requires: the trip puts
  // "las" in front. Full hours are said "en punto", midnight and noon by
  // name; those stay words.
  std::vector<trip> corpus;
  for (int h = 1; h <= 23; ++h) {
    for (const int m : {1, 5, 15, 30, 45, 59}) {
      char written[16], normal[24];
      std::snprintf(written, sizeof written, "%d:%02d", h, m);
      std::snprintf(normal, sizeof normal, "%s %d:%02d", h == 1 ? "la" : "las", h, m);
      corpus.push_back({written, normal});
    }
  }
  check_round_trips(corpus, "las ");
  EXPECT_EQ(itn_dispatch("las " + spoken("9:00"), "es"), "las nueve en punto");
}

TEST(RoundTripEs, Dates) {
  std::mt19937 rng(5);
  std::vector<trip> corpus;
  for (const auto month : tables::months) {
    for (int i = 0; i < 6; ++i) {
      const std::string day = std::to_string(1 + rng() % 31), year = std::to_string(1000 + rng() % 9000);
      const std::string m(month);
      corpus.push_back({day + " de " + m + " de " + year, day + " de " + m + " de " + year});
      corpus.push_back({day + " de " + m, day + " de " + m});
    }
  }
  check_round_trips(corpus);
}

TEST(RoundTripEs, TelephoneNumbers) {
  std::mt19937 rng(11);
  std::vector<trip> corpus;
  const auto digits = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + rng() % 10));
    return out;
  };
  for (int i = 0; i < 60; ++i) {
    const std::string a = digits(3), b = digits(4), c = digits(3), d = digits(3), e = digits(4);
    corpus.push_back({a + "-" + b, a + "-" + b});
    corpus.push_back({c + "-" + d + "-" + e, c + "-" + d + "-" + e});
  }
  // The pauses between groups are commas, which the telephone grammar refuses.
  check_round_trips(corpus, "", true);
}

TEST(RoundTripEs, SentencesThroughTheFstNormaliser) {
  struct sentence {
    const char* written;
    const char* expected;
  };
  const std::vector<sentence> sentences = {
      {"Tengo 23 manzanas.", "Tengo 23 manzanas."},
      {"Cuesta $5 hoy.", "Cuesta $5 hoy."},
      {"Está a 5 km y pesa 20 kg.", "Está a 5 km y pesa 20 kg."},
      {"Nació el 5 de mayo de 1990.", "Nació el 5 de mayo de 1990."},
      {"Pi es 3,14 y e es 2,72.", "Pi es 3,14 y e es 2,72."},
      {"Vendimos 1500 unidades.", "Vendimos 1500 unidades."},
  };
  for (const auto& s : sentences) {
    char* said = textnorm_fst_normalize(s.written, "es");
    ASSERT_NE(said, nullptr);
    const std::string restored = with_accents(said);
    char* back = textnorm_inverse_normalize_sentence_lang(restored.c_str(), "es");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), s.expected) << s.written << " → " << said;
    textnorm_free_string(said);
    textnorm_free_string(back);
  }
}

}  // namespace
}  // namespace textnorm
