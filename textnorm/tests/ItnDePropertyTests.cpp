// Random salads of the German grammars' own words and random UTF-8 through
// every German spoken-to-written grammar, the chain and the sentence
// driver: no crash, and every written form is well-formed UTF-8. The
// sanitizer builds run the same cases.

#include "textnorm/src/itn/de/mod.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/sentence.h"
#include "textnorm/src/lib/utf8.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace textnorm::itn::de {
namespace {

// Holds number words, units and the trigger words of the grammars, mixed with marks, unusual
// spaces and multi-byte letters. Each entry must be valid UTF-8 by itself, because random_utf8
// appends entries whole and RandomUtf8 asserts that its input is valid.
const std::vector<std::string> salad_words = {
    "null", "eins", "ein", "eine", "zwei", "drei", "fünf", "neun", "zehn", "elf", "zwölf", "neunzehn", "zwanzig",
    "dreißig", "neunzig", "hundert", "tausend", "million", "millionen", "milliarde", "trillionen", "und", "minus",
    "komma", "einundzwanzig", "zweihundert", "erste", "zwanzigste", "der", "am", "halb", "viertel", "drittel",
    "zwanzigstel", "euro", "dollar", "pfund", "cent", "pence", "kilometer", "pro", "stunde", "quadrat", "meter",
    "prozent", "uhr", "vor", "nach", "abends", "m", "e", "z", "est", "minuten", "sekunden", "oktober", "mai",
    "achtziger", "at", "punkt", "doppelpunkt", "slash", "doktor", "zum", "beispiel", "fragezeichen", "-", ",", "?",
    ".", "Zwanzig", "ÄRGER", "\xC3\x89", "\xE2\x84\xAA", "\xC4\xB0", "\xCE\xA3", "\xE1\xBA\x9E", "\xE2\x80\x83",
    "\xC2\xA0", "  ", "\t",
};

// Joins 1 to 12 random entries. The standard fixes the output of std::mt19937, and plain % keeps
// the choice equal on every library, which the result of a uniform_int_distribution would not be;
// a seed therefore names the same inputs everywhere.
std::string salad(std::mt19937& rng) {
  std::string out;
  const int n = 1 + static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) {
    // One gap in eight gets no space, so neighbours fuse into compounds such as "zweihundert" or
    // into nonsense the splitter has to survive.
    if (i > 0 && rng() % 8 != 0) out.push_back(' ');
    out += salad_words[rng() % salad_words.size()];
  }
  return out;
}

// Joins 0 to 39 pieces, so empty input occurs too.
std::string random_utf8(std::mt19937& rng) {
  std::string out;
  const int n = static_cast<int>(rng() % 40);
  for (int i = 0; i < n; ++i) {
    // Cases 2 and 3 both land in default: about half of the pieces are random code points, a
    // quarter printable ASCII and a quarter table words.
    switch (rng() % 4) {
      // The remainder runs from 0 to 0x5E, which gives 0x20 to 0x7E: printable characters without
      // the control codes.
      case 0: out.push_back(static_cast<char>(0x20 + rng() % 0x5F)); break;
      case 1: out += salad_words[rng() % salad_words.size()]; break;
      default: {
        // The remainder ends at 0x10FFFE, so adding 1 yields 1 to 0x10FFFF: the last code point
        // can occur and NUL cannot.
        char32_t c = static_cast<char32_t>(1 + rng() % 0x10FFFF);
        // Surrogates have no valid UTF-8 encoding; left in, they would make the input itself
        // invalid and trip the assertion in RandomUtf8.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        utf8::append(out, c);
      }
    }
  }
  return out;
}

using grammar = std::function<std::optional<std::string>(std::string_view)>;

const std::vector<std::pair<const char*, grammar>>& grammars() {
  // Built once, on the first call. C++ makes other threads that arrive meanwhile wait, which the
  // thread test relies on. The returned reference stays valid until the program ends, and the
  // names serve the failure messages only.
  static const std::vector<std::pair<const char*, grammar>> all = {
      {"cardinal", itn_de_cardinal},     {"ordinal", itn_de_ordinal},   {"fraction", itn_de_fraction},
      {"decimal", itn_de_decimal},       {"money", itn_de_money},       {"measure", itn_de_measure},
      {"time", itn_de_time},             {"date", itn_de_date},         {"telephone", itn_de_telephone},
      {"electronic", itn_de_electronic}, {"electronic span", itn_de_electronic_span},
      {"whitelist", itn_de_whitelist},   {"whitelist span", itn_de_whitelist_span},
      {"punctuation", itn_de_punctuation},
  };
  return all;
}

