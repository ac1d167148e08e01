// The digit words of every language, shared by the runtime's grammars and
// the grammar builder's string maps. C++17.
#pragma once

#include <array>
#include <string_view>

namespace textnorm::tn::tables {

using digit_table = std::array<std::string_view, 10>;

// Each table is indexed by the digit's value, so the order of its entries is part of the contract:
// en_digits[7] must be "seven". A caller turns a character into an index with c - '0' and has to
// know beforehand that it is a digit, since operator[] checks no bounds. The views refer to string
// literals, which live as long as the program, so they can be kept without copying.
inline constexpr digit_table de_digits = {"null", "eins", "zwei", "drei", "vier",
                                          "fuenf", "sechs", "sieben", "acht", "neun"};
inline constexpr digit_table en_digits = {"zero", "one", "two", "three", "four",
                                          "five", "six", "seven", "eight", "nine"};
inline constexpr digit_table es_digits = {"cero", "uno", "dos", "tres", "cuatro",
                                          "cinco", "seis", "siete", "ocho", "nueve"};
inline constexpr digit_table fr_digits = {"zero", "un", "deux", "trois", "quatre",
                                          "cinq", "six", "sept", "huit", "neuf"};
inline constexpr digit_table hi_digits = {"shunya", "ek", "do", "teen", "chaar",
                                          "paanch", "chhah", "saat", "aath", "nau"};
inline constexpr digit_table ja_digits = {"zero", "ichi", "ni", "san", "yon", "go", "roku", "nana", "hachi", "kyuu"};
inline constexpr digit_table zh_digits = {"ling", "yi", "er", "san", "si", "wu", "liu", "qi", "ba", "jiu"};

}  // namespace textnorm::tn::tables
