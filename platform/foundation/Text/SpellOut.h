// English number words from ICU's rule-based spell-out for the locale
// "en_US_POSIX" (CLDR's English rules: twenty-one, no "and" after hundred,
// "minus" before a negative number). The formatter is built once per process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::spellout {

// The words for `value`; none when ICU cannot build or run the formatter.
// From 10^18 up ICU's rules write the number as grouped digits.
std::optional<std::string> englishWords(std::int64_t value);

}  // namespace platform::spellout
