// English electronic addresses: e-mail addresses, web addresses with a
// scheme or "www", and dotted host names.
#include "textnorm/src/itn/en/common.h"
#include "textnorm/src/itn/en/mod.h"

#include <array>
#include <vector>

namespace textnorm::itn::en {

using namespace detail;

namespace {

constexpr std::array<std::string_view, 39> stop_words = {
    "or",   "an",   "is",   "in",   "on",    "at",    "to",    "of",    "by",   "as",
    "it",   "be",   "do",   "and",  "the",   "for",   "but",   "not",   "are",  "was",
    "has",  "had",  "did",  "may",  "can",   "with",  "from",  "this",  "that", "were",
    "been", "have", "does", "will", "would", "could", "might", "shall", "should"};

bool is_stop_word(std::string_view w) {
  for (const auto s : stop_words) {
    if (s == w) return true;
  }
  return false;
}

std::optional<char> symbol_of(std::string_view w) {
  if (w == "dot") return '.';
  if (w == "dash" || w == "hyphen") return '-';
  if (w == "slash") return '/';
  if (w == "colon") return ':';
  return std::nullopt;
}

bool only_ascii_letters(std::string_view w) {
  if (w.empty()) return false;
  for (const char c : w) {
    if (!is_ascii_letter(c)) return false;
  }
  return true;
}

std::optional<char> address_digit(std::string_view w) {
  if (w == "zero" || w == "oh") return '0';
  if (w == "o") return std::nullopt;
  return en_digit_word_value(w);
}

// The words before " at " of an e-mail address, joined without spaces.
std::string user_part(std::string_view text) {
  const auto words = split_white_space(text);
  std::string out;
  bool after_dotted = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string lw = ascii_lower(words[i]);
    std::optional<char> symbol;
    if (lw == "dash" || lw == "hyphen") symbol = '-';
    if (lw == "underscore") symbol = '_';
    if (lw == "dot") symbol = '.';
    if (symbol) {
      if (lw == "dot" && i == 0) {
        out.append(words[i]);
        out.push_back(' ');
      } else {
        out.push_back(*symbol);
      }
      after_dotted = false;
      continue;
    }
    if (after_dotted) out.push_back(' ');
    const std::optional<char> digit = (lw == "o" || lw == "oh" || lw == "zero") ? std::optional<char>('0')
                                                                                 : en_digit_word_value(lw);
    if (digit) {
      out.push_back(*digit);
    } else {
      out.append(words[i]);
    }
    after_dotted = words[i].size() >= 2 && words[i].find('.') != std::string_view::npos;
  }
  return out;
}

}  // namespace

std::string en_address_words_to_text(std::string_view text) {
  const auto words = split_white_space(text);
  std::string out;
  std::size_t i = 0;
  for (; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const std::string lw = ascii_lower(w);
    if (w.size() >= 2 && is_stop_word(lw)) break;
    if (const auto s = symbol_of(lw)) {
      out.push_back(*s);
      continue;
    }
    const bool one_char = w.size() == 1 && (is_ascii_letter(w[0]) || is_ascii_digit(w[0]));
    const auto digit = address_digit(lw);
    if (one_char || digit) {
      const char c = digit ? *digit : w[0];
      if (is_ascii_letter(c) && i + 1 < words.size()) {
        const std::string_view next = words[i + 1];
        const std::string next_lower = ascii_lower(next);
        // A letter joins the word after it ("x ray"); a stop word still
        // ends the address.
        if (next.size() >= 2 && only_ascii_letters(next) && !symbol_of(next_lower) && !is_stop_word(next_lower)) {
          out.push_back(static_cast<char>(is_ascii_upper(c) ? c - 'A' + 'a' : c));
          out.append(next);
          ++i;
          continue;
        }
      }
      out.push_back(c);
      continue;
    }
    if (only_ascii_letters(w)) {
      out.append(w);
      continue;
    }
    break;
  }
  if (i < words.size()) {
    if (!out.empty()) out.push_back(' ');
    out += join(words, i, words.size());
  }
  return out;
}

