#include "textnorm/src/tn/fr/common.h"
#include "textnorm/src/tn/fr/mod.h"

namespace textnorm::tn::fr {

using namespace detail;

namespace {

const folded_map& fr_character_names() {
  static const folded_map names = make_folded_map(tables::character_names);
  return names;
}

}  // namespace

std::string fr_spell_electronic_piece(std::string_view text) {
  const folded_map& names = fr_character_names();
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // utf8::next moves pos on, so the start of the character is kept for the lookup.
    const std::size_t here = pos;
    const char32_t c = utf8::next(text, pos);
    // Characters outside ASCII are dropped, and so is ASCII punctuation that has no name in the
    // table. A piece can therefore come out empty.
    if (c >= 0x80) continue;
    const char b = static_cast<char>(c);
    if (const auto it = names.find(text.substr(here, 1)); it != names.end()) {
      out.push_back(it->second);
    } else if (is_alpha(b)) {
      out.emplace_back(1, is_upper(b) ? static_cast<char>(b - 'A' + 'a') : b);
    } else if (is_digit(b)) {
      out.push_back(fr_digits_to_words(std::string_view(&b, 1)));
    }
  }
  return itn::join_words(out, " ");
}

std::string fr_spell_electronic(std::string_view text) {
  std::vector<std::string> pieces;
  for (const auto piece : split_at(text, '.')) pieces.push_back(fr_spell_electronic_piece(piece));
  return itn::join_words(pieces, " " + fold_to_ascii(tables::dot_word) + " ");
}

namespace {

// A piece of letters that are all dropped ("ü") says nothing: the words
// around it keep no space at the ends.
std::optional<std::string> fr_trimmed(std::optional<std::string> words) {
  if (!words) return words;
  const std::string_view t = trim_white_space(*words);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> fr_electronic_words(std::string_view t) {
  if (t.empty() || has_white_space(t)) return std::nullopt;
  const char32_t last = last_char(t);
  // Reads the ends of the text, hence the test for empty text before it. A final slash is allowed
  // for web addresses.
  if (!is_letter_or_number(first_char(t)) || !(is_letter_or_number(last) || last == '/')) return std::nullopt;
  // The at sign is looked for before any scheme, so a web address containing one is split there.
  if (const auto at = t.find('@'); at != std::string_view::npos) {
    const std::string_view user = t.substr(0, at), host = t.substr(at + 1);
    if (user.empty() || host.empty()) return std::nullopt;
    return fr_spell_electronic(user) + " " + fold_to_ascii(tables::at_word) + " " + fr_spell_electronic(host);
  }
  const std::string lower = ascii_lower(t);
  for (const std::string_view scheme : {"https://", "http://"}) {
    if (!starts_with(lower, scheme)) continue;
    std::string out = fr_spell_electronic_piece(scheme);
    if (t.size() > scheme.size()) out += " " + fr_spell_electronic(t.substr(scheme.size()));
    return out;
  }
  if (starts_with(lower, "www.")) return fr_spell_electronic(t);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> tn_fr_electronic(std::string_view token) {
  return fr_trimmed(fr_electronic_words(trim_white_space(token)));
}

}  // namespace textnorm::tn::fr
