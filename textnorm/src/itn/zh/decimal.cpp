// Chinese decimals: "X点d..." with a comma-grouped integer part, and
// negatives after "负".
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/itn/zh/mod.h"

namespace textnorm::itn::zh {

namespace {

constexpr std::size_t numeral_bytes = 3;  // every numeral character is three bytes long

bool is_point(char32_t c) { return c == U'点' || c == U'點'; }

// Whether a point follows at `pos`.
bool point_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  std::size_t length = 0;
  return is_point(runs::char_at(text, pos, length));
}

}  // namespace

std::string zh_digits_to_text(std::string_view digits) {
  std::string out;
  for (const char32_t c : runs::decode(digits)) {
    if (const auto d = zh_digit_value(c)) out.push_back(static_cast<char>('0' + *d));
  }
  return out;
}

std::optional<std::pair<std::string, std::size_t>> zh_read_decimal(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    if (is_point(runs::char_at(text, at, length))) break;
    at += length;
  }
  if (at >= text.size() || at == 0) return std::nullopt;
  const std::string_view whole = text.substr(0, at);
  if (runs::run_end(whole, 0, zh_is_numeral_char) != whole.size()) return std::nullopt;
  const auto value = zh_numeral_value(whole);
  if (!value) return std::nullopt;
  std::size_t length = 0;
  runs::char_at(text, at, length);
  const std::size_t digits_from = at + length;
  const std::size_t digits_end = runs::run_end(text, digits_from, zh_is_digit_char);
  if (digits_end == digits_from) return std::nullopt;
  return std::pair{zh_format_grouped(*value) + "." + zh_digits_to_text(text.substr(digits_from, digits_end - digits_from)),
                   digits_end};
}

// A read can only succeed from a numeral run that a point directly follows,
// so each run is looked at once: only its last starts can carry a value.
std::string itn_zh_decimal(std::string_view text) {
  std::string out;
  std::size_t copied = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    const char32_t c = runs::char_at(text, pos, length);
    if (c == U'负' || c == U'負') {
      const std::size_t after = pos + length;
      const std::size_t end = runs::run_end(text, after, zh_is_numeral_char);
      if (end > after && point_at(text, end)) {
        if (const auto r = zh_read_decimal(text.substr(after))) {
          out.append(text.substr(copied, pos - copied));
          out.push_back('-');
          out.append(r->first);
          pos = copied = after + r->second;
          continue;
        }
      }
    } else if (zh_is_numeral_char(c)) {
      const std::size_t end = runs::run_end(text, pos, zh_is_numeral_char);
      bool read = false;
      if (point_at(text, end)) {
        const std::size_t chars = (end - pos) / numeral_bytes;
        std::size_t start = pos + numeral_bytes * (chars > runs::longest_valued_run ? chars - runs::longest_valued_run : 0);
        for (; start < end && !read; start += numeral_bytes) {
          if (const auto r = zh_read_decimal(text.substr(start))) {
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

}  // namespace textnorm::itn::zh
