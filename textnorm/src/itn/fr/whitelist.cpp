// French whitelist and punctuation: titles written as their abbreviations
// ("madame" to "Mᵐᵉ"), and spoken punctuation names.
#include "textnorm/src/itn/fr/common.h"
#include "textnorm/src/itn/fr/mod.h"

#include <array>
#include <unordered_map>

namespace textnorm::itn::fr {

using namespace detail;

// The whole span has to equal one entry after lower_trim; a title with a name behind it gives
// nullopt, so the caller must cut the span to the title alone.
std::optional<std::string> itn_fr_whitelist(std::string_view span) {
  static const std::unordered_map<std::string_view, std::string_view> whitelist = {
      {"docteur", "D\xCA\xB3"},
      {"docteures", "D\xCA\xB3\xE1\xB5\x89\xCB\xA2"},
      {"monsieur", "M."},
      {"messieurs", "MM."},
      {"madame", "M\xE1\xB5\x90\xE1\xB5\x89"},
      {"mesdames", "M\xE1\xB5\x90\xE1\xB5\x89\xCB\xA2"},
      {"mademoiselle", "M\xCB\xA1\xCB\xA1\xE1\xB5\x89"},
      {"mademoiselles", "M\xCB\xA1\xCB\xA1\xE1\xB5\x89\xCB\xA2"},
  };
  // The iterator points into the static map, whose views refer to string literals, so it stays
  // good after the lowered key is gone.
  const auto it = whitelist.find(lower_trim(span));
  if (it == whitelist.end()) return std::nullopt;
  return std::string(it->second);
}

std::optional<std::string> itn_fr_punctuation(std::string_view span) {
  // Matching is by equality, so "point" can't shadow "point virgule" and the order of rows is
  // free. Keys must be in lower case to meet the lowered text. Keep the size equal to the number
  // of rows: a larger one would add empty pairs, and an empty text would then match and return an
  // empty string.
  static const std::array<std::pair<std::string_view, std::string_view>, 26> punctuation = {{
      {"point d'interrogation", "?"}, {"point dinterrogation", "?"}, {"point d'exclamation", "!"},
      {"point dexclamation", "!"},    {"guillemet ouvrant", "\xC2\xAB"}, {"guillemet fermant", "\xC2\xBB"},
      {"parenthèse ouvrante", "("},   {"parenthèse fermante", ")"},  {"crochet ouvrant", "["},
      {"crochet fermant", "]"},       {"accolade ouvrante", "{"},    {"accolade fermante", "}"},
      {"deux points", ":"},           {"point virgule", ";"},        {"trait d'union", "-"},
      {"barre oblique", "/"},         {"point", "."},                {"virgule", ","},
      {"tiret", "-"},                 {"arobase", "@"},              {"dièse", "#"},
      {"pourcent", "%"},              {"plus", "+"},                 {"égal", "="},
      {"astérisque", "*"},            {"slash", "/"},
  }};
  const std::string text = lower_trim(span);
  for (const auto& [spoken, written] : punctuation) {
    if (text == spoken) return std::string(written);
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::fr
