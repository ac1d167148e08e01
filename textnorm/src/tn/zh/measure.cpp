/*
 * Reads a percentage or a number followed by a unit. The percent form is tried first and says its
 * words before the number. Otherwise the units that fit the end of the token are gathered from the
 * table, ordered by length and tried in turn, and the first one whose remaining text reads as a
 * number is said after it.
 */
#include <algorithm>
#include <vector>

#include "textnorm/src/tn/zh/common.h"
#include "textnorm/src/tn/zh/mod.h"

namespace textnorm::tn::zh {

using namespace detail;

namespace {

// Digits are required on both sides of a point, so ".5%" declines. The minus goes ahead of the
// percent words: "-5%" starts with "fu bai fen zhi".
std::optional<std::string> percent(std::string_view t) {
  if (!ends_with(t, "%")) return std::nullopt;
  std::string_view number = trim_white_space(t.substr(0, t.size() - 1));
  const bool negative = !number.empty() && number.front() == '-';
  if (negative) number = trim_white_space(number.substr(1));
  std::string words;
  if (contains(number, '.')) {
    const auto pieces = split_at(number, '.');
    if (pieces.size() != 2 || !non_empty_digits(pieces[0]) || !non_empty_digits(pieces[1])) return std::nullopt;
    const auto value = parse_i64(pieces[0]);
    if (!value) return std::nullopt;
    words = point_words(*value, pieces[1]);
  } else {
    if (!non_empty_digits(number)) return std::nullopt;
    const auto value = parse_i64(number);
    if (!value) return std::nullopt;
    words = zh_number_to_words(*value);
  }
  return (negative ? "fu " : "") + std::string(tables::percent_words.spoken) + " " + words;
}

std::optional<std::string> number_words(std::string_view number) {
  const bool negative = !number.empty() && number.front() == '-';
  if (negative) number = trim_white_space(number.substr(1));
  if (!split_leading_number(number)) return std::nullopt;
  std::string kept;
  for (const char c : number) {
    if (is_digit(c) || c == ',' || c == '.') kept.push_back(c);
  }
  if (kept.empty()) return std::nullopt;
  std::string words;
  if (contains(kept, '.')) {
    const auto pieces = split_at(kept, '.');
    if (pieces.size() != 2 || !all_digits(pieces[0]) || !all_digits(pieces[1])) return std::nullopt;
    // An empty integer part is taken as zero here and is not handed to parse_i64.
    const auto value = pieces[0].empty() ? std::optional<std::int64_t>(0) : parse_i64(pieces[0]);
    if (!value) return std::nullopt;
    words = point_words(*value, pieces[1]);
  } else {
    if (!all_digits(kept)) return std::nullopt;
    const auto value = parse_i64(kept);
    if (!value) return std::nullopt;
    words = zh_number_to_words(*value);
  }
  return negative ? "fu " + words : words;
}

}  // namespace

// A one-letter unit needs a space before it, so "5 m" matches and "5m" does not; longer units may
// also follow a digit, as in "5km". Any other byte before the key fails, which keeps "m" from
// matching the end of "5 km".
bool zh_unit_suffix_matches(std::string_view token, std::string_view key) {
  if (!ends_with(token, key)) return false;
  if (token.size() == key.size()) return true;
  const char before = token[token.size() - key.size() - 1];
  if (key.size() == 1 && is_alpha(key[0])) return before == ' ';
  return before == ' ' || is_digit(before);
}

std::optional<std::string> tn_zh_measure(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  if (auto r = percent(t)) return r;
  std::vector<const tables::word_row*> candidates;
  for (const auto& row : tables::units) {
    if (zh_unit_suffix_matches(t, row.written)) candidates.push_back(&row);
  }
  // The order matters only when two units match, which takes a space or a digit inside the longer
  // one; then the longer must win, or part of the unit would be left in the number.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto* a, const auto* b) { return a->written.size() > b->written.size(); });
  for (const auto* row : candidates) {
    const std::string_view number = trim_white_space(t.substr(0, t.size() - row->written.size()));
    if (number.empty()) continue;
    if (auto words = number_words(number)) return *words + " " + std::string(row->spoken);
  }
  return std::nullopt;
}

}  // namespace textnorm::tn::zh
