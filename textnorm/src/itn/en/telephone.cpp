// English telephone numbers and number strings said digit by digit:
// dotted groups, social security numbers, letter-and-number codes and
// telephone numbers with an optional country code.
#include "textnorm/src/itn/en/common.h"
#include "textnorm/src/itn/en/mod.h"

#include <array>

namespace textnorm::itn::en {

using namespace detail;

namespace {

// "ten" belongs here because, like the others, it stands for two digits on its own;
// letters_and_numbers relies on that when it pairs a teen with a tens word.
constexpr std::array<std::string_view, 10> teen_words = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                         "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> tens_words = {"twenty", "thirty",  "forty",  "fifty",
                                                        "sixty",  "seventy", "eighty", "ninety"};
// One of these words makes the text a quantity and not a digit string, so itn_en_telephone
// declines it.
constexpr std::array<std::string_view, 10> scale_words = {"hundred", "thousand", "lakh", "crore", "million",
                                                          "billion", "trillion", "quadrillion", "quintillion",
                                                          "sextillion"};
constexpr std::array<std::string_view, 8> acronyms = {"rx", "hdmi", "vod", "gtx", "amd", "cpu", "gpu", "usb"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view w) {
  for (const auto e : list) {
    if (e == w) return true;
  }
  return false;
}

// Wider than is_number_word: the repeat words count too, since they may stand in a telephone
// number. Scale words do not count.
bool is_trigger_word(std::string_view w) {
  return en_digit_word_char(w).has_value() || w == "double" || w == "triple" || en_is_teen_word(w) ||
         en_is_tens_word(w);
}

std::optional<std::string> value_text(std::string_view words) {
  const auto v = en_words_to_number(words);
  if (!v) return std::nullopt;
  return int128_to_decimal(*v);
}

std::string two_words(std::string_view a, std::string_view b) {
  std::string out(a);
  out.push_back(' ');
  out.append(b);
  return out;
}

std::optional<std::string> dotted_groups(std::string_view l) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  bool last = false;
  while (!last) {
    const auto at = find_text(l, " dot ", start);
    const std::string_view piece = at ? l.substr(start, *at - start) : l.substr(start);
    last = !at;
    if (at) start = *at + 5;
    const auto words = split_white_space(piece);
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const bool has_next = i + 1 < words.size();
      if (words[i] == "double" && has_next) {
        if (const auto d = en_digit_word_char(words[i + 1])) {
          text.append(2, *d);
          ++i;
          continue;
        }
        // A repeated number is written twice as a whole: "double twenty" gives "2020".
        if (const auto v = value_text(words[i + 1])) {
          text += *v + *v;
          ++i;
          continue;
        }
      }
      if (const auto d = en_digit_word_char(words[i])) {
        text.push_back(*d);
        continue;
      }
      // The pair is tried before the single word, otherwise "sixty eight" would come out as "608"
      // instead of "68".
      if (has_next) {
        if (const auto v = value_text(two_words(words[i], words[i + 1]))) {
          text += *v;
          ++i;
          continue;
        }
      }
      if (const auto v = value_text(words[i])) text += *v;
    }
    // One group without digits declines the whole text, so the result has no empty place between
    // two dots.
    if (text.empty()) return std::nullopt;
    pieces.push_back(std::move(text));
  }
  return join_words(pieces, ".");
}

// The caller must have found "ssn" in l, because the search result is used unchecked. "my SSN is
// one two three four five six seven eight nine" gives "my SSN is 123-45-6789".
std::optional<std::string> social_security(std::string_view t, std::string_view l) {
  const auto at = find_text(l, "ssn");
  std::string_view r = l.substr(*at + 3);
  r = trim_white_space(r);
  if (starts_with(r, "is ")) r.remove_prefix(3);
  const auto d = en_phone_words_to_digits(r);
  // Exactly nine digits: a longer reading would lose digits in the layout.
  if (!d || d->size() != 9) return std::nullopt;
  const std::string number = d->substr(0, 3) + "-" + d->substr(3, 2) + "-" + d->substr(5, 4);
  // The marker and the words before it as typed, found in a copy whose
  // offsets are the span's own.
  const std::string folded = ascii_lower(t);
  const auto typed_at = find_text(folded, "ssn");
  const std::string marker = typed_at ? std::string(t.substr(*typed_at, 3)) : std::string("ssn");
  const std::string_view before = trim_white_space(typed_at ? t.substr(0, *typed_at) : l.substr(0, *at));
  if (before.empty()) return marker + " is " + number;
  return std::string(before) + " " + marker + " is " + number;
}

