// Sentence drivers: tokenise running text, find the longest convertible
// run of tokens at each position and rebuild the text around it.
#pragma once

#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/options.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm {

struct SentenceToken {
  std::string text;          // never empty, never holds white space
  std::string space_before;  // "" or " "
};

struct SpanMatch {
  std::string text;
  std::uint8_t class_rank = 0;
  std::size_t end = 0;
};

// A span tagger: the converted text of one joined span, or none.
using span_tagger = std::function<std::optional<ranked_text>(std::string_view)>;

std::vector<SentenceToken> tokenize(std::string_view text);
std::string join_span(const std::vector<SentenceToken>& tokens, std::size_t begin, std::size_t end);
void append_with_spacing(std::string& out, std::string_view separator, std::string_view piece);
std::string replace_double_backticks(std::string_view text);

// The longest accepted span from `start` below `limit`, with the English
// spoken-to-written tagger.
std::optional<SpanMatch> best_span_match(const std::vector<SentenceToken>& tokens, std::size_t start,
                                         std::size_t limit, const NormalizeOptions& options,
                                         const grammar_set& g = default_grammars());

// What running text must show before a span reads as a unit or an
// ordinal (written-to-spoken only).
struct running_text_rules {
  std::vector<std::string_view> word_units;  // unit symbols that are also words
  bool letter_units_before_names = false;    // one-letter symbols refuse a capitalised word after them
  bool final_period_ends_sentence = false;   // a sentence's last number and "." are no ordinal
};
const running_text_rules& running_text_rules_of(std::string_view code);

// The driver loop over any tagger; `date_check` applies the English rule
// that lets a date give up its last token to a stronger reading.
std::string drive_sentence(std::string_view text, std::size_t max_span, const span_tagger& tagger,
                           const span_tagger* date_tagger, const running_text_rules* rules = nullptr);

std::string inverse_normalize_en_sentence(std::string_view text, std::size_t max_span, bool lenient_cardinal_first,
                                          bool second_not_ordinal, bool keep_small_number_words,
                                          const grammar_set& g = default_grammars());
std::string inverse_normalize_en_sentence(std::string_view text, const NormalizeOptions& options,
                                          const grammar_set& g = default_grammars());
std::string inverse_normalize_sentence(std::string_view text, std::string_view code,
                                       std::size_t max_span = default_max_span,
                                       const grammar_set& g = default_grammars());
std::string inverse_normalize_sentence_with_options(std::string_view text, std::string_view code,
                                                    const NormalizeOptions& options,
                                                    const grammar_set& g = default_grammars());
std::string normalize_en_sentence(std::string_view text, std::size_t max_span = default_max_span,
                                  const grammar_set& g = default_grammars());
std::string normalize_sentence(std::string_view text, std::string_view code, std::size_t max_span = default_max_span,
                               const grammar_set& g = default_grammars());
std::string normalize_sentence_with_options(std::string_view text, std::string_view code,
                                            const NormalizeOptions& options,
                                            const grammar_set& g = default_grammars());

}  // namespace textnorm
