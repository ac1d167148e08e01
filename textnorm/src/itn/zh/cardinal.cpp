// Chinese numerals and cardinals: the numeral characters, the group and
// numeral readers, comma grouping, the run renderer and the cardinal pass.
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/itn/zh/mod.h"
#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/zh/tables.h"

#include <algorithm>

namespace textnorm::itn::zh {

namespace {

namespace tables = textnorm::tn::zh::tables;

using kind = runs::numeral_kind;
using numeral = runs::numeral;

const runs::numeral_table& numerals() {
  // Built once, on first use, and shared by all the lookups here. Native digits are added before
  // their variants, and the table keeps the first entry for a character.
  static const runs::numeral_table table = [] {
    runs::numeral_table out;
    for (std::size_t d = 0; d < tables::native_digits.size(); ++d) {
      out.add_digit(tables::native_digits[d], static_cast<std::int64_t>(d));
    }
    for (const auto& v : tables::digit_variants) out.add_digit(v.native, v.value);
    for (std::size_t p = 0; p < tables::places.size(); ++p)
      out.add_unit(tables::places[p].native, 3 - static_cast<int>(p));
    for (const auto& g : tables::groups) {
      if (g.exponent <= 8) out.add_unit(g.word.native, g.exponent);  // 兆 and 京 are no numerals of spoken input
    }
    for (const auto& v : tables::place_variants) out.add_unit(v.native, v.value);
    return out;
  }();
  return table;
}

const numeral* find(char32_t c) { return numerals().find(c); }

constexpr char32_t ling = U'零';

// Compares kind and value rather than the character, so different spellings of the same unit are
// treated alike.
bool has_value(char32_t c, kind k, std::int64_t v) {
  const numeral* n = find(c);
  return n && n->kind == k && n->value == v;
}
bool is_wan(char32_t c) { return has_value(c, kind::large_unit, 10000); }
bool is_yi(char32_t c) { return has_value(c, kind::large_unit, 100000000); }

// The index returned counts from the start of t, not from the position where the search began.
std::size_t find_if_from(std::u32string_view t, std::size_t from, bool (*test)(char32_t)) {
  for (std::size_t k = from; k < t.size(); ++k) {
    if (test(t[k])) return k;
  }
  return std::u32string_view::npos;
}

// One place of a group, as the Japanese reader but with 零 skipped after
// the thousands and the hundreds.
bool read_place(std::u32string_view g, std::size_t& pos, std::int64_t weight, bool skip_ling, std::int64_t& sum) {
  std::size_t at = std::u32string_view::npos;
  for (std::size_t k = pos; k < g.size(); ++k) {
    if (has_value(g[k], kind::small_unit, weight)) {
      at = k;
      break;
    }
  }
  // A missing place is no error: sum and pos stay as they are and the next lower weight is tried.
  if (at == std::u32string_view::npos) return true;
  // A unit with nothing before it counts once, so 十五 is 15. Otherwise exactly one digit may stand
  // before it; anything longer makes the group unreadable.
  if (at == pos) {
    sum += weight;
  } else if (at == pos + 1) {
    const auto d = zh_digit_value(g[pos]);
    if (!d) return false;
    sum += *d * weight;
  } else {
    return false;
  }
  pos = at + 1;
  if (skip_ling && pos < g.size() && g[pos] == ling) ++pos;
  return true;
}

// Without one 零 at its start.
std::u32string_view skip_one_ling(std::u32string_view t) {
  if (!t.empty() && t[0] == ling) t.remove_prefix(1);
  return t;
}

// Empty, or one final 零.
bool nothing_or_final_ling(std::u32string_view t) { return t.empty() || (t.size() == 1 && t[0] == ling); }

// True for empty text too, as is only_large_units, so callers test for emptiness first.
bool all_numerals(std::u32string_view t) {
  return std::all_of(t.begin(), t.end(), [](char32_t c) { return find(c) != nullptr; });
}
bool only_large_units(std::u32string_view t) { return std::all_of(t.begin(), t.end(), zh_is_large_unit); }

std::string plainly(std::int64_t v) { return v <= 999 ? int64_to_decimal(v) : zh_format_grouped(v); }

std::string encode(char32_t c) {
  std::string s;
  utf8::append(s, c);
  return s;
}

}  // namespace

bool zh_is_numeral_char(char32_t c) { return find(c) != nullptr; }

std::optional<int> zh_digit_value(char32_t c) {
  const numeral* n = find(c);
  if (!n || n->kind != kind::digit) return std::nullopt;
  return static_cast<int>(n->value);
}

bool zh_is_digit_char(char32_t c) {
  const numeral* n = find(c);
  return n && n->kind == kind::digit;
}

bool zh_is_large_unit(char32_t c) {
  const numeral* n = find(c);
  return n && n->kind == kind::large_unit;
}

// Reads one group without 万 or 亿, taking the places in falling order with pos moving past each. In
// 三百零五 the hundreds add 300 and skip 零, the tens are absent, and the last digit makes 305.
std::optional<std::int64_t> zh_numeral_group_value(std::u32string_view g) {
  if (g.empty()) return std::nullopt;
  if (g.size() == 1 && g[0] == ling) return 0;
  std::size_t pos = g.size() >= 2 && g[0] == ling ? 1 : 0;
  std::int64_t sum = 0;
  if (!read_place(g, pos, 1000, true, sum) || !read_place(g, pos, 100, true, sum) ||
      !read_place(g, pos, 10, false, sum)) {
    return std::nullopt;
  }
  if (pos == g.size()) return sum;
  // After the tens, at most one digit may remain. A plain row of digits such as 二五 therefore has
  // no value.
  if (pos + 1 == g.size()) {
    if (const auto d = zh_digit_value(g[pos])) return sum + *d;
  }
  return std::nullopt;
}

// Splits the numeral at the first 亿, then at the next 万, and reads the pieces as groups. 一亿零三万五
// gives 100000000, then 30000, then 5, in total 100030005. A second 亿 lands inside a group and
// makes the whole numeral unreadable. With digits of 0 to 9 the total stays below 10^16, well
// within 64 bits.
std::optional<std::int64_t> zh_numeral_value(std::u32string_view t) {
  if (t.empty() || !all_numerals(t) || only_large_units(t)) return std::nullopt;
  std::int64_t total = 0;
  std::size_t pos = 0;
  const std::size_t p = find_if_from(t, 0, is_yi);
  if (p != std::u32string_view::npos) {
    std::int64_t multiplier = 1;
    if (p > 0) {
      // Only the part before 亿 is searched, so a 万 found here multiplies it: 一万二千亿 has a = 1 and b
      // = 2000, a multiplier of 12000.
      const std::size_t w = find_if_from(t.substr(0, p), 0, is_wan);
      if (w == std::u32string_view::npos) {
        const auto g = zh_numeral_group_value(t.substr(0, p));
        if (!g) return std::nullopt;
        multiplier = *g;
      } else {
        std::int64_t a = 1, b = 0;
        if (w > 0) {
          const auto g = zh_numeral_group_value(t.substr(0, w));
          if (!g) return std::nullopt;
          a = *g;
        }
        const std::u32string_view between = skip_one_ling(t.substr(w + 1, p - w - 1));
        if (!between.empty()) {
          const auto g = zh_numeral_group_value(between);
          if (!g) return std::nullopt;
          b = *g;
        }
        multiplier = a * 10000 + b;
      }
    }
    total = multiplier * 100000000;
    pos = p + 1;
    if (pos < t.size() && t[pos] == ling) ++pos;
  }
  const std::size_t w = find_if_from(t, pos, is_wan);
  if (w != std::u32string_view::npos) {
    std::int64_t g = 1;
    if (w > pos) {
      const auto v = zh_numeral_group_value(t.substr(pos, w - pos));
      if (!v) return std::nullopt;
      g = *v;
    }
    total += g * 10000;
    pos = w + 1;
    if (pos < t.size() && t[pos] == ling) ++pos;
  }
  // Must come before the last group is read, because an empty group has no value and would reject
  // 三万.
  if (pos == t.size()) return total;
  const auto rest = zh_numeral_group_value(t.substr(pos));
  if (!rest) return std::nullopt;
  return total + *rest;
}

// The decoded temporary lives until the call returns, so the view passed on stays valid.
std::optional<std::int64_t> zh_numeral_value(std::string_view text) { return zh_numeral_value(runs::decode(text)); }

std::string zh_format_grouped(std::int64_t value) { return runs::format_grouped(value); }

// Renders a run for the cardinal pass. Unlike zh_numeral_value it reads the part before 亿 as a
// single group, so a 万 there gives none and the run stays as written.
std::optional<std::string> zh_cardinal_run_text(std::string_view text) {
  const std::u32string run = runs::decode(text);
  const std::u32string_view t = run;
  if (t.empty() || !all_numerals(t) || only_large_units(t)) return std::nullopt;
  const std::size_t p = find_if_from(t, 0, is_yi);
  if (p != std::u32string_view::npos) {
    std::int64_t m = 1;
    if (p > 0) {
      const auto g = zh_numeral_group_value(t.substr(0, p));
      if (!g) return std::nullopt;
      m = *g;
    }
    // A round amount keeps its unit character exactly as it stood in the run: 三亿 becomes 3亿. Only
    // when more follows is the number written out in full.
    if (nothing_or_final_ling(t.substr(p + 1))) return plainly(m) + encode(t[p]);
    const std::u32string_view r = skip_one_ling(t.substr(p + 1));
    std::int64_t value = m * 100000000;
    const std::size_t q = find_if_from(r, 0, is_wan);
    if (q == std::u32string_view::npos) {
      const auto g = zh_numeral_group_value(r);
      if (!g) return std::nullopt;
      return zh_format_grouped(value + *g);
    }
    std::int64_t part = 10000;
    if (q > 0) {
      const auto g = zh_numeral_group_value(r.substr(0, q));
      if (!g) return std::nullopt;
      part = *g * 10000;
    }
    value += part;
    // Nothing is left to add after a bare 万 or a final 零. Reading that empty rest as a group would
    // fail and discard the value found so far.
    if (!nothing_or_final_ling(r.substr(q + 1))) {
      const auto g = zh_numeral_group_value(skip_one_ling(r.substr(q + 1)));
      if (!g) return std::nullopt;
      value += *g;
    }
    return zh_format_grouped(value);
  }
  const std::size_t q = find_if_from(t, 0, is_wan);
  if (q != std::u32string_view::npos) {
    std::int64_t m = 1;
    if (q > 0) {
      const auto g = zh_numeral_group_value(t.substr(0, q));
      if (!g) return std::nullopt;
      m = *g;
    }
    // 一千二百万 becomes 1,200万, while 三万五千 goes on to 3 * 10000 + 5000 and is written 35,000.
    if (nothing_or_final_ling(t.substr(q + 1))) return plainly(m) + encode(t[q]);
    const auto g = zh_numeral_group_value(skip_one_ling(t.substr(q + 1)));
    if (!g) return std::nullopt;
    return zh_format_grouped(m * 10000 + *g);
  }
  const auto g = zh_numeral_group_value(t);
  if (!g) return std::nullopt;
  return zh_format_grouped(*g);
}

std::string itn_zh_cardinal(std::string_view text) {
  // Runs for which the renderer gives none, such as a lone 万 or 二五, are copied unchanged.
  return runs::rewrite_runs(text, zh_is_numeral_char, zh_cardinal_run_text);
}

}  // namespace textnorm::itn::zh
