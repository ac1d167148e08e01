/*
 * Builds the number words the other grammars share, along with the readings for years, month names
 * and day numbers. Larger values are cut into groups of three digits from the highest scale down,
 * and each group is spelled and followed by its scale word. Two cardinal styles exist: the signed
 * builder never says "and", while the unsigned one says it inside the last group. Ordinals are
 * made from finished cardinal words by changing the last word.
 */
#include "textnorm/src/tn/en/mod.h"

#include "textnorm/src/tn/en/common.h"

#include <array>
#include <vector>

namespace textnorm::tn::en {

using namespace detail;

namespace {

// 10^36, the largest power needed, fits in 128 bits; an exponent above 38 would not.
constexpr uint128_t pow10(int e) {
  uint128_t v = 1;
  for (int i = 0; i < e; ++i) v *= 10;
  return v;
}

// Scale values matching tables::scale_words, 10^36 down to 10^3.
constexpr std::array<uint128_t, 12> scale_values = {pow10(36), pow10(33), pow10(30), pow10(27),
                                                    pow10(24), pow10(21), pow10(18), pow10(15),
                                                    pow10(12), pow10(9),  pow10(6),  pow10(3)};

// Skipping empty parts keeps stray spaces out of the result, so callers can append without
// checking.
void append_part(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out.push_back(' ');
  out.append(part);
}

}  // namespace

// Expects n below 1000, as n / 100 indexes the word table. Zero gives an empty string, not "zero";
// callers deal with zero themselves.
std::string en_hundreds_to_words(unsigned n) {
  std::string out;
  if (n >= 100) {
    append_part(out, tables::units_and_teens[n / 100]);
    append_part(out, "hundred");
  }
  const unsigned r = n % 100;
  if (r >= 1 && r <= 19) {
    append_part(out, tables::units_and_teens[r]);
  } else if (r >= 20) {
    append_part(out, tables::tens[r / 10]);
    if (r % 10 != 0) append_part(out, tables::units_and_teens[r % 10]);
  }
  return out;
}

std::string en_number_to_words(std::int64_t n) {
  if (n == 0) return "zero";
  // The magnitude taken this way reads -2^63 too.
  std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string out;
  // Row 6 is 10^18, the first scale that fits in 64 bits. A 64-bit magnitude holds at most 18 of
  // those, so each quotient stays below 1000.
  for (std::size_t row = 6; row < 12; ++row) {
    const auto value = static_cast<std::uint64_t>(scale_values[row]);
    if (m >= value) {
      append_part(out, en_hundreds_to_words(static_cast<unsigned>(m / value)));
      append_part(out, tables::scale_words[row]);
      m %= value;
    }
  }
  if (m > 0) append_part(out, en_hundreds_to_words(static_cast<unsigned>(m)));
  return n < 0 ? "minus " + out : out;
}

// 1234 gives "one thousand two hundred and thirty four", where en_number_to_words leaves out the
// "and". A last group below 100 gets none either: 1005 is "one thousand five".
std::string en_unsigned_to_words(uint128_t n) {
  if (n == 0) return "zero";
  std::string out;
  for (std::size_t row = 0; row < 12; ++row) {
    if (n >= scale_values[row]) {
      // The largest 128-bit value is about 340 times 10^36, so even the first quotient is a valid
      // three-digit group.
      const uint128_t q = n / scale_values[row];
      append_part(out, en_hundreds_to_words(static_cast<unsigned>(q)));
      append_part(out, tables::scale_words[row]);
      n -= q * scale_values[row];
    }
  }
  if (n != 0) {
    const auto r = static_cast<unsigned>(n);
    if (r >= 100 && r % 100 != 0) {
      append_part(out, std::string(tables::units_and_teens[r / 100]) + " hundred and " +
                           en_hundreds_to_words(r % 100));
    } else if (r >= 100) {
      append_part(out, std::string(tables::units_and_teens[r / 100]) + " hundred");
    } else {
      append_part(out, en_hundreds_to_words(r));
    }
  }
  return out;
}

// Replaces only the last word: "twenty one" becomes "twenty first". A last word absent from the
// table gets "th" added to the phrase, and a text without words comes back as it is.
std::string en_words_to_ordinal(std::string_view words) {
  static const word_map ordinals = make_map(tables::ordinal_words);
  const auto list = itn::split_white_space(words);
  if (list.empty()) return std::string(words);
  const auto last = lookup(ordinals, list.back());
  if (!last) return std::string(words) + "th";
  std::string out;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) append_part(out, list[i]);
  append_part(out, *last);
  return out;
}

