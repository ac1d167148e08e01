/*
 * Reads codes that mix letters, digits and symbols, such as "B12" or "AB-12". The token is first
 * checked as a whole, then cut at '-' and '/', and each chunk adds its words to one shared output
 * string, with the separators kept between them. A token without a digit, or with a character that
 * has no spoken form, gives no result.
 */
#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

namespace textnorm::tn::en {

using namespace detail;

namespace {

const word_map& code_symbols() {
  static const word_map m = make_map(tables::code_symbol_words);
  return m;
}

// No space goes in at the start or right after a kept separator, so "AB-12" becomes "AB-twelve".
void append_words(std::string& out, std::string_view words) {
  if (!out.empty() && out.back() != '-' && out.back() != '/') out += ' ';
  out += words;
}

// Appends to out even when it later returns false, so the caller must drop out on failure. An
// empty chunk succeeds and adds nothing.
bool alphanumeric_chunk(std::string_view chunk, std::string& out) {
  bool letter = false;
  for (const char c : chunk) letter = letter || is_alpha(c);
  for (std::size_t pos = 0; pos < chunk.size();) {
    const char c = chunk[pos];
    if (is_alpha(c)) {
      const std::size_t start = pos;
      while (pos < chunk.size() && is_alpha(chunk[pos])) ++pos;
      append_words(out, chunk.substr(start, pos - start));
    } else if (is_digit(c)) {
      const std::size_t start = pos;
      while (pos < chunk.size() && is_digit(chunk[pos])) ++pos;
      const std::string_view run = chunk.substr(start, pos - start);
      // True when all digits after the first are zero, as in "100"; a single digit counts as round
      // too.
      bool round = true;
      for (std::size_t i = 1; i < run.size(); ++i) round = round && run[i] == '0';
      bool as_number;
      // Without letters in the chunk, up to four digits are read as a number and longer runs digit
      // by digit. Beside letters the limit is two digits unless the run is round: "B12" and "B100"
      // take the number, "B123" the digits. A leading zero forces digits in both cases, so that
      // the zero is spoken.
      if (!letter) {
        as_number = run.size() <= 4 && run.front() != '0';
      } else {
        as_number = run.front() != '0' && (run.size() <= 2 || round);
      }
      if (as_number) {
        const auto v = parse_i64(run);
        if (!v) return false;
        append_words(out, en_number_to_words(*v));
      } else {
        append_words(out, en_digits_to_words(run));
      }
    } else {
      const std::size_t len = utf8::sequence_length(chunk, pos);
      if (len == 0) return false;
      const auto word = lookup(code_symbols(), chunk.substr(pos, len));
      if (!word) return false;
      append_words(out, *word);
      pos += len;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> tn_en_alphanumeric(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  bool digit = false;
  for (std::size_t pos = 0; pos < t.size();) {
    const char c = t[pos];
    if (is_alnum(c) || c == '-' || c == '/') {
      digit = digit || is_digit(c);
      ++pos;
      continue;
    }
    const std::size_t len = utf8::sequence_length(t, pos);
    if (len == 0 || !lookup(code_symbols(), t.substr(pos, len))) return std::nullopt;
    pos += len;
  }
  if (!digit) return std::nullopt;
  // Capitals followed by one final 0, 1 or 2, such as "AB2", are declined, while "AB3" goes on.
  // The size test keeps a lone digit out of this rule, because the loop would run zero times and
  // leave capitals true.
  if (t.size() > 1) {
    bool capitals = true;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) capitals = capitals && is_upper(t[i]);
    if (capitals && (t.back() == '0' || t.back() == '1' || t.back() == '2')) return std::nullopt;
  }
  if (const auto slash = t.find('/'); slash != std::string_view::npos && slash > 0) {
    const std::string_view before = t.substr(0, slash);
    // Digits, a slash and exactly one letter are read as a rate: "60/h" becomes "sixty per H".
    if (all_digits(before) && t.size() == slash + 2 && is_alpha(t[slash + 1])) {
      const auto v = parse_i64(before);
      if (!v) return std::nullopt;
      return en_number_to_words(*v) + " per " + ascii_upper(t.substr(slash + 1));
    }
  }
  std::string out;
  std::size_t start = 0;
  // The loop runs one step past the last character so that the final chunk is read as well; only
  // the real separators are copied to out.
  for (std::size_t pos = 0; pos <= t.size(); ++pos) {
    if (pos < t.size() && t[pos] != '-' && t[pos] != '/') continue;
    if (!alphanumeric_chunk(t.substr(start, pos - start), out)) return std::nullopt;
    if (pos < t.size()) out += t[pos];
    start = pos + 1;
  }
  if (out == t) return std::nullopt;
  return out;
}

}  // namespace textnorm::tn::en
