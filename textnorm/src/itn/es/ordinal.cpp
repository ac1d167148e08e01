// Spanish ordinals: compound and high ordinal words written as digits with
// the suffix of their gender ("vigésimo primero" to "21.º").
#include "textnorm/src/itn/es/common.h"
#include "textnorm/src/itn/es/mod.h"

#include <array>

namespace textnorm::itn::es {

using namespace detail;

namespace {

// Turns Spanish ordinal words into digits with a gender suffix. The span is lower-cased and
// trimmed, a leading part in round brackets is set aside, and the rest is looked up first as a
// whole and then word by word, adding the values. Only the last word decides the suffix. A lone
// word of the second table worth nine or less comes back unchanged, and an unknown word declines
// the whole span.
enum class gender { m, f, r };

// The word must be in lower case and keep its accents, because it is compared byte for byte with
// the lowered span.
struct ordinal_word {
  std::string_view word;
  int value;
  gender mark;
};

// These words can be a whole ordinal by themselves or one part of a compound.
constexpr std::array<ordinal_word, 32> table_a = {{
    {"décimo", 10, gender::m},          {"décima", 10, gender::f},         {"undécimo", 11, gender::m},
    {"undécima", 11, gender::f},        {"duodécimo", 12, gender::m},      {"duodécima", 12, gender::f},
    {"decimotercero", 13, gender::m},   {"decimotercera", 13, gender::f},  {"decimocuarto", 14, gender::m},
    {"decimoquinto", 15, gender::m},    {"decimosexto", 16, gender::m},    {"decimoséptimo", 17, gender::m},
    {"decimoctavo", 18, gender::m},     {"decimonoveno", 19, gender::m},   {"vigésimo", 20, gender::m},
    {"vigésima", 20, gender::f},        {"vigesimosegundo", 22, gender::m}, {"vigesimosegunda", 22, gender::f},
    {"vigesimoctavo", 28, gender::m},   {"trigésimo", 30, gender::m},      {"trigésima", 30, gender::f},
    {"cuadragésimo", 40, gender::m},    {"quincuagésimo", 50, gender::m},  {"sexagésimo", 60, gender::m},
    {"septuagésimo", 70, gender::m},    {"octogésimo", 80, gender::m},     {"nonagésimo", 90, gender::m},
    {"centésimo", 100, gender::m},      {"centésima", 100, gender::f},     {"decimoprimero", 11, gender::m},
    {"decimoprimera", 11, gender::f},   {"decimoprimer", 11, gender::r},
}};

// These words are read as numbers only inside a compound of two or more words.
constexpr std::array<ordinal_word, 22> table_b = {{
    {"primero", 1, gender::m}, {"primera", 1, gender::f}, {"primer", 1, gender::r},  {"segundo", 2, gender::m},
    {"segunda", 2, gender::f}, {"tercero", 3, gender::m}, {"tercera", 3, gender::f}, {"tercer", 3, gender::r},
    {"cuarto", 4, gender::m},  {"cuarta", 4, gender::f},  {"quinto", 5, gender::m},  {"quinta", 5, gender::f},
    {"sexto", 6, gender::m},   {"sexta", 6, gender::f},   {"séptimo", 7, gender::m}, {"séptima", 7, gender::f},
    {"octavo", 8, gender::m},  {"octava", 8, gender::f},  {"noveno", 9, gender::m},  {"novena", 9, gender::f},
    {"undécimo", 11, gender::m}, {"undécima", 11, gender::f},
}};

// The result points into a constant table, so it stays valid after the call; null means the word
// is unknown.
template <std::size_t n>
const ordinal_word* find_in(const std::array<ordinal_word, n>& table, std::string_view w) {
  for (const auto& o : table) {
    if (o.word == w) return &o;
  }
  return nullptr;
}

// Each suffix brings its own leading dot, so callers join it straight to the number.
std::string_view suffix(gender g) {
  switch (g) {
    case gender::m: return ".\xC2\xBA";
    case gender::f: return ".\xC2\xAA";
    case gender::r: return ".\xE1\xB5\x89\xCA\xB3";
  }
  return "";
}

std::optional<std::string> read_ordinal(std::string_view text) {
  if (const auto* o = find_in(table_a, text)) return std::to_string(o->value) + std::string(suffix(o->mark));
  const auto words = split_white_space(text);
  // A lone word that the first table lacks stops here, so "primero" after a bracketed prefix is
  // declined.
  if (words.size() < 2) return std::nullopt;
  long sum = 0;
  gender last = gender::m;
  for (const auto w : words) {
    const ordinal_word* o = find_in(table_a, w);
    if (o == nullptr) o = find_in(table_b, w);
    if (o == nullptr) return std::nullopt;
    sum += o->value;
    // Overwritten on each turn, so the final word sets the gender: "vigésimo primera" sums to 20 +
    // 1 = 21 and takes the feminine suffix.
    last = o->mark;
  }
  if (sum <= 0) return std::nullopt;
  return std::to_string(sum) + std::string(suffix(last));
}

}  // namespace

std::optional<std::string> itn_es_ordinal(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  if (text.empty()) return std::nullopt;
  // "(a) vigésimo primero" keeps "(a)" and reads only what follows it. Without a closing bracket
  // the whole text goes on to the ordinary lookups.
  if (starts_with(text, "(")) {
    if (const auto close = text.find(')'); close != std::string_view::npos) {
      const std::string_view prefix = text.substr(0, close + 1);
      const auto r = read_ordinal(trim_white_space(text.substr(close + 1)));
      if (!r) return std::nullopt;
      return std::string(prefix) + " " + *r;
    }
  }
  // The first to ninth stay words.
  if (const auto* o = find_in(table_b, text); o != nullptr && o->value <= 9) return std::string(text);
  return read_ordinal(text);
}

}  // namespace textnorm::itn::es
