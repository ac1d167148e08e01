// Round trips: corpora generated from the French tables go written →
// tn_fr → itn_dispatch(…, "fr") and come back as written or as a listed
// normal form; sentences go through the FST normaliser and back through
// the sentence driver. Every difference the two directions keep is listed
// with its reason where the corpus is built.
//
// The written-to-spoken side writes its words without accents
// ("kilometres", "deuxieme", "fevrier"); the spoken side reads French as a
// transcript writes it, accents included. Each trip gives the words of the
// tables and the ordinal ending "ième" their accents back.

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/tn/fr/tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace textnorm {
namespace {

namespace tables = tn::fr::tables;

struct trip {
  std::string written;
  std::string expected;  // the written form or its listed normal form
};

std::string without_accents(std::string_view word) {
  std::string out(word);
  for (const auto& [accented, plain] : {std::pair{"é", "e"}, std::pair{"è", "e"}, std::pair{"ê", "e"},
                                        std::pair{"à", "a"}, std::pair{"û", "u"}, std::pair{"ô", "o"}}) {
    out = itn::replace_all(out, accented, plain);
  }
  return out;
}

const std::map<std::string, std::string>& accented_words() {
  static const std::map<std::string, std::string> words = [] {
    std::map<std::string, std::string> out;
    const auto add = [&](std::string_view phrase) {
      for (const auto w : itn::split_white_space(phrase)) {
        const std::string plain = without_accents(w);
        if (plain != w) out.emplace(plain, std::string(w));
      }
    };
    for (const auto& u : tables::units_of_measure) {
      add(u.singular);
      add(u.plural);
    }
    for (const auto m : tables::months) add(m);
    add(tables::first_feminine);
    add("premières");
    return out;
  }();
  return words;
}

std::string with_accents(std::string_view said) {
  std::vector<std::string> words;
  for (const auto w : itn::split_white_space(said)) {
    std::string word(w);
    if (const auto it = accented_words().find(word); it != accented_words().end()) word = it->second;
    for (const std::string_view ending : {"ieme", "iemes"}) {
      if (word.size() > ending.size() && word.substr(word.size() - ending.size()) == ending) {
        word = word.substr(0, word.size() - ending.size()) + "i\xC3\xA8me" + (ending.size() == 5 ? "s" : "");
      }
    }
    words.push_back(word);
  }
  return itn::join_words(words, " ");
}

std::string spoken(const std::string& written) { return with_accents(tn_fr(written)); }

void check_round_trips(const std::vector<trip>& corpus, bool drop_pause_commas = false) {
  for (const auto& t : corpus) {
    std::string said = spoken(t.written);
    if (drop_pause_commas) said = itn::replace_all(said, ",", "");
    EXPECT_EQ(itn_dispatch(said, "fr"), t.expected) << t.written << " → " << said;
  }
}

// The normal form of a cardinal: plain digits, except the words "un" to
// "neuf", which stay words, and counts of a scale word below the next
// scale ("vingt mille", "deux millions"), which the decimal grammar writes
// with the word.
std::string cardinal_normal_form(std::uint64_t v) {
  if (v >= 1 && v <= 9) return std::string(tables::units[v]);
  struct magnitude {
    std::uint64_t scale;
    const char* one;
    const char* many;
  };
  for (const magnitude m : {magnitude{1000000000000, "billion", "billions"}, magnitude{1000000000, "milliard", "milliards"},
                            magnitude{1000000, "million", "millions"}, magnitude{1000, "mille", "mille"}}) {
    // "mille" alone has no count before it and "un million" says its one.
    if (v % m.scale == 0 && v / m.scale < 1000 && v > m.scale) return std::to_string(v / m.scale) + " " + m.many;
    if (v == m.scale && m.scale > 1000) return std::string("1 ") + m.one;
  }
  return std::to_string(v);
}

TEST(RoundTripFr, Cardinals) {
  std::mt19937_64 rng(20240604);
  std::vector<std::uint64_t> values = {1,      9,      10,      16,      17,       20,       21,       71,
                                       80,     81,     91,      99,      100,      101,      180,      200,
                                       201,    999,    1000,    1001,    1200,     2000,     20000,    80000,
                                       100000, 123456, 999999,  1000000, 1000001,  2000000,  2300004,  1000000000,
                                       999999999999};
  for (int i = 0; i < 400; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 12);
    std::uint64_t bound = 1;
    for (int k = 0; k < digits; ++k) bound *= 10;
    values.push_back(rng() % bound);
  }
  std::vector<trip> corpus;
  for (const std::uint64_t v : values) {
    if (v == 0) continue;
    corpus.push_back({std::to_string(v), cardinal_normal_form(v)});
    // Below ten "moins" and one number word is the cardinal's own form.
    if (v >= 10 && v < 1000) corpus.push_back({"-" + std::to_string(v), "-" + std::to_string(v)});
  }
  check_round_trips(corpus);
  // Zero is said "zero", which the cardinal keeps as a word.
  EXPECT_EQ(itn_dispatch(spoken("0"), "fr"), "zero");
}

TEST(RoundTripFr, Ordinals) {
  std::vector<trip> corpus;
  for (std::uint64_t n = 2; n <= 300; ++n) {
    corpus.push_back({std::to_string(n) + "e", std::to_string(n) + "\xE1\xB5\x89"});
  }
  corpus.push_back({"1er", "1\xE1\xB5\x89\xCA\xB3"});
  corpus.push_back({"1re", "1\xCA\xB3\xE1\xB5\x89"});
  corpus.push_back({"2nd", "2\xE1\xB5\x88"});
  corpus.push_back({"2nde", "2\xE1\xB5\x88\xE1\xB5\x89"});
  check_round_trips(corpus);
}

TEST(RoundTripFr, Decimals) {
  std::mt19937 rng(14);
  std::vector<trip> corpus;
  const auto group_left = [](const std::string& d) {
    std::string out;
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (i > 0 && i % 3 == 0) out.push_back(' ');
      out.push_back(d[i]);
    }
    return out;
  };
  const auto group_right = [](unsigned v) {
    const std::string d = std::to_string(v);
    std::string out;
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (d.size() >= 4 && i > 0 && (d.size() - i) % 3 == 0) out.push_back(' ');
      out.push_back(d[i]);
    }
    return out;
  };
  for (int i = 0; i < 200; ++i) {
    std::string fraction;
    const unsigned whole = rng() % 100000;
    const int length = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < length; ++k) fraction.push_back(static_cast<char>('0' + rng() % 10));
    // The spoken side groups both parts in threes with spaces.
    const std::string normal = group_right(whole) + "," + group_left(fraction);
    const std::string w = std::to_string(whole) + "," + fraction;
    corpus.push_back({w, normal});
    if (i % 4 == 0) corpus.push_back({"-" + w, "-" + normal});
  }
  corpus.push_back({"2,5 milliards", "2,5 milliards"});
  corpus.push_back({"1,5 million", "1,5 million"});
  check_round_trips(corpus);
}

