// Japanese number words and the Spanish digit-word list that grammars of
// several classes share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm {

// Romaji words of a number ("mainasu " before a negative one).
std::string ja_number_to_words(std::int64_t n);
// Romaji digit words of the ASCII digits of the text, joined by spaces.
std::string ja_digits_to_words(std::string_view text);

namespace itn {
// "cero", "uno", "una", "dos" ... "nueve", built once.
const std::vector<std::string>& es_digit_words();
}  // namespace itn

}  // namespace textnorm
