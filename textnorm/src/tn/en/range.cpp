/*
 * Reads two values joined by a hyphen, a plus or an x, and dates that begin with "mid-". It only
 * splits the token and hands the sides to the money, time, measure, date and cardinal readers,
 * then joins their words. The order of attempts decides the result, since the same sides may suit
 * several readers. Some branches decline at once when a side fails, while others let the next one
 * try.
 */
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

namespace textnorm::tn::en {

using namespace detail;

namespace {

// The signs outside ASCII are spelled as their UTF-8 bytes and compared as byte prefixes.
bool begins_with_currency(std::string_view t) {
  for (const std::string_view sign : {"$", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xA9", "\xE2\x82\xAC"}) {
    if (starts_with(t, sign)) return true;
  }
  return false;
}

// Digits after dropping a final "s" and one leading apostrophe.
bool decade_shaped(std::string_view t) {
  if (!ends_with(t, "s")) return false;
  t.remove_suffix(1);
  if (!t.empty() && t.front() == '\'') t.remove_prefix(1);
  return non_empty_digits(t);
}

std::string to(const std::string& a, const std::string& b) { return a + " to " + b; }

}  // namespace

std::optional<std::string> tn_en_range(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  if (starts_with(t, "mid-")) {
    if (auto w = tn_en_date(trim_white_space(t.substr(4)))) return "mid " + *w;
    return std::nullopt;
  }
  // With text on both sides the plus settles the shape: two cardinals or nothing. With an empty
  // side the later shapes are still tried.
  if (const auto plus = t.find('+'); plus != std::string_view::npos) {
    const std::string_view l = trim_white_space(t.substr(0, plus)), r = trim_white_space(t.substr(plus + 1));
    if (!l.empty() && !r.empty()) {
      const auto a = tn_en_cardinal(l), b = tn_en_cardinal(r);
      if (!a || !b) return std::nullopt;
      return *a + " plus " + *b;
    }
  }
  // Unlike the plus, a failed x reading falls through, because the letter may simply belong to a
  // word.
  if (const auto x = t.find('x'); x != std::string_view::npos) {
    const std::string_view l = trim_white_space(t.substr(0, x)), r = trim_white_space(t.substr(x + 1));
    if (!l.empty() && !r.empty()) {
      const auto a = tn_en_cardinal(l), b = tn_en_cardinal(r);
      if (a && b) return *a + " x " + *b;
    }
  }
  // Splits at the first hyphen, so a left side with a leading minus comes out empty and is
  // declined.
  const auto dash = t.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view l = trim_white_space(t.substr(0, dash)), r = trim_white_space(t.substr(dash + 1));
  if (l.empty() || r.empty()) return std::nullopt;
  // Both sides need a sign; with only one, the later readings get their turn.
  if (begins_with_currency(l) && begins_with_currency(r)) {
    const auto a = tn_en_money(l), b = tn_en_money(r);
    if (!a || !b) return std::nullopt;
    return to(*a, *b);
  }
  {
    const auto a = tn_en_time(l), b = tn_en_time(r);
    if (a && b) return to(*a, *b);
  }
  // Only the right side carries the unit: in 5-10 km the left is a plain cardinal, giving "five to
  // ten" and the unit.
  if (const auto b = tn_en_measure(r)) {
    const auto a = tn_en_cardinal(l);
    if (!a) return std::nullopt;
    return to(*a, *b);
  }
  if (decade_shaped(l) && decade_shaped(r)) {
    const auto a = tn_en_date(l), b = tn_en_date(r);
    if (!a || !b) return std::nullopt;
    return to(*a, *b);
  }
  // Four digits on the left are read as a year: 1990-95 gives "nineteen ninety to ninety five",
  // and a four-digit right side is a year too. Four digits always fit in 32 bits, so the parsed
  // values are used unchecked.
  if (l.size() == 4 && all_digits(l) && non_empty_digits(r)) {
    const std::string a = en_year_to_words(*parse_u32(l));
    std::optional<std::string> b;
    if (r.size() == 4) {
      b = en_year_to_words(*parse_u32(r));
    } else {
      b = tn_en_cardinal(r);
    }
    if (!b) return std::nullopt;
    return to(a, *b);
  }
  // Two cardinals that no earlier branch took keep the hyphen itself instead of "to".
  const auto a = tn_en_cardinal(l), b = tn_en_cardinal(r);
  if (!a || !b) return std::nullopt;
  return *a + " - " + *b;
}

}  // namespace textnorm::tn::en
