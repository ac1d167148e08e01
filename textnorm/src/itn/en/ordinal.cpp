// English ordinals: "twenty first" to "21st", "two thousandth" to "2000th".
#include "textnorm/src/itn/en/common.h"
#include "textnorm/src/itn/en/mod.h"
#include "textnorm/src/tn/en/tables.h"

#include <unordered_map>

namespace textnorm::itn::en {

using namespace detail;

namespace {

namespace tables = textnorm::tn::en::tables;

enum class ordinal_kind { unit, tens, scale };
struct ordinal_word {
  ordinal_kind kind;
  std::int64_t value;
};

// Built from the shared (cardinal, ordinal) rows: the cardinal's own
// value names the ordinal's; the scales stop at a billion.
const std::unordered_map<std::string_view, ordinal_word>& ordinal_words() {
  static const auto m = [] {
    std::unordered_map<std::string_view, ordinal_word> out;
    out.emplace("zeroth", ordinal_word{ordinal_kind::unit, 0});
    for (const auto& row : tables::ordinal_words) {
      if (const auto u = unit_value(row.written)) {
        out.emplace(row.spoken, ordinal_word{ordinal_kind::unit, *u});
      } else if (const auto t = tens_value(row.written)) {
        out.emplace(row.spoken, ordinal_word{ordinal_kind::tens, *t});
      } else if (const auto s = scale_value(row.written); s && *s <= 1000000000) {
        out.emplace(row.spoken, ordinal_word{ordinal_kind::scale, static_cast<std::int64_t>(*s)});
      }
    }
    return out;
  }();
  return m;
}

std::string suffix(std::int64_t n) {
  const std::int64_t last_two = n % 100 < 0 ? -(n % 100) : n % 100;
  if (last_two >= 11 && last_two <= 13) return "th";
  switch (last_two % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

}  // namespace

std::optional<std::string> itn_en_ordinal(std::string_view span) {
  const std::string lower = lower_dehyphen(span);
  const auto words = split_white_space(lower);
  if (words.empty()) return std::nullopt;
  const auto& table = ordinal_words();
  const auto found = table.find(words.back());
  if (found == table.end()) return std::nullopt;
  const ordinal_word last = found->second;
  std::int64_t number = last.value;
  if (words.size() >= 2) {
    const auto n = read64(join(words, 0, words.size() - 1));
    if (!n) return std::nullopt;
    if (last.kind == ordinal_kind::scale) {
      // Read as the cardinal ending in the scale word: "one thousand one
      // hundredth" is 1100th, not 1001 times a hundred; "two thousandth"
      // is 2000th either way.
      std::string cardinal = join(words, 0, words.size() - 1);
      cardinal += " ";
      cardinal += words.back().substr(0, words.back().size() - 2);
      const auto v = read64(cardinal);
      if (!v) return std::nullopt;
      number = *v;
    } else {
      const std::int64_t m = last.value < 10 ? 10 : 100;
      if (*n % m != 0 || __builtin_add_overflow(*n, last.value, &number)) return std::nullopt;
    }
  }
  return int64_to_decimal(number) + suffix(number);
}

}  // namespace textnorm::itn::en