// "o" is left out here; letters_and_numbers decides it later from its neighbours.
bool is_single_letter(std::string_view lw) { return lw.size() == 1 && is_ascii_lower(lw[0]) && lw != "o"; }

bool is_number_word(std::string_view lw) {
  return en_digit_word_char(lw).has_value() || en_is_teen_word(lw) || en_is_tens_word(lw);
}

bool is_scale_word(std::string_view lw) { return in(scale_words, lw); }

// Joins spelled letters and spoken numbers into a code. The first passes settle which words are
// letters, and the writing loop then collects letters in pending and puts them out when a number
// or ordinary word follows. Words are compared in lower case, but ordinary words are written as
// typed.
std::optional<std::string> letters_and_numbers(std::string_view t) {
  const auto words = split_white_space(t);
  if (words.size() < 2) return std::nullopt;
  std::vector<std::string> lower;
  lower.reserve(words.size());
  for (const auto w : words) lower.push_back(to_lower(w));
  // An "o" between two letters is the letter: "v o d".
  std::vector<bool> letter(words.size());
  bool any_letter = false, any_number = false, running_text = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    letter[i] = is_single_letter(lower[i]);
    running_text = running_text || (!letter[i] && !is_number_word(lower[i]));
  }
  // "a" and "i" are words, not letters, before a scale word ("a hundred")
  // and in running text unless a spelled letter stands next to them.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (lower[i] != "a" && lower[i] != "i") continue;
    const bool before_scale = i + 1 < words.size() && is_scale_word(lower[i + 1]);
    // "a" and "i" do not vouch for each other; the neighbour must be some other spelled letter. In
    // "i have two" nothing supports the "i", so it stays a word.
    const bool by_letter = (i > 0 && letter[i - 1] && lower[i - 1] != "a" && lower[i - 1] != "i") ||
                           (i + 1 < words.size() && letter[i + 1] && lower[i + 1] != "a" && lower[i + 1] != "i");
    if (before_scale || (running_text && !by_letter)) letter[i] = false;
  }
  // "a m" and "p m" after a number word are a time's day period, not
  // letters of a code ("seven thirty p m").
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if ((lower[i] == "a" || lower[i] == "p") && lower[i + 1] == "m" && is_number_word(lower[i - 1])) {
      letter[i] = letter[i + 1] = false;
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) any_letter = any_letter || letter[i];
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if (lower[i] == "o" && letter[i - 1] && is_single_letter(lower[i + 1])) letter[i] = true;
  }
  // Numbers are counted after the "o" pass, so that an "o" taken as a letter does not pass for a
  // number: "v o d" has none and is declined.
  for (std::size_t i = 0; i < words.size(); ++i) {
    any_number = any_number || (!letter[i] && is_number_word(lower[i]));
  }
  if (!any_letter || !any_number) return std::nullopt;
  // A text that opens with a digit word and holds nothing but letters and number words is written
  // without spaces: "four k" gives "4k".
  bool compact = en_digit_word_char(lower[0]).has_value() && !letter[0];
  for (std::size_t i = 0; i < words.size() && compact; ++i) {
    compact = letter[i] || en_digit_word_char(lower[i]) || en_is_tens_word(lower[i]) || en_is_teen_word(lower[i]);
  }
  std::string out, pending;
  bool last_number = false, last_word = false;
  const auto space = [&] {
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
  };
  const auto letters = [&](const std::string& l) {
    // The shift to upper case below works on ASCII lower case letters alone, which holds because
    // it is reached just for words from the acronym list.
    if (!en_is_tech_acronym(l)) return l;
    std::string upper = l;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    return upper;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& lw = lower[i];
    if (letter[i]) {
      pending += lw;
      continue;
    }
    if (!pending.empty()) {
      // Letters right after a number stick to it, as in "room 4b"; elsewhere in a text that is not
      // compact they are set off by spaces.
      const bool spaced = !compact && !last_number;
      if (spaced) space();
      out += letters(pending);
      // A lone "x" stays attached to the number after it: "model x five" gives "model x5".
      if (spaced && pending != "x") out.push_back(' ');
      pending.clear();
      last_word = false;
    }
    // A number after an ordinary word keeps its space: "room 12".
    if (last_word && is_number_word(lw)) space();
    if (i + 1 < words.size()) {
      const std::string& next = lower[i + 1];
      const auto v = en_words_to_number(lw);
      const auto nv = en_words_to_number(next);
      std::optional<int128_t> written;
      // Two tens words, or a teen and a tens word, are the halves of a four digit number: "g t x
      // thirty eighty" is 30 / 10 * 1000 + 80, giving "GTX 3080", and "ten eighty" is 10 * 100 +
      // 80 = 1080.
      if (en_is_tens_word(lw) && en_is_tens_word(next) && v && nv) {
        written = *v / 10 * 1000 + *nv;
      } else if (en_is_teen_word(lw) && en_is_tens_word(next) && v && nv) {
        written = *v * 100 + *nv;
      } else if (en_is_tens_word(lw)) {
        const auto both = en_words_to_number(two_words(lw, next));
        // The pair is used just when the second word adds to the first, as in "twenty five";
        // otherwise that word waits for its own turn.
        if (both && *both > v.value_or(0)) written = both;
      }
      if (written) {
        out += int128_to_decimal(*written);
        last_number = true;
        last_word = false;
        ++i;
        continue;
      }
    }
    if (const auto d = en_digit_word_char(lw)) {
      out.push_back(*d);
      last_number = true;
      last_word = false;
    } else if (const auto v = en_words_to_number(lw); v && *v >= 10 && *v <= 99) {
      out += int128_to_decimal(*v);
      last_number = true;
      last_word = false;
    } else {
      // Scale words also end up here, since their value is not within 10 to 99, and are copied
      // like ordinary words.
      space();
      out.append(words[i]);
      last_number = false;
      last_word = true;
    }
  }
  if (!pending.empty()) out += letters(pending);
  // Text that comes out unchanged counts as declined, so the caller can go on to the telephone
  // reading.
  if (out.empty() || out == t) return std::nullopt;
  return out;
}