std::string en_number_to_ordinal_words(std::int64_t n) { return en_words_to_ordinal(en_number_to_words(n)); }

// Says "and" before a remainder under 100 too: 1005 gives "one thousand and five", and 1234 gives
// "one thousand two hundred and thirty four". Thousands and above are spelled by the signed
// builder, the remainder by the unsigned one.
std::string en_money_number_words(std::int64_t n) {
  if (n < 1) return en_number_to_words(n);
  if (n < 1000) return en_unsigned_to_words(static_cast<uint128_t>(n));
  const std::int64_t r = n % 1000;
  std::string out = en_number_to_words(n - r);
  if (r == 0) return out;
  if (r < 100) return out + " and " + en_number_to_words(r);
  return out + " " + en_unsigned_to_words(static_cast<uint128_t>(r));
}

// Years are read in pairs of digits where possible: 1985 is "nineteen eighty five", 1905 "nineteen
// oh five", 1900 "nineteen hundred".
std::string en_year_to_words(std::uint32_t y) {
  if (y == 0) return "zero";
  if (y < 100) return en_number_to_words(y);
  const std::uint32_t r = y % 100;
  if (y < 1000) {
    const std::string h = en_number_to_words(y / 100);
    if (r == 0) return h + " hundred";
    if (r < 10) return h + " oh " + en_number_to_words(r);
    return h + " " + en_number_to_words(r);
  }
  if (r >= 10) return en_number_to_words(y / 100) + " " + en_number_to_words(r);
  // 2005 is "two thousand five", not "twenty oh five"; this test must come before the general "oh"
  // case.
  if (r >= 1 && y >= 2000 && y <= 2099) return "two thousand " + en_number_to_words(r);
  if (r >= 1) return en_number_to_words(y / 100) + " oh " + en_number_to_words(r);
  // Here the last two digits are zero, so 1900 takes "hundred" and 2000 falls to "thousand".
  if (y % 1000 != 0) return en_number_to_words(y / 100) + " hundred";
  return en_number_to_words(y / 1000) + " thousand";
}

// Ignores case and returns the full name. A final period is allowed only after an abbreviation, so
// full names are checked first, with the period already removed but remembered.
std::optional<std::string> en_month_name(std::string_view text) {
  static const word_map abbreviations = make_map(tables::month_abbreviations);
  std::string w = ascii_lower(trim_white_space(text));
  const bool dotted = !w.empty() && w.back() == '.';
  if (dotted) w.pop_back();
  for (const auto month : tables::months) {
    // A full name followed by "." is refused ("May." too).
    if (w == month) {
      if (dotted) return std::nullopt;
      return std::string(month);
    }
  }
  if (const auto full = lookup(abbreviations, w)) return std::string(*full);
  return std::nullopt;
}

// Accepts 1 to 31 with or without a lower-case ordinal ending. The ending is not matched against
// the number.
std::optional<std::uint32_t> en_day_number(std::string_view text) {
  std::string_view t = trim_white_space(text);
  for (const std::string_view suffix : {"st", "nd", "rd", "th"}) {
    while (ends_with(t, suffix)) t.remove_suffix(suffix.size());
  }
  if (!non_empty_digits(t)) return std::nullopt;
  const auto v = parse_u32(t);
  if (!v || *v < 1 || *v > 31) return std::nullopt;
  return v;
}

}  // namespace textnorm::tn::en
