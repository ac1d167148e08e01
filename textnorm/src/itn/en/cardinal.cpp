// English number words and cardinals: the word tables, the strict and the
// lenient words-to-number parsers (signed 128 bits, every step checked)
// and the cardinal grammar.
#include "textnorm/src/itn/en/common.h"
#include "textnorm/src/itn/en/mod.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/digit_tables.h"
#include "textnorm/src/tn/en/tables.h"

#include <unicode/uchar.h>

#include <unordered_map>

namespace textnorm::itn::en {

namespace detail {

namespace {

namespace tables = textnorm::tn::en::tables;

using value_map = std::unordered_map<std::string_view, int>;
using scale_map = std::unordered_map<std::string_view, int128_t>;

// Turns English number words into a 128-bit value, using word maps built once on first use. Both
// parsers start with read_front, which refuses a misplaced "a" or "and" and settles plain rows of
// digit words; what it leaves goes to en_words_to_number_core or, in the lenient parser, may be
// joined chunk by chunk. The core hands the words after "nineteen hundred" back to the strict
// parser, so they pass through the same checks. itn_en_cardinal takes its parser as an argument
// and adds the sign itself.
const value_map& unit_words() {
  static const value_map m = [] {
    value_map out;
    for (std::size_t i = 0; i < tables::units_and_teens.size(); ++i) {
      out.emplace(tables::units_and_teens[i], static_cast<int>(i));
    }
    return out;
  }();
  return m;
}

// The place in the table gives the value, so index 2 is 20; indexes 0 and 1 are left out.
const value_map& tens_words() {
  static const value_map m = [] {
    value_map out;
    for (std::size_t i = 2; i < tables::tens.size(); ++i) out.emplace(tables::tens[i], static_cast<int>(i * 10));
    return out;
  }();
  return m;
}

const scale_map& scale_words() {
  static const scale_map m = [] {
    scale_map out;
    // Being in this map lets is_scale_word accept "a hundred" and "hundred and"; general_reading
    // treats the word apart from the larger scales.
    out.emplace("hundred", 100);
    // The shared rows run from 10^36 down to 10^3; spoken input stops at 10^21.
    for (std::size_t i = 0; i < tables::scale_words.size(); ++i) {
      // Row 0 stands for 10^36; row 5 is the first one kept, at 36 - 15 = 21.
      const std::size_t exponent = 36 - 3 * i;
      if (exponent > 21) continue;
      int128_t v = 1;
      for (std::size_t k = 0; k < exponent; ++k) v *= 10;
      out.emplace(tables::scale_words[i], v);
    }
    out.emplace("lakh", 100000);
    out.emplace("crore", 10000000);
    return out;
  }();
  return m;
}

}  // namespace

std::optional<int> unit_value(std::string_view word) {
  const auto& m = unit_words();
  const auto it = m.find(word);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::optional<int> tens_value(std::string_view word) {
  const auto& m = tens_words();
  const auto it = m.find(word);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::optional<int128_t> scale_value(std::string_view word) {
  const auto& m = scale_words();
  const auto it = m.find(word);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> read64(std::string_view text) {
  const auto v = en_words_to_number(text);
  if (!v) return std::nullopt;
  return narrow64(*v);
}

}  // namespace detail

using namespace detail;

namespace {

bool is_scale_word(std::string_view w) { return scale_value(w).has_value(); }

// Steps shared by both parsers: the checks on "a" and "and" and the
// digit-word reading. Gives the result when it is settled, else the words
// for the next stage in `rest`.
struct front_result {
  // Settled with an empty value means the words are refused; settled with a value, the digit
  // reading is final.
  bool settled = false;
  std::optional<int128_t> value;
  // Views into the storage string given to read_front, so the caller has to keep that string alive
  // while it uses them.
  std::vector<std::string_view> words;
};

front_result read_front(std::string_view text, std::string& storage) {
  front_result r;
  storage = lower_dehyphen(text);
  const auto words = split_white_space(storage);
  if (!words.empty() && (words.front() == "and" || words.back() == "a" || words.back() == "and")) {
    r.settled = true;
    return r;
  }
  if (!en_a_placement_is_valid(words)) {
    r.settled = true;
    return r;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    // "hundred and five" passes, "twenty and five" is refused. The test of i == 0 also guards the
    // access to words[i - 1].
    if (words[i] == "and" && (i == 0 || !is_scale_word(words[i - 1]))) {
      r.settled = true;
      return r;
    }
  }
  std::vector<std::string_view> kept;
  kept.reserve(words.size());
  for (const auto w : words) {
    if (w != "a" && w != "and") kept.push_back(w);
  }
  if (kept.empty()) {
    r.settled = true;
    return r;
  }
  // Equal sizes mean that no "a" or "and" was dropped. "one two three" is then read as the digits
  // 123, not added up.
  if (kept.size() >= 2 && kept.size() == words.size()) {
    std::string digits;
    bool all_digits = true;
    for (const auto w : kept) {
      const auto d = en_digit_word_value(w);
      if (!d) {
        all_digits = false;
        break;
      }
      digits.push_back(*d);
    }
    if (all_digits) {
      r.settled = true;
      r.value = parse_int128(digits);
      return r;
    }
  }
  r.words = std::move(kept);
  return r;
}

// Gives a * b + c, or nothing when either step overflows; the builtins return true when the result
// does not fit.
std::optional<int128_t> mul_add(int128_t a, int128_t b, int128_t c) {
  int128_t product = 0, sum = 0;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) return std::nullopt;
  return sum;
}

}  // namespace

std::optional<char> en_digit_word_value(std::string_view word) {
  if (word == "o" || word == "oh") return '0';
  const auto& digits = textnorm::tn::tables::en_digits;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (word == digits[i]) return static_cast<char>('0' + i);
  }
  return std::nullopt;
}

std::vector<std::string_view> split_words_skipping_a_and(std::string_view text) {
  std::vector<std::string_view> out;
  for (const auto w : split_white_space(text)) {
    if (w != "a" && w != "and") out.push_back(w);
  }
  return out;
}

// "a" may stand only in first place and before a scale word: "a hundred" passes, "a five" and "one
// a hundred" do not.
bool en_a_placement_is_valid(const std::vector<std::string_view>& words) {
  if (words.empty()) return true;
  if (words.size() == 1) return words[0] != "a";
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "a") return false;
  }
  return !(words[0] == "a" && !is_scale_word(words[1]));
}