// Every branch keeps all digits; lengths without a layout of their own are cut after the third
// digit.
std::string layout(const std::string& d) {
  const std::size_t n = d.size();
  if (n <= 3) return d;
  if (n == 7) return d.substr(0, 3) + "-" + d.substr(3);
  if (n == 10) return d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
  if (n == 11) return d.substr(0, 1) + " " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
  // The third group takes whatever the fixed groups of 3, 4 and 4 leave, n - 11 digits, which is
  // at least one here: twelve digits are split 3, 4, 1, 4.
  if (n >= 12) return d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
  return d.substr(0, 3) + "-" + d.substr(3);
}

}  // namespace

std::optional<char> en_digit_word_char(std::string_view word) { return en_digit_word_value(word); }
bool en_is_teen_word(std::string_view word) { return in(teen_words, word); }
bool en_is_tens_word(std::string_view word) { return in(tens_words, word); }
bool en_is_tech_acronym(std::string_view word) { return in(acronyms, word); }

bool en_has_scale_word(std::string_view text) {
  for (const auto w : split_white_space(text)) {
    if (in(scale_words, w)) return true;
  }
  return false;
}

// Words that are no number are skipped, not declined, so a caller that must not lose words has to
// check them first, as itn_en_telephone does. "double five twenty one" gives "5521".
std::optional<std::string> en_phone_words_to_digits(std::string_view text) {
  const auto words = split_white_space(text);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool has_next = i + 1 < words.size();
    if (words[i] == "double") {
      if (!has_next) continue;
      if (const auto d = en_digit_word_char(words[i + 1])) {
        out.append(2, *d);
        ++i;
      } else if (const auto v = value_text(words[i + 1])) {
        out += *v + *v;
        ++i;
      }
      continue;
    }
    if (words[i] == "triple") {
      if (!has_next) continue;
      if (const auto d = en_digit_word_char(words[i + 1])) {
        out.append(3, *d);
        ++i;
      }
      // "triple" repeats single digits only; a following word such as "twenty" is left in place
      // and read once.
      continue;
    }
    if (const auto d = en_digit_word_char(words[i])) {
      out.push_back(*d);
      continue;
    }
    const auto own = en_words_to_number(words[i]);
    if (!own) continue;
    if (has_next) {
      const auto both = en_words_to_number(two_words(words[i], words[i + 1]));
      // An equal value means the second word added nothing, so it is not consumed and gets its own
      // turn.
      if (both && *both != *own) {
        out += int128_to_decimal(*both);
        ++i;
        continue;
      }
    }
    out += int128_to_decimal(*own);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> en_format_phone(std::string_view t) {
  std::string_view number = t;
  std::string code;
  const bool plus = starts_with(t, "plus ");
  if (plus) {
    const auto words = split_white_space(t.substr(5));
    std::size_t used = 0;
    // The two word reading goes first so that "plus forty four" yields the code 44 and not 40 with
    // a stray 4 in the number.
    if (words.size() >= 2 && en_is_tens_word(words[0])) {
      const auto v = en_words_to_number(two_words(words[0], words[1]));
      if (v && *v >= 10 && *v <= 999) {
        code = int128_to_decimal(*v);
        used = 2;
      }
    }
    if (used == 0 && !words.empty()) {
      if (const auto d = en_digit_word_char(words[0])) {
        code.push_back(*d);
        used = 1;
        // A second digit word joins the code: "plus nine one" gives 91.
        if (words.size() >= 2) {
          if (const auto d2 = en_digit_word_char(words[1])) {
            code.push_back(*d2);
            used = 2;
          }
        }
      } else if (en_is_tens_word(words[0])) {
        const auto v = en_words_to_number(words[0]);
        if (v && *v >= 10 && *v <= 99) {
          code = int128_to_decimal(*v);
          used = 1;
        }
      }
    }
    if (used > 0) {
      // The words are views into t, so the distance between the pointers is an offset in t, and
      // the number starts right after the last word used for the code.
      const std::string_view last = words[used - 1];
      number = t.substr(static_cast<std::size_t>(last.data() - t.data()) + last.size());
    }
  }
  const auto d = en_phone_words_to_digits(number);
  if (!d) return std::nullopt;
  // Without "plus" only 3 digits, or 7 and more, count as a telephone number; with it, the length
  // is not checked.
  if (!plus && !(d->size() == 3 || d->size() >= 7)) return std::nullopt;
  if (code.empty()) return layout(*d);
  return "+" + code + " " + layout(*d);
}

std::optional<std::string> itn_en_telephone(std::string_view span) {
  const std::string lower = to_lower(span);
  const std::string_view l = trim_white_space(lower);
  if (contains_text(l, ",") || contains_text(l, " point ")) return std::nullopt;
  // The dotted and "ssn" forms are final: when they decline, nothing below is tried. Only
  // letters_and_numbers lets a declined span go on.
  if (contains_text(l, " dot ")) return dotted_groups(l);
  // The typed span goes along with the lower case one so that the words in front of the digits
  // keep their case.
  if (contains_text(l, "ssn")) return social_security(trim_white_space(span), l);
  if (auto r = letters_and_numbers(trim_white_space(span))) return r;
  // No telephone number is said with "and": "twelve and three quarters"
  // is left to the fraction grammar after this one. Every word must be a
  // number or repeat word ("plus" may open it): other words are running
  // text, which the telephone layout would lose ("at five thirty").
  bool trigger = false, joined = false, other = false;
  const auto words = split_white_space(l);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    trigger = trigger || is_trigger_word(w);
    joined = joined || w == "and";
    other = other || !(is_trigger_word(w) || (i == 0 && w == "plus"));
  }
  // The trigger is still needed although other words are ruled out: an empty span or a lone "plus"
  // has no other word, but no number either.
  if (!trigger || joined || other || en_has_scale_word(l)) return std::nullopt;
  return en_format_phone(l);
}

}  // namespace textnorm::itn::en
