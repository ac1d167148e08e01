/*
 * Reads a number followed by a unit from the units table. tn_ja_measure gathers the rows that
 * ja_unit_suffix_matches accepts, tries them longest first, and gives the text before the unit to
 * number_words; the first number that can be read settles the answer, with the unit's words after
 * it.
 */
#include <algorithm>
#include <vector>

#include "textnorm/src/tn/ja/common.h"
#include "textnorm/src/tn/ja/mod.h"

namespace textnorm::tn::ja {

using namespace detail;

namespace {

std::optional<std::string> number_words(std::string_view number) {
  const bool negative = !number.empty() && number.front() == '-';
  if (negative) number = trim_white_space(number.substr(1));
  if (!split_leading_number(number)) return std::nullopt;
  std::string kept;
  for (const char c : number) {
    if (is_digit(c) || c == ',' || c == '.') kept.push_back(c);
  }
  kept = drop_group_commas(kept);
  // Grouping commas are gone by now, so a comma left here is a decimal mark: "2,5" splits into 2
  // and 5, while "1,000.5" has become 1000.5 and splits at the point.
  const char separator = contains(kept, ',') ? ',' : '.';
  std::string words;
  if (contains(kept, separator)) {
    const auto pieces = split_at(kept, separator);
    if (pieces.size() != 2 || !all_digits(pieces[0])) return std::nullopt;
    const auto value = pieces[0].empty() ? std::optional<std::int64_t>(0) : parse_i64(pieces[0]);
    if (!value) return std::nullopt;
    words = point_words(*value, digits_of(pieces[1]));
  } else {
    const auto value = parse_i64(kept);
    if (!value) return std::nullopt;
    words = ja_number_to_words(*value);
  }
  return negative ? "mainasu " + words : words;
}

}  // namespace

bool ja_unit_suffix_matches(std::string_view token, std::string_view key) {
  if (!ends_with(token, key)) return false;
  if (token.size() == key.size()) return true;
  const char before = token[token.size() - key.size() - 1];
  // A one-letter unit needs a space before it: "5 m" matches, "5m" does not. Longer units and "%"
  // may also touch the digit; in "5km" the key "km" matches and "m" fails, because "k" stands
  // before it.
  if (key.size() == 1 && is_alpha(key[0])) return before == ' ';
  return before == ' ' || is_digit(before);
}

std::optional<std::string> tn_ja_measure(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  std::vector<const tables::word_row*> candidates;
  for (const auto& row : tables::units) {
    if (ja_unit_suffix_matches(t, row.written)) candidates.push_back(&row);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto* a, const auto* b) { return a->written.size() > b->written.size(); });
  for (const auto* row : candidates) {
    const std::string_view number = trim_white_space(t.substr(0, t.size() - row->written.size()));
    if (number.empty()) continue;
    if (auto words = number_words(number)) return *words + " " + std::string(row->spoken);
  }
  return std::nullopt;
}

}  // namespace textnorm::tn::ja
