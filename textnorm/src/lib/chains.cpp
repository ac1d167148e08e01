/*
 * Runs the grammars of each language over a text or a span and settles which result counts. Most
 * lists stop at the first grammar that matches, so their order is their precedence and moving an
 * entry changes results. Hindi, Japanese and Chinese differ in the itn direction: there each pass
 * rewrites the output of the one before. A chain reports a miss as an empty optional, which lets a
 * caller try something else; the dispatch functions end with the trimmed text when nothing
 * matches. The grammars all come from the caller's grammar_set, apart from the custom rules, which
 * are looked up first.
 */
#include "textnorm/src/lib/chains.h"

#include "textnorm/src/custom_rules/custom_rules.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/utf8.h"

#include <array>

namespace textnorm {

namespace {

using itn::trim_white_space;

// An unset grammar counts as a miss, so a grammar set with gaps still works.
std::optional<std::string> run(const span_grammar& grammar, std::string_view text) {
  if (!grammar) return std::nullopt;
  return grammar(text);
}

std::optional<std::string> first_match(const std::vector<span_grammar>& chain, std::string_view text) {
  for (const auto& grammar : chain) {
    if (auto result = run(grammar, text)) return result;
  }
  return std::nullopt;
}

std::optional<std::string> first_match(const tn_chain& chain, std::string_view text) {
  for (const auto& grammar : chain) {
    if (auto result = run(grammar, text)) return result;
  }
  return std::nullopt;
}

// The caller picks the parser, and with it whether number words are read strictly or leniently.
// Without a grammar or a parser there is no match.
std::optional<std::string> cardinal(const en_itn_grammars& g, std::string_view text, const number_parser& parser) {
  if (!g.cardinal || !parser) return std::nullopt;
  return g.cardinal(text, parser);
}

bool is_lone_second(std::string_view span) {
  return itn::equals_ignoring_ascii_case(trim_white_space(span), "second");
}

// Tells whether the span is a single word from zero to twelve, in any case and with any trailing
// ASCII punctuation: "Two," counts, "thirteen" does not.
bool is_small_number_word(std::string_view span) {
  static constexpr std::array<std::string_view, 13> words = {"zero", "one", "two",   "three", "four",
                                                             "five", "six", "seven", "eight", "nine",
                                                             "ten",  "eleven", "twelve"};
  std::string_view word = trim_white_space(span);
  while (!word.empty()) {
    const auto c = static_cast<unsigned char>(word.back());
    // These four ranges are the printable ASCII marks around the digits and the letters.
    const bool ascii_punctuation = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                                   (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    if (!ascii_punctuation) break;
    word.remove_suffix(1);
  }
  for (const auto candidate : words) {
    if (itn::equals_ignoring_ascii_case(word, candidate)) return true;
  }
  return false;
}

// The lookups that come before any number grammar in whole-text English. Both the strict and the
// lenient route begin with them.
std::optional<std::string> itn_en_words_first(std::string_view text, const en_itn_grammars& g) {
  if (auto r = custom_rules::lookup(text)) return r;
  if (auto r = run(g.whitelist, text)) return r;
  if (auto r = run(g.punctuation, text)) return r;
  if (auto r = run(g.word, text)) return r;
  return std::nullopt;
}

std::optional<std::string> itn_with_rules(std::string_view text, const std::vector<span_grammar>& chain) {
  if (auto r = custom_rules::lookup(text)) return r;
  return first_match(chain, text);
}

// The chain with the span forms in the whitelist, electronic and e-mail slots.
std::optional<std::string> itn_span_with_rules(std::string_view text, const std::vector<span_grammar>& chain,
                                               const latin_itn_span_slots& slots, std::size_t electronic,
                                               std::size_t email) {
  if (auto r = custom_rules::lookup(text)) return r;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const span_grammar* grammar = &chain[i];
    // A span form takes the place of the chain's own grammar at that index; the two are not both
    // tried. An unset form leaves the chain's grammar in use. The indexes must follow the order of
    // the chain.
    if (i == 0 && slots.whitelist) grammar = &slots.whitelist;
    if (i == electronic && slots.electronic) grammar = &slots.electronic;
    if (i == email && slots.email) grammar = &slots.email;
    if (auto r = run(*grammar, text)) return r;
  }
  return std::nullopt;
}

// Slots of the electronic and e-mail grammars in each chain (grammars.h).
constexpr std::size_t fr_electronic_slot = 2, fr_email_slot = 7, de_es_electronic_slot = 6;
// The largest size value, which no chain index reaches, so the comparison with it fails at every
// step.
constexpr std::size_t no_slot = static_cast<std::size_t>(-1);

// Each pass gets the whole text as the previous one left it, and unset passes are skipped. Unlike
// a chain, this has no notion of a miss: text that no pass changes comes back trimmed.
std::string pipeline(std::string_view text, const std::vector<rewriting_pass>& passes) {
  std::string current(trim_white_space(text));
  for (const auto& pass : passes) {
    if (pass) current = pass(current);
  }
  return current;
}

// The eight precomposed nukta letters U+0958..U+095F and their bases.
constexpr std::array<char32_t, 8> nukta_bases = {0x0915, 0x0916, 0x0917, 0x091C, 0x0921, 0x0922, 0x092B, 0x092F};
constexpr char32_t nukta_sign = 0x093C;

std::string chain_or_copy(const tn_chain& chain, std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (auto r = first_match(chain, trimmed)) return *r;
  return std::string(trimmed);
}

// A null result stands for English as well as for any unknown code, and the callers then take the
// English route.
const tn_chain* ten_class_chain(std::string_view code, const grammar_set& g) {
  if (code == "fr") return &g.fr_tn;
  if (code == "es") return &g.es_tn;
  if (code == "de") return &g.de_tn;
  if (code == "zh") return &g.zh_tn;
  if (code == "hi") return &g.hi_tn;
  if (code == "ja") return &g.ja_tn;
  return nullptr;
}

// "fr", "de" and "es": the chain, then the chain on the text without one
// trailing mark, giving the result, a space and the mark.
std::optional<std::string> with_mark_retry(std::string_view text,
                                           std::optional<std::string> (*chain)(std::string_view, const grammar_set&),
                                           const grammar_set& g) {
  // The full text goes first, so a grammar that can use the mark itself has precedence over the
  // split.
  if (auto r = chain(text, g)) return r;
  if (auto split = split_trailing_punctuation(text)) {
    if (auto r = chain(split->first, g)) return *r + " " + split->second;
  }
  return std::nullopt;
}

// Last try for French: a number word followed by one other word. If the parser reads "vingt" as
// 20, "vingt personnes" becomes "20 personnes". The second word keeps its case.
std::optional<std::string> french_two_word_number(std::string_view text, const grammar_set& g) {
  const auto words = itn::split_white_space(text);
  if (words.size() != 2 || !g.fr_words_to_number) return std::nullopt;
  const auto value = g.fr_words_to_number(itn::to_lower(words[0]));
  // Values below 10 are refused, so a phrase such as "deux personnes" stays in words.
  if (!value || *value < 10) return std::nullopt;
  return itn::int64_to_decimal(*value) + " " + std::string(words[1]);
}

}  // namespace

// Tries the English grammars on one span and returns the first match with the rank of its class.
// The written-out ranks fall from 110 for custom rules to 70 for the strict cardinal, in the order
// of the tests, so a new grammar needs a place and a rank that agree.
std::optional<ranked_text> itn_en_span(std::string_view span, bool lenient_cardinal_first, bool second_not_ordinal,
                                       bool keep_small_number_words, const grammar_set& set) {
  const auto words = itn::split_white_space(span);
  if (words.empty()) return std::nullopt;
  // This holds back just the two cardinal steps. The other grammars still see the word, and the
  // time grammar gets the caller's flag itself.
  const bool small = words.size() == 1 && keep_small_number_words && is_small_number_word(span);
  const en_itn_grammars& g = set.en_itn;
  const auto ranked = [](std::optional<std::string> text, std::uint8_t rank) -> std::optional<ranked_text> {
    if (!text) return std::nullopt;
    return ranked_text{std::move(*text), rank};
  };
  if (auto r = ranked(custom_rules::lookup(span), 110)) return r;
  // The grammar made for spans is preferred, with the whole-text one as a fallback when it is
  // unset.
  if (auto r = ranked(run(g.whitelist_span ? g.whitelist_span : g.whitelist, span), 100)) return r;
  if (auto r = ranked(run(g.punctuation, span), 98)) return r;
  if (auto r = ranked(run(g.money, span), 95)) return r;
  if (auto r = ranked(run(g.measure, span), 90)) return r;
  // In lenient mode the cardinal moves ahead of date and time and uses the lenient parser. The
  // strict cardinal at the end is then skipped, so one call tries at most one of them.
  if (lenient_cardinal_first && !small) {
    if (auto r = ranked(cardinal(g, span, g.words_to_number_lenient), 89)) return r;
  }
  if (auto r = ranked(run(g.date, span), date_rank)) return r;
  if (g.time) {
    if (auto r = ranked(g.time(span, keep_small_number_words), 85)) return r;
  }
  if (auto r = ranked(run(g.electronic_span ? g.electronic_span : g.electronic, span), 82)) return r;
  if (auto r = ranked(run(g.decimal, span), 80)) return r;
  if (auto r = ranked(run(g.fraction, span), 78)) return r;
  // Only a span that is just "second" skips the ordinal grammar, as it may mean the unit of time.
  // Longer spans still reach it.
  if (!(second_not_ordinal && words.size() == 1 && is_lone_second(span))) {
    if (auto r = ranked(run(g.ordinal, span), 75)) return r;
  }
  if (!lenient_cardinal_first && !small) {
    if (auto r = ranked(cardinal(g, span, g.words_to_number), 70)) return r;
  }
  return std::nullopt;
}

// The whole-text counterpart of itn_en_span, with its own order: time comes before the other
// number grammars, and telephone is tried too. With no match the trimmed text is returned, so a
// caller cannot tell a miss from an unchanged text.
std::string itn_en(std::string_view text, bool second_not_ordinal, const grammar_set& set) {
  const std::string_view t = trim_white_space(text);
  const en_itn_grammars& g = set.en_itn;
  if (auto r = itn_en_words_first(t, g)) return *r;
  if (g.time) {
    if (auto r = g.time(t, false)) return *r;
  }
  for (const span_grammar* grammar : {&g.date, &g.money, &g.measure, &g.decimal, &g.telephone, &g.electronic,
                                      &g.fraction}) {
    if (auto r = run(*grammar, t)) return *r;
  }
  if (!(second_not_ordinal && is_lone_second(t))) {
    if (auto r = run(g.ordinal, t)) return *r;
  }
  if (auto r = cardinal(g, t, g.words_to_number)) return *r;
  return std::string(t);
}

std::string inverse_normalize_en_with_options(std::string_view text, const NormalizeOptions& options,
                                              const grammar_set& set) {
  if (!options.lenient_cardinal_first) return itn_en(text, options.second_not_ordinal, set);
  const std::string_view t = trim_white_space(text);
  // Words go first here as well, so the lenient cardinal cannot take a text that a custom rule or
  // the whitelist covers. If it misses, itn_en goes through the full strict order.
  if (auto r = itn_en_words_first(t, set.en_itn)) return *r;
  if (auto r = cardinal(set.en_itn, t, set.en_itn.words_to_number_lenient)) return *r;
  return itn_en(t, options.second_not_ordinal, set);
}

// These three report a miss instead of copying the text, which with_mark_retry needs to know when
// to try again without the mark.
std::optional<std::string> itn_fr(std::string_view text, const grammar_set& g) { return itn_with_rules(text, g.fr_itn); }
std::optional<std::string> itn_de(std::string_view text, const grammar_set& g) { return itn_with_rules(text, g.de_itn); }
std::optional<std::string> itn_es(std::string_view text, const grammar_set& g) { return itn_with_rules(text, g.es_itn); }

std::optional<std::string> itn_fr_span(std::string_view span, const grammar_set& g) {
  // French has a separate e-mail slot; German and Spanish pass no_slot for it below.
  return itn_span_with_rules(span, g.fr_itn, g.fr_itn_span, fr_electronic_slot, fr_email_slot);
}
std::optional<std::string> itn_de_span(std::string_view span, const grammar_set& g) {
  return itn_span_with_rules(span, g.de_itn, g.de_itn_span, de_es_electronic_slot, no_slot);
}
std::optional<std::string> itn_es_span(std::string_view span, const grammar_set& g) {
  return itn_span_with_rules(span, g.es_itn, g.es_itn_span, de_es_electronic_slot, no_slot);
}

// The passes see one spelling of the nukta letters, a base followed by the sign. Precomposed
// letters are split before the passes and joined again afterwards when the input used that form
// throughout.
std::string itn_hi(std::string_view text, const grammar_set& g) {
  const std::string_view trimmed = trim_white_space(text);
  std::string decomposed;
  bool had_precomposed = false, had_sign = false;
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const std::size_t here = pos;
    const char32_t c = utf8::next(trimmed, pos);
    if (c >= 0x0958 && c <= 0x095F) {
      had_precomposed = true;
      // The offset from U+0958 is the index of the base: U+095C gives 4, which is U+0921, and the
      // sign follows it.
      utf8::append(decomposed, nukta_bases[c - 0x0958]);
      utf8::append(decomposed, nukta_sign);
    } else {
      if (c == nukta_sign) had_sign = true;
      decomposed.append(trimmed.substr(here, pos - here));
    }
  }
  std::string out = pipeline(decomposed, g.hi_itn);
  // If the input also held a separate sign, joining would change letters that were written as two
  // characters, so the output stays split. Without a precomposed letter there is nothing to
  // restore.
  if (!had_precomposed || had_sign) return out;
  // Compose again: a base letter directly followed by the sign.
  std::string composed;
  pos = 0;
  while (pos < out.size()) {
    const std::size_t here = pos;
    const char32_t c = utf8::next(out, pos);
    // The array size stands for "not a base letter", and the check below relies on that.
    std::size_t base = nukta_bases.size();
    for (std::size_t i = 0; i < nukta_bases.size(); ++i) {
      if (c == nukta_bases[i]) base = i;
    }
    std::size_t after = pos;
    // The look ahead moves its own position, so a base without the sign is copied alone and the
    // next character is read again in the next round.
    if (base < nukta_bases.size() && after < out.size() && utf8::next(out, after) == nukta_sign) {
      utf8::append(composed, static_cast<char32_t>(0x0958 + base));
      pos = after;
    } else {
      composed.append(out.substr(here, pos - here));
    }
  }
  return composed;
}

