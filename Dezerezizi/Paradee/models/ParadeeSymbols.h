// The phoneme symbols of the generated Paradee files, our own table: IPA
// letters, the combining tilde of nasal vowels, the stress marks and the
// length mark. The G2P output alphabet is the blank followed by these, in
// this order, and the synthesis vocabulary is written from the same table.
#pragma once

#include <array>
#include <string_view>

namespace dezerezizi::paradee_models {

inline constexpr std::array<std::string_view, 63> paradeeSymbols = {
    "a",      "b",      "c",      "d",      "e",      "f",      "h",      "i",      "j",      "k",
    "l",      "m",      "n",      "o",      "p",      "r",      "s",      "t",      "u",      "v",
    "w",      "x",      "y",      "z",      "\u00F0", "\u014B", "\u0250", "\u0251", "\u0254", "\u0259",
    "\u025B", "\u0261", "\u0263", "\u026A", "\u0272", "\u027E", "\u0281", "\u0283", "\u028A", "\u0292",
    "\u03B2", "\u03B8", "\u0266", "\u0288", "\u0256", "\u0273", "\u028B", "\u0153", "\u00F8", "\u0265",
    "\u025F", "\u0282", "\u026D", "\u0255", "\u028E", "\u0303", "\u02C8", "\u02CC", "\u02D0", "\u0267",
    "\u02B0", "\u025D", "\u025C"};

// The output id of a symbol: its position plus one (0 is the blank);
// 0 when the table lacks it.
constexpr int paradeeSymbolId(std::string_view symbol) {
  for (std::size_t i = 0; i < paradeeSymbols.size(); ++i) {
    if (paradeeSymbols[i] == symbol) return static_cast<int>(i) + 1;
  }
  return 0;
}

}  // namespace dezerezizi::paradee_models
