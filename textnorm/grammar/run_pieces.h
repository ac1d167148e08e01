// Pieces the Chinese and Japanese grammar sets share: their text has no
// spaces between words, so the classifier finds expressions inside runs
// and the name tokens are the runs between them, and the verbalizer joins
// a block's fields with nothing. C++17.
#pragma once

#include <string>
#include <vector>

#include "textnorm/grammar/latin_pieces.h"

namespace textnorm::grammar::runs {

using namespace latin;

// Tokens: a classified expression, or a run of characters that are not
// ASCII digits or white space (said as written); a digit that no class
// reads is a name token of its own. White space between tokens is dropped.
// ASCII letters make runs of their own, so that an address or an
// abbreviation written straight after other text is found.
inline fst_t classifier_over(const fst_t& classified) {
  const fst_t letter = chars_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  const fst_t run_char = difference(utf8_non_white_space(), unite({digit(), letter}));
  const fst_t run =
      weighted(tagged_token(tagged_text_entry("name", unite({plus(run_char), plus(letter)}))), word_cost);
  const fst_t lone_digit = weighted(tagged_token(tagged_text_entry("name", digit())), word_cost);
  const fst_t token = tagged_token(classified);
  const fst_t unit = unite({run, lone_digit, token});
  const fst_t gaps = remove(utf8_white_space());
  return optimize(concat({star(gaps), unit, star(concat({star(gaps), unit})), star(gaps)}));
}

// Says every field of the named classes in order, joined with nothing.
inline fst_t verbalizer_of(const std::vector<std::string>& classes, const std::vector<std::string>& keys) {
  const fst_t value = star(difference(utf8_any_char(), accept("\"")));
  const fst_t entry = concat({remove(concat({one_of(keys), accept(": \"")})), value, remove("\" ")});
  const fst_t kept = remove("preserve_order: true ");
  const fst_t open = remove(concat({accept(" "), one_of(classes), accept(" { ")}));
  const fst_t blocks = concat({open, plus(entry), optional(kept), remove(" } ")});
  return optimize(unite({name_verbalizer(), serialized_token(blocks)}));
}

// A map from every value in [from, to], written with `width` digits
// (leading zeros), to its words.
inline fst_t padded_map(const std::function<std::string(unsigned)>& words, std::size_t width, unsigned from,
                        unsigned to) {
  return map_of(words, width, from, to);
}

// One to four digits, the first not 0, padded to four.
inline fst_t lead_four() {
  return unite({concat({insert("000"), nonzero()}), concat({insert("00"), nonzero(), digit()}),
                concat({insert("0"), nonzero(), digit(), digit()}), concat({nonzero(), digit(), digit(), digit()})});
}

// Digits grouped in threes by commas ("1,234,567"), the commas dropped.
inline fst_t comma_grouped() {
  return concat({nonzero(), up_to(digit(), 2), plus(concat({remove(","), repeat(digit(), 3)}))});
}

// The built group map says what group_words says, for every four digits
// and nothing else (0000 included, which it must not read).
inline void check_group_map(const fst_t& m, const std::function<std::string(unsigned)>& words) {
  for (unsigned v = 0; v <= 9999; ++v) {
    const std::vector<std::string> found = unweighted_outputs(m, padded(v, 4));
    const std::vector<std::string> want = v == 0 ? std::vector<std::string>{} : std::vector<std::string>{words(v)};
    if (found != want) throw grammar_error("the group map differs from its words at " + padded(v, 4));
  }
  if (!accepts_nothing(difference(input_side(m), repeat(digit(), 4)))) throw grammar_error("the group map reads more than four digits");
}

}  // namespace textnorm::grammar::runs
