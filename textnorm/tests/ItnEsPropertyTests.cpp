// Random salads of the Spanish grammars' own words and random UTF-8 through
// every Spanish spoken-to-written grammar, the chain and the sentence
// driver: no crash, and every written form is well-formed UTF-8. The
// sanitizer builds run the same cases.

#include "textnorm/src/itn/es/mod.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/sentence.h"
#include "textnorm/src/lib/utf8.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace textnorm::itn::es {
namespace {

// Two generators, salad and random_utf8, draw strings from a seeded engine and hand them to
// check_everything, which asks only for valid output, since a random input has no expected text.
// Two further tests ask more: one pushes the number reader towards the top of its range, the other
// has sixteen threads race for the first use of the tables. Both generators share the word list
// below, and grammars() supplies the functions to the checks and to the threads.
const std::vector<std::string> salad_words = {
    "cero", "uno", "un", "una", "dos", "cinco", "nueve", "diez", "dieciséis", "veintiún", "veinte", "treinta",
    "noventa", "cien", "ciento", "doscientas", "mil", "millón", "millones", "billones", "cuatrillones", "y",
    "menos", "entre", "coma", "punto", "primero", "vigésimo", "décima", "primer", "(a)", "medio", "cuartos",
    "tercio", "treintaiunavo", "euros", "dólares", "estadounidenses", "centavos", "céntimos", "con", "de",
    "kilómetros", "por", "hora", "ciento", "es", "igual", "a", "más", "las", "la", "cuarto", "media", "tarde",
    "pe", "eme", "u", "t", "c", "para", "siglo", "antes", "cristo", "mayo", "martes", "el", "arroba", "barra",
    "doble", "ve", "signo", "triple", "extensión", "doctor", "estados", "unidos", ",", ".", "-", "?",
    "Dos", "MIL", "Ã", "âª", "Ä°", "Î£", "áº", "â", "Â ",
    "  ", "\t",
};

// Joins 1 to 12 words, and about one joint in eight gets no space, so "mil" and "uno" can also
// arrive as "miluno". Length, joints and words all come from one engine: changing the list or the
// order of draws changes the later cases of the same seed.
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
      case 0: out.push_back(static_cast<char>(0x20 + rng() % 0x5F)); break;
      case 1: out += salad_words[rng() % salad_words.size()]; break;
      default: {
        // The remainder is at most 0x10FFFE, so code points run from 1 to 0x10FFFF. Surrogates
        // have no valid UTF-8 form and are replaced by U+FFFD, which keeps the generated input
        // well-formed.
        char32_t c = static_cast<char32_t>(1 + rng() % 0x10FFFF);
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        utf8::append(out, c);
      }
    }
  }
  return out;
}

using grammar = std::function<std::optional<std::string>(std::string_view)>;

const std::vector<std::pair<const char*, grammar>>& grammars() {
  // A function-local static is initialized once even when several threads arrive together, which
  // the threaded test relies on.
  static const std::vector<std::pair<const char*, grammar>> all = {
      {"cardinal", itn_es_cardinal},     {"ordinal", itn_es_ordinal},   {"fraction", itn_es_fraction},
      {"decimal", itn_es_decimal},       {"money", itn_es_money},       {"measure", itn_es_measure},
      {"time", itn_es_time},             {"date", itn_es_date},         {"telephone", itn_es_telephone},
      {"electronic", itn_es_electronic}, {"electronic span", itn_es_electronic_span},
      {"whitelist", itn_es_whitelist},   {"whitelist span", itn_es_whitelist_span},
      {"punctuation", itn_es_punctuation},
  };
  return all;
}

void check_everything(const std::string& input) {
  for (const auto& [name, g] : grammars()) {
    if (const auto r = g(input)) {
      EXPECT_TRUE(utf8::is_valid(*r)) << name << " on '" << input << "' gave '" << *r << "'";
    }
  }
  EXPECT_TRUE(utf8::is_valid(itn_dispatch(input, "es"))) << input;
  EXPECT_TRUE(utf8::is_valid(inverse_normalize_sentence(input, "de", 16))) << input;
  EXPECT_TRUE(utf8::is_valid(inverse_normalize_sentence(input, "de", 1))) << input;
}

TEST(ItnEsProperty, SaladsOfTableWords) {
  std::mt19937 rng(5151);
  for (int i = 0; i < 3000; ++i) check_everything(salad(rng));
}

TEST(ItnEsProperty, RandomUtf8) {
  std::mt19937 rng(2001);
  for (int i = 0; i < 1500; ++i) {
    const std::string input = random_utf8(rng);
    ASSERT_TRUE(utf8::is_valid(input));
    check_everything(input);
  }
}

TEST(ItnEsProperty, NumbersAtTheLimitsNeverWrap) {
  // Long runs of magnitude words: every value stays below 2^127 or
  // declines, and no written number turns negative without "menos".
  std::mt19937 rng(78);
  const std::vector<std::string> words = {"nueve", "noventa", "novecientos", "mil", "cuatrillones", "billones",
                                          "veintinueve", "y", "cero", "mil millones"};
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int k = 0; k < n; ++k) text += (k ? " " : "") + words[rng() % words.size()];
    if (const auto v = es_words_to_number(text)) {
      // The top bit of the unsigned value must stay clear, so that the number also fits a signed
      // 128-bit integer without turning negative.
      EXPECT_LT(*v, static_cast<uint128_t>(1) << 127) << text;
    }
    for (const auto& g : {itn_es_cardinal, itn_es_ordinal, itn_es_decimal, itn_es_money, itn_es_measure,
                          itn_es_date, itn_es_time, itn_es_fraction}) {
      for (const char* tail : {"", " euros", " de euros", " metros", " cuartos"}) {
        if (const auto r = g(text + tail)) {
          // Neither the words nor the tails hold a hyphen, so a '-' found here was added by the
          // grammar.
          EXPECT_EQ(r->find('-'), std::string::npos) << text + tail << " gave " << *r;
        }
      }
    }
  }
}

TEST(ItnEsProperty, SixteenThreadsMakeEveryFirstCallAtOnce) {
  // Each test runs in a process of its own: the word tables are built
  // here, by whichever thread comes first, while the others wait.
  const std::vector<std::string> inputs = {"veintiuno", "vigésimo primero", "cinco euros con cincuenta",
                                           "cinco kilómetros por hora", "primero de enero de dos mil",
                                           "las cinco y media", "tres cuartos", "dos coma cinco", "el doctor"};
  std::vector<std::thread> threads;
  // The outer vector gets its full size before a thread starts, and each thread appends only to
  // its own element, so no lock is needed. The index t is captured by value because the loop
  // changes it.
  std::vector<std::vector<std::string>> seen(16);
  for (std::size_t t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (const auto& input : inputs) {
        // A decline is stored as "-" so that positions stay aligned: 9 inputs times 14 grammars
        // plus the chain give 135 entries per thread.
        for (const auto& [name, g] : grammars()) seen[t].push_back(g(input).value_or("-"));
        seen[t].push_back(itn_dispatch(input, "es"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 1; t < 16; ++t) EXPECT_EQ(seen[t], seen[0]);
  // Equal lists would also pass if all threads were wrong in the same way, so one known answer is
  // checked as well.
  EXPECT_EQ(itn_dispatch("veintiuno", "es"), "21");
}

}  // namespace
}  // namespace textnorm::itn::es