namespace {

// A teen or tens word: the first word of "nineteen hundred ...".
std::optional<int> hundreds_first(std::string_view w) {
  const auto u = unit_value(w);
  if (u && *u >= 11 && *u <= 19) return u;
  return tens_value(w);
}

// The word-by-word reading of words[from..].
std::optional<int128_t> general_reading(const std::vector<std::string_view>& words, std::size_t from) {
  enum class kind { none, unit, tens, scale };
  kind previous = kind::none;
  // total holds the finished scale groups, group the words since the last one. "two hundred five
  // thousand three" builds group 205, moves 205000 into total, then adds 3 for 205003.
  int128_t total = 0, group = 0;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (const auto u = unit_value(w)) {
      // "twenty five" adds up to 25, but a second unit, or a value of ten or more after a tens
      // word as in "twenty eleven", is refused.
      if (previous == kind::unit || (*u >= 10 && previous == kind::tens)) return std::nullopt;
      group += *u;
      previous = kind::unit;
    } else if (const auto t = tens_value(w)) {
      if (previous == kind::unit || previous == kind::tens) return std::nullopt;
      group += *t;
      previous = kind::tens;
    } else if (w == "hundred") {
      // A second "hundred" in the same group, as in "two hundred hundred", is refused. A bare
      // "hundred" counts as one.
      if (group >= 100) return std::nullopt;
      group = (group == 0 ? 1 : group) * 100;
      previous = kind::scale;
    } else if (const auto s = scale_value(w)) {
      // A scale with no number before it counts once, so "a thousand", which arrives here without
      // its "a", gives 1000.
      const auto next = mul_add(*s, group <= 1 ? 1 : group, total);
      if (!next) return std::nullopt;
      total = *next;
      group = 0;
      previous = kind::scale;
    } else {
      return std::nullopt;
    }
  }
  int128_t sum = 0;
  if (__builtin_add_overflow(total, group, &sum)) return std::nullopt;
  return sum;
}

}  // namespace

