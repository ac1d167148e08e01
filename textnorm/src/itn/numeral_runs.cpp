/*
 * Finds runs of numeral characters in UTF-8 text and rewrites them, while the caller supplies the
 * character test, the value reader and the output form as function pointers. The rewriting walks
 * share one scheme: they locate a marker or run, measure it with trailing_run_start and run_end,
 * append the converted form to a new string, and copy the source bytes when no value comes back.
 * Positions are byte offsets on character boundaries. numeral_table is separate from the walks and
 * holds the characters a language's test can look up.
 */
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/utf8.h"

namespace textnorm::itn::runs {

char32_t char_at(std::string_view text, std::size_t pos, std::size_t& length) noexcept {
  std::size_t next = pos;
  const char32_t c = utf8::next(text, next);
  length = next - pos;
  return c;
}

std::size_t trailing_run_start(std::string_view text, char_test test) noexcept {
  std::size_t start = text.size();
  while (start > 0) {
    // Steps back to a character boundary, then decodes forward again. The decoded character must
    // end exactly at start; a malformed tail fails that check and ends the run.
    std::size_t back = start - 1;
    while (back > 0 && !utf8::is_boundary(text, back)) --back;
    std::size_t length = 0;
    const char32_t c = char_at(text, back, length);
    if (back + length != start || !test(c)) break;
    start = back;
  }
  return start;
}

// Returns pos itself when the first character fails or the text is used up, so callers detect an
// empty run by comparing the two.
std::size_t run_end(std::string_view text, std::size_t pos, char_test test) noexcept {
  while (pos < text.size()) {
    std::size_t length = 0;
    if (!test(char_at(text, pos, length))) break;
    pos += length;
  }
  return pos;
}

void numeral_table::add_digit(std::string_view character, std::int64_t value) {
  // emplace keeps an existing entry, so the first registration of a character wins. Only the first
  // code point is used, and an empty string makes at(0) throw.
  map_.emplace(decode(character).at(0), numeral{numeral_kind::digit, value});
}

// The exponent selects the kind as well as the value: 3 gives a small unit of 1000, 4 a large unit
// of 10000.
void numeral_table::add_unit(std::string_view character, int exponent) {
  std::int64_t value = 1;
  for (int e = 0; e < exponent; ++e) value *= 10;
  map_.emplace(decode(character).at(0),
               numeral{exponent < 4 ? numeral_kind::small_unit : numeral_kind::large_unit, value});
}

const numeral* numeral_table::find(char32_t c) const {
  // This shortcut spares a hash lookup for ASCII and other low characters. It also means that an
  // entry added below this bound would not be found.
  if (c < 0x3007) return nullptr;  // below 〇 there are none
  const auto it = map_.find(c);
  return it == map_.end() ? nullptr : &it->second;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(utf8::next(text, pos));
  return out;
}

std::string format_grouped(std::int64_t value) {
  if (value == 0) return "0";
  const std::string digits = int64_to_decimal(value);
  const bool negative = digits[0] == '-';
  const std::string_view magnitude = std::string_view(digits).substr(negative ? 1 : 0);
  std::string out = negative ? "-" : "";
  // The head takes the one to three digits left over by full groups, so no comma comes first:
  // 12345 has five digits, a head of 12, and becomes 12,345. The sign is split off beforehand so
  // that it does not count as a digit.
  const std::size_t head = magnitude.size() % 3 == 0 ? 3 : magnitude.size() % 3;
  out.append(magnitude.substr(0, head));
  for (std::size_t k = head; k < magnitude.size(); k += 3) {
    out.push_back(',');
    out.append(magnitude.substr(k, 3));
  }
  return out;
}

// The unit must not be empty, because the walk advances by its length.
std::string convert_before_unit(std::string_view text, std::string_view unit, char_test test,
                                std::optional<std::int64_t> (*value)(std::string_view), std::string_view not_before) {
  std::string out;
  std::size_t from = 0;
  while (const auto at = find_text(text, unit, from)) {
    const std::string_view before = text.substr(from, *at - from);
    const std::size_t after = *at + unit.size();
    if (!not_before.empty() && text.substr(after, not_before.size()) == not_before) {
      out.append(before);
      out.append(unit);
      from = after;
      continue;
    }
    const std::size_t start = trailing_run_start(before, test);
    out.append(before.substr(0, start));
    const std::string_view run = before.substr(start);
    // The value reader is not called for an empty run; a unit with no numeral before it is simply
    // copied.
    if (const auto v = run.empty() ? std::nullopt : value(run)) {
      out.append(int64_to_decimal(*v));
    } else {
      out.append(run);
    }
    out.append(unit);
    from = after;
  }
  out.append(text.substr(from));
  return out;
}

std::string rewrite_runs(std::string_view text, char_test test,
                         std::optional<std::string> (*render)(std::string_view)) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    if (!test(char_at(text, pos, length))) {
      out.append(text.substr(pos, length));
      pos += length;
      continue;
    }
    const std::size_t end = run_end(text, pos, test);
    const std::string_view run = text.substr(pos, end - pos);
    if (const auto written = render(run)) {
      out.append(*written);
    } else {
      out.append(run);
    }
    pos = end;
  }
  return out;
}

