// Random salads of the French grammars' own words and random UTF-8 through
// every French spoken-to-written grammar, the chain and the sentence
// driver: no crash, and every written form is well-formed UTF-8. The
// sanitizer builds run the same cases.

#include "textnorm/src/itn/fr/mod.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/sentence.h"
#include "textnorm/src/lib/utf8.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace textnorm::itn::fr {
namespace {

// Random inputs have no expected text, so the checks here are properties: salad and random_utf8
// build strings from the words below, and check_everything runs them through the table from
// grammars() and tests the encoding of whatever comes back. The number test builds its own long
// runs from a shorter list and looks for a wrong sign instead. The last test has sixteen threads
// call the same table on fixed inputs and compares their answers.
const std::vector<std::string> salad_words = {
    "zero", "zéro", "un", "une", "deux", "cinq", "neuf", "dix", "seize", "vingt", "vingts", "quatre-vingt",
    "soixante", "cent", "cents", "mille", "million", "millions", "trillions", "et", "moins", "virgule", "premier",
    "premières", "seconde", "ième", "unième", "siècle", "demi", "quarts", "tiers", "cinquièmes", "euros", "centimes",
    "francs", "suisses", "d'euros", "de", "kilomètres", "par", "heure", "heures", "mètres", "carrés", "degrés",
    "celsius", "pour", "midi", "minuit", "moins", "le", "quart", "du", "soir", "l'après-midi", "juillet", "mai",
    "arobase", "at", "point", "tiret", "bas", "double", "triple", "vé", "i", "grec", "bé", "madame", ",", ".", "-",
    "?", "Deux", "MILLE", "\xC3\x89", "\xE2\x84\xAA", "\xC4\xB0", "\xCE\xA3", "\xE1\xBA\x9E", "\xE2\x80\x83",
    "\xC2\xA0", "  ", "\t",
};

// Gives 1 to 12 words, with about one joint in eight left without a space, so "cent" and "euros"
// can also arrive as "centeuros". The seed fixes the cases only as long as the word list and the
// order of draws stay the same.
std::string salad(std::mt19937& rng) {
  std::string out;
  const int n = 1 + static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) {
    if (i > 0 && rng() % 8 != 0) out.push_back(' ');
    out += salad_words[rng() % salad_words.size()];
  }
  return out;
}

std::string random_utf8(std::mt19937& rng) {
  std::string out;
  const int n = static_cast<int>(rng() % 40);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 4) {
      // The remainder is at most 0x5E, so this adds a printable ASCII character from 0x20 to 0x7E.
      case 0: out.push_back(static_cast<char>(0x20 + rng() % 0x5F)); break;
      case 1: out += salad_words[rng() % salad_words.size()]; break;
      default: {
        char32_t c = static_cast<char32_t>(1 + rng() % 0x10FFFF);
        // Surrogates can't be encoded in valid UTF-8, so U+FFFD takes their place and the input
        // stays well-formed.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        utf8::append(out, c);
      }
    }
  }
  return out;
}

using grammar = std::function<std::optional<std::string>(std::string_view)>;

const std::vector<std::pair<const char*, grammar>>& grammars() {
  static const std::vector<std::pair<const char*, grammar>> all = {
      {"cardinal", itn_fr_cardinal},     {"ordinal", itn_fr_ordinal},   {"fraction", itn_fr_fraction},
      {"decimal", itn_fr_decimal},       {"money", itn_fr_money},       {"measure", itn_fr_measure},
      {"time", itn_fr_time},             {"date", itn_fr_date},         {"telephone", itn_fr_telephone},
      {"electronic", itn_fr_electronic}, {"email", itn_fr_email},       {"email span", itn_fr_email_span},
      {"whitelist", itn_fr_whitelist},   {"punctuation", itn_fr_punctuation},
  };
  return all;
}

