// Runs of numeral characters, as the Japanese and Chinese passes find
// them: each language gives its own test of what a numeral character is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace textnorm::itn::runs {

using char_test = bool (*)(char32_t);

// The character at `pos` and its length in bytes (a malformed byte reads
// as U+FFFD of length one).
char32_t char_at(std::string_view text, std::size_t pos, std::size_t& length) noexcept;

// Where the run of characters that pass `test` and that ends at the end of
// `text` begins (text.size() when the last character fails).
std::size_t trailing_run_start(std::string_view text, char_test test) noexcept;
// Where the run that starts at `pos` ends.
std::size_t run_end(std::string_view text, std::size_t pos, char_test test) noexcept;

std::u32string decode(std::string_view text);

// Decimal text with a comma between groups of three digits.
std::string format_grouped(std::int64_t value);

// Before every occurrence of `unit`, the trailing run of the text since the
// previous occurrence becomes `value(run)` in plain digits when it has one.
// An occurrence directly followed by `not_before` (when not empty) is left
// as it is, the run before it too.
std::string convert_before_unit(std::string_view text, std::string_view unit, char_test test,
                                std::optional<std::int64_t> (*value)(std::string_view),
                                std::string_view not_before = {});

// Every maximal run of characters that pass `test` replaced by
// `render(run)`, or kept when it gives none; all else copied.
std::string rewrite_runs(std::string_view text, char_test test,
                         std::optional<std::string> (*render)(std::string_view));

// The decimal walk of both languages: a decimal can only be read from a
// numeral run that a point directly follows, so each run is looked at
// once and only its last starts are tried (a longer integer part has no
// value); the result is the walk that retries every character. `minus`
// gives the length of a minus word at a position (0 when none is there),
// `read` the written decimal and the bytes it read from the start.
struct decimal_syntax {
  char_test numeral;
  bool (*point_at)(std::string_view text, std::size_t pos);
  std::size_t (*minus)(std::string_view text, std::size_t pos);
  std::optional<std::pair<std::string, std::size_t>> (*read)(std::string_view text);
};
std::string rewrite_decimals(std::string_view text, const decimal_syntax& syntax);

// No valued numeral of either language is longer than this many
// characters, so a reader never needs to start further back in a run.
inline constexpr std::size_t longest_valued_run = 64;

}  // namespace textnorm::itn::runs