std::optional<std::string> itn_en_electronic(std::string_view span) {
  const std::string_view t = trim_white_space(span);
  const std::string l = ascii_lower(t);
  if (const auto at = find_text(l, " at ")) {
    // A stop word before " at " is running text, not a user name: in a
    // sentence "write to alpha at ..." keeps its first words.
    bool running_text = false;
    for (const auto w : split_white_space(std::string_view(l).substr(0, *at))) {
      running_text = running_text || (w.size() >= 2 && is_stop_word(w));
    }
    if (!running_text && contains_text(std::string_view(l).substr(*at + 4), " dot ")) {
      return user_part(t.substr(0, *at)) + "@" + en_address_words_to_text(t.substr(*at + 4));
    }
  }
  struct prefix {
    std::string_view spoken, written;
  };
  static constexpr std::array<prefix, 7> prefixes = {{
      {"h t t p s colon slash slash ", "https://"},
      {"h t t p colon slash slash ", "http://"},
      {"https colon slash slash ", "https://"},
      {"http colon slash slash ", "http://"},
      {"w w w dot ", "www."},
      {"w w w. ", "www."},
      {"w w w . ", "www."},
  }};
  for (const auto& p : prefixes) {
    if (starts_with(l, p.spoken)) return std::string(p.written) + en_address_words_to_text(t.substr(p.spoken.size()));
  }
  if (contains_text(l, " dot ")) {
    std::string r = en_address_words_to_text(t);
    if (r.find('.') != std::string::npos) return r;
  }
  return std::nullopt;
}

namespace {

enum class address_word { symbol, separator, digit, letter, word, other };

address_word kind_of(std::string_view lw, bool before_at) {
  if (lw == "dot" || lw == "dash" || lw == "hyphen" || lw == "slash" || lw == "colon" || lw == "underscore") {
    return address_word::symbol;
  }
  // "o" is a digit in a user part, a letter in a host.
  if (en_digit_word_value(lw) && !(lw == "o" && !before_at)) return address_word::digit;
  if (lw.size() == 1 && is_ascii_digit(lw[0])) return address_word::digit;
  if (lw.size() == 1 && is_ascii_letter(lw[0])) return address_word::letter;
  if (only_ascii_letters(lw)) return address_word::word;
  return address_word::other;
}

// Whether every word of the span belongs to the address: a word of two or
// more letters stands first, after a symbol word, after the " at " of an
// e-mail address or after one spelled letter that joins it ("x ray"); a
// spelled letter never follows such a word. "a" and "i" spell no letter
// before a word.
bool address_covers_span(std::string_view lower_span) {
  const auto words = split_white_space(lower_span);
  if (words.empty()) return false;
  const auto at = find_text(lower_span, " at ");
  const std::size_t at_offset = at ? *at + 1 : std::string_view::npos;
  std::vector<address_word> kinds;
  for (const auto w : words) {
    const auto offset = static_cast<std::size_t>(w.data() - lower_span.data());
    kinds.push_back(offset == at_offset ? address_word::separator : kind_of(w, offset < at_offset));
  }
  const auto opens = [&](std::size_t i) {
    return i == 0 || kinds[i - 1] == address_word::symbol || kinds[i - 1] == address_word::separator;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    switch (kinds[i]) {
      case address_word::word: {
        if (opens(i)) break;
        const bool joins = kinds[i - 1] == address_word::letter && opens(i - 1) && words[i - 1] != "a" &&
                           words[i - 1] != "i";
        if (!joins) return false;
        break;
      }
      case address_word::letter:
        if (i > 0 && kinds[i - 1] == address_word::word) return false;
        break;
      case address_word::symbol:
      case address_word::separator:
      case address_word::digit:
        break;
      case address_word::other:
        return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> itn_en_electronic_span(std::string_view span) {
  auto written = itn_en_electronic(span);
  if (!written) return std::nullopt;
  // A space in the written form is a spoken head or tail left beside it.
  for (const char c : *written) {
    if (c == ' ') return std::nullopt;
  }
  if (!address_covers_span(ascii_lower(trim_white_space(span)))) return std::nullopt;
  return written;
}

}  // namespace textnorm::itn::en
