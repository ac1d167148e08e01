// English fractions and mixed numbers: "three quarters" to "3/4", "two and
// three quarters" to "2 3/4".
#include "textnorm/src/itn/en/common.h"
#include "textnorm/src/itn/en/mod.h"

#include <array>

namespace textnorm::itn::en {

using namespace detail;

namespace {

// Reads a fraction from its end: the last word selects a row of the denominator table, and the
// words before it are the numerator, or a whole number, "and" and a numerator. Hyphens become
// spaces first, so "three-quarters" splits like "three quarters". Whether the plural form matched
// is kept, because a numerator other than one is accepted only with a plural.
struct denominator {
  std::string_view singular, plural;
  int value;
};

// An empty singular: only the plural is a denominator.
constexpr std::array<denominator, 31> denominators = {{
    {"half", "halves", 2},           {"third", "thirds", 3},
    {"quarter", "quarters", 4},      {"fourth", "fourths", 4},
    {"fifth", "fifths", 5},          {"sixth", "sixths", 6},
    {"seventh", "sevenths", 7},      {"eighth", "eighths", 8},
    {"ninth", "ninths", 9},          {"tenth", "tenths", 10},
    {"eleventh", "elevenths", 11},   {"twelfth", "twelfths", 12},
    {"thirteenth", "thirteenths", 13}, {"fourteenth", "fourteenths", 14},
    {"fifteenth", "fifteenths", 15}, {"sixteenth", "sixteenths", 16},
    {"seventeenth", "seventeenths", 17}, {"eighteenth", "eighteenths", 18},
    {"nineteenth", "nineteenths", 19}, {"twentieth", "twentieths", 20},
    {"thirtieth", "thirtieths", 30}, {"fortieth", "fortieths", 40},
    {"fiftieth", "fiftieths", 50},   {"sixtieth", "sixtieths", 60},
    {"seventieth", "seventieths", 70}, {"eightieth", "eightieths", 80},
    {"ninetieth", "ninetieths", 90}, {"", "hundredths", 100},
    {"", "thousandths", 1000},       {"", "millionths", 1000000},
    {"", "billionths", 1000000000},
}};

}  // namespace

std::optional<std::string> itn_en_fraction(std::string_view span) {
  const std::string lower = lower_dehyphen(span);
  const auto words = split_white_space(lower);
  if (words.size() < 2) return std::nullopt;
  const std::string_view last = words.back();
  const denominator* q = nullptr;
  bool plural = false;
  for (const auto& d : denominators) {
    if (!d.singular.empty() && last == d.singular) {
      q = &d;
      break;
    }
    if (last == d.plural) {
      q = &d;
      plural = true;
      break;
    }
  }
  if (q == nullptr) return std::nullopt;
  // Index of the denominator word, and so also the count of words before it.
  const std::size_t den = words.size() - 1;
  const std::string q_text = int128_to_decimal(q->value);
  // Mixed number: the "and" nearest the denominator.
  for (std::size_t k = den; k-- > 0;) {
    if (words[k] != "and") continue;
    if (k != 0 && k + 1 != den) {
      const auto whole = en_words_to_number(join(words, 0, k));
      // "and a half", "and an eighth": the article is the numerator one,
      // so the whole number is never read alone beside its fraction.
      const bool article = k + 2 == den && !plural && (words[k + 1] == "a" || words[k + 1] == "an");
      const auto numerator = article ? std::optional<int128_t>(1) : en_words_to_number(join(words, k + 1, den));
      // Once "and" has words on both sides, an unreadable side declines the span; it is not
      // retried as a plain fraction.
      if (!whole || !numerator) return std::nullopt;
      if (*whole >= 0 && *numerator > 0 && (*numerator == 1 || plural)) {
        return int128_to_decimal(*whole) + " " + int128_to_decimal(*numerator) + "/" + q_text;
      }
    }
    break;
  }
  const auto numerator = en_words_to_number(join(words, 0, den));
  // Zero and negative numerators decline, as does "three quarter", where the singular allows only
  // one.
  if (!numerator || *numerator <= 0 || !(*numerator == 1 || plural)) return std::nullopt;
  return int128_to_decimal(*numerator) + "/" + q_text;
}

}  // namespace textnorm::itn::en
