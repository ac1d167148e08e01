// How the hand-written grammars of each language and direction combine:
// first-match chains, span taggers and rewriting pipelines.
#pragma once

#include "textnorm/src/lib/grammars.h"
#include "textnorm/src/lib/options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace textnorm {

// A span's replacement text together with its rank. Taggers built on chains that return plain
// strings fill in rank 0, so their results never pass for a date.
struct ranked_text {
  std::string text;
  std::uint8_t class_rank = 0;
};

// The date check in sentence.cpp uses this in two ways: a match is cut back only if its class_rank
// equals 88, and only when a span overlapping its last token ranks 89 or more. Changing a rank on
// either side changes which reading wins.
inline constexpr std::uint8_t date_rank = 88;

// Spoken-to-written.
std::optional<ranked_text> itn_en_span(std::string_view span, bool lenient_cardinal_first, bool second_not_ordinal,
                                       bool keep_small_number_words, const grammar_set& g = default_grammars());
std::string itn_en(std::string_view text, bool second_not_ordinal, const grammar_set& g = default_grammars());
std::string inverse_normalize_en_with_options(std::string_view text, const NormalizeOptions& options,
                                              const grammar_set& g = default_grammars());
std::optional<std::string> itn_fr(std::string_view text, const grammar_set& g = default_grammars());
std::optional<std::string> itn_de(std::string_view text, const grammar_set& g = default_grammars());
std::optional<std::string> itn_es(std::string_view text, const grammar_set& g = default_grammars());
// The German, Spanish and French chains as the sentence driver's tagger
// asks them: the whitelist and addresses in their span forms.
std::optional<std::string> itn_fr_span(std::string_view span, const grammar_set& g = default_grammars());
// The French, German and Spanish span forms share one signature because plain_tagger takes them
// through a function pointer. An empty optional makes the driver try a shorter span.
std::optional<std::string> itn_de_span(std::string_view span, const grammar_set& g = default_grammars());
std::optional<std::string> itn_es_span(std::string_view span, const grammar_set& g = default_grammars());
std::string itn_hi(std::string_view text, const grammar_set& g = default_grammars());
std::string itn_ja(std::string_view text, const grammar_set& g = default_grammars());
std::string itn_zh(std::string_view text, const grammar_set& g = default_grammars());
// For hi, ja and zh the sentence driver passes the whole text here, untokenized. The plain string
// result has no way to signal that nothing applied.
std::string itn_dispatch(std::string_view text, std::string_view code, const grammar_set& g = default_grammars());
std::optional<std::pair<std::string, std::string>> split_trailing_punctuation(std::string_view text);

// Written-to-spoken.
std::string tn_en(std::string_view text, const grammar_set& g = default_grammars());
// Asked again for each candidate span, longest first, so it can run many times for one token
// position.
std::optional<std::string> tn_en_span(std::string_view span, const grammar_set& g = default_grammars());
std::string tn_fr(std::string_view text, const grammar_set& g = default_grammars());
std::string tn_es(std::string_view text, const grammar_set& g = default_grammars());
std::string tn_de(std::string_view text, const grammar_set& g = default_grammars());
std::string tn_zh(std::string_view text, const grammar_set& g = default_grammars());
std::string tn_hi(std::string_view text, const grammar_set& g = default_grammars());
std::string tn_ja(std::string_view text, const grammar_set& g = default_grammars());
// Takes the code with every span, since one tagger in normalize_sentence serves all codes other
// than "" and "en".
std::optional<std::string> tn_span(std::string_view code, std::string_view span,
                                   const grammar_set& g = default_grammars());
std::string tn_dispatch(std::string_view text, std::string_view code, const grammar_set& g = default_grammars());

// Roman numerals rewritten first when asked and the code is "" or "en".
std::string maybe_roman_prepass(std::string_view text, std::string_view code, const NormalizeOptions& options,
                                const grammar_set& g = default_grammars());

}  // namespace textnorm