std::string itn_ja(std::string_view text, const grammar_set& g) { return pipeline(text, g.ja_itn); }
std::string itn_zh(std::string_view text, const grammar_set& g) { return pipeline(text, g.zh_itn); }

// Takes off one mark and trims what is left: "vingt !" gives "vingt" and "!", while "vingt?!"
// keeps its question mark. A text that is nothing but a mark gives no split.
std::optional<std::pair<std::string, std::string>> split_trailing_punctuation(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  // The last entry is the ellipsis character, three bytes in UTF-8, which is why the cut uses the
  // size of the mark.
  for (const std::string_view mark : {"!", "?", ".", ",", ";", ":", "\xE2\x80\xA6"}) {
    if (t.size() < mark.size() || t.substr(t.size() - mark.size()) != mark) continue;
    const std::string_view core = trim_white_space(t.substr(0, t.size() - mark.size()));
    if (!core.empty()) return std::pair{std::string(core), std::string(mark)};
  }
  return std::nullopt;
}

// Any code not named here, the empty one included, is handled as English, with a lone "second"
// still open to the ordinal grammar.
std::string itn_dispatch(std::string_view text, std::string_view code, const grammar_set& g) {
  const std::string_view t = trim_white_space(text);
  if (code == "fr") {
    if (auto r = with_mark_retry(t, &itn_fr, g)) return *r;
    if (auto r = french_two_word_number(t, g)) return *r;
    return std::string(t);
  }
  if (code == "de" || code == "es") {
    if (auto r = with_mark_retry(t, code == "de" ? &itn_de : &itn_es, g)) return *r;
    return std::string(t);
  }
  if (code == "hi") return itn_hi(t, g);
  if (code == "ja") return itn_ja(t, g);
  if (code == "zh") return itn_zh(t, g);
  return itn_en(t, false, g);
}

