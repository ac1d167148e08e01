// German electronic addresses, spelled word by word ("eins at zwei" to
// "1@2", "x doppelpunkt slash slash y punkt z" to "x://y.z").
#include "textnorm/src/itn/de/common.h"
#include "textnorm/src/itn/de/mod.h"

#include <array>

namespace textnorm::itn::de {

using namespace detail;

namespace {

struct symbol {
  std::string_view word, written;
};

constexpr std::array<symbol, 9> symbols = {{
    {"at", "@"}, {"punkt", "."}, {"slash", "/"}, {"tilde", "~"}, {"bindestrich", "-"},
    {"unterstrich", "_"}, {"doppelpunkt", ":"}, {"fragezeichen", "?"}, {"gleichheitszeichen", "="},
}};

std::optional<char> digit_of(std::string_view w) {
  static constexpr std::array<std::pair<std::string_view, char>, 12> digits = {{
      {"null", '0'}, {"ein", '1'}, {"eins", '1'}, {"eine", '1'}, {"zwei", '2'}, {"drei", '3'},
      {"vier", '4'}, {"f\xC3\xBCnf", '5'}, {"sechs", '6'}, {"sieben", '7'}, {"acht", '8'}, {"neun", '9'},
  }};
  for (const auto& [word, digit] : digits) {
    if (w == word) return digit;
  }
  return std::nullopt;
}

std::optional<std::string_view> symbol_of(std::string_view w) {
  for (const auto& s : symbols) {
    if (w == s.word) return s.written;
  }
  return std::nullopt;
}

// Words that stand before an address in a sentence and never begin its
// user part.
bool is_lead_in_word(std::string_view w) {
  static constexpr std::array<std::string_view, 36> words = {
      "an",   "am",   "auf",  "bei",   "zu",    "zur",      "zum",      "und",    "oder",   "ist",  "die",  "der",
      "das",  "den",  "dem",  "des",   "mir",   "mich",     "uns",      "ihm",    "ihr",    "f\xC3\xBCr", "mit", "von",
      "per",  "nach", "sie",  "du",    "wir",   "ich",      "lautet",   "adresse", "mail",  "e-mail", "schreib", "schreiben",
  };
  for (const auto word : words) {
    if (w == word) return true;
  }
  return false;
}

// One word; a run of spelled letters and digit words; or a word followed
// by digit words ("max zwei" is "max2"). A word that leads into an address
// is no user part of its own, so the digits after it are.
bool is_one_name(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  if (to <= from) return false;
  if (to - from == 1) return true;
  bool digits_after_first = true;
  for (std::size_t i = from + 1; i < to; ++i) digits_after_first = digits_after_first && digit_of(words[i]);
  if (digits_after_first) return !is_lead_in_word(words[from]);
  for (std::size_t i = from; i < to; ++i) {
    const bool letter = words[i].size() == 1 && is_ascii_lower(words[i][0]);
    if (!letter && !digit_of(words[i])) return false;
  }
  return true;
}

}  // namespace

namespace detail {
std::optional<char> de_digit_word(std::string_view word) { return digit_of(word); }
}  // namespace detail

std::optional<std::string> itn_de_electronic(std::string_view span) {
  const std::string text = lower_trim(span);
  if (!contains_text(text, " at ") && !contains_text(text, "doppelpunkt") && !contains_text(text, " punkt ")) {
    return std::nullopt;
  }
  const auto words = split_white_space(text);
  if (words.size() < 3) return std::nullopt;
  std::string out;
  for (const auto w : words) {
    if (const auto d = digit_of(w)) {
      out.push_back(*d);
    } else if (const auto s = symbol_of(w)) {
      out.append(*s);
    } else {
      out.append(w);
    }
  }
  return out;
}

std::optional<std::string> itn_de_electronic_span(std::string_view span) {
  auto written = itn_de_electronic(span);
  if (!written) return std::nullopt;
  const std::string text = lower_trim(span);
  const auto words = split_white_space(text);
  std::size_t first = words.size(), last = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!symbol_of(words[i])) continue;
    if (first == words.size()) first = i;
    last = i;
  }
  if (first == words.size() || !is_one_name(words, 0, first) || !is_one_name(words, last + 1, words.size())) {
    return std::nullopt;
  }
  return written;
}

}  // namespace textnorm::itn::de
