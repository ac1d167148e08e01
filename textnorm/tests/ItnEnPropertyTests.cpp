// Random salads of the grammars' own words and random UTF-8 through every
// English spoken-to-written grammar, the chains and the sentence driver:
// no crash, and every written form is well-formed UTF-8. The sanitizer
// build (address and undefined behaviour) runs the same cases.

#include "textnorm/src/itn/en/mod.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/sentence.h"
#include "textnorm/src/lib/utf8.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <random>
#include <string>
#include <vector>

namespace textnorm::itn::en {
namespace {

// Words every grammar reacts to, and a few that break them.
const std::vector<std::string> salad_words = {
    "zero", "one", "two", "three", "five", "nine", "ten", "eleven", "twelve", "nineteen", "twenty", "ninety",
    "hundred", "thousand", "million", "billion", "trillion", "sextillion", "lakh", "crore", "a", "and", "minus",
    "negative", "point", "oh", "o", "first", "second", "twelfth", "twentieth", "hundredth", "billionth", "half",
    "halves", "quarters", "thirds", "dollars", "dollar", "cents", "cent", "won", "yen", "yuan", "united", "states",
    "kilometers", "per", "square", "cubic", "hour", "miles", "degrees", "celsius", "percent", "kilograms", "force",
    "centimeter", "quarter", "past", "to", "o'clock", "a", "m", "p", "in", "the", "evening", "g", "e", "s", "t",
    "b", "c", "d", "of", "march", "june", "nineties", "double", "triple", "plus", "dot", "ssn", "is", "at", "h",
    "colon", "slash", "w", "x", "ray", "underscore", "dash", "doctor", "for", "example", "seven", "question",
    "mark", "v", "-", ",", "?", ".", "Twelve", "TWELVE", "\xC3\x89", "\xE2\x84\xAA", "\xC4\xB0", "\xCE\xA3",
    "\xE2\x80\x83", "\xC2\xA0", "  ", "\t",
};

// Builds one line of 1 to 12 drawn words. Draws are plain `rng() % n` on a seeded mt19937, whose
// sequence the standard fixes, so a failing input comes back on the next run. The generator is
// passed by reference so that each call moves on to new words.
std::string salad(std::mt19937& rng) {
  std::string out;
  const int n = 1 + static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) {
    // One gap in eight gets no space, so words also meet fused: "twenty" and "one" become
    // "twentyone". The first word makes no draw here because `i > 0` is tested first; changing
    // that order would shift the inputs that follow.
    if (i > 0 && rng() % 8 != 0) out.push_back(' ');
    out += salad_words[rng() % salad_words.size()];
  }
  return out;
}

// Joins up to 39 pieces. The count may be 0, so the empty string is a possible input too.
std::string random_utf8(std::mt19937& rng) {
  std::string out;
  const int n = static_cast<int>(rng() % 40);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 4) {
      // 0x5F values from 0x20 up: 0x20 to 0x7E, the printable ASCII range.
      case 0: out.push_back(static_cast<char>(0x20 + rng() % 0x5F)); break;
      case 1: out += salad_words[rng() % salad_words.size()]; break;
      // Takes the remaining two values of four, so about half of the pieces are arbitrary code
      // points.
      default: {
        // The range is 1 to 0x10FFFF, so the last Unicode code point can occur and NUL can't.
        char32_t c = static_cast<char32_t>(1 + rng() % 0x10FFFF);
        // Surrogates have no valid UTF-8 form. U+FFFD stands in for them; without it the input
        // itself would be malformed and the output checks would prove nothing.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        utf8::append(out, c);
      }
    }
  }
  return out;
}

using grammar = std::function<std::optional<std::string>(std::string_view)>;

// One table for the fuzz tests and the thread test. The lambdas fix the extra argument of grammars
// that take one, so that each entry is called with the text alone. The names appear in failure
// messages.
const std::vector<std::pair<const char*, grammar>>& grammars() {
  // A function-local static is initialised once even if several threads arrive together, so the
  // thread test can call this with no lock of its own.
  static const std::vector<std::pair<const char*, grammar>> all = {
      {"cardinal", [](std::string_view s) { return itn_en_cardinal(s, en_words_to_number); }},
      {"cardinal lenient", [](std::string_view s) { return itn_en_cardinal(s, en_words_to_number_lenient); }},
      {"ordinal", itn_en_ordinal},
      {"decimal", itn_en_decimal},
      {"fraction", itn_en_fraction},
      {"money", itn_en_money},
      {"measure", itn_en_measure},
      {"time", [](std::string_view s) { return itn_en_time(s, false); }},
      {"time keep", [](std::string_view s) { return itn_en_time(s, true); }},
      {"date", itn_en_date},
      {"telephone", itn_en_telephone},
      {"electronic", itn_en_electronic},
      {"whitelist", itn_en_whitelist},
      {"whitelist span", itn_en_whitelist_span},
      {"punctuation", itn_en_punctuation},
      {"word", itn_en_word},
  };
  return all;
}