// The order settles texts that several grammars could read. The plain cardinal is last, so money,
// dates and the like get their chance before it.
std::string tn_en(std::string_view text, const grammar_set& set) {
  const std::string_view t = trim_white_space(text);
  const en_tn_grammars& g = set.en_tn;
  for (const span_grammar* grammar : {&g.whitelist, &g.math, &g.roman, &g.money, &g.measure, &g.date, &g.time,
                                      &g.fraction, &g.electronic, &g.range, &g.telephone, &g.ordinal, &g.decimal,
                                      &g.cardinal}) {
    if (auto r = run(*grammar, t)) return *r;
  }
  return std::string(t);
}

// Differs from tn_en in three ways: it also tries address, alphanumeric and symbol, it does not
// trim, and it reports a miss instead of returning a copy.
std::optional<std::string> tn_en_span(std::string_view span, const grammar_set& set) {
  if (span.empty()) return std::nullopt;
  const en_tn_grammars& g = set.en_tn;
  for (const span_grammar* grammar : {&g.whitelist, &g.math, &g.roman, &g.money, &g.measure, &g.address, &g.date,
                                      &g.time, &g.fraction, &g.electronic, &g.range, &g.telephone, &g.ordinal,
                                      &g.decimal, &g.cardinal, &g.alphanumeric, &g.symbol}) {
    if (auto r = run(*grammar, span)) return r;
  }
  return std::nullopt;
}

