// Round trips: corpora generated from the German tables go written → tn_de
// → itn_dispatch(…, "de") and come back as written or as a listed normal
// form; sentences go through the FST normaliser and back through the
// sentence driver. Every difference the two directions keep is listed
// with its reason where the corpus is built.
//
// The written-to-spoken side writes its words folded to ASCII ("fuenf",
// "zwoelf", "maerz"); the spoken side reads German as a transcript writes
// it, with the umlauts, and takes no folded spellings. Each trip gives the
// spoken text its umlauts back on those words ("dreissig" is read as it is).

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/tn/de/tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace textnorm {
namespace {

namespace tables = tn::de::tables;

struct trip {
  std::string written;
  std::string expected;  // the written form or its listed normal form
};

std::string with_umlauts(std::string said) {
  for (const auto& [folded, german] : {std::pair{"fuenf", "fünf"}, std::pair{"zwoelf", "zwölf"},
                                       std::pair{"maerz", "märz"}, std::pair{"fuss", "fuß"}}) {
    said = itn::replace_all(said, folded, german);
  }
  return said;
}

// Spoken text the written-to-spoken side produced for a written form.
std::string spoken(const std::string& written) { return with_umlauts(tn_de(written)); }

void check_round_trips(const std::vector<trip>& corpus, bool drop_pause_commas = false) {
  for (const auto& t : corpus) {
    std::string said = spoken(t.written);
    if (drop_pause_commas) said = itn::replace_all(said, ",", "");
    EXPECT_EQ(itn_dispatch(said, "de"), t.expected) << t.written << " → " << said;
  }
}

// Grouped with full stops below a million; from seven digits on a grouped
// number is a telephone number to the written-to-spoken side, so larger
// numbers are written without marks.
std::string grouped(std::uint64_t v) {
  const std::string digits = std::to_string(v);
  if (v >= 1000000) return digits;
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

// The spoken-to-written normal form of a cardinal: plain digits, except a
// number said as a count of millions, milliarden or billionen ("zwei
// millionen"), which the decimal grammar writes with its word, and the
// words of zero to nine, which stay words.
std::string cardinal_normal_form(std::uint64_t v) {
  if (v <= 9) return std::string(tables::small[v]);
  struct magnitude {
    std::uint64_t scale;
    const char* one;
    const char* many;
  };
  for (const magnitude m : {magnitude{1000000, "million", "millionen"},
                            magnitude{1000000000, "milliarde", "milliarden"},
                            magnitude{1000000000000, "billion", "billionen"}}) {
    if (v >= m.scale && v % m.scale == 0 && v / m.scale < 1000) {
      return std::to_string(v / m.scale) + " " + (v == m.scale ? m.one : m.many);
    }
  }
  return std::to_string(v);
}

TEST(RoundTripDe, Cardinals) {
  std::mt19937_64 rng(20240602);
  std::vector<std::uint64_t> values = {1,      9,       10,      11,       12,        13,         19,
                                       20,     21,      99,      100,      101,       110,        999,
                                       1000,   1001,    1010,    1999,     9999,      10000,      10001,
                                       99999,  100000,  123456,  999999,   1000000,   1000001,    1200000,
                                       2300004, 999999999, 1000000000, 2000000000, 999999999999, 1000000000000};
  for (int i = 0; i < 400; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 12);
    std::uint64_t bound = 1;
    for (int k = 0; k < digits; ++k) bound *= 10;
    values.push_back(rng() % bound);
  }
  std::vector<trip> corpus;
  for (const std::uint64_t v : values) {
    corpus.push_back({grouped(v), cardinal_normal_form(v)});
    // "-0" is said "minus null", which has no value: it stays words.
    if (v > 0 && v < 1000000) corpus.push_back({"-" + grouped(v), "-" + std::to_string(v)});
  }
  check_round_trips(corpus);
  EXPECT_EQ(itn_dispatch(spoken("-0"), "de"), "minus null");
}

TEST(RoundTripDe, Ordinals) {
  // One to nine stay words (the ordinal grammar keeps them: "erste" ..
  // "achte" of the table, and "neunte").
  std::vector<trip> corpus;
  std::mt19937_64 rng(8);
  std::vector<std::uint64_t> values;
  for (std::uint64_t n = 1; n <= 1200; ++n) values.push_back(n);
  for (int i = 0; i < 100; ++i) values.push_back(1 + rng() % 999999);
  for (const std::uint64_t n : values) {
    const std::string w = std::to_string(n) + ".";
    corpus.push_back({w, n <= 8 ? with_umlauts(std::string(tables::ordinals_e[n - 1])) : n == 9 ? "neunte" : w});
  }
  check_round_trips(corpus);
}

TEST(RoundTripDe, DecimalsAndFractions) {
  std::mt19937 rng(12);
  std::vector<trip> corpus;
  for (int i = 0; i < 200; ++i) {
    std::string fraction;
    const unsigned whole = rng() % 100000;
    const int length = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < length; ++k) fraction.push_back(static_cast<char>('0' + rng() % 10));
    // The written-to-spoken side reads no grouping marks before a comma.
    const std::string w = std::to_string(whole) + "," + fraction;
    const std::string normal = w;
    corpus.push_back({w, normal});
    if (i % 4 == 0) corpus.push_back({"-" + w, "-" + normal});
  }
  for (const char* scale : {"millionen", "milliarden", "billionen"}) {
    corpus.push_back({std::string("1,5 ") + scale, std::string("1,5 ") + scale});
    corpus.push_back({std::string("12,25 ") + scale, std::string("12,25 ") + scale});
  }
  check_round_trips(corpus);
}

TEST(RoundTripDe, Money) {
  std::mt19937 rng(6);
  std::vector<trip> corpus;
  for (int i = 0; i < 150; ++i) {
    const unsigned units = 1 + rng() % 9999;
    const unsigned cents = 1 + rng() % 99;
    const std::string c = (cents < 10 ? "0" : "") + std::to_string(cents);
    const std::string u = std::to_string(units);
    // The euro after the amount comes back before it, as the other signs.
    corpus.push_back({grouped(units) + " \xE2\x82\xAC", "\xE2\x82\xAC" + u});
    corpus.push_back({grouped(units) + "," + c + " \xE2\x82\xAC", "\xE2\x82\xAC" + u + "," + c});
    corpus.push_back({"$" + grouped(units) + "," + c, "$" + u + "," + c});
    corpus.push_back({"\xC2\xA3" + grouped(units), "\xC2\xA3" + u});
    // Cents alone come back with "€0,".
    corpus.push_back({"0," + c + " \xE2\x82\xAC", "\xE2\x82\xAC" "0," + c});
  }
  for (const char* m : {"millionen", "milliarden"}) {
    corpus.push_back({std::string("$5 ") + m, std::string("$5 ") + m});
    corpus.push_back({std::string("$1,5 ") + m, std::string("$1,5 ") + m});
  }
  check_round_trips(corpus);
  // The yen of the written-to-spoken table has no spoken-to-written grammar.
  EXPECT_EQ(itn_dispatch(spoken("\xC2\xA5" "5"), "de"), "fünf yen");
}

TEST(RoundTripDe, Measures) {
  // Units the measure grammar's table lacks stay words: inches, miles,
  // pounds, ounces, bytes, degrees and the hertz multiples. The grammar
  // writes its own lower-case symbols ("l", "hz", "h", "s").
  const std::vector<std::string_view> not_read = {"in", "mi", "lb", "oz", "mph", "\xC2\xB0" "C", "\xC2\xB0" "F",
                                                  "KB", "MB", "GB", "TB", "kHz", "MHz", "GHz"};
  const std::vector<std::pair<std::string_view, std::string_view>> normal_symbols = {
      {"L", "l"}, {"Hz", "hz"}, {"sec", "s"}, {"hr", "h"}};
  std::vector<trip> corpus;
  for (const auto& row : tables::units) {
    bool skipped = false;
    for (const auto n : not_read) skipped = skipped || n == row.symbol;
    if (skipped) continue;
    std::string symbol(row.symbol);
    for (const auto& [from, to] : normal_symbols) {
      if (from == row.symbol) symbol = std::string(to);
    }
    // Speeds have no sign of their own: "minus drei kilometer pro stunde"
    // stays words.
    const bool speed = row.symbol == "km/h" || row.symbol == "m/s";
    for (const std::string n : {"7", "25", "2,5", "-3", "1"}) {
      const std::string w = n + " " + std::string(row.symbol);
      corpus.push_back({w, speed && n == "-3" ? spoken(w) : n + " " + symbol});
    }
  }
  check_round_trips(corpus);
  EXPECT_EQ(itn_dispatch(spoken("7 mi"), "de"), "sieben meilen");
}

TEST(RoundTripDe, Times) {
  std::vector<trip> corpus;
  for (int h = 0; h <= 23; ++h) {
    for (const int m : {0, 1, 5, 15, 30, 45, 59}) {
      // Midnight and noon are said "mitternacht" and "mittag", which stay words.
      if (m == 0 && (h == 0 || h == 12)) continue;
      char written[16], normal[24];
      std::snprintf(written, sizeof written, "%d:%02d", h, m);
      if (m == 0) {
        std::snprintf(normal, sizeof normal, "%d Uhr", h);
      } else {
        std::snprintf(normal, sizeof normal, "%02d:%02d Uhr", h, m);
      }
      corpus.push_back({written, normal});
    }
  }
  check_round_trips(corpus);
  EXPECT_EQ(itn_dispatch(spoken("0:00"), "de"), "mitternacht");
}

TEST(RoundTripDe, Dates) {
  static const char* const written_months[] = {"Jan.", "Feb.", "Mär.", "Apr.", "Mai",  "Jun.",
                                               "Jul.", "Aug.", "Sep.", "Okt.", "Nov.", "Dez."};
  std::mt19937 rng(4);
  std::vector<trip> corpus;
  for (std::size_t m = 0; m < tables::months.size(); ++m) {
    // The written-to-spoken side reads March only folded, as "Maerz".
    std::string month = m == 2 ? "maerz" : std::string(tables::months[m]);
    month[0] = static_cast<char>(month[0] - 'a' + 'A');
    for (int i = 0; i < 6; ++i) {
      const int day = 1 + static_cast<int>(rng() % 31);
      const int year = 1000 + static_cast<int>(rng() % 9000);
      const std::string d = std::to_string(day);
      // The month comes back in its short written form.
      corpus.push_back({d + ". " + month + " " + std::to_string(year),
                        d + ". " + written_months[m] + " " + std::to_string(year)});
      corpus.push_back({d + ". " + month, d + ". " + written_months[m]});
      corpus.push_back({std::to_string(year), std::to_string(year)});
    }
  }
  check_round_trips(corpus);
}

TEST(RoundTripDe, TelephoneNumbers) {
  // Ten digits and more come back as an area code of four and two groups.
  std::mt19937 rng(10);
  std::vector<trip> corpus;
  const auto digits = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + rng() % 10));
    return out;
  };
  const auto normal = [](const std::string& d) {
    if (d.size() <= 9) return d.substr(0, d.size() / 2) + "-" + d.substr(d.size() / 2);
    const std::string rest = d.substr(4);
    return "(" + d.substr(0, 4) + ") " + rest.substr(0, rest.size() / 2) + "-" + rest.substr(rest.size() / 2);
  };
  for (int i = 0; i < 60; ++i) {
    const std::string a = "0" + digits(3), b = digits(3), c = digits(4);
    corpus.push_back({"(" + a + ") " + b + "-" + c, normal(a + b + c)});
    corpus.push_back({b + "-" + c, normal(b + c)});
  }
  // The pauses between groups are commas, which the telephone grammar refuses.
  check_round_trips(corpus, true);
}