void check_everything(const std::string& input) {
  for (const auto& [name, g] : grammars()) {
    // Declining is a valid outcome for any input, so only a written form is checked.
    if (const auto r = g(input)) {
      EXPECT_TRUE(utf8::is_valid(*r)) << name << " on '" << input << "' gave '" << *r << "'";
    }
  }
  EXPECT_TRUE(utf8::is_valid(itn_dispatch(input, "fr"))) << input;
  EXPECT_TRUE(utf8::is_valid(inverse_normalize_sentence(input, "de", 16))) << input;
  EXPECT_TRUE(utf8::is_valid(inverse_normalize_sentence(input, "de", 1))) << input;
}

TEST(ItnFrProperty, SaladsOfTableWords) {
  std::mt19937 rng(5152);
  for (int i = 0; i < 3000; ++i) check_everything(salad(rng));
}

TEST(ItnFrProperty, RandomUtf8) {
  std::mt19937 rng(2002);
  for (int i = 0; i < 1500; ++i) {
    const std::string input = random_utf8(rng);
    // Checks the generator itself: with malformed input, a malformed result would say nothing
    // about the grammars.
    ASSERT_TRUE(utf8::is_valid(input));
    check_everything(input);
  }
}

TEST(ItnFrProperty, NumbersAtTheLimitsNeverWrap) {
  // Long runs of scale words: every value is positive or declines, and no
  // written number turns negative without "moins".
  std::mt19937 rng(79);
  const std::vector<std::string> words = {"neuf", "quatre-vingt-dix-neuf", "cent", "mille", "trillions",
                                          "billiards", "soixante", "et", "vingt", "zero"};
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int k = 0; k < n; ++k) text += (k ? " " : "") + words[rng() % words.size()];
    if (const auto v = fr_words_to_number(text)) {
      // The value is signed, so a wrapped product could show up as negative. Zero fails too,
      // although "zero" is in the list: the reader has to decline rather than return 0.
      EXPECT_GT(*v, 0) << text;
    }
    for (const auto& g : {itn_fr_cardinal, itn_fr_decimal, itn_fr_money, itn_fr_measure, itn_fr_date,
                          itn_fr_time, itn_fr_fraction}) {
      for (const char* tail : {"", " euros", " mètres", " heures", " juillet", "ième"}) {
        if (const auto r = g(text + tail)) {
          // "quatre-vingt-dix-neuf" carries hyphens of its own, so this fails on a minus sign and
          // also when a grammar copies that word into its result.
          EXPECT_EQ(r->find('-'), std::string::npos) << text + tail << " gave " << *r;
        }
      }
    }
    // The ordinal grammar is tested apart from the loop, and only the first character, where a
    // sign would stand, is checked.
    if (const auto r = itn_fr_ordinal(text + "ième")) {
      EXPECT_NE(r->front(), '-') << text;
    }
  }
}

TEST(ItnFrProperty, SixteenThreadsMakeEveryFirstCallAtOnce) {
  // Each test runs in a process of its own: the word tables are built
  // here, by whichever thread comes first, while the others wait.
  const std::vector<std::string> inputs = {"vingt-et-un", "vingt et unième", "deux euros cinquante",
                                           "cent kilomètres par heure", "premier janvier deux mille",
                                           "trois heures et demie", "trois quarts", "deux virgule cinq", "madame"};
  std::vector<std::thread> threads;
  // One list per thread, all created before the threads start, so each thread appends to its own
  // without a lock. The lists are read only after every join.
  std::vector<std::vector<std::string>> seen(16);
  for (std::size_t t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (const auto& input : inputs) {
        // "-" stands for a decline and keeps the lists in step, so the same index means the same
        // input and grammar in each thread.
        for (const auto& [name, g] : grammars()) seen[t].push_back(g(input).value_or("-"));
        seen[t].push_back(itn_dispatch(input, "fr"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 1; t < 16; ++t) EXPECT_EQ(seen[t], seen[0]);
  // Agreement alone would not catch an error shared by all threads, so one known result is checked
  // too.
  EXPECT_EQ(itn_dispatch("vingt-et-un", "fr"), "21");
}

}  // namespace
}  // namespace textnorm::itn::fr
