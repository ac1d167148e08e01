// German ordinals: a number word with an ordinal ending, ten and above, as
// digits and a full stop ("einundzwanzigste" to "21.").
#include "textnorm/src/itn/de/common.h"
#include "textnorm/src/itn/de/mod.h"

#include <array>

namespace textnorm::itn::de {

namespace {

// Takes off a leading article or preposition and an ordinal ending, reads what is left as a number
// word and writes it with a full stop, keeping the lead: "der zwanzigste" gives "der 20.". Small
// ordinals such as "dritte" come back as words, in lower case, before any of that.
bool is_small_ordinal(std::string_view w) {
  static constexpr std::array<std::string_view, 10> stems = {"null",  "erst",   "zweit", "dritt", "viert",
                                                             "fünft", "sechst", "siebt", "acht",  "neunt"};
  for (const auto stem : stems) {
    if (!detail::starts_with(w, stem)) continue;
    const std::string_view end = w.substr(stem.size());
    if (end == "e" || end == "er" || end == "em" || end == "es") return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> itn_de_ordinal(std::string_view span) {
  const std::string text = detail::lower_trim(span);
  if (text.empty()) return std::nullopt;
  if (is_small_ordinal(text)) return text;
  std::string_view part = text, lead;
  for (const std::string_view w : {"dem", "der", "des", "die", "das", "den", "am", "im", "vom", "zum", "beim"}) {
    if (text.size() > w.size() && detail::starts_with(text, w) && text[w.size()] == ' ') {
      lead = w;
      part = std::string_view(text).substr(w.size() + 1);
      break;
    }
  }
  // Longer endings come first: "zwanzigste" has to lose "ste", since "te" would leave "zwanzigs".
  // A stem that gives no number, or one of 9 or less, goes on to the shorter endings.
  for (const std::string_view ending : {"stem", "stes", "ster", "ste", "tem", "tes", "ter", "te"}) {
    if (part.size() <= ending.size() || !detail::ends_with(part, ending)) continue;
    const auto v = de_words_to_number(part.substr(0, part.size() - ending.size()));
    if (!v || *v <= 9) continue;
    std::string out = lead.empty() ? "" : std::string(lead) + " ";
    return out + int128_to_decimal(*v) + ".";
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::de
