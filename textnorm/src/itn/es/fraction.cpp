// Spanish fractions: numerator words and a denominator word ("tres cuartos"
// to "3/4"), mixed numbers with "y", and denominators made with "-avo".
#include "textnorm/src/itn/es/common.h"
#include "textnorm/src/itn/es/mod.h"

#include <array>
#include <unordered_map>

namespace textnorm::itn::es {

using namespace detail;

namespace {

// Reads the unit left over after denominator_value has cut the ending and the hundred from a word.
// The match is exact, so an empty rest gives none.
std::optional<int> unit_of_stem(std::string_view w) {
  static constexpr std::array<std::pair<std::string_view, int>, 11> units = {{
      {"un", 1}, {"uno", 1}, {"una", 1}, {"dos", 2}, {"tres", 3}, {"cuatro", 4},
      {"cinco", 5}, {"seis", 6}, {"siete", 7}, {"ocho", 8}, {"nueve", 9},
  }};
  for (const auto& [word, value] : units) {
    if (w == word) return value;
  }
  return std::nullopt;
}

// Listed words are looked up first; only then is an "-avo" word taken apart. The table is needed
// for forms whose stem is no number word, such as "treintavo", which would leave "treint".
std::optional<int> denominator_value(std::string_view w) {
  static const std::unordered_map<std::string_view, int> table = {
      {"medio", 2},         {"media", 2},           {"medios", 2},         {"medias", 2},
      {"tercio", 3},        {"tercios", 3},         {"cuarto", 4},         {"cuarta", 4},
      {"cuartos", 4},       {"cuartas", 4},         {"quinto", 5},         {"quinta", 5},
      {"quintos", 5},       {"quintas", 5},         {"sexto", 6},          {"sextos", 6},
      {"séptimo", 7},       {"séptimos", 7},        {"octavo", 8},         {"octavos", 8},
      {"noveno", 9},        {"novenos", 9},         {"décimo", 10},        {"décimos", 10},
      {"onceavo", 11},      {"onceavos", 11},       {"doceavo", 12},       {"doceavos", 12},
      {"treceavo", 13},     {"treceavos", 13},      {"catorceavo", 14},    {"catorceavos", 14},
      {"quinceavo", 15},    {"quinceavos", 15},     {"dieciseisavo", 16},  {"dieciseisavos", 16},
      {"diecisieteavo", 17}, {"diecisieteavos", 17}, {"dieciochoavo", 18},  {"dieciochoavos", 18},
      {"diecinueveavo", 19}, {"diecinueveavos", 19}, {"veinteavo", 20},     {"veinteavos", 20},
      {"vigésimo", 20},     {"vigésimos", 20},      {"treintavo", 30},     {"treintavos", 30},
      {"cuarentavo", 40},   {"cuarentavos", 40},    {"cincuentavo", 50},   {"cincuentavos", 50},
  };
  if (const auto it = table.find(w); it != table.end()) return it->second;
  // A word can end with only one of these four endings, so the first match decides and a stem that
  // stays unknown is declined at once.
  for (const std::string_view ending : {"avos", "avas", "avo", "ava"}) {
    if (!ends_with(w, ending)) continue;
    const std::string_view stem = w.substr(0, w.size() - ending.size());
    if (stem == "treintaun" || stem == "treintaiun") return 31;
    if (stem == "cuarentiun") return 41;
    if (stem == "cientoun") return 101;
    for (const std::string_view hundred : {"ciento", "cien"}) {
      if (!starts_with(stem, hundred)) continue;
      // "cientodosavos" loses "avos" and then "ciento", which leaves "dos" and gives 102.
      if (const auto u = unit_of_stem(stem.substr(hundred.size()))) return 100 + *u;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Compares the whole text, so longer spans are not held back: "un cuarto" stays as it is, while
// "menos un cuarto" goes on and becomes "-1/4".
bool fraction_stays_a_word(std::string_view text) {
  for (const std::string_view w : {"medio", "media", "un medio", "una media", "un cuarto", "un tercio",
                                   "una cuarta"}) {
    if (w == text) return true;
  }
  return false;
}

}  // namespace

// The last word must be the denominator and all words before it form the numerator, so at least
// two words are needed. The fraction is not reduced: "dos cuartos" gives "2/4".
std::optional<std::string> es_fraction_words(std::string_view text) {
  const auto words = split_white_space(text);
  if (words.size() < 2) return std::nullopt;
  const auto denominator = denominator_value(words.back());
  if (!denominator) return std::nullopt;
  const std::vector<std::string_view> front(words.begin(), words.end() - 1);
  const std::string numerator_text = join_words(front, " ");
  std::optional<uint128_t> numerator;
  // The forms of one are settled here and do not depend on how the number reader treats a lone
  // article.
  if (numerator_text == "un" || numerator_text == "una" || numerator_text == "uno") {
    numerator = 1;
  } else {
    numerator = es_words_to_number(numerator_text);
  }
  if (!numerator) return std::nullopt;
  return u128_to_decimal(*numerator) + "/" + std::to_string(*denominator);
}

std::optional<std::string> itn_es_fraction(std::string_view span) {
  const std::string lower = lower_trim(span);
  std::string_view text = lower;
  // Must come before the fraction readers, which would turn "un medio" into "1/2". The words are
  // returned as a result and not as a decline.
  if (fraction_stays_a_word(text)) return std::string(text);
  std::string sign;
  if (text.size() >= 6 && starts_with(text, "menos ")) {
    sign = "-";
    text.remove_prefix(6);
  }
  // A mixed number is tried first, split at the first " y ": "dos y un tercio" has the whole 2 and
  // the fraction "1/3", giving "2 1/3". If either side does not read, the whole text is tried as
  // one plain fraction.
  if (const auto at = find_text(text, " y ")) {
    const auto fraction = es_fraction_words(text.substr(*at + 3));
    const auto whole = es_words_to_number(text.substr(0, *at));
    if (fraction && whole) return sign + u128_to_decimal(*whole) + " " + *fraction;
  }
  if (const auto fraction = es_fraction_words(text)) return sign + *fraction;
  return std::nullopt;
}

}  // namespace textnorm::itn::es