// Expects valid UTF-8 in `input`, since the checks blame bad output on the grammars. What a
// grammar writes is not compared with any expected text, only its encoding.
void check_everything(const std::string& input) {
  for (const auto& [name, g] : grammars()) {
    const auto r = g(input);
    // A decline is a fine answer to a salad, so an empty result is passed over.
    if (r) {
      EXPECT_TRUE(utf8::is_valid(*r)) << name << " on '" << input << "' gave '" << *r << "'";
    }
  }
  EXPECT_TRUE(utf8::is_valid(itn_en(input, false))) << input;
  // The three switches go on and off together; mixed settings are not tried here.
  for (const bool flags : {true, false}) {
    if (const auto r = itn_en_span(input, flags, flags, flags)) {
      EXPECT_TRUE(utf8::is_valid(r->text)) << input;
    }
  }
  EXPECT_TRUE(utf8::is_valid(inverse_normalize_en_sentence(input, 16, false, false, false))) << input;
  EXPECT_TRUE(utf8::is_valid(inverse_normalize_en_sentence(input, 4, true, true, true))) << input;
}

TEST(ItnEnProperty, SaladsOfTableWords) {
  std::mt19937 rng(424242);
  for (int i = 0; i < 3000; ++i) check_everything(salad(rng));
}

TEST(ItnEnProperty, RandomUtf8) {
  std::mt19937 rng(1717);
  for (int i = 0; i < 1500; ++i) {
    const std::string input = random_utf8(rng);
    // Stops the test at once if the generator is at fault, before a grammar gets the blame.
    ASSERT_TRUE(utf8::is_valid(input));
    check_everything(input);
  }
}

TEST(ItnEnProperty, NumbersAtTheLimitsNeverWrap) {
  // Long runs of scale and digit words: every result is non-negative
  // digits or a decline, never a wrapped value.
  std::mt19937 rng(99);
  const std::vector<std::string> words = {"nine", "ninety", "hundred", "thousand", "sextillion", "quintillion",
                                          "nineteen", "oh", "zero"};
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 60);
    // The separator goes before each word but the first, so the parsers see no leading or trailing
    // space.
    for (int k = 0; k < n; ++k) text += (k ? " " : "") + words[rng() % words.size()];
    for (const auto parser : {en_words_to_number, en_words_to_number_lenient}) {
      // No value is the expected answer to a number too large to hold; a value that does come back
      // must not have wrapped below zero.
      if (const auto v = parser(text)) {
        EXPECT_GE(*v, 0) << text;
      }
    }
    for (const auto& g : {itn_en_ordinal, itn_en_decimal, itn_en_date, itn_en_money}) {
      // The currency word gives the money grammar something to match; the other three get the same
      // text. No word in the list means minus, so a '-' in the result is taken as a wrapped value.
      if (const auto r = g(text + " dollars")) {
        EXPECT_EQ(r->find('-'), std::string::npos) << text;
      }
    }
  }
}

TEST(ItnEnProperty, SixteenThreadsMakeEveryFirstCallAtOnce) {
  // Each test runs in a process of its own: the word tables are built
  // here, by whichever thread comes first, while the others wait.
  const std::vector<std::string> inputs = {"twenty first", "one hundred and five", "five dollars fifty",
                                           "five kilometers per hour", "the fifth of june", "seven thirty p m",
                                           "three quarters", "plus four four two zero", "doctor"};
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized while they run. Each thread appends to its own
  // element only, so no lock is needed.
  std::vector<std::vector<std::string>> seen(16);
  for (std::size_t t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (const auto& input : inputs) {
        // A decline is stored as "-" so that positions stay aligned between threads: 9 inputs with
        // 16 grammars and one chain call give 153 entries each.
        for (const auto& [name, g] : grammars()) seen[t].push_back(g(input).value_or("-"));
        seen[t].push_back(itn_en(input, false));
      }
    });
  }
  // The joins must come before the comparison, which reads what the threads wrote.
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 1; t < 16; ++t) EXPECT_EQ(seen[t], seen[0]);
  // Equal lists show only that the threads agree; this pins one answer they must have reached.
  EXPECT_EQ(itn_en("twenty first", false), "21st");
}

}  // namespace
}  // namespace textnorm::itn::en