// A decline is always acceptable here; only text that was written is tested. The sentence driver
// runs with a wide span limit and with single tokens, since the two cut the input at different
// places.
void check_everything(const std::string& input) {
  for (const auto& [name, g] : grammars()) {
    if (const auto r = g(input)) {
      EXPECT_TRUE(utf8::is_valid(*r)) << name << " on '" << input << "' gave '" << *r << "'";
    }
  }
  EXPECT_TRUE(utf8::is_valid(itn_dispatch(input, "de"))) << input;
  EXPECT_TRUE(utf8::is_valid(inverse_normalize_sentence(input, "de", 16))) << input;
  EXPECT_TRUE(utf8::is_valid(inverse_normalize_sentence(input, "de", 1))) << input;
}

TEST(ItnDeProperty, SaladsOfTableWords) {
  std::mt19937 rng(5150);
  // Each salad passes through fourteen grammars and three driver calls, 51000 calls in all. The
  // fixed seed and the input printed on failure make a finding repeatable.
  for (int i = 0; i < 3000; ++i) check_everything(salad(rng));
}

TEST(ItnDeProperty, RandomUtf8) {
  std::mt19937 rng(1999);
  for (int i = 0; i < 1500; ++i) {
    const std::string input = random_utf8(rng);
    // Checks the generator first: with broken input, an invalid result would wrongly be blamed on
    // a grammar.
    ASSERT_TRUE(utf8::is_valid(input));
    check_everything(input);
  }
}

TEST(ItnDeProperty, NumbersAtTheLimitsNeverWrap) {
  // Long runs of scale words: every value is positive or declines, and no
  // written number turns negative without a spoken "minus".
  std::mt19937 rng(77);
  // "minus" is deliberately absent from the list, so a "-" in a result can only stem from a sign
  // that went wrong.
  const std::vector<std::string> words = {"neun", "neunzig", "hundert", "tausend", "trillionen", "billiarden",
                                          "neunundneunzig", "und", "null"};
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    // Sixty words are ample to leave 128 bits: "neun" and twenty times "hundert" already make 9 x
    // 10^40.
    const int n = 1 + static_cast<int>(rng() % 60);
    // The brackets are needed: without them the + would bind to the "" branch, and every word
    // after the first would be replaced by a single space.
    for (int k = 0; k < n; ++k) text += (k ? " " : "") + words[rng() % words.size()];
    if (const auto v = de_words_to_number(text)) {
      // Zero is excluded as well as negative values, because the reader declines "null" and has no
      // other way to say nothing.
      EXPECT_GT(*v, 0) << text;
    }
    // The braced list becomes an array of function pointers, so all entries must share one
    // signature. The telephone grammar cannot join them: it writes hyphens of its own, as in
    // "123-4567".
    for (const auto& g : {itn_de_cardinal, itn_de_ordinal, itn_de_decimal, itn_de_money, itn_de_measure,
                          itn_de_date, itn_de_time}) {
      // Each tail steers the same number into another grammar. "ste" has no space, so it fuses
      // with the last word into an ordinal such as "hundertste".
      for (const char* tail : {"", " euro", "ste", " meter", " uhr"}) {
        if (const auto r = g(text + tail)) {
          EXPECT_EQ(r->find('-'), std::string::npos) << text + tail << " gave " << *r;
        }
      }
    }
  }
}

TEST(ItnDeProperty, SixteenThreadsMakeEveryFirstCallAtOnce) {
  // Each test runs in a process of its own: the word tables are built
  // here, by whichever thread comes first, while the others wait.
  const std::vector<std::string> inputs = {"einundzwanzig", "der zwanzigste", "zwei euro fünfzig",
                                           "fünfzig kilometer pro stunde", "erster mai", "halb drei",
                                           "drei viertel", "zwei komma fünf", "doktor müller"};
  std::vector<std::thread> threads;
  // Sized before any thread starts: each thread appends only to its own slot and the outer vector
  // never moves, so no lock is needed.
  std::vector<std::vector<std::string>> seen(16);
  for (std::size_t t = 0; t < 16; ++t) {
    // t is captured by value, because the loop changes it, and ends its life, while the threads
    // are still running.
    threads.emplace_back([&, t] {
      for (const auto& input : inputs) {
        // A decline is stored as "-", so position k means the same input and grammar in every
        // thread. Nine inputs with fourteen grammars and one dispatch give 135 entries each.
        for (const auto& [name, g] : grammars()) seen[t].push_back(g(input).value_or("-"));
        seen[t].push_back(itn_dispatch(input, "de"));
      }
    });
  }
  // All threads have to be joined before seen is read below; a std::thread destroyed while still
  // joinable would also end the program.
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 1; t < 16; ++t) EXPECT_EQ(seen[t], seen[0]);
  // The comparison above proves only that the threads agree, so one known result rules out that
  // they agree on something wrong.
  EXPECT_EQ(itn_dispatch("einundzwanzig", "de"), "21");
}

}  // namespace
}  // namespace textnorm::itn::de
