// French telephone numbers: digits said one or two at a time, "double"
// and "triple", written in pairs ("zéro six douze trente-quatre
// cinquante-six soixante-dix-huit" to "06 12 34 56 78").
#include "textnorm/src/itn/fr/common.h"
#include "textnorm/src/itn/fr/mod.h"

namespace textnorm::itn::fr {

using namespace detail;

// Builds one digit string from the spoken words and writes it in pairs. Each word gives a single
// digit, a repeated digit after "double" or "triple", or a number below 100; any other word
// declines the span.
std::optional<std::string> itn_fr_telephone(std::string_view span) {
  const std::string text = lower_trim(span);
  const auto words = split_white_space(text);
  if (words.empty()) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // -1 means that no digit word follows; "double" and "triple" then repeat nothing and are read
    // like any other word.
    const int next = i + 1 < words.size() ? fr_digit_word(words[i + 1]).value_or(-1) : -1;
    if (words[i] == "double" && next >= 0) {
      digits.append(2, static_cast<char>('0' + next));
      ++i;
    } else if (words[i] == "triple" && next >= 0) {
      digits.append(3, static_cast<char>('0' + next));
      ++i;
    } else if (const auto d = fr_digit_word(words[i])) {
      digits.push_back(static_cast<char>('0' + *d));
    } else {
      const auto v = fr_words_to_number(words[i]);
      if (!v || *v >= 100) return std::nullopt;
      digits += int128_to_decimal(*v);
    }
  }
  if (digits.size() < 6) return std::nullopt;
  // Nine digits are taken as lacking the leading zero: 612345678 becomes "06 12 34 56 78".
  if (digits.size() == 9) digits.insert(0, "0");
  std::string out;
  // With an odd count the last group is a single digit.
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (i > 0) out.push_back(' ');
    out += digits.substr(i, 2);
  }
  return out;
}

}  // namespace textnorm::itn::fr