TEST(RoundTripFr, Money) {
  std::mt19937 rng(8);
  std::vector<trip> corpus;
  const auto group_right = [](unsigned v) {
    const std::string d = std::to_string(v);
    std::string out;
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (d.size() >= 4 && i > 0 && (d.size() - i) % 3 == 0) out.push_back(' ');
      out.push_back(d[i]);
    }
    return out;
  };
  for (int i = 0; i < 150; ++i) {
    const unsigned units = 2 + rng() % 9998;
    const unsigned cents = 1 + rng() % 99;
    const std::string c = (cents < 10 ? "0" : "") + std::to_string(cents);
    const std::string u = std::to_string(units), g = group_right(units);
    // The amount is grouped in threes and the symbol follows it.
    corpus.push_back({u + " \xE2\x82\xAC", g + " \xE2\x82\xAC"});
    corpus.push_back({u + "," + c + " \xE2\x82\xAC", g + "," + c + " \xE2\x82\xAC"});
    corpus.push_back({"0," + c + " \xE2\x82\xAC", "0," + c + " \xE2\x82\xAC"});
    corpus.push_back({"$" + u, g + " $"});
  }
  corpus.push_back({"$2 millions", "2 millions de dollars"});
  check_round_trips(corpus);
  // Dollar cents are said "cents", which is also the plural of "cent"
  // (hundred): the cardinal reads "cinquante cents" as 50 × 100.
  EXPECT_EQ(itn_dispatch(spoken("$,50"), "fr"), "5000");
}