std::string tn_fr(std::string_view text, const grammar_set& g) { return chain_or_copy(g.fr_tn, text); }
std::string tn_es(std::string_view text, const grammar_set& g) { return chain_or_copy(g.es_tn, text); }
std::string tn_de(std::string_view text, const grammar_set& g) { return chain_or_copy(g.de_tn, text); }
std::string tn_zh(std::string_view text, const grammar_set& g) { return chain_or_copy(g.zh_tn, text); }
std::string tn_hi(std::string_view text, const grammar_set& g) { return chain_or_copy(g.hi_tn, text); }
std::string tn_ja(std::string_view text, const grammar_set& g) { return chain_or_copy(g.ja_tn, text); }

// The span goes to the grammars untrimmed, and an empty one is a miss without any grammar being
// asked.
std::optional<std::string> tn_span(std::string_view code, std::string_view span, const grammar_set& g) {
  if (span.empty()) return std::nullopt;
  if (const tn_chain* chain = ten_class_chain(code, g)) return first_match(*chain, span);
  return tn_en_span(span, g);
}

std::string tn_dispatch(std::string_view text, std::string_view code, const grammar_set& g) {
  const std::string_view t = trim_white_space(text);
  if (const tn_chain* chain = ten_class_chain(code, g)) return chain_or_copy(*chain, t);
  return tn_en(t, g);
}

std::string maybe_roman_prepass(std::string_view text, std::string_view code, const NormalizeOptions& options,
                                const grammar_set& g) {
  // The pass runs only when the option is on, the language is English or not given, and the
  // grammar set provides it. In all other cases the text is copied unchanged, without trimming.
  if (options.roman_prepass && (code.empty() || code == "en") && g.en_tn.roman_prepass) {
    return g.en_tn.roman_prepass(text);
  }
  return std::string(text);
}

}  // namespace textnorm
