/*
 * Reads digits with a French ordinal suffix, such as "5e", as an ordinal word. The first matching
 * suffix is cut off and the rest must be a whole number from 1 up; 1 and 2 can take words of their
 * own, and other numbers get the ending added to their cardinal words.
 */
#include "textnorm/src/tn/fr/common.h"
#include "textnorm/src/tn/fr/mod.h"

namespace textnorm::tn::fr {

using namespace detail;

namespace {

struct fr_suffix {
  std::string_view text;
  // The gender matters for 1 alone: "1ere" gives "premiere" and "1er" gives "premier".
  bool feminine, longer_than_three;
};

// Tested on the raw bytes in this order; the first that matches decides.
constexpr fr_suffix fr_suffixes[] = {
    {"ere", true, false}, {"re", true, false}, {"ieme", false, true}, {"eme", false, false},
    {"er", false, false}, {"nd", false, false}, {"nde", true, false}, {"e", false, false},
};

}  // namespace

std::optional<std::string> tn_fr_ordinal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  const fr_suffix* found = nullptr;
  for (const auto& s : fr_suffixes) {
    if (s.longer_than_three && t.size() <= 3) continue;
    if (ends_with(t, s.text)) {
      found = &s;
      break;
    }
  }
  if (found == nullptr) return std::nullopt;
  const std::string_view rest = t.substr(0, t.size() - found->text.size());
  // Ordinary words that happen to end like a suffix stop here: "livre" matches "re" and leaves
  // "liv".
  if (!non_empty_digits(rest)) return std::nullopt;
  const auto n = parse_i64(rest);
  if (!n || *n < 1) return std::nullopt;
  if (*n == 1) return fold_to_ascii(found->feminine ? tables::first_feminine : tables::first_masculine);
  // Just these two suffixes select "second" and "seconde"; "2e" goes on to the regular form.
  if (*n == 2 && ends_with(t, "nd")) return fold_to_ascii(tables::second_masculine);
  if (*n == 2 && ends_with(t, "nde")) return fold_to_ascii(tables::second_feminine);
  std::string w = fr_number_to_words(*n);
  const std::string& ending = words().ordinal_ending;
  // The stem changes before the ending: "cinq" gains a "u", "neuf" turns its "f" into "v", and a
  // final "e" drops, as in "quatre" to "quatrieme".
  if (ends_with(w, "cinq")) return w.substr(0, w.size() - 4) + "cinqu" + ending;
  if (ends_with(w, "neuf")) return w.substr(0, w.size() - 4) + "neuv" + ending;
  if (ends_with(w, "e")) w.pop_back();
  return w + ending;
}

}  // namespace textnorm::tn::fr
