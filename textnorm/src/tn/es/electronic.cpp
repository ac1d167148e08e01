/*
 * Spells e-mail and web addresses in Spanish, character by character. A token must first pass the
 * checks on its ends; it is then split at "@" or recognised by its web prefix, cut at its dots,
 * and each piece is spelled. The result is trimmed at the end, and one with nothing left counts as
 * no reading.
 */
#include "textnorm/src/tn/es/common.h"
#include "textnorm/src/tn/es/mod.h"

namespace textnorm::tn::es {

using namespace detail;

namespace {

const folded_map& es_character_names() {
  static const folded_map names = make_folded_map(tables::character_names);
  return names;
}

}  // namespace

std::string es_spell_electronic_piece(std::string_view text) {
  const folded_map& names = es_character_names();
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t c = utf8::next(text, pos);
    // Characters outside ASCII are dropped without refusing the token, so a piece can come out
    // empty.
    if (c >= 0x80) continue;
    const char b = static_cast<char>(c);
    // The table of names is asked first, so a character listed there gets its name even if it is a
    // letter or digit. An ASCII character that fits none of the three cases is dropped.
    if (const auto it = names.find(text.substr(here, 1)); it != names.end()) {
      out.push_back(it->second);
    } else if (is_alpha(b)) {
      out.emplace_back(1, is_upper(b) ? static_cast<char>(b - 'A' + 'a') : b);
    } else if (is_digit(b)) {
      out.push_back(es_digits_to_words(std::string_view(&b, 1)));
    }
  }
  return itn::join_words(out, " ");
}

std::string es_spell_electronic(std::string_view text) {
  std::vector<std::string> pieces;
  for (const auto piece : split_at(text, '.')) pieces.push_back(es_spell_electronic_piece(piece));
  return itn::join_words(pieces, " " + fold_to_ascii(tables::dot_word) + " ");
}

std::string es_spell_url(std::string_view address) {
  const std::string lower = ascii_lower(address);
  std::string out;
  std::string_view rest = address;
  // The prefix is tested on the lower-case copy but cut from the address itself. Lowering ASCII
  // keeps the length, so the offsets 8 and 7 hold for both.
  if (starts_with(lower, "https://")) {
    out = es_spell_electronic_piece("https://");
    rest = address.substr(8);
  } else if (starts_with(lower, "http://")) {
    out = es_spell_electronic_piece("http://");
    rest = address.substr(7);
  }
  if (!out.empty() && !rest.empty()) out += " ";
  return out + es_spell_electronic(rest);
}

namespace {

// A piece of letters that are all dropped ("ü") says nothing: the words
// around it keep no space at the ends.
std::optional<std::string> es_trimmed(std::optional<std::string> words) {
  if (!words) return words;
  const std::string_view t = trim_white_space(*words);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> es_electronic_words(std::string_view t) {
  if (t.empty() || has_white_space(t)) return std::nullopt;
  const char32_t last = last_char(t);
  // A closing slash is allowed for web addresses, but a token ending in a full stop is refused.
  if (!is_letter_or_number(first_char(t)) || !(is_letter_or_number(last) || last == '/')) return std::nullopt;
  if (const auto at = t.find('@'); at != std::string_view::npos) {
    const std::string_view user = t.substr(0, at), host = t.substr(at + 1);
    if (user.empty() || host.empty()) return std::nullopt;
    return es_spell_electronic(user) + " " + fold_to_ascii(tables::at_word) + " " + es_spell_electronic(host);
  }
  const std::string lower = ascii_lower(t);
  if (starts_with(lower, "http://") || starts_with(lower, "https://") || starts_with(lower, "www.")) {
    return es_spell_url(t);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> tn_es_electronic(std::string_view token) {
  return es_trimmed(es_electronic_words(trim_white_space(token)));
}

}  // namespace textnorm::tn::es
