// French number words and cardinals: the reader (signed 128 bits, every
// step checked) and the cardinal grammar.
#include "textnorm/src/itn/fr/common.h"
#include "textnorm/src/itn/fr/mod.h"

#include <algorithm>
#include <limits>

namespace textnorm::itn::fr {

using namespace detail;

// Reads French number words into a signed 128-bit value and builds the cardinal grammar on it.
// Words below the next large scale gather in a group, which a scale such as "mille" multiplies and
// moves into the total. "deux mille trois cents" thus makes 2000 and then 300, giving 2300.
// Unknown words, overflow and a sum of zero give no value. The cardinal grammar first filters out
// spans that should stay words, then handles the sign itself.
std::optional<int128_t> fr_words_to_number(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '-') c = ' ';
  }
  // Needs the hyphens already replaced: "vingt-et-un" becomes "vingt et un", loses its "et" here
  // and reads as 21.
  s = replace_all(s, " et ", " ");
  s = replace_all(s, "  ", " ");
  const auto words = split_white_space(s);
  if (words.empty()) return std::nullopt;
  int128_t total = 0, group = 0, previous = 0;
  for (const auto w : words) {
    if (const auto scale = fr_scale_word_value(w)) {
      if (*scale == 100) {
        // "cent" with nothing before it in the group is 100; after "deux" it turns 2 into 200.
        if (group == 0) {
          group = 100;
        } else if (__builtin_mul_overflow(group, int128_t{100}, &group)) {
          return std::nullopt;
        }
      } else {
        int128_t add = 0;
        // A scale without a count stands for one of it, so "mille" alone adds 1000.
        if (__builtin_mul_overflow(static_cast<int128_t>(*scale), group > 1 ? group : int128_t{1}, &add) ||
            __builtin_add_overflow(total, add, &total)) {
          return std::nullopt;
        }
        group = 0;
      }
      // Cleared so that a "vingt" after a scale is a plain 20 and not a multiplier.
      previous = 0;
      continue;
    }
    std::optional<std::uint64_t> v = fr_unit_word_value(w);
    if (!v) v = fr_tens_word_value(w);
    if (v) {
      if (__builtin_add_overflow(group, static_cast<int128_t>(*v), &group)) return std::nullopt;
      previous = static_cast<int128_t>(*v);
      continue;
    }
    if (w == "vingt" || w == "vingts") {
      // "quatre vingt" is 80: the four said before becomes a count of twenties.
      if (previous >= 2 && previous <= 4) {
        // The count is already in the group, so 19 more of it make 20: 4 + 76 = 80, and 304 + 76 =
        // 380.
        if (__builtin_add_overflow(group, previous * 19, &group)) return std::nullopt;
        previous *= 20;
      } else {
        if (__builtin_add_overflow(group, int128_t{20}, &group)) return std::nullopt;
        previous = 20;
      }
      continue;
    }
    return std::nullopt;
  }
  int128_t result = 0;
  if (__builtin_add_overflow(total, group, &result) || result == 0) return std::nullopt;
  return result;
}

std::optional<std::int64_t> fr_words_to_number64(std::string_view text) {
  const auto v = fr_words_to_number(text);
  // Checked before the cast, which would otherwise change the value.
  if (!v || *v > std::numeric_limits<std::int64_t>::max() || *v < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*v);
}

std::optional<std::string> itn_fr_cardinal(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  for (const std::string_view w : {"un", "une", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"}) {
    if (text == w) return std::nullopt;
  }
  if (text == "zero") return std::string("zero");
  if (has_space(text)) {
    bool passes = false;
    for (const std::string_view cue : {"cent", "cents", "mille", "mil", "million", "millions", "milliard",
                                       "milliards", "billion", "billions", "billiard", "billiards", "trillion",
                                       "trillions", " et "}) {
      // Without one of these cues a spaced number is declined, so "vingt trois" stays words, while
      // the hyphenated "vingt-trois" has no space and skips this test.
      passes = passes || contains_text(text, cue);
    }
    if (!passes) {
      const auto spaces = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' '));
      // "moins" with a single word after it needs no cue.
      if (!starts_with(text, "moins ") || spaces != 1) return std::nullopt;
    }
  }
  std::string_view number = text;
  const bool negative = text.size() > 5 && starts_with(text, "moins ");
  // Removes "moins " with its space; the reader knows no sign, so it is put back on the result.
  if (negative) number.remove_prefix(6);
  const auto v = fr_words_to_number(number);
  if (!v) return std::nullopt;
  return (negative ? "-" : "") + int128_to_decimal(*v);
}

}  // namespace textnorm::itn::fr
