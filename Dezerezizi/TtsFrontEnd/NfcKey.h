// Texts as lookup keys in NFC, so that canonically equivalent spellings find
// the same entry. The quick check keeps ASCII and precomposed text on a path
// without normalisation or copies.
#pragma once

#include <string>
#include <string_view>

namespace dezerezizi {

// True when the text is certainly in NFC: every scalar's NFC quick check is
// "yes" and the combining classes of each run of marks never decrease.
bool isQuickNfc(std::string_view text) noexcept;

// The text in NFC (a copy of it when it already is).
std::string nfcKey(std::string_view text);

}  // namespace dezerezizi
