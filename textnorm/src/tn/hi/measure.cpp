/*
 * Reads a number followed by a unit into Hindi words. The units whose key ends the token are tried
 * longest first, and number_words turns the text before the key into words plus a flag for exactly
 * one. That flag picks the singular or plural unit word, and a number that cannot be read passes
 * the turn to the next candidate.
 */
#include <algorithm>
#include <vector>

#include "textnorm/src/tn/hi/common.h"
#include "textnorm/src/tn/hi/mod.h"

namespace textnorm::tn::hi {

using namespace detail;

namespace {

// Hindi writes the comma as a group mark too: with several separators all
// but the last group (the last too when it repeats the one before); a lone
// comma before exactly three digits groups ("1,000" is 1000).
std::string ungroup(std::string_view kept) {
  std::string t = ungroup_amount(kept);
  const auto comma = t.find(',');
  // In "1,000" the comma is at 1 and 5 - 1 - 1 = 3 digits follow, so it goes; "1,5" keeps its
  // comma, which number_words then takes as the decimal mark.
  if (comma != std::string::npos && t.find('.') == std::string::npos && t.size() - comma - 1 == 3 &&
      all_digits(std::string_view(t).substr(comma + 1)) && comma > 0) {
    t.erase(comma, 1);
  }
  return t;
}

struct reading {
  std::string words;
  // True only for a whole 1, judged without its sign: "-1 h" gives "rhin ek ghanta", while "1.0 h"
  // takes the plural "ghante".
  bool one;
};

std::optional<reading> number_words(std::string_view number) {
  const bool negative = !number.empty() && number.front() == '-';
  if (negative) number = trim_white_space(number.substr(1));
  if (!split_leading_number(number)) return std::nullopt;
  std::string kept;
  for (const char c : number) {
    if (is_digit(c) || c == ',' || c == '.') kept.push_back(c);
  }
  if (kept.empty()) return std::nullopt;
  kept = ungroup(kept);
  // Any comma that survives ungroup is a decimal mark and wins over a point.
  const char mark = contains(kept, ',') ? ',' : '.';
  const std::string sign = negative ? "rhin " : "";
  if (const auto at = kept.find(mark); at != std::string::npos) {
    const std::string_view whole = std::string_view(kept).substr(0, at);
    if (!all_digits(whole)) return std::nullopt;
    const auto value = whole.empty() ? std::optional<std::int64_t>(0) : parse_i64(whole);
    if (!value) return std::nullopt;
    return reading{sign + point_words(*value, std::string_view(kept).substr(at + 1)), false};
  }
  const auto value = parse_i64(kept);
  if (!value) return std::nullopt;
  return reading{sign + hi_number_to_words(*value), *value == 1};
}

}  // namespace

bool hi_unit_matches(std::string_view token, std::string_view key) {
  if (!ends_with(token, key)) return false;
  if (token.size() == key.size()) return true;
  const char before = token[token.size() - key.size() - 1];
  // A one-letter key needs a space before it, so "5 m" matches and "5m" does not; "5kg" and "5%"
  // match straight after the digit.
  if (key.size() == 1 && is_alpha(key[0])) return before == ' ';
  return before == ' ' || is_digit(before);
}

std::optional<std::string> tn_hi_measure(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  std::vector<const tables::unit_row*> candidates;
  for (const auto& row : tables::units) {
    if (hi_unit_matches(t, row.key)) candidates.push_back(&row);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto* a, const auto* b) { return a->key.size() > b->key.size(); });
  for (const auto* row : candidates) {
    const std::string_view number = trim_white_space(t.substr(0, t.size() - row->key.size()));
    if (number.empty()) continue;
    if (auto r = number_words(number)) {
      return r->words + " " + std::string(r->one ? row->one.spoken : row->other.spoken);
    }
  }
  return std::nullopt;
}

}  // namespace textnorm::tn::hi
