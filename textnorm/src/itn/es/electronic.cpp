// Spanish electronic addresses, spelled word by word ("a punto b punto c"
// to "a.b.c", "dos puntos barra barra equis" to "://x").
#include "textnorm/src/itn/es/common.h"
#include "textnorm/src/itn/es/mod.h"

#include <array>

namespace textnorm::itn::es {

using namespace detail;

namespace {

// The symbol flag decides the kind of the piece made from a word. itn_es_electronic_span finds the
// ends of an address by that kind, so a changed flag changes which spans it accepts.
struct spoken_character {
  std::string_view word, written;
  bool symbol;  // a separator of the address, not a letter
};

// pieces_of compares this table with one word at a time, so a form of several words also needs its
// own lookahead branch there. "guion" and "guión" are separate entries because the comparison is
// exact.
constexpr std::array<spoken_character, 26> characters = {{
    {"arroba", "@", true}, {"punto", ".", true}, {"barra", "/", true}, {"guion", "-", true},
    {"guión", "-", true},  {"hache", "h", false}, {"equis", "x", false}, {"jota", "j", false},
    {"zeta", "z", false},  {"te", "t", false},   {"pe", "p", false},    {"ce", "c", false},
    {"de", "d", false},    {"ge", "g", false},   {"ka", "k", false},    {"cu", "q", false},
    {"ye", "y", false},    {"ese", "s", false},  {"efe", "f", false},   {"ene", "n", false},
    {"eme", "m", false},   {"ele", "l", false},  {"ere", "r", false},   {"dos puntos", ":", true},
    {"signo de interrogación", "?", true}, {"signo igual", "=", true},
}};

enum class kind { symbol, letter, digit, word };

struct piece {
  std::string written;
  kind k;
};

// The walk over the words: each piece with what it is.
std::vector<piece> pieces_of(const std::vector<std::string_view>& words) {
  std::vector<piece> out;
  const auto at = [&](std::size_t k) -> std::string_view { return k < words.size() ? words[k] : std::string_view{}; };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    // Forms of several words are tested before single words. Otherwise the "dos" of "dos puntos"
    // would become the digit 2 and the "de" of "signo de interrogación" the letter d. A "dos" with
    // another word after it falls through to the digit branch. Past the last word at() gives an
    // empty view, so the lookahead needs no bounds test.
    if (w == "dos" && at(i + 1) == "puntos") {
      out.push_back({":", kind::symbol});
      ++i;
    } else if (w == "doble" && at(i + 1) == "ve") {
      out.push_back({"w", kind::letter});
      ++i;
    } else if (w == "signo" && at(i + 1) == "de" && at(i + 2) == "interrogación") {
      out.push_back({"?", kind::symbol});
      i += 2;
    } else if (w == "signo" && at(i + 1) == "igual") {
      out.push_back({"=", kind::symbol});
      ++i;
    } else if (const auto* c = [&]() -> const spoken_character* {
                 for (const auto& ch : characters) {
                   if (ch.word == w) return &ch;
                 }
                 return nullptr;
               }()) {
      out.push_back({std::string(c->written), c->symbol ? kind::symbol : kind::letter});
    } else if (w.size() == 1 && ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= 'A' && w[0] <= 'Z'))) {
      out.push_back({std::string(w), kind::letter});
    } else if (const auto d = es_digit_word(w)) {
      // The articles "un" and "una" come out as the digit 1 as well, since es_digit_word treats
      // them like "uno".
      out.push_back({std::string(1, *d), kind::digit});
    } else if (w.size() > 1) {
      out.push_back({std::string(w), kind::word});
    }
  }
  return out;
}

// Counts hits without overlap by moving past each one. The word must not be empty, or from would
// stop advancing. Hits inside longer words count too: "puntos" holds one "punto".
std::size_t count_of(std::string_view text, std::string_view word) {
  std::size_t n = 0, from = 0;
  while (const auto at = find_text(text, word, from)) {
    ++n;
    from = *at + word.size();
  }
  return n;
}

