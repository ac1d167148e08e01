// German whitelist and punctuation: fixed phrases written as their
// abbreviations ("zum beispiel" to "z.B."), and spoken punctuation names.
#include "textnorm/src/itn/de/common.h"
#include "textnorm/src/itn/de/mod.h"

#include <array>

namespace textnorm::itn::de {

using namespace detail;

namespace {

// Swaps spoken phrases and punctuation names for their written forms by table lookup.
// itn_de_whitelist also finds a phrase inside a longer span and keeps the words around it as they
// were, while the other two lookups need the whole span to be the entry.
struct entry {
  std::string_view spoken, written;
};

constexpr std::array<entry, 11> whitelist = {{
    {"zum beispiel", "z.B."}, {"das hei\xC3\x9Ft", "d.h."}, {"das heisst", "d.h."}, {"und so weiter", "usw."},
    {"beziehungsweise", "bzw."}, {"doktor", "Dr."},         {"professor", "Prof."}, {"mister", "Mr."},
    {"miss", "Ms."},          {"misses", "Mrs."},          {"nummer", "Nr."},
}};

constexpr std::array<entry, 9> punctuation = {{
    {"fragezeichen", "?"}, {"ausrufezeichen", "!"}, {"doppelpunkt", ":"}, {"semikolon", ";"},
    {"punkt", "."},        {"komma", ","},          {"bindestrich", "-"},  {"gedankenstrich", "\xE2\x80\x94"},
    {"anf\xC3\xBChrungszeichen", "\""},
}};

std::optional<std::string> exact(std::string_view span) {
  const std::string lower = lower_trim(span);
  for (const auto& e : whitelist) {
    if (lower == e.spoken) return std::string(e.written);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> itn_de_whitelist(std::string_view span) {
  const std::string_view trimmed = trim_white_space(span);
  // Used for equality alone: full lower-casing may change the byte length, and its offsets would
  // then not fit trimmed.
  const std::string exact_lower = to_lower(trimmed);
  // Positions come from an ASCII-only lower-cased copy: its offsets are
  // the span's own, whatever letters it holds.
  const std::string copy = ascii_lower(trimmed);
  // Entries are tried in table order, not in the order of the text, and the first hit returns, so
  // one phrase is replaced per call.
  for (const auto& e : whitelist) {
    const std::string written(e.written);
    if (exact_lower == e.spoken) return written;
    const std::string phrase(e.spoken);
    if (starts_with(copy, phrase + " ")) {
      return written + " " + std::string(trim_white_space(trimmed.substr(phrase.size())));
    }
    // In "siehe Nummer drei" the match is at 5 and the rest starts at 5 + 6 + 2 = 13, past the
    // phrase and both spaces, which gives "siehe Nr. drei".
    if (const auto at = find_text(copy, " " + phrase + " ")) {
      return std::string(trimmed.substr(0, *at)) + " " + written + " " +
             std::string(trimmed.substr(*at + phrase.size() + 2));
    }
    if (ends_with(copy, " " + phrase)) {
      return std::string(trimmed.substr(0, trimmed.size() - phrase.size() - 1)) + " " + written;
    }
  }
  return std::nullopt;
}

std::optional<std::string> itn_de_whitelist_span(std::string_view span) { return exact(span); }

std::optional<std::string> itn_de_punctuation(std::string_view span) {
  const std::string lower = lower_trim(span);
  for (const auto& e : punctuation) {
    if (lower == e.spoken) return std::string(e.written);
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::de
