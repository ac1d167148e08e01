// Text helpers of the language front ends, with short paths for the
// ASCII and Latin-1 text they mostly see; results are those of ICU.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi::languagetext {

// Lower-cased with the root locale's rules.
std::string lowered(std::string_view text);
// The NFC form.
std::string composed(std::string_view text);
// The characters (extended grapheme clusters) of the text; text made of
// scalars below U+0300 that break no cluster rule is cut scalar by scalar.
std::vector<std::string_view> characters(std::string_view text);
// False when the text certainly differs from its upper-cased form (it
// holds an ASCII lower-case letter); true means "ask ICU".
bool mayEqualUpperCase(std::string_view text) noexcept;

}  // namespace dezerezizi::languagetext
