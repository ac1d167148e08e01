// Chinese money: an amount before a currency name, written as the currency
// sign and the amount in plain digits.
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/itn/zh/mod.h"

#include <array>

namespace textnorm::itn::zh {

namespace {

struct currency {
  std::string_view name, sign;
};

// 元 last: the names that end in it are taken first.
constexpr std::array<currency, 7> currencies = {{
    {"印度卢布", "₹"},
    {"美元", "US$"},
    {"欧元", "€"},
    {"英镑", "£"},
    {"韩元", "₩"},
    {"日元", "JPY¥"},
    {"元", "¥"},
}};

// Both written forms of the point count, since an amount may hold a decimal.
bool is_money_point(char32_t c) { return c == U'点' || c == U'點'; }
bool is_amount_char(char32_t c) { return zh_is_numeral_char(c) || is_money_point(c); }
bool is_wan_char(char32_t c) { return c == U'万' || c == U'萬'; }

bool ends_with(std::string_view t, std::string_view s) {
  return t.size() >= s.size() && t.substr(t.size() - s.size()) == s;
}

// Writes one amount in one of three ways: a decimal with its closing 万 kept (三点五万 gives "3.5万"), a
// round count of 万 (五万 gives "5万"), or the full value in digits. It returns nothing when the
// numerals cannot be read.
std::optional<std::string> amount_text(std::string_view q) {
  const std::u32string t = runs::decode(q);
  std::size_t point = std::u32string::npos;
  for (const char32_t mark : {U'点', U'點'}) {
    if (point == std::u32string::npos) point = t.find(mark);
  }
  std::string wan_char;
  if (point != std::u32string::npos) {
    const std::u32string_view whole = std::u32string_view(t).substr(0, point);
    std::u32string_view fraction = std::u32string_view(t).substr(point + 1);
    // A point needs something on both sides, so 点五 and 五点 are both refused.
    if (whole.empty() || fraction.empty()) return std::nullopt;
    const auto value = zh_numeral_value(whole);
    if (!value) return std::nullopt;
    if (is_wan_char(fraction.back())) {
      if (fraction.size() < 2) return std::nullopt;
      // The mark is copied as written, 万 or 萬. Each takes three bytes in UTF-8, so the last three
      // bytes of the amount are that character.
      wan_char = std::string(q.substr(q.size() - 3));
      fraction.remove_suffix(1);
    }
    std::string digits;
    for (const char32_t c : fraction) {
      if (const auto d = zh_digit_text(c)) digits += *d;
    }
    if (digits.empty()) return std::nullopt;
    return int64_to_decimal(*value) + "." + digits + wan_char;
  }
  // Index of the first 万 in characters, not bytes, or npos when there is none.
  const std::size_t z = [&] {
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (is_wan_char(t[k])) return k;
    }
    return std::u32string::npos;
  }();
  if (z != std::u32string::npos) {
    const std::u32string_view before = std::u32string_view(t).substr(0, z);
    const bool yi_before =
        before.find(U'亿') != std::u32string_view::npos || before.find(U'億') != std::u32string_view::npos;
    const std::size_t rest = t.size() - z - 1;
    // With a 亿 before the 万 the multiplier would misstate the amount: the
    // whole value is written instead.
    if (!yi_before && (rest == 0 || (rest == 1 && t.back() == U'零'))) {
      std::int64_t multiplier = 1;
      // A bare 万 with no numeral before it counts as one, giving "1万".
      if (z > 0) {
        const auto v = zh_numeral_value(before);
        if (!v) return std::nullopt;
        multiplier = *v;
      }
      // Turning the character index into a byte offset relies on each character before the 万
      // taking three bytes in UTF-8. A wider or narrower numeral character would break the cut.
      return int64_to_decimal(multiplier) + std::string(q.substr(3 * z, 3));
    }
  }
  const auto v = zh_numeral_value(std::u32string_view(t));
  if (!v) return std::nullopt;
  return int64_to_decimal(*v);
}

// Moves the currency from behind the amount to its front: 五美元 becomes "US$5". Text that has been
// handled goes to the output, and the search goes on in what follows the name.
std::string rewrite(std::string_view text, const currency& c) {
  std::string out;
  std::string_view r = text;
  while (const auto at = find_text(r, c.name)) {
    const std::string_view b = r.substr(0, *at), a = r.substr(*at + c.name.size());
    const std::size_t q_start = runs::trailing_run_start(b, is_amount_char);
    // 元 after 公 or 纪 belongs to an era word, not to money. A name with no amount right before it
    // is also copied unchanged.
    if ((c.name == "元" && (ends_with(b, "公") || ends_with(b, "纪"))) || q_start == b.size()) {
      out.append(b);
      out.append(c.name);
      r = a;
      continue;
    }
    const std::string_view q = b.substr(q_start);
    out.append(b.substr(0, q_start));
    out.append(c.sign);
    if (const auto amount = amount_text(q)) {
      out.append(*amount);
    } else {
      // The sign is already written here, so an amount that cannot be read follows it in its own
      // characters.
      out.append(q);
    }
    r = a;
  }
  out.append(r);
  return out;
}

}  // namespace

std::optional<std::string> zh_digit_text(char32_t c) {
  const auto d = zh_digit_value(c);
  if (!d) return std::nullopt;
  return std::string(1, static_cast<char>('0' + *d));
}

std::string itn_zh_money(std::string_view text) {
  std::string current(text);
  // Each currency works on the text left by the one before, so the table order matters. If 元 ran
  // first, it would match inside 美元, find no amount before it and leave the rest to the later
  // pass.
  for (const auto& c : currencies) {
    if (contains_text(current, c.name)) current = rewrite(current, c);
  }
  return current;
}

}  // namespace textnorm::itn::zh
