/*
 * Reads an equation such as 2+3=5 as "two plus three equals five". Operators are first set apart
 * by spaces, then the text is split on white space and turned into words piece by piece; one
 * unreadable piece declines the whole token.
 */
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

#include <vector>

namespace textnorm::tn::en {

using namespace detail;

std::optional<std::string> tn_en_math(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  // An equals sign is required, so 2+3 alone is declined.
  if (t.find('=') == std::string_view::npos) return std::nullopt;
  std::string spaced;
  for (const char c : t) {
    if (c == '=' || c == '+' || c == '-' || c == '*' || c == '/') {
      spaced += ' ';
      spaced += c;
      spaced += ' ';
    } else {
      spaced += c;
    }
  }
  std::vector<std::string> words;
  for (const std::string_view piece : itn::split_white_space(spaced)) {
    if (piece == "*") {
      words.emplace_back("times");
    } else if (piece == "+") {
      words.emplace_back("plus");
    } else if (piece == "-") {
      // A hyphen is an operator wherever it stands: x=-5 gives "x equals minus five".
      words.emplace_back("minus");
    } else if (piece == "/") {
      words.emplace_back("divided by");
    } else if (piece == "=") {
      words.emplace_back("equals");
    } else if (all_digits(piece)) {
      const auto v = parse_i64(piece);
      if (!v) return std::nullopt;
      words.push_back(en_number_to_words(*v));
    } else if (all_alpha(piece)) {
      // Alphabetic pieces such as variable names are kept as written.
      words.emplace_back(piece);
    } else {
      return std::nullopt;
    }
  }
  return itn::join_words(words, " ");
}

}  // namespace textnorm::tn::en
