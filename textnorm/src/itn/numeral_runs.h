// Runs of numeral characters, as the Japanese and Chinese passes find
// them: each language gives its own test of what a numeral character is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace textnorm::itn::runs {

using char_test = bool (*)(char32_t);

enum class numeral_kind : std::uint8_t { digit, small_unit, large_unit };
struct numeral {
  numeral_kind kind;
  std::int64_t value;
};

// The numeral characters of one language, built from its native-script
// rows: digits with their value, units with their power of ten (below
// four a unit inside a group, from four on a group word).
class numeral_table {
 public:
  void add_digit(std::string_view character, std::int64_t value);
  void add_unit(std::string_view character, int exponent);
  const numeral* find(char32_t c) const;

 private:
  std::unordered_map<char32_t, numeral> map_;
};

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
std::string rewrite_runs(std::string_view text, char_test test, std::optional<std::string> (*render)(std::string_view));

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

// The fraction walk of both languages: at each `marker`, the trailing run
// before it and the leading run after it, when both have a value, are
// handed to `write` with the text before the first run (`before`); else
// the marker stays and the walk goes on after it.
using fraction_writer = void (*)(std::string& out, std::string_view before, std::int64_t numerator,
                                 std::int64_t denominator);
std::string rewrite_fractions(std::string_view text, std::string_view marker, char_test test,
                              std::optional<std::int64_t> (*value)(std::string_view), fraction_writer write);

// No valued numeral of either language is longer than this many
// characters, so a reader never needs to start further back in a run.
inline constexpr std::size_t longest_valued_run = 64;

}  // namespace textnorm::itn::runs
