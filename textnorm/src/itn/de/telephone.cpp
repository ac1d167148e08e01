// German telephone numbers: a row of seven or more digit words, grouped
// ("eins zwei drei vier fünf sechs sieben" to "123-4567").
#include "textnorm/src/itn/de/common.h"
#include "textnorm/src/itn/de/mod.h"

namespace textnorm::itn::de {

using namespace detail;

std::optional<std::string> itn_de_telephone(std::string_view span) {
  const std::string text = lower_trim(span);
  const auto words = split_white_space(text);
  if (words.size() < 7) return std::nullopt;
  std::string digits;
  for (const auto w : words) {
    const auto d = de_digit_word(w);
    if (!d) return std::nullopt;
    digits.push_back(*d);
  }
  const std::size_t n = digits.size();
  if (n <= 9) return digits.substr(0, n / 2) + "-" + digits.substr(n / 2);
  const std::string rest = digits.substr(4);
  const std::size_t half = rest.size() / 2;
  return "(" + digits.substr(0, 4) + ") " + rest.substr(0, half) + "-" + rest.substr(half);
}

}  // namespace textnorm::itn::de
