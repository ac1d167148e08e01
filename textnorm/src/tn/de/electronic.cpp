/*
 * Spells mail and web addresses aloud. Text is cut at "@" and ".", and each label between them is
 * spelled character by character, with "at" and "punkt" said in the gaps. The token class accepts
 * only text with a single "@" or a web prefix, so a bare "beispiel.de" is declined, though the
 * domain and URL builders will spell whatever they are given.
 */
#include "textnorm/src/tn/de/common.h"
#include "textnorm/src/tn/de/mod.h"

namespace textnorm::tn::de {

using namespace detail;

namespace {

// Built on the first call and kept for the whole run, so the reference stays valid.
const folded_map& character_names() {
  static const folded_map names = make_folded_map(tables::character_names);
  return names;
}

}  // namespace

// "Ab_c" gives "a b unterstrich c". Non-ASCII characters, and ASCII ones with neither a name nor a
// letter or digit value such as "?", are dropped without a word.
std::string de_label_to_words(std::string_view piece) {
  const folded_map& names = character_names();
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < piece.size()) {
    // The start is saved because decoding moves the position past the whole character. One byte is
    // enough for the lookup, since only ASCII gets that far.
    const std::size_t here = pos;
    const char32_t c = utf8::next(piece, pos);
    if (c < 0x80) {
      const char b = static_cast<char>(c);
      if (const auto it = names.find(piece.substr(here, 1)); it != names.end()) {
        out.push_back(it->second);
      } else if (is_alpha(b)) {
        out.emplace_back(1, is_upper(b) ? static_cast<char>(b - 'A' + 'a') : b);
      } else if (is_digit(b)) {
        out.push_back(de_digits_to_words(std::string_view(&b, 1)));
      }
    }
  }
  return itn::join_words(out, " ");
}

std::string de_domain_to_words(std::string_view text) {
  std::vector<std::string> pieces;
  for (const auto piece : split_at(text, '.')) pieces.push_back(de_label_to_words(piece));
  return itn::join_words(pieces, " " + fold_to_ascii(tables::dot_word) + " ");
}

std::string de_url_to_words(std::string_view text) {
  const std::string lower = ascii_lower(text);
  std::string out;
  std::string_view rest = text;
  if (lower.size() >= 8 && starts_with(lower, "https://")) {
    out = de_label_to_words("https://");
    rest = text.substr(8);
  } else if (lower.size() >= 7 && starts_with(lower, "http://")) {
    out = de_label_to_words("http://");
    rest = text.substr(7);
  }
  // The space is added only between two parts, so a scheme with nothing after it gets none at the
  // end.
  if (!out.empty() && !rest.empty()) out += " ";
  return out + de_domain_to_words(rest);
}

namespace {

// A piece of letters that are all dropped ("ü") says nothing: the words
// around it keep no space at the ends.
std::optional<std::string> de_trimmed(std::optional<std::string> words) {
  if (!words) return words;
  const std::string_view t = trim_white_space(*words);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> de_electronic_words(std::string_view t) {
  if (t.empty() || has_white_space(t)) return std::nullopt;
  const char32_t last = last_char(t);
  if (!is_letter_or_number(first_char(t)) || !(is_letter_or_number(last) || last == '/')) return std::nullopt;
  // Tested before the web prefixes, so a URL containing "@" is split there and read as an address.
  if (contains(t, '@')) {
    const auto pieces = split_at(t, '@');
    if (pieces.size() != 2 || pieces[0].empty() || pieces[1].empty()) return std::nullopt;
    return de_domain_to_words(pieces[0]) + " " + std::string(tables::at_word) + " " + de_domain_to_words(pieces[1]);
  }
  const std::string lower = ascii_lower(t);
  if ((lower.size() > 6 && starts_with(lower, "http://")) || (lower.size() >= 8 && starts_with(lower, "https://")) ||
      (lower.size() >= 4 && starts_with(lower, "www."))) {
    return de_url_to_words(t);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> tn_de_electronic(std::string_view token) {
  return de_trimmed(de_electronic_words(trim_white_space(token)));
}

}  // namespace textnorm::tn::de
