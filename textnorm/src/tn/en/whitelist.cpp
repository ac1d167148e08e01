/*
 * Gives abbreviations their fixed readings, trying the exact table first, then "No." before a
 * cardinal, "St." before a name, and last single capitals parted by dots or spaces. A rule that
 * does not fit passes the token on to the next one.
 */
#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

#include <unicode/uchar.h>

namespace textnorm::tn::en {

using namespace detail;

std::optional<std::string> tn_en_whitelist(std::string_view token) {
  static const word_map table = make_map(tables::whitelist);
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  if (const auto spoken = lookup(table, t)) return std::string(*spoken);
  if (starts_with(t, "No. ")) {
    if (auto number = tn_en_cardinal(trim_white_space(t.substr(4)))) return "number " + *number;
  }
  if (starts_with(t, "St. ") || starts_with(t, "St ")) {
    // "St." becomes "saint" just before a single capitalised word, so "St. Mary" gives "saint
    // Mary".
    const std::string_view rest = trim_start(t.substr(t[2] == '.' ? 4 : 3));
    if (!rest.empty() && rest.find(' ') == std::string_view::npos) {
      std::size_t pos = 0;
      const char32_t first = utf8::next(rest, pos);
      if (u_isupper(static_cast<UChar32>(first)) != 0) return "saint " + std::string(rest);
    }
  }
  if (t.find('.') == std::string_view::npos) return std::nullopt;
  std::string letters;
  std::size_t pieces = 0, start = 0;
  // Runs one step past the last character so that the final letter is closed too: "U.S" gives
  // "US".
  for (std::size_t pos = 0; pos <= t.size(); ++pos) {
    if (pos < t.size() && t[pos] != '.' && t[pos] != ' ') continue;
    const std::string_view piece = t.substr(start, pos - start);
    if (piece.size() != 1 || !is_upper(piece.front())) return std::nullopt;
    letters += piece;
    ++pieces;
    start = pos + 1;
  }
  if (pieces < 2) return std::nullopt;
  return letters;
}

}  // namespace textnorm::tn::en
