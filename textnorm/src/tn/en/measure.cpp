/*
 * Reads quantities with units, trying four shapes in a fixed order and returning the first that
 * yields words. The shapes are a decimal with a word or x attached, two dimensions with an area
 * unit, a number followed by a unit symbol, and a rate with a slash. The rate shape calls back
 * into the entry point for its left side. Units come from tables::units, scanned by suffix for
 * plain quantities and looked up by exact symbol for rates.
 */
#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace textnorm::tn::en {

using namespace detail;

namespace {

using unit_map = std::unordered_map<std::string_view, const tables::unit_row*>;

// Built once, on the first call. If a symbol occurs twice, emplace keeps the earlier row. The
// values point into tables::units instead of copying its rows.
const unit_map& unit_table() {
  static const unit_map map = [] {
    unit_map m;
    for (const auto& row : tables::units) m.emplace(row.symbol, &row);
    return m;
  }();
  return map;
}

// Accepts bare digits only, so callers strip commas first; an empty text or a value parse_u128
// refuses gives nullopt.
std::optional<std::string> u128_words(std::string_view digits) {
  if (!non_empty_digits(digits)) return std::nullopt;
  const auto v = parse_u128(digits);
  if (!v) return std::nullopt;
  return en_unsigned_to_words(*v);
}

// Needs a decimal point in the number: 2.5-inch gives "two point five inch" and 1.5x gives "one
// point five x", but 3-inch is declined. The text must not be empty, because back() is read.
std::optional<std::string> word_suffix_reading(std::string_view t) {
  std::string_view number, suffix;
  // The split is at the first hyphen, so a leading minus leaves a suffix that is not purely
  // letters and the token is declined.
  if (const auto dash = t.find('-'); dash != std::string_view::npos) {
    suffix = t.substr(dash + 1);
    number = t.substr(0, dash);
    if (suffix.empty()) return std::nullopt;
  } else if (t.back() == 'x' || t.back() == 'X') {
    suffix = "x";
    number = t.substr(0, t.size() - 1);
  } else {
    return std::nullopt;
  }
  if (!all_alpha(suffix)) return std::nullopt;
  const auto dot = number.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view fraction = number.substr(dot + 1);
  if (!non_empty_digits(fraction)) return std::nullopt;
  const auto whole = u128_words(remove_char(number.substr(0, dot), ','));
  if (!whole) return std::nullopt;
  return *whole + " point " + en_digits_to_words(fraction) + " " + std::string(suffix);
}

// The text after the first space must be a key of area_units, and the part before it two whole
// numbers around an x: 3x4 starts "three by four". A second x stays in the right-hand number and
// makes it fail.
std::optional<std::string> dimensions_reading(std::string_view t) {
  static const word_map areas = make_map(tables::area_units);
  const auto space = t.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto unit = lookup(areas, t.substr(space + 1));
  if (!unit) return std::nullopt;
  const std::string_view dims = t.substr(0, space);
  const auto x = dims.find_first_of("xX");
  if (x == std::string_view::npos || x == 0 || x + 1 >= dims.size()) return std::nullopt;
  const auto a = u128_words(dims.substr(0, x));
  const auto b = u128_words(dims.substr(x + 1));
  if (!a || !b) return std::nullopt;
  return *a + " by " + *b + " " + std::string(*unit);
}

// Tells whether the symbol ends the text as a unit of its own. A one-letter symbol needs a space
// before it, while longer ones may also follow a digit directly.
bool unit_suffix_matches(std::string_view t, std::string_view symbol) {
  if (!ends_with(t, symbol)) return false;
  // Returning here keeps the index below from wrapping when nothing precedes the symbol; with_unit
  // then declines the empty number.
  if (t.size() == symbol.size()) return true;
  const char before = t[t.size() - symbol.size() - 1];
  if (symbol.size() == 1 && is_alpha(symbol.front())) return before == ' ';
  return before == ' ' || is_digit(before);
}

std::optional<std::string> with_unit(std::string_view number_text, const tables::unit_row& unit) {
  if (number_text.empty()) return std::nullopt;
  // Four digits ending in 0 before this symbol look like a decade, as in 1990 s, so they are not
  // read as a quantity.
  if (unit.symbol == "s" && number_text.size() == 4 && all_digits(number_text) && number_text.back() == '0') {
    return std::nullopt;
  }
  // Magnitude form: a whole number, a magnitude word, the unit.
  std::size_t last_space = std::string_view::npos;
  // Walks whole UTF-8 characters, since a white space character may take several bytes; its length
  // is needed below to find where the last word starts.
  for (std::size_t pos = 0; pos < number_text.size();) {
    const std::size_t here = pos;
    if (utf8::is_white_space(utf8::next(number_text, pos))) last_space = here;
  }
  if (last_space != std::string_view::npos) {
    const std::size_t len = utf8::sequence_length(number_text, last_space);
    const std::string word = ascii_lower(number_text.substr(last_space + len));
    const bool magnitude = std::find(tables::measure_magnitudes.begin(), tables::measure_magnitudes.end(), word) !=
                           tables::measure_magnitudes.end();
    if (magnitude) {
      // 3 million gives "three million" and the plural unit. When the text before the word is not
      // a whole number, control falls through to the plain form, which refuses the letters.
      if (auto n = u128_words(remove_char(number_text.substr(0, last_space), ','))) {
        return *n + " " + word + " " + std::string(unit.plural);
      }
    }
  }
  std::string_view rest = number_text;
  const bool negative = rest.front() == '-';
  if (negative) rest = trim_white_space(rest.substr(1));
  const std::string digits = remove_char(rest, ',');
  // A number holds a digit: a lone "." (as after "U.S") is no number.
  if (std::none_of(digits.begin(), digits.end(), [](char c) { return is_digit(c); })) return std::nullopt;
  for (const char c : digits) {
    if (!is_digit(c) && c != '.') return std::nullopt;
  }
  const std::string sign = negative ? "minus " : "";
  if (digits.find('.') != std::string::npos) {
    const auto pieces = split_at(digits, '.');
    if (pieces.size() != 2) return std::nullopt;
    std::int64_t whole = 0;
    // An empty whole part counts as zero, so .5 reads "zero point five". Decimals take the plural
    // unit whatever their value.
    if (!pieces[0].empty()) {
      const auto v = parse_i64(pieces[0]);
      if (!v) return std::nullopt;
      whole = *v;
    }
    return sign + en_unsigned_to_words(static_cast<uint128_t>(whole)) + " point " + en_digits_to_words(pieces[1]) +
           " " + std::string(unit.plural);
  }
  // Whole numbers use the 128-bit parser; only a magnitude of exactly 1 takes the singular, with
  // or without a minus.
  const auto v = parse_u128(digits);
  if (!v) return std::nullopt;
  return sign + en_unsigned_to_words(*v) + " " + std::string(*v == 1 ? unit.singular : unit.plural);
}

std::optional<std::string> unit_reading(std::string_view t) {
  std::vector<const tables::unit_row*> candidates;
  for (const auto& row : tables::units) {
    if (unit_suffix_matches(t, row.symbol)) candidates.push_back(&row);
  }
  // Longer symbols are tried first, so a short symbol that is merely the tail of a longer one
  // cannot win early. The stable sort keeps table order among equal lengths.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto* a, const auto* b) { return a->symbol.size() > b->symbol.size(); });
  for (const auto* row : candidates) {
    const std::string_view number = trim_white_space(t.substr(0, t.size() - row->symbol.size()));
    if (auto words = with_unit(number, *row)) return words;
  }
  return std::nullopt;
}

// The left side of a rate is either a full measure or a bare whole number. It holds no slash,
// because the caller cuts at the first one, so the recursion goes only one level deep.
std::optional<std::string> per_left_words(std::string_view left) {
  if (auto words = tn_en_measure(left)) return words;
  return u128_words(remove_char(left, ','));
}

std::optional<std::string> per_reading(std::string_view t) {
  const auto slash = t.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto& table = unit_table();
  // The right side must equal a unit symbol exactly, including case; it is spoken in the singular
  // after "per".
  const auto unit = table.find(trim_white_space(t.substr(slash + 1)));
  if (unit == table.end()) return std::nullopt;
  const auto left = per_left_words(trim_white_space(t.substr(0, slash)));
  if (!left) return std::nullopt;
  return *left + " per " + std::string(unit->second->singular);
}

}  // namespace

std::optional<std::string> tn_en_measure(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  if (auto r = word_suffix_reading(t)) return r;
  if (auto r = dimensions_reading(t)) return r;
  if (auto r = unit_reading(t)) return r;
  return per_reading(t);
}

}  // namespace textnorm::tn::en