TEST(RoundTripDe, SentencesThroughTheFstNormaliser) {
  struct sentence {
    const char* written;
    const char* expected;
  };
  const std::vector<sentence> sentences = {
      {"Ich habe 23 Äpfel.", "Ich habe 23 Äpfel."},
      {"Es kostet 20 € heute.", "Es kostet €20 heute."},
      {"Es ist 5 km weit und wiegt 20 kg.", "Es ist 5 km weit und wiegt 20 kg."},
      {"Wir kommen um 14:30 an.", "Wir kommen um 14:30 Uhr an."},
      {"Er wurde am 3. Oktober 1990 geboren.", "Er wurde am 3. Okt. 1990 geboren."},
      {"Pi ist 3,14 und e ist 2,72.", "Pi ist 3,14 und e ist 2,72."},
      {"Wir verkauften 1.500 Stück.", "Wir verkauften 1500 Stück."},
  };
  for (const auto& s : sentences) {
    char* said = textnorm_fst_normalize(s.written, "de");
    ASSERT_NE(said, nullptr);
    const std::string restored = with_umlauts(said);
    char* back = textnorm_inverse_normalize_sentence_lang(restored.c_str(), "de");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), s.expected) << s.written << " → " << said;
    textnorm_free_string(said);
    textnorm_free_string(back);
  }
}

}  // namespace
}  // namespace textnorm