std::string rewrite_decimals(std::string_view text, const decimal_syntax& syntax) {
  constexpr std::size_t numeral_bytes = 3;  // every numeral character of both languages
  std::string out;
  // Everything before copied is already in out, and pos is where the scan stands. Text in between
  // is flushed only when a decimal is written or at the end.
  std::size_t copied = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    const char32_t c = char_at(text, pos, length);
    // The decimal must start right after the minus word. If it cannot be read there, the scan
    // moves on by one character and later tries the numeral run without the sign.
    if (const std::size_t minus = syntax.minus(text, pos); minus > 0) {
      const std::size_t after = pos + minus;
      const std::size_t end = run_end(text, after, syntax.numeral);
      if (end > after && syntax.point_at(text, end)) {
        if (const auto r = syntax.read(text.substr(after))) {
          out.append(text.substr(copied, pos - copied));
          out.push_back('-');
          out.append(r->first);
          pos = copied = after + r->second;
          continue;
        }
      }
    } else if (syntax.numeral(c)) {
      const std::size_t end = run_end(text, pos, syntax.numeral);
      bool read = false;
      if (syntax.point_at(text, end)) {
        const std::size_t chars = (end - pos) / numeral_bytes;
        // Starts advance in steps of three bytes, which stays on character boundaries only while
        // each numeral character takes three. A run of 70 characters skips the first 6, so start
        // is pos + 18.
        std::size_t start = pos + numeral_bytes * (chars > longest_valued_run ? chars - longest_valued_run : 0);
        // The earliest start that reads wins, and the numerals before it remain as text.
        for (; start < end && !read; start += numeral_bytes) {
          if (const auto r = syntax.read(text.substr(start))) {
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

std::string rewrite_fractions(std::string_view text, std::string_view marker, char_test test,
                              std::optional<std::int64_t> (*value)(std::string_view), fraction_writer write) {
  std::string out;
  std::string_view r = text;
  while (const auto at = find_text(r, marker)) {
    const std::string_view b = r.substr(0, *at), a = r.substr(*at + marker.size());
    const std::size_t d_start = trailing_run_start(b, test);
    const std::size_t n_end = run_end(a, 0, test);
    const auto denominator = d_start < b.size() ? value(b.substr(d_start)) : std::nullopt;
    const auto numerator = n_end > 0 ? value(a.substr(0, n_end)) : std::nullopt;
    // On failure the numerator run stays in the remainder and can serve as the next denominator:
    // 分の二分の一 gives 分の1/2. After a success it is used up.
    if (!denominator || !numerator) {
      out.append(b);
      out.append(marker);
      r = a;
      continue;
    }
    write(out, b.substr(0, d_start), *numerator, *denominator);
    r = a.substr(n_end);
  }
  out.append(r);
  return out;
}

}  // namespace textnorm::itn::runs