TEST(RoundTripFr, Measures) {
  // Units the measure tables lack stay words: inches, feet, miles,
  // milligrams, pounds, ounces, Fahrenheit, terabytes and hertz.
  const std::vector<std::string_view> not_read = {"in", "ft", "mi", "mg", "lb", "oz", "mph", "\xC2\xB0" "F",
                                                  "TB", "Hz", "kHz", "MHz", "GHz"};
  const std::vector<std::pair<std::string_view, std::string_view>> normal_symbols = {
      {"L", "l"}, {"sec", "s"}, {"hr", "h"}, {"KB", "Ko"}, {"MB", "Mo"}, {"GB", "Go"}};
  std::vector<trip> corpus;
  for (const auto& row : tables::units_of_measure) {
    bool skipped = false;
    for (const auto n : not_read) skipped = skipped || n == row.symbol;
    if (skipped) continue;
    std::string symbol(row.symbol);
    for (const auto& [from, to] : normal_symbols) {
      if (from == row.symbol) symbol = std::string(to);
    }
    // Speeds take no sign: "moins trois kilomètres par heure" stays words.
    const bool speed = row.symbol == "km/h" || row.symbol == "m/s";
    for (const std::string n : {"7", "25", "2,5", "-3"}) {
      const std::string w = n + " " + std::string(row.symbol);
      corpus.push_back({w, speed && n == "-3" ? spoken(w) : n + " " + symbol});
    }
  }
  check_round_trips(corpus);
  EXPECT_EQ(itn_dispatch(spoken("7 in"), "fr"), "sept pouces");
}

TEST(RoundTripFr, Times) {
  std::vector<trip> corpus;
  for (int h = 1; h <= 23; ++h) {
    // Noon is said "midi" and keeps its minutes as a number pair only in "h" form.
    if (h == 12) continue;
    for (const int m : {0, 1, 5, 15, 30, 45, 59}) {
      char written[16], normal[16];
      std::snprintf(written, sizeof written, "%dh%02d", h, m);
      if (m == 0) {
        std::snprintf(normal, sizeof normal, "%d h", h);
      } else {
        std::snprintf(normal, sizeof normal, "%d h %02d", h, m);
      }
      corpus.push_back({written, normal});
    }
  }
  corpus.push_back({"12h", "12 h"});
  corpus.push_back({"0h", "0 h"});
  corpus.push_back({"0h15", "0 h 15"});
  check_round_trips(corpus);
}

TEST(RoundTripFr, Dates) {
  std::mt19937 rng(6);
  std::vector<trip> corpus;
  for (const auto month : tables::months) {
    // The written-to-spoken side reads the months with accents only
    // folded ("fevrier", "aout"); they come back with their accents.
    const std::string m(month), written = without_accents(month);
    for (int i = 0; i < 6; ++i) {
      const std::string day = std::to_string(2 + rng() % 30), year = std::to_string(1000 + rng() % 9000);
      corpus.push_back({day + " " + written + " " + year, day + " " + m + " " + year});
      corpus.push_back({day + " " + written, day + " " + m});
    }
    corpus.push_back({"1er " + written, "1\xE1\xB5\x89\xCA\xB3 " + m});
  }
  check_round_trips(corpus);
}

TEST(RoundTripFr, TelephoneNumbers) {
  std::mt19937 rng(12);
  std::vector<trip> corpus;
  const auto digits = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + rng() % 10));
    return out;
  };
  for (int i = 0; i < 60; ++i) {
    const std::string number = "0" + digits(9);
    std::string pairs;
    for (std::size_t k = 0; k < number.size(); k += 2) pairs += (k ? " " : "") + number.substr(k, 2);
    corpus.push_back({pairs, pairs});
  }
  // The pauses between groups are commas, which the telephone grammar refuses.
  check_round_trips(corpus, true);
}

TEST(RoundTripFr, SentencesThroughTheFstNormaliser) {
  struct sentence {
    const char* written;
    const char* expected;
  };
  const std::vector<sentence> sentences = {
      {"J'ai 23 pommes.", "J'ai 23 pommes."},
      {"Il coûte 20 € aujourd'hui.", "Il coûte 20 € aujourd'hui."},
      {"Il est à 5 km et pèse 20 kg.", "Il est à 5 km et pèse 20 kg."},
      {"Né le 14 juillet 1789.", "Né le 14 juillet 1789."},
      {"Pi vaut 3,14 et e vaut 2,72.", "Pi vaut 3,14 et e vaut 2,72."},
      {"Nous avons vendu 1500 pièces.", "Nous avons vendu 1500 pièces."},
  };
  for (const auto& s : sentences) {
    char* said = textnorm_fst_normalize(s.written, "fr");
    ASSERT_NE(said, nullptr);
    const std::string restored = with_accents(said);
    char* back = textnorm_inverse_normalize_sentence_lang(restored.c_str(), "fr");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), s.expected) << s.written << " → " << said;
    textnorm_free_string(said);
    textnorm_free_string(back);
  }
}

}  // namespace
}  // namespace textnorm
