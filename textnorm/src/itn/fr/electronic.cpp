// French spelled letters ("a bé cé" to "ABC") and e-mail addresses
// ("alpha point beta arobase maison" to "alpha.beta@maison").
#include "textnorm/src/itn/fr/common.h"
#include "textnorm/src/itn/fr/mod.h"

#include <array>

namespace textnorm::itn::fr {

using namespace detail;

namespace {

// Writes spelled French letters as capitals and spoken e-mail addresses as text. For an address,
// split_email finds the separator, fr_email_part writes each side, and itn_fr_email joins them
// with "@". itn_fr_email_span does the same conversion and then refuses spans whose outer words
// look like the surrounding sentence. fr_digit_word serves both the conversion and that check.
std::optional<char> letter_of(std::string_view w) {
  // W and Y are absent because their names take two words, which itn_fr_electronic joins.
  static constexpr std::array<std::pair<std::string_view, char>, 24> letters = {{
      {"a", 'A'},    {"bé", 'B'},   {"cé", 'C'},   {"dé", 'D'},    {"e", 'E'},    {"effe", 'F'},
      {"gé", 'G'},   {"hache", 'H'}, {"i", 'I'},    {"ji", 'J'},    {"ka", 'K'},   {"elle", 'L'},
      {"emme", 'M'}, {"enne", 'N'}, {"o", 'O'},    {"pé", 'P'},    {"ku", 'Q'},   {"erre", 'R'},
      {"esse", 'S'}, {"té", 'T'},   {"u", 'U'},    {"vé", 'V'},    {"ixe", 'X'},  {"zède", 'Z'},
  }};
  for (const auto& [word, letter] : letters) {
    if (w == word) return letter;
  }
  return std::nullopt;
}

std::optional<std::string_view> symbol_of(std::string_view w) {
  if (w == "point") return ".";
  if (w == "tiret") return "-";
  if (w == "sous-tiret" || w == "underscore") return "_";
  return std::nullopt;
}

// Keeps positions, not views, beside the text it owns, so they stay right when the struct is
// returned or copied.
struct email_split {
  std::string text;
  std::size_t at = 0, length = 0;  // the separator word with its spaces
};

std::optional<email_split> split_email(std::string_view span) {
  email_split s{lower_trim(span)};
  // " arobase " is looked for through the whole text first, so " at " separates only when the
  // other is absent. The spaces keep "at" from matching inside a word.
  for (const std::string_view separator : {" arobase ", " at "}) {
    if (const auto at = find_text(s.text, separator)) {
      s.at = *at;
      s.length = separator.size();
      return s;
    }
  }
  return std::nullopt;
}

// Words that stand before an address in a sentence and never begin its
// user part.
bool is_lead_in_word(std::string_view w) {
  static constexpr std::array<std::string_view, 40> words = {
      "à",     "a",      "au",     "aux",     "de",     "du",     "des",   "le",    "la",   "les",
      "l",     "un",     "une",    "et",      "ou",     "en",     "pour",  "par",   "chez", "sur",
      "avec",  "est",    "c",      "mon",     "ma",     "mes",    "ton",   "ta",    "son",  "sa",
      "notre", "votre",  "leur",   "écrivez", "écris",  "envoyez", "envoie", "mail", "courriel", "adresse",
  };
  for (const auto word : words) {
    if (w == word) return true;
  }
  return false;
}

// One word; a run of spelled letters and digit words; or a word followed
// by digit words ("jean deux" is "jean2"). A word that leads into an
// address is no user part of its own, so the digits after it are.
bool is_one_name(const std::vector<std::string_view>& words) {
  // A single word passes even if it is a lead-in word.
  if (words.size() == 1) return true;
  if (words.empty()) return false;
  bool digits_after_first = true;
  // Tests whether a digit was found, not its value, so "zéro" counts as well.
  for (std::size_t i = 1; i < words.size(); ++i) digits_after_first = digits_after_first && fr_digit_word(words[i]);
  // "jean deux" passes, but "pour deux" does not, as "pour" belongs to the sentence.
  if (digits_after_first) return !is_lead_in_word(words[0]);
  for (const auto w : words) {
    // Single letters from a to z pass beside their spoken names, so "w" is accepted although
    // letter_of lacks it.
    if (!letter_of(w) && !fr_digit_word(w) && !(w.size() == 1 && w[0] >= 'a' && w[0] <= 'z')) return false;
  }
  return true;
}

// "du" and "bas" count only in their place after "tiret", so the three words of an underscore are
// treated as one symbol.
bool is_symbol_word(const std::vector<std::string_view>& words, std::size_t i) {
  if (symbol_of(words[i])) return true;
  // "tiret du bas"
  return words[i] == "tiret" || (words[i] == "du" && i > 0 && words[i - 1] == "tiret") ||
         (words[i] == "bas" && i > 1 && words[i - 1] == "du" && words[i - 2] == "tiret");
}

}  // namespace

std::optional<int> fr_digit_word(std::string_view w) {
  static constexpr std::array<std::pair<std::string_view, int>, 12> digits = {{
      {"zero", 0}, {"zéro", 0}, {"un", 1}, {"une", 1}, {"deux", 2}, {"trois", 3},
      {"quatre", 4}, {"cinq", 5}, {"six", 6}, {"sept", 7}, {"huit", 8}, {"neuf", 9},
  }};
  for (const auto& [word, value] : digits) {
    if (w == word) return value;
  }
  return std::nullopt;
}

std::optional<std::string> itn_fr_electronic(std::string_view span) {
  const std::string text = lower_trim(span);
  const auto words = split_white_space(text);
  // One word alone is not spelling, which keeps a plain "a" or "elle" from becoming a capital.
  if (words.size() < 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i + 1 < words.size() && words[i] == "double" && words[i + 1] == "vé") {
      out.push_back('W');
      ++i;
    } else if (i + 1 < words.size() && words[i] == "i" && words[i + 1] == "grec") {
      out.push_back('Y');
      ++i;
    } else if (const auto letter = letter_of(words[i])) {
      out.push_back(*letter);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string fr_email_part(std::string_view part) {
  const auto words = split_white_space(part);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Must come before the symbol lookup, which would write "-" for "tiret" and then append "du"
    // and "bas" as text.
    if (i + 2 < words.size() && words[i] == "tiret" && words[i + 1] == "du" && words[i + 2] == "bas") {
      out.push_back('_');
      // Skips two words here, and the loop step skips the third.
      i += 2;
    } else if (const auto d = fr_digit_word(words[i])) {
      out.push_back(static_cast<char>('0' + *d));
    } else if (const auto s = symbol_of(words[i])) {
      out.append(*s);
    } else {
      // Other words are joined without spaces, so "jean deux" becomes "jean2".
      out.append(words[i]);
    }
  }
  return out;
}

std::optional<std::string> itn_fr_email(std::string_view span) {
  const auto s = split_email(span);
  if (!s) return std::nullopt;
  const std::string_view text = s->text;
  const std::string user = fr_email_part(trim_white_space(text.substr(0, s->at)));
  const std::string domain = fr_email_part(trim_white_space(text.substr(s->at + s->length)));
  if (user.empty() || domain.empty()) return std::nullopt;
  return user + "@" + domain;
}

std::optional<std::string> itn_fr_email_span(std::string_view span) {
  auto written = itn_fr_email(span);
  if (!written) return std::nullopt;
  // Needs no check: the conversion above succeeds only if this same split did.
  const auto s = split_email(span);
  const std::string_view text = s->text;
  // The user part after its last symbol word and the domain before its
  // first; the separator itself counts as the symbol between them.
  const auto user = split_white_space(text.substr(0, s->at));
  const auto domain = split_white_space(text.substr(s->at + s->length));
  // Ends as the index of the earliest symbol word, or the size if there is none. For "écris à jean
  // point dupont" the words before it are "écris à jean", which is not one name, so the span is
  // declined.
  std::size_t first = user.size();
  for (std::size_t i = 0; i < user.size() && first == user.size(); ++i) {
    if (is_symbol_word(user, i)) first = i;
  }
  std::size_t last = domain.size();
  // Counts down with an unsigned index, testing before the decrement so it stops cleanly at zero.
  for (std::size_t i = domain.size(); i-- > 0 && last == domain.size();) {
    if (is_symbol_word(domain, i)) last = i;
  }
  const std::vector<std::string_view> head(user.begin(), user.begin() + static_cast<std::ptrdiff_t>(first));
  // Keeps the words after the last symbol: "exemple point fr" leaves "fr", while "exemple point fr
  // demain" leaves two words and is declined.
  const std::vector<std::string_view> tail =
      last == domain.size() ? domain
                            : std::vector<std::string_view>(domain.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                                                            domain.end());
  // A symbol at the outer edge of either side leaves an empty list, which also declines.
  if (!is_one_name(head) || !is_one_name(tail)) return std::nullopt;
  return written;
}

}  // namespace textnorm::itn::fr
