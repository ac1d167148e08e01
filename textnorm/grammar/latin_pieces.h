// Pieces the German, Spanish, French and Italian grammar sets share: small
// acceptors, the tagged-text layout of class blocks, numbers read from
// their digits by way of a fixed width of 21 digits, telephone numbers and
// electronic addresses said character by character, and the classifier's
// top level over the first set's word fallback. C++17.
//
// Field values may carry spaces at their ends and runs of spaces: the
// driver squeezes every run to one and trims the ends, so the words of a
// group are written with a space in front and no group needs to know what
// stands before it.
#pragma once

#include "textnorm/grammar/builder.h"
#include "textnorm/grammar/first_set.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm::grammar::latin {

using pairs = std::vector<std::pair<std::string, std::string>>;

// Token costs: a word costs 1, a mark next to a classified token 0.1 and a
// classified token 0.1 plus a little by the class's place in the chain, so
// the class the chain tries first wins.
constexpr float word_cost = 1.0f;
constexpr float mark_cost = 0.1f;
inline float class_cost(float place) { return 0.1f + 0.001f * place; }

// The places of the ten classes in the chains.
enum place : int { whitelist, money, measure, date, time, electronic, telephone, ordinal, decimal, cardinal };

using grammar::compact;

// Reads a string of `input`, writes `output`.
using grammar::cross;
fst_t cross(const fst_t& input, std::string_view output);

fst_t chars_of(std::string_view s);
fst_t digit();
fst_t nonzero();
fst_t repeat(const fst_t& a, int n);
fst_t up_to(const fst_t& a, int n);
fst_t one_of(const std::vector<std::string>& words);
// A word as written in lower case, capitalised or in capitals (ASCII
// letters only change).
std::string ascii_upper_first(std::string_view w);
fst_t any_case_ascii(std::string_view w);

// Class blocks: `name { key: "value" ... }`.
fst_t field(std::string_view key, const fst_t& value);
fst_t block(std::string_view name, const std::vector<fst_t>& fields);

// Group separators inside a number: space, no-break space, narrow
// no-break space, and for some classes the period.
fst_t space_separators();

// ---- numbers ----
//
// Numbers are read group by group, three digits a group. The first group
// may have one to three digits (the first not 0); `lead_digits` pads it to
// three. `map3` and `map2` say every value of three (two) digits.
fst_t lead_digits();
fst_t lead(const fst_t& group);

std::string padded(unsigned v, std::size_t width);
fst_t map_of(const std::function<std::string(unsigned)>& words, std::size_t width, unsigned from, unsigned to);
fst_t map2(const std::function<std::string(unsigned)>& words, unsigned from = 0, unsigned to = 99);
fst_t map1(const std::function<std::string(unsigned)>& words, unsigned from = 0, unsigned to = 9);
// Three digits other than those listed.
fst_t three_digits_except(const std::vector<std::string>& values);
fst_t optional_separator(const fst_t& separators);

// Which separators may stand between the groups of a number: none; those
// of a cardinal ("." "," and spaces); spaces only; "." or "," only; "."
// and spaces (German and Italian, whose "," is the decimal mark).
enum class seps { none, cardinal, spaces, period, comma, german };

fst_t separators(seps s);

// At least `n` times the character `c`.
fst_t at_least(char c, int n);

// The amounts of money and measures: plain or grouped by spaces with one
// optional decimal mark (either); grouped by "." or "," with more than
// one separator, the last one the decimal mark unless it repeats the one
// before. `whole(s)` reads a whole amount grouped by `s`; `decimal(s,
// mark)` one with a decimal part after `mark`; `bare(mark)` one without a
// whole part.
fst_t amounts(const std::function<fst_t(seps)>& whole, const std::function<fst_t(seps, const fst_t&)>& decimal,
              const std::function<fst_t(const fst_t&)>& bare);

// Digit by digit, words separated by spaces.
fst_t digit_map(const std::array<std::string, 10>& words);
fst_t digit_sequence(const std::array<std::string, 10>& words);

// ---- telephone numbers ----
//
// At least seven digits; digits and the separators space ( ) - . and "+";
// the last character a digit; at least one separator. A run of separators
// closes a group (", "), a "+" inside a group is skipped, a leading "+"
// says `plus_word`.
fst_t telephone_number(const std::array<std::string, 10>& words, const std::string& plus_word);

// ---- electronic addresses ----
//
// Each character said on its own: ASCII letters in lower case, digits by
// their words, the named marks by their names, "." as `dot`; every other
// character but "@" and white space says nothing.
struct electronic_words {
  std::array<std::string, 10> digits;
  std::vector<std::pair<std::string, std::string>> names;  // ":" "_" "~" "-" "/"
  std::string dot, at;
};

fst_t spelled_chars(const electronic_words& w, bool with_dot);

// E-mail addresses and addresses behind "http://", "https://" or "www."
// (any letter case), spelled; a bare host name is not one. `one_at`: the
// address holds exactly one "@" (German); otherwise a second "@" stays in
// the host and says nothing (Spanish, French). The schemes come out
// spelled as well ("h t t p s" and the names of ":" and "/").
fst_t electronic_address(const electronic_words& w, bool one_at);

// ---- electronic addresses said word by word ----
//
// The Chinese, Japanese and Hindi form: one word per spoken character
// (ASCII letters in lower case, digits, the named marks), the words joined
// by single spaces, every other character of `dropped` saying nothing. The
// first and the last piece of each half must say something, as the
// hand-written classes require; an empty piece between them says nothing.
struct address_words {
  std::array<std::string, 10> digits;
  std::vector<std::pair<std::string, std::string>> names;  // ":" "_" "~" "-" "/"
  std::string dot, at, http, https;                         // the schemes' words
};

