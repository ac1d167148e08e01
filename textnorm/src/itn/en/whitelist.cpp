// English whitelist (fixed phrases and titles) and spoken punctuation
// names.
#include "textnorm/src/itn/en/common.h"
#include "textnorm/src/itn/en/mod.h"
#include "textnorm/src/lib/utf8.h"

#include <array>

namespace textnorm::itn::en {

using namespace detail;

namespace {

// Replaces fixed phrases with their written form and turns the spoken name of a punctuation mark
// into the mark. Both phrase functions share walk, which goes through the table once in order: an
// exact entry must equal the whole trimmed span and returns at once, while an inside entry
// replaces its first occurrence and lets later entries work on the changed text. The two functions
// differ only in whether a phrase may stand anywhere in the span or must cover it. Punctuation
// names are compared with the whole span, and a span without a match gives nullopt.
struct entry {
  std::string_view spoken, written;
  bool inside;  // else exact: the whole span only
};

constexpr std::array<entry, 12> whitelist = {{
    {"l g a eleven fifty", "LGA 1150", true},
    {"p c i e x eight", "PCIe x8", false},
    {"s and p five hundred", "S&P 500", true},
    {"seven eleven", "7-eleven", true},
    {"cat five e", "CAT5e", false},
    {"c u d n n", "cuDNN", false},
    {"v o d", "VOD", false},
    {"for example", "e.g.", true},
    {"doctor", "dr.", true},
    {"misses", "mrs.", true},
    {"mister", "mr.", true},
    {"saint", "st.", true},
}};

struct mark {
  std::string_view spoken, written;
};

// A name must equal the whole trimmed span, so the order of the rows does not matter, and "dot"
// inside a longer text stays a word.
constexpr std::array<mark, 38> punctuation = {{
    {"exclamation point", "!"}, {"exclamation mark", "!"}, {"question mark", "?"},
    {"open parenthesis", "("},  {"close parenthesis", ")"}, {"left parenthesis", "("},
    {"right parenthesis", ")"}, {"open bracket", "["},      {"close bracket", "]"},
    {"left bracket", "["},      {"right bracket", "]"},     {"open brace", "{"},
    {"close brace", "}"},       {"left brace", "{"},        {"right brace", "}"},
    {"double quote", "\""},     {"single quote", "'"},      {"forward slash", "/"},
    {"back slash", "\\"},       {"period", "."},            {"dot", "."},
    {"comma", ","},             {"colon", ":"},             {"semicolon", ";"},
    {"hyphen", "-"},            {"dash", "-"},              {"ellipsis", "..."},
    {"ampersand", "&"},         {"asterisk", "*"},          {"at sign", "@"},
    {"hash", "#"},              {"percent", "%"},           {"plus", "+"},
    {"equals", "="},            {"tilde", "~"},             {"underscore", "_"},
    {"pipe", "|"},              {"slash", "/"},
}};

// True when `pos` starts a word: the text's start or after white space.
bool at_word_start(std::string_view text, std::size_t pos) {
  if (pos == 0) return true;
  // The white space before pos may take several bytes, so step back to the first byte of that
  // character before decoding it.
  std::size_t begin = pos - 1;
  while (begin > 0 && !utf8::is_boundary(text, begin)) --begin;
  std::size_t p = begin;
  return utf8::is_white_space(utf8::next(text, p));
}

// The first occurrence of a phrase that starts a word.
std::optional<std::size_t> find_at_word_start(std::string_view text, std::string_view phrase) {
  std::size_t start = 0;
  while (const auto at = find_text(text, phrase, start)) {
    if (at_word_start(text, *at)) return at;
    // A hit in the middle of a word does not end the search; it goes on one byte later.
    start = *at + 1;
  }
  return std::nullopt;
}

bool has_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (utf8::is_white_space(utf8::next(text, pos))) return true;
  }
  return false;
}

std::optional<std::string> walk(std::string_view span, bool whole_span) {
  // Positions come from an ASCII-only lower-cased copy, whose offsets are
  // the span's own; the exact entries compare the fully lower-cased span.
  const std::string exact = to_lower(trim_white_space(span));
  // Outside whole-span mode the blanks around the text are kept, as the result replaces only the
  // phrases.
  std::string current(whole_span ? trim_white_space(span) : span);
  const std::string folded_span = ascii_lower(current);
  bool matched = false;
  for (const auto& e : whitelist) {
    if (!e.inside) {
      if (exact == e.spoken) return std::string(e.written);
      continue;
    }
    // The phrase must already stand in the original text, so words written by an earlier
    // replacement cannot set off a later entry.
    if (!find_at_word_start(folded_span, e.spoken)) continue;
    // Folded afresh for each entry, because an earlier replacement may have changed the length and
    // moved the offsets.
    const std::string folded = ascii_lower(current);
    const auto at = find_at_word_start(folded, e.spoken);
    if (!at) {
      if (!whole_span) matched = true;
      continue;
    }
    const std::size_t end = *at + e.spoken.size();
    // In a sentence's span the phrase must run from its first word into its last.
    if (whole_span && (*at != 0 || has_white_space(std::string_view(current).substr(end)))) continue;
    matched = true;
    std::string written(e.written);
    // Carries over a leading capital: "Doctor Smith" becomes "Dr. Smith". Written forms that start
    // with a capital or a digit, such as "7-eleven", stay as listed.
    if (is_ascii_upper(current[*at]) && is_ascii_lower(written[0])) written[0] = static_cast<char>(written[0] - 'a' + 'A');
    current = current.substr(0, *at) + written + current.substr(end);
  }
  if (!matched) return std::nullopt;
  return current;
}

}  // namespace

// Phrases are replaced wherever they start a word, and the text around them is returned too.
std::optional<std::string> itn_en_whitelist(std::string_view span) { return walk(span, false); }

std::optional<std::string> itn_en_whitelist_span(std::string_view span) { return walk(span, true); }

std::optional<std::string> itn_en_punctuation(std::string_view span) {
  const std::string lower = to_lower(span);
  // s is a view into lower, which therefore has to be a named string that lives through the loop.
  const std::string_view s = trim_white_space(lower);
  for (const auto& m : punctuation) {
    if (s == m.spoken) return std::string(m.written);
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::en
