/*
 * Turns a token without inner white space into spoken words by cutting it into runs of letters,
 * runs of digits and single symbols. Letters are kept as written, while digits and symbols are
 * replaced by words, and the pieces are joined with spaces in their original order.
 */
#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

#include <vector>

namespace textnorm::tn::en {

using namespace detail;

std::optional<std::string> tn_en_symbol(std::string_view token) {
  static const word_map words = make_map(tables::symbol_words);
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  for (std::size_t pos = 0; pos < t.size();) {
    if (utf8::is_white_space(utf8::next(t, pos))) return std::nullopt;
  }
  if (itn::equals_ignoring_ascii_case(t, "and/or")) return std::nullopt;
  std::vector<std::string> pieces;
  bool symbol = false, letters = false, digits = false, small = false;
  for (std::size_t pos = 0; pos < t.size();) {
    const char c = t[pos];
    if (is_alpha(c)) {
      const std::size_t start = pos;
      while (pos < t.size() && is_alpha(t[pos])) {
        small = small || is_lower(t[pos]);
        ++pos;
      }
      letters = true;
      pieces.emplace_back(t.substr(start, pos - start));
    } else if (is_digit(c)) {
      const std::size_t start = pos;
      while (pos < t.size() && is_digit(t[pos])) ++pos;
      digits = true;
      pieces.push_back(en_digits_to_words(t.substr(start, pos - start)));
    } else {
      const std::size_t len = utf8::sequence_length(t, pos);
      if (len == 0) return std::nullopt;
      // The character is looked up with all its bytes, so the two bytes of a pound sign match one
      // key. One without a row, such as the dash in "a-b", refuses the whole token.
      const auto word = lookup(words, t.substr(pos, len));
      if (!word) return std::nullopt;
      symbol = true;
      pieces.emplace_back(*word);
      pos += len;
    }
  }
  // One known symbol is enough. Without any, letters and digits must both occur along with a
  // lower-case letter: "a1" passes, "A1" does not.
  if (!symbol && !(letters && digits && small)) return std::nullopt;
  std::string result = itn::join_words(pieces, " ");
  if (result == t) return std::nullopt;
  return result;
}

}  // namespace textnorm::tn::en