// The words must already be free of "a" and "and", as read_front leaves them, because
// general_reading refuses both.
std::optional<int128_t> en_words_to_number_core(const std::vector<std::string_view>& words) {
  if (words.empty()) return std::nullopt;
  const std::size_t n = words.size();
  const auto pattern_at = [&](std::size_t p) { return p + 1 < n && words[p + 1] == "hundred" && hundreds_first(words[p]); };
  if (n == 2 && pattern_at(0)) return static_cast<int128_t>(*hundreds_first(words[0])) * 100;
  if (n < 3 || !pattern_at(0)) return general_reading(words, 0);
  // "nineteen hundred <rest>": the rest is read as a number of its own.
  // A rest that opens the same way again is read from the right, level by
  // level, so no input nests calls.
  std::vector<std::size_t> levels{0};
  while (levels.back() + 2 + 3 <= n && pattern_at(levels.back() + 2)) levels.push_back(levels.back() + 2);
  // Going through read_front again lets the rest be digit words: "nineteen hundred oh five" reads
  // "oh five" as 5 and gives 1905. This rest opens no further level, so the calls go no deeper.
  std::optional<int128_t> rest = en_words_to_number(join(words, levels.back() + 2, n));
  // For "twenty hundred nineteen hundred five" the levels are 0 and 2 and the rest is 5: first 19
  // * 100 + 5 = 1905, then 20 * 100 + 1905 = 3905.
  for (std::size_t k = levels.size(); k-- > 0;) {
    const std::size_t p = levels[k];
    std::optional<int128_t> value;
    if (rest) value = mul_add(*hundreds_first(words[p]), 100, *rest);
    // When the rest cannot be read or the sum overflows, the words from p on get the word-by-word
    // reading instead.
    rest = value ? value : general_reading(words, p);
  }
  return rest;
}

std::optional<int128_t> en_words_to_number(std::string_view text) {
  std::string storage;
  front_result front = read_front(text, storage);
  if (front.settled) return front.value;
  return en_words_to_number_core(front.words);
}

// Differs from the strict parser where no scale word is said: chunks are put side by side as
// digits, so "twenty twenty five" gives 2025, which en_words_to_number refuses.
std::optional<int128_t> en_words_to_number_lenient(std::string_view text) {
  std::string storage;
  front_result front = read_front(text, storage);
  if (front.settled) return front.value;
  const auto& words = front.words;
  for (const auto w : words) {
    if (is_scale_word(w)) return en_words_to_number_core(words);
  }
  // Chunks said one after another: "twenty twenty", "seven eleven".
  std::string digits;
  std::size_t chunks = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (const auto t = tens_value(words[i])) {
      int value = *t;
      if (i + 1 < words.size()) {
        const auto u = unit_value(words[i + 1]);
        // A unit from 1 to 9 joins the tens word before it; "twenty eleven" stays two chunks, "20"
        // and "11", and gives 2011.
        if (u && *u >= 1 && *u <= 9) {
          value += *u;
          ++i;
        }
      }
      digits += int128_to_decimal(value);
    } else if (const auto u = unit_value(words[i])) {
      digits += int128_to_decimal(*u);
    } else {
      return en_words_to_number_core(words);
    }
    ++chunks;
  }
  // A single chunk such as "twenty five" is an ordinary number and gets the strict reading.
  if (chunks >= 2) return parse_int128(digits);
  return en_words_to_number_core(words);
}

// The parser sees the words without their sign, which is put before the digits as text: "minus
// five" gives "-5". An empty parser or words it cannot read give no result.
std::optional<std::string> itn_en_cardinal(std::string_view span, const number_parser& parser) {
  if (!parser) return std::nullopt;
  const std::string_view trimmed = trim_white_space(span);
  const std::string lower = to_lower(trimmed);
  if (lower == "zero") return std::string(trimmed);
  // A capitalised "Twelve" stays a word, while "twelve" goes on to the parser.
  if (lower == "twelve" && trimmed.find(' ') == std::string_view::npos && !trimmed.empty()) {
    std::size_t pos = 0;
    const char32_t first = utf8::next(trimmed, pos);
    const bool upper = (first >= 'A' && first <= 'Z') || (first >= 0xC0 && u_isUUppercase(static_cast<UChar32>(first)));
    if (upper) return std::string(trimmed);
  }
  std::string_view body = lower;
  bool negative = false;
  if (starts_with(body, "minus ")) {
    body.remove_prefix(6);
    negative = true;
  } else if (body.size() > 8 && starts_with(body, "negative ")) {
    body.remove_prefix(9);
    negative = true;
  }
  const auto value = parser(body);
  if (!value) return std::nullopt;
  std::string digits = int128_to_decimal(*value);
  return negative ? "-" + digits : digits;
}

}  // namespace textnorm::itn::en