// An address's words from a language's table rows: `symbols` for ":" "_"
// "~" "-" "/" in that order, each with its `symbol` and native `words`;
// `digit(d)` for each digit. The schemes are spelled, then ":" "//".
template <typename Symbols, typename Row, typename Digit>
address_words native_address_words(const Symbols& symbols, const Row& dot, const Row& at, Digit digit) {
  address_words w;
  for (unsigned d = 0; d < 10; ++d) w.digits[d] = digit(d);
  for (const auto& s : symbols) w.names.emplace_back(std::string(1, s.symbol), std::string(s.words.native));
  w.dot = std::string(dot.native);
  w.at = std::string(at.native);
  const std::string colon(symbols[0].words.native), slash(symbols[4].words.native);
  w.http = "h t t p " + colon + " " + slash + " " + slash;
  w.https = "h t t p s " + colon + " " + slash + " " + slash;
  return w;
}

fst_t address_half(const address_words& w, const fst_t& dropped);

// `ascii_only`: the address is made of printable ASCII only, so that it
// ends where the text around it in a run without spaces begins (Chinese,
// Japanese); otherwise any character but white space is dropped (Hindi).
// `one_at`: exactly one "@"; otherwise a later "@" says nothing.
fst_t spelled_address(const address_words& w, bool ascii_only, bool one_at);

// ---- units in running text ----
//
// The space between a number and its unit symbol. A symbol that is also a
// word (`words`: "in") reads after a space only in the measure that
// classifier_over holds back (`spaced_words`), and glued otherwise; that
// measure holds no other symbol (nullopt: leave the row out).
std::optional<fst_t> unit_gap(std::string_view symbol, bool spaced_words,
                                     const std::vector<std::string_view>& words);

// ---- the whitelist ----
template <typename Rows>
fst_t whitelist_map(const Rows& rows) {
  pairs p;
  for (const auto& r : rows) p.emplace_back(std::string(r.written), std::string(r.spoken));
  return string_map(p);
}

// ---- top level ----
//
// Tokens between runs of white space: a classified token (with the marks
// ()[],.?!;:" split off at its ends) or, on the first set's fallback, a
// word said as written.
//
// Running text holds two kinds of tokens back: `marked` (a unit symbol that
// is also a word, "5 in") reads only before a mark or at the end of the
// text, so "2010 in Berlin" keeps its word; `inner` (a number and ".", the
// ordinal) reads anywhere but as the last of several tokens, so a
// sentence's last "12." is a number and its full stop.
struct held_back {
  std::optional<fst_t> marked, inner;
};

fst_t classifier_over(const fst_t& classified, const held_back& held = {});

// Says every field of the named classes in the given order; names are
// said as written.
fst_t verbalizer_of(const std::vector<std::string>& classes, const std::vector<std::string>& keys);

// ---- agreement in the verbalizer ----
//
// Money and measures whose classifier writes the amount in its masculine
// form and the noun in the plural: the verbalizer makes the noun singular
// after one, the amount feminine before a feminine noun, and puts "de"
// (or "di", "d'") after an amount that ends in a scale word.
struct noun_words {
  std::string plural, singular;
  bool feminine = false;
};
struct agreement_rules {
  std::vector<std::string> ones;           // whole amounts that take the singular
  pairs feminine_words;                    // a final word made feminine ("un" to "una")
  std::vector<std::string> scale_words;    // an amount ending in one takes `of`
  std::function<std::string(const std::string& noun)> of;  // "de ", "d'", "di "; nothing when empty
  std::string elided_one;                  // "un'" glued to a feminine noun that begins with a vowel
};

fst_t value_chars();

// One serialised entry, its value read by `value`.
fst_t entry_of(std::string_view key, const fst_t& value);

fst_t ends_in_word(const std::vector<std::string>& words);

fst_t value_in(const std::vector<std::string>& words);

// The amount's value made feminine at its last word.
fst_t feminine_value(const agreement_rules& r);

struct amount_kinds {
  fst_t one, scale, other;  // acceptors over values
};
amount_kinds kinds_of(const agreement_rules& r);

// An amount entry followed by a noun entry, said with agreement. Each noun
// comes with what follows its entry (`tail`, read and said after it); the
// amount's value is read once per kind of amount and gender, its nouns
// joined under it.
struct noun_entry {
  noun_words words;
  bool vowel_first = false;  // the singular begins with a vowel
  fst_t tail;                // after the noun's entry
};
fst_t amount_and_noun(const agreement_rules& r, std::string_view amount_key, std::string_view noun_key,
                             const std::vector<noun_entry>& nouns);

// Money: integer_part, currency, minor, fractional_part, the first and the
// last optional; `and_word` joins whole units and hundredths.
struct currency_words {
  noun_words major, minor;
};
fst_t money_verbalizer(const agreement_rules& r, const std::vector<currency_words>& currencies,
                              const std::string& and_word);

// Measures: amount, units.
fst_t measure_verbalizer(const agreement_rules& r, const std::vector<std::pair<noun_words, bool>>& units);

// Dates: day, month and year in that order (the year alone for decades),
// whatever order the classifier wrote them in.
fst_t date_verbalizer();

// Pieces one build of a set makes once.
class piece_cache {
 public:
  fst_t get(const std::string& key, const std::function<fst_t()>& make) {
    const auto found = pieces_.find(key);
    if (found != pieces_.end()) return found->second;
    return pieces_.emplace(key, make()).first->second;
  }
  void clear() { pieces_.clear(); }

 private:
  std::map<std::string, fst_t> pieces_;
};

}  // namespace textnorm::grammar::latin
