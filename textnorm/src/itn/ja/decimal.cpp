// Japanese decimals: "X点d..." and "マイナスX点d...".
#include "textnorm/src/itn/ja/mod.h"
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"

namespace textnorm::itn::ja {

namespace {

constexpr std::string_view point = "点";
constexpr std::string_view minus = "マイナス";
constexpr std::size_t numeral_bytes = 3;  // every numeral character is three bytes long

}  // namespace

std::string ja_digits_to_text(std::string_view digits) {
  std::string out;
  for (const char32_t c : runs::decode(digits)) {
    if (const auto d = ja_digit_value(c)) out.push_back(static_cast<char>('0' + *d));
  }
  return out;
}

std::optional<std::pair<std::string, std::size_t>> ja_read_decimal(std::string_view text) {
  const auto at = find_text(text, point);
  if (!at || *at == 0) return std::nullopt;
  const std::string_view whole = text.substr(0, *at);
  if (runs::run_end(whole, 0, ja_is_numeral_char) != whole.size()) return std::nullopt;
  const auto value = ja_numeral_value(whole);
  if (!value) return std::nullopt;
  const std::size_t digits_from = *at + point.size();
  const std::size_t digits_end = runs::run_end(text, digits_from, ja_is_digit_char);
  if (digits_end == digits_from) return std::nullopt;
  return std::pair{int64_to_decimal(*value) + "." + ja_digits_to_text(text.substr(digits_from, digits_end - digits_from)),
                   digits_end};
}

// A read can only succeed from a numeral run that a point directly follows,
// so each run is looked at once: only its last starts can carry a value.
std::string itn_ja_decimal(std::string_view text) {
  std::string out;
  std::size_t copied = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    const char32_t c = runs::char_at(text, pos, length);
    if (c == U'マ' && text.substr(pos, minus.size()) == minus) {
      const std::size_t after = pos + minus.size();
      const std::size_t end = runs::run_end(text, after, ja_is_numeral_char);
      if (end > after && text.substr(end, point.size()) == point) {
        if (const auto r = ja_read_decimal(text.substr(after))) {
          out.append(text.substr(copied, pos - copied));
          out.push_back('-');
          out.append(r->first);
          pos = copied = after + r->second;
          continue;
        }
      }
    } else if (ja_is_numeral_char(c)) {
      const std::size_t end = runs::run_end(text, pos, ja_is_numeral_char);
      bool read = false;
      if (text.substr(end, point.size()) == point) {
        const std::size_t chars = (end - pos) / numeral_bytes;
        std::size_t start = pos + numeral_bytes * (chars > runs::longest_valued_run ? chars - runs::longest_valued_run : 0);
        for (; start < end && !read; start += numeral_bytes) {
          if (const auto r = ja_read_decimal(text.substr(start))) {
            out.append(text.substr(copied, start - copied));
            out.append(r->first);
            pos = copied = start + r->second;
            read = true;
          }
        }
      }
      if (!read) pos = end;
      continue;
    }
    pos += length;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace textnorm::itn::ja
