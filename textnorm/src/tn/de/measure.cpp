/*
 * Reads a number followed by a unit symbol. The symbols that fit the end of the token are
 * collected from the unit table, ordered longest first, and tried until one leaves a readable
 * number before it. Symbols are case-sensitive, and the spoken unit is singular only for a whole
 * count of 1.
 */
#include "textnorm/src/tn/de/common.h"
#include "textnorm/src/tn/de/mod.h"

#include <algorithm>
#include <unordered_map>

namespace textnorm::tn::de {

using namespace detail;

namespace {

struct unit_words {
  std::string singular, plural;
};
using unit_map = std::unordered_map<std::string_view, unit_words>;

// The keys are views into the constant unit table, which outlives the map. Nothing is added after
// the first call, so pointers to entries stay valid.
const unit_map& unit_table() {
  static const unit_map map = [] {
    unit_map m;
    for (const auto& row : tables::units) m.emplace(row.symbol, unit_words{fold_to_ascii(row.singular), fold_to_ascii(row.plural)});
    return m;
  }();
  return map;
}

// The token must end with the symbol, since its length is cut off without a check.
std::optional<std::string> with_unit(std::string_view token, std::string_view symbol, const unit_words& unit) {
  std::string_view number = trim_white_space(token.substr(0, token.size() - symbol.size()));
  if (number.empty()) return std::nullopt;
  const bool negative = number.front() == '-';
  if (negative) number = trim_white_space(number.substr(1));
  if (!split_leading_number(number)) return std::nullopt;
  std::string kept;
  for (const char c : number) {
    if (is_digit(c) || c == ',' || c == '.') kept.push_back(c);
  }
  // Grouping goes first, so that a "." still left can be taken as a decimal mark: "1.234,5"
  // becomes "1234,5", while "2.5" stays and is read with "komma".
  kept = drop_group_periods(kept);
  const std::string sign = negative ? "minus " : "";
  const char sep = contains(kept, ',') ? ',' : '.';
  if (contains(kept, sep)) {
    const auto pieces = split_at(kept, sep);
    if (pieces.size() != 2) return std::nullopt;
    std::int64_t whole = 0;
    if (!pieces[0].empty()) {
      const auto v = parse_i64(pieces[0]);
      if (!v) return std::nullopt;
      whole = *v;
    }
    // Decimals take the plural even when the whole part is 1; an empty whole part, as in ",5", is
    // read as "null".
    return sign + de_number_to_words(whole) + " komma " + de_digits_to_words(pieces[1]) + " " + unit.plural;
  }
  const auto value = parse_i64(kept);
  if (!value) return std::nullopt;
  // Before a unit, 1 is "ein" and not the counting word "eins": "1 m" is "ein meter".
  const std::string count = *value == 1 ? "ein" : de_number_to_words(*value);
  return sign + count + " " + (*value == 1 ? unit.singular : unit.plural);
}

}  // namespace

// A single-letter symbol needs a space before it: "5 m" matches and "5m" does not, while "5km" and
// "5%" do. In "5 km/h" the "h" follows a slash and so does not match.
bool de_unit_suffix_matches(std::string_view token, std::string_view symbol) {
  if (!ends_with(token, symbol)) return false;
  if (token.size() == symbol.size()) return true;
  const char before = token[token.size() - symbol.size() - 1];
  const bool one_letter = symbol.size() == 1 && is_alpha(symbol[0]);
  return before == ' ' || (!one_letter && is_digit(before));
}

std::optional<std::string> tn_de_measure(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  std::vector<const std::pair<const std::string_view, unit_words>*> candidates;
  for (const auto& entry : unit_table()) {
    if (de_unit_suffix_matches(t, entry.first)) candidates.push_back(&entry);
  }
  // The map yields its entries in no fixed order; sorting puts a longer symbol ahead of a shorter
  // one.
  std::sort(candidates.begin(), candidates.end(),
            [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  for (const auto* c : candidates) {
    if (auto r = with_unit(t, c->first, c->second)) return r;
  }
  return std::nullopt;
}

}  // namespace textnorm::tn::de