// Both public grammars start here, so they share the same gates and the same pieces. The pieces
// own their strings and do not refer to text.
std::optional<std::vector<piece>> read_address(std::string_view text) {
  if (!contains_text(text, "arroba") && !contains_text(text, "punto") && !contains_text(text, "barra")) {
    return std::nullopt;
  }
  // Without "arroba" a single separator word is too weak a sign, as "punto" also occurs in plain
  // sentences. "a punto b" counts 1 and is declined; "a punto b punto c" counts 2 and goes on.
  if (!contains_text(text, "arroba") &&
      count_of(text, "punto") + count_of(text, "barra") + count_of(text, "dos puntos") < 2) {
    return std::nullopt;
  }
  const auto words = split_white_space(text);
  // The shortest address has a separator with a name on each side, as in "a arroba b".
  if (words.size() < 3) return std::nullopt;
  return pieces_of(words);
}

std::string joined(const std::vector<piece>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p.written;
  return out;
}

// Words that stand before an address in a sentence and never begin its
// user part.
bool is_lead_in_word(std::string_view w) {
  static constexpr std::array<std::string_view, 28> words = {
      "a",   "al",  "de",  "del",    "el",      "la",      "los",     "las",  "un",   "una",
      "y",   "o",   "en",  "para",   "por",     "con",     "es",      "mi",   "su",   "tu",
      "correo", "escriba", "escribe", "email", "dirección", "envíe", "envía", "contacte",
  };
  for (const auto word : words) {
    if (w == word) return true;
  }
  return false;
}

// One word; a run of spelled letters and digits; or a word followed by
// digits ("juan dos" is "juan2"). A word that leads into an address is no
// user part of its own, so the digits after it are.
bool is_one_name(const std::vector<piece>& pieces, std::size_t from, std::size_t to) {
  // The range runs from from up to, but not including, to. It is empty when the address begins or
  // ends with a symbol, and then there is no name on that side.
  if (to <= from) return false;
  if (to - from == 1) return true;
  bool digits_after_first = true;
  for (std::size_t i = from + 1; i < to; ++i) digits_after_first = digits_after_first && pieces[i].k == kind::digit;
  // This has to be settled before the loop below. In "a dos" the pieces are a letter and a digit,
  // which the loop would accept, but "a" leads into an address and so the range is refused.
  if (digits_after_first) return !is_lead_in_word(pieces[from].written);
  for (std::size_t i = from; i < to; ++i) {
    if (pieces[i].k != kind::letter && pieces[i].k != kind::digit) return false;
  }
  return true;
}

}  // namespace

namespace detail {

// Gives the character and not the number, so that callers can append it to a string. "cinco" has
// index 3, and '2' + 3 is '5'.
std::optional<char> es_digit_word(std::string_view w) {
  if (w == "cero") return '0';
  if (w == "un" || w == "uno" || w == "una") return '1';
  static constexpr std::array<std::string_view, 8> words = {"dos", "tres", "cuatro", "cinco",
                                                            "seis", "siete", "ocho", "nueve"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == w) return static_cast<char>('2' + i);
  }
  return std::nullopt;
}

}  // namespace detail

// Joins whatever the pieces are, with no check of the words around the symbols: "casa azul punto b
// punto c" gives "casaazul.b.c". itn_es_electronic_span declines the same text.
std::optional<std::string> itn_es_electronic(std::string_view span) {
  const std::string text = lower_trim(span);
  const auto pieces = read_address(text);
  if (!pieces) return std::nullopt;
  std::string out = joined(*pieces);
  if (out.empty() || out == text) return std::nullopt;
  return out;
}

std::optional<std::string> itn_es_electronic_span(std::string_view span) {
  const std::string text = lower_trim(span);
  const auto pieces = read_address(text);
  if (!pieces) return std::nullopt;
  std::string out = joined(*pieces);
  if (out.empty() || out == text) return std::nullopt;
  // The value size() in first means that no symbol has been found yet. This can happen although
  // read_address accepted the text, because its gates also match inside longer words: "dos arrobas
  // justas" has no symbol piece.
  std::size_t first = pieces->size(), last = 0;
  for (std::size_t i = 0; i < pieces->size(); ++i) {
    if ((*pieces)[i].k != kind::symbol) continue;
    if (first == pieces->size()) first = i;
    last = i;
  }
  // Only the pieces before the first symbol and after the last are checked; those in between are
  // taken as they are. "a punto b punto c" has 5 pieces with first 1 and last 3, so the ranges
  // tested are 0 to 1 and 4 to 5.
  if (first == pieces->size() || !is_one_name(*pieces, 0, first) ||
      !is_one_name(*pieces, last + 1, pieces->size())) {
    return std::nullopt;
  }
  return out;
}

}  // namespace textnorm::itn::es
