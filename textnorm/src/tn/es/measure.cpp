/*
 * Reads a number followed by a unit symbol as Spanish words. tn_es_measure trims the token,
 * gathers the table symbols that es_unit_suffix_matches accepts at its end, and hands them to
 * es_with_unit, longest first, until one gives a reading. The table is built on first use and not
 * changed afterwards, so the candidates can point straight into it. A token with no fitting unit,
 * or whose number can't be read, gives nullopt.
 */
#include "textnorm/src/tn/es/common.h"
#include "textnorm/src/tn/es/mod.h"

#include <algorithm>
#include <unordered_map>

namespace textnorm::tn::es {

using namespace detail;

namespace {

struct es_unit_words {
  std::string singular, plural;
};
using es_unit_map = std::unordered_map<std::string_view, es_unit_words>;

const es_unit_map& es_unit_table() {
  static const es_unit_map map = [] {
    es_unit_map m;
    for (const auto& row : tables::units_of_measure) {
      // emplace keeps the first row if a symbol is repeated. The keys are views of the constant
      // table's literals, while the words are folded copies.
      m.emplace(row.symbol, es_unit_words{fold_to_ascii(row.singular), fold_to_ascii(row.plural)});
    }
    return m;
  }();
  return map;
}

// Needs t to end with key, as the subtraction relies on it. The sign is taken off first and said
// separately, so "-0,5" keeps its "menos" although its whole part is 0.
std::optional<std::string> es_with_unit(std::string_view t, std::string_view key, const es_unit_words& unit) {
  std::string_view number = trim_white_space(t.substr(0, t.size() - key.size()));
  if (number.empty()) return std::nullopt;
  const bool negative = number.front() == '-';
  if (negative) number = trim_white_space(number.substr(1));
  if (!split_leading_number(number)) return std::nullopt;
  std::string kept;
  for (const char c : number) {
    if (is_digit(c) || c == ',' || c == '.') kept.push_back(c);
  }
  // More than one separator: grouped digits, the last one the decimal mark.
  kept = ungroup_amount(kept);
  const char sep = contains(kept, ',') ? ',' : '.';
  if (contains(kept, sep)) {
    const auto at = kept.find(sep);
    const std::string_view whole = std::string_view(kept).substr(0, at);
    std::int64_t value = 0;
    // Nothing before the mark counts as zero: ",5 km" gives "cero coma cinco kilometros". Decimals
    // take the plural whatever their value.
    if (!whole.empty()) {
      const auto v = parse_i64(whole);
      if (!v) return std::nullopt;
      value = *v;
    }
    return (negative ? "menos " : "") + es_number_to_words(value) + " coma " +
           es_digits_to_words(std::string_view(kept).substr(at + 1)) + " " + unit.plural;
  }
  const auto value = parse_i64(kept);
  if (!value) return std::nullopt;
  const std::string count = es_apocopate_uno((negative ? "menos " : "") + es_number_to_words(*value));
  return count + " " + (*value == 1 ? unit.singular : unit.plural);
}

}  // namespace

bool es_unit_suffix_matches(std::string_view token, std::string_view key) {
  if (!ends_with(token, key)) return false;
  if (token.size() == key.size()) return true;
  const char before = token[token.size() - key.size() - 1];
  // A single letter needs a space before it: "5 m" matches and "5m" doesn't, while "5km" and "5%"
  // do.
  const bool one_letter = key.size() == 1 && is_alpha(key[0]);
  return before == ' ' || (!one_letter && is_digit(before));
}

std::optional<std::string> tn_es_measure(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  std::vector<const std::pair<const std::string_view, es_unit_words>*> candidates;
  for (const auto& entry : es_unit_table()) {
    if (es_unit_suffix_matches(t, entry.first)) candidates.push_back(&entry);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  for (const auto* c : candidates) {
    if (auto r = es_with_unit(t, c->first, c->second)) return r;
  }
  return std::nullopt;
}

}  // namespace textnorm::tn::es
