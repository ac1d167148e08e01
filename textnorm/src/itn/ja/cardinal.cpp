// Japanese numerals and cardinals: the numeral characters, the group and
// numeral readers, comma grouping and the cardinal pass.
#include "textnorm/src/itn/ja/mod.h"
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/tn/ja/tables.h"

namespace textnorm::itn::ja {

namespace {

namespace tables = textnorm::tn::ja::tables;

using kind = runs::numeral_kind;
using numeral = runs::numeral;

// The table is filled on first use and then shared by all readers in this file.
const runs::numeral_table& numerals() {
  static const runs::numeral_table table = [] {
    runs::numeral_table out;
    for (std::size_t d = 0; d < tables::native_digits.size(); ++d) {
      out.add_digit(tables::native_digits[d], static_cast<std::int64_t>(d));
    }
    out.add_digit(tables::zero_variant, 0);
    // Units are stored as powers of ten. The places run from high to low, so index 0 gets exponent
    // 3, index 1 gets 2 and index 2 gets 1.
    for (std::size_t p = 0; p < tables::native_places.size(); ++p) {
      out.add_unit(tables::native_places[p], 3 - static_cast<int>(p));
    }
    for (const auto& g : tables::groups) {
      if (g.exponent <= 12) out.add_unit(g.word.native, g.exponent);  // 京 is no numeral of spoken input
    }
    return out;
  }();
  return table;
}

const numeral* find(char32_t c) { return numerals().find(c); }

constexpr char32_t thousand = U'千', hundred = U'百', ten = U'十';
constexpr char32_t trillion = U'兆', hundred_million = U'億', ten_thousand = U'万';

// One place of a group: the place character at or after `pos`, with at
// most one digit before it as its multiplier.
bool read_place(std::u32string_view g, std::size_t& pos, char32_t place, std::int64_t weight, std::int64_t& sum) {
  // A missing place is no error: `pos` and `sum` stay as they are and the next lower place is
  // tried. For "二百" the place is at 1, so the digit before it gives 2 * 100.
  const std::size_t at = g.find(place, pos);
  if (at == std::u32string_view::npos) return true;
  if (at == pos) {
    sum += weight;
  } else if (at == pos + 1) {
    const auto d = ja_digit_value(g[pos]);
    if (!d) return false;
    sum += *d * weight;
  } else {
    return false;
  }
  pos = at + 1;
  return true;
}

std::optional<std::int64_t> group_or_one(std::u32string_view g) {
  // A bare 万 means one 万. The group reader would return 0 for an empty group, so this case has to
  // be caught first.
  if (g.empty()) return 1;
  return ja_numeral_group_value(g);
}

// Splits at 兆, 億 and 万 and reads each part as a group below 10000. "三億二千万五" gives 300000000 +
// 20000000 + 5 = 320000005. With each large unit used at most once, the total stays below 10^16
// and cannot overflow.
std::optional<std::int64_t> value_of(std::u32string_view t) {
  if (t.empty()) return std::nullopt;
  for (const char32_t c : t) {
    if (!find(c)) return std::nullopt;
  }
  std::int64_t total = 0;
  std::size_t pos = 0;
  for (const auto& [unit, weight] :
       {std::pair{trillion, std::int64_t{1000000000000}}, std::pair{hundred_million, std::int64_t{100000000}},
        std::pair{ten_thousand, std::int64_t{10000}}}) {
    // The search starts after the previous unit, which enforces falling order. In "一万二億" the part
    // before 億 is "一万二", which is no valid group, so the whole text has no value.
    const std::size_t at = t.find(unit, pos);
    if (at == std::u32string_view::npos) continue;
    const auto g = group_or_one(t.substr(pos, at - pos));
    if (!g) return std::nullopt;
    total += *g * weight;
    pos = at + 1;
  }
  if (pos == t.size()) return total;
  const auto rest = ja_numeral_group_value(t.substr(pos));
  if (!rest) return std::nullopt;
  return total + *rest;
}

}  // namespace

bool ja_is_numeral_char(char32_t c) { return find(c) != nullptr; }

// Place and group characters are numerals too, but have no digit value. The second zero character
// reads as 0.
std::optional<int> ja_digit_value(char32_t c) {
  const numeral* n = find(c);
  if (!n || n->kind != kind::digit) return std::nullopt;
  return static_cast<int>(n->value);
}

bool ja_is_digit_char(char32_t c) {
  const numeral* n = find(c);
  return n && n->kind == kind::digit;
}

// Reads thousands, hundreds and tens in that order, each advancing `pos`, then at most one final
// digit.
std::optional<std::int64_t> ja_numeral_group_value(std::u32string_view g) {
  std::int64_t sum = 0;
  std::size_t pos = 0;
  if (!read_place(g, pos, thousand, 1000, sum) || !read_place(g, pos, hundred, 100, sum) ||
      !read_place(g, pos, ten, 10, sum)) {
    return std::nullopt;
  }
  if (pos == g.size()) return sum;
  // Only one digit may remain, so a plain digit string such as "一二三" has no value here.
  if (pos + 1 == g.size()) {
    if (const auto d = ja_digit_value(g[pos])) return sum + *d;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ja_numeral_value(std::string_view text) { return value_of(runs::decode(text)); }

std::string ja_format_grouped(std::int64_t value) { return runs::format_grouped(value); }

std::string itn_ja_cardinal(std::string_view text) {
  return runs::rewrite_runs(text, ja_is_numeral_char, [](std::string_view run) -> std::optional<std::string> {
    // Only runs with a value are formatted; for the others the callback returns none.
    if (const auto v = ja_numeral_value(run)) return ja_format_grouped(*v);
    return std::nullopt;
  });
}

}  // namespace textnorm::itn::ja
