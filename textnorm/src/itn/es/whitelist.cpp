// Spanish whitelist and punctuation: fixed words and phrases written as
// their abbreviations ("doctor" to "Dr."), and spoken punctuation names.
#include "textnorm/src/itn/es/common.h"
#include "textnorm/src/itn/es/mod.h"

#include <array>

namespace textnorm::itn::es {

using namespace detail;

namespace {

// Replaces fixed Spanish phrases with abbreviations and spoken punctuation names with their signs.
// Whitelist entries match a whole span or, in itn_es_whitelist, a part of it set off by
// boundaries, while punctuation names must fill the span. Both work on a lower-cased, trimmed
// copy.
struct entry {
  std::string_view spoken, written;
};

// Order decides which entry wins inside a longer text, not position: "señor y doctor" becomes
// "señor y Dr.".
constexpr std::array<entry, 10> whitelist = {{
    {"estados unidos", "EE. UU."}, {"por ejemplo", "p.ej."}, {"etcétera", "etc."}, {"doctora", "Dra."},
    {"doctor", "Dr."},             {"señorita", "Srta."},    {"señora", "Sra."},   {"señor", "Sr."},
    {"ustedes", "Uds."},           {"usted", "Ud."},
}};

constexpr std::array<entry, 7> punctuation = {{
    {"signo de interrogación", "?"}, {"signo de exclamación", "!"}, {"dos puntos", ":"}, {"punto y coma", ";"},
    {"punto", "."},                  {"coma", ","},                 {"guión", "-"},
}};

// Other bytes, letters included, block a match, so "señor" is not found inside "señorita".
bool is_boundary(char c) { return c == ' ' || c == ',' || c == '.'; }

std::optional<std::string> exact(std::string_view text) {
  for (const auto& e : whitelist) {
    if (text == e.spoken) return std::string(e.written);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> itn_es_whitelist(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  if (auto r = exact(text)) return r;
  for (const auto& e : whitelist) {
    std::size_t from = 0;
    while (const auto at = find_text(text, e.spoken, from)) {
      const std::size_t end = *at + e.spoken.size();
      const bool starts = *at == 0 || is_boundary(text[*at - 1]);
      const bool ends = end == text.size() || is_boundary(text[end]);
      // Returns after one replacement; the text around it comes back in lower case.
      if (starts && ends) return std::string(text.substr(0, *at)) + std::string(e.written) + std::string(text.substr(end));
      // Moves past a rejected hit by one byte, so "doctoral doctor" still reaches its second word.
      from = *at + 1;
    }
  }
  return std::nullopt;
}

// Takes whole spans only, leaving longer sentences alone.
std::optional<std::string> itn_es_whitelist_span(std::string_view span) { return exact(lower_trim(span)); }

std::optional<std::string> itn_es_punctuation(std::string_view span) {
  const std::string text = lower_trim(span);
  for (const auto& e : punctuation) {
    if (text == e.spoken) return std::string(e.written);
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::es
