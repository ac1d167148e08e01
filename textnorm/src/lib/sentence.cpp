/*
 * Rewrites running text by cutting it into tokens and replacing the longest token spans that a
 * language's grammars can read. The entry points choose a tagger by language code, and for
 * written-to-spoken also a rule table, then call drive_sentence; Hindi, Japanese and Chinese
 * spoken text goes whole to itn_dispatch instead. At each position the driver searches from the
 * longest span down, may shorten the match, and moves on by one token when nothing fits. Each
 * token carries the gap before it, from which the output spacing is rebuilt.
 */
#include "textnorm/src/lib/sentence.h"

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/utf8.h"

#include <algorithm>

namespace textnorm {

namespace {

using itn::trim_white_space;

// Marks that tokenize peels off both ends of a chunk. Between other characters they are not
// peeled, so "3.5" and "1,000" remain single tokens. The two code points are the prime and double
// prime.
bool is_edge_mark(char32_t c) {
  switch (c) {
    case '!': case '"': case '(': case ')': case ',': case '.': case ':': case ';': case '?':
    case '[': case ']': case '`': case '{': case '}': case 0x2032: case 0x2033:
      return true;
    default:
      return false;
  }
}

// Marks that become tokens of their own even inside a chunk: "don't" gives "don", "'" and "t".
// Period, comma and colon are absent, so "10:30" is not cut.
bool is_inner_mark(char32_t c) {
  switch (c) {
    case '!': case '\'': case '(': case ')': case '?': case '[': case ']': case '{': case '}':
    case 0x00A7: case 0x2013:
      return true;
    default:
      return false;
  }
}

bool is_spacing_trigger(char32_t c) {
  return c == '!' || c == ')' || c == '?' || c == ']' || c == '}' || c == 0x2013;
}

bool is_span_end_mark(char c) {
  return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct character {
  char32_t c;
  std::string_view bytes;
};

std::vector<character> characters_of(std::string_view text) {
  std::vector<character> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t c = utf8::next(text, pos);
    out.push_back({c, text.substr(here, pos - here)});
  }
  return out;
}

// 0 and 1 both give 1, so each position tries at least the single token.
std::size_t effective_span(std::size_t max_span) { return max_span < 2 ? 1 : max_span; }

// A reading that is blank or just repeats the span counts as no match, so the search goes on to
// shorter spans. Trimming serves this test only; the text is later inserted as the tagger returned
// it.
bool accepted(const std::optional<ranked_text>& result, std::string_view span) {
  if (!result) return false;
  const std::string_view trimmed = trim_white_space(result->text);
  return !trimmed.empty() && trimmed != span;
}

bool ends_in_digit(const std::string& s) { return !s.empty() && s.back() >= '0' && s.back() <= '9'; }

bool is_mark_token(const SentenceToken& t) {
  std::size_t pos = 0;
  const char32_t c = utf8::next(t.text, pos);
  return pos == t.text.size() && is_edge_mark(c);
}

bool starts_upper(const std::string& s) { return !s.empty() && s[0] >= 'A' && s[0] <= 'Z'; }

// Whether running text lets the span [start, end) stand as read. A unit
// symbol that is also a word ("in") after a number and a space is a unit
// only before a mark or the end of the text ("2010 in Berlin" is a year
// and a word, "5 in." five inches); in English a one-letter symbol before
// a capitalised word is not one either ("5 m Smith"). Digits and "." that
// end a sentence holding more are a number and its full stop, not an
// ordinal ("Wir waren 12."); a date such as "3.5." keeps its period.
bool running_text_allows(const std::vector<SentenceToken>& tokens, std::size_t start, std::size_t end,
                         const running_text_rules& rules) {
  if (end - start >= 2) {
    const SentenceToken& last = tokens[end - 1];
    const bool after_number = last.space_before == " " && ends_in_digit(tokens[end - 2].text);
    // At the end of the text no word follows, so a final "5 in" still passes, while in "5 in
    // Berlin" the span "5 in" is refused because of "Berlin".
    const bool word_follows = end < tokens.size() && !is_mark_token(tokens[end]);
    if (after_number && word_follows) {
      for (const std::string_view w : rules.word_units) {
        if (last.text == w) return false;
      }
      if (rules.letter_units_before_names && last.text.size() == 1 && last.text[0] >= 'a' && last.text[0] <= 'z' &&
          starts_upper(tokens[end].text)) {
        return false;
      }
    }
    const std::string& number = tokens[start].text;
    // The test start > 0 lets a text that is only "12." keep its ordinal reading.
    if (rules.final_period_ends_sentence && start > 0 && end - start == 2 && last.text == "." &&
        last.space_before.empty() && std::all_of(number.begin(), number.end(), [](char c) {
          return c >= '0' && c <= '9';
        })) {
      bool final = true;
      // Closing marks after the period still count as the end of the sentence. In "am 12. Mai" the
      // word "Mai" clears the flag and the span is allowed.
      for (std::size_t k = end; k < tokens.size() && final; ++k) final = is_mark_token(tokens[k]);
      if (final) return false;
    }
  }
  return true;
}

// limit is one past the last token allowed. The first accepted span wins, so a longer reading
// beats any shorter one from the same start. Without rules every span is put to the tagger; limit
// equal to start gives no match.
std::optional<SpanMatch> search(const std::vector<SentenceToken>& tokens, std::size_t start, std::size_t limit,
                                const span_tagger& tagger, const running_text_rules* rules = nullptr) {
  for (std::size_t end = limit; end > start; --end) {
    if (rules != nullptr && !running_text_allows(tokens, start, end, *rules)) continue;
    const std::string span = join_span(tokens, start, end);
    auto result = tagger(span);
    if (accepted(result, span)) return SpanMatch{std::move(result->text), result->class_rank, end};
  }
  return std::nullopt;
}

// A date gives up its last token when a span starting there reads as
// something ranked above dates.
std::optional<SpanMatch> with_date_check(const std::vector<SentenceToken>& tokens, std::size_t start,
                                         std::size_t max_span, std::optional<SpanMatch> match,
                                         const span_tagger& tagger, const span_tagger& date_tagger) {
  // Each round either stops or searches again with the limit at the date's last token, so the end
  // shrinks and the loop finishes. It repeats because the shorter match may be a date too.
  while (match && match->end - start >= 2 && match->class_rank == date_rank) {
    const std::size_t d = match->end - 1;
    const std::size_t m = std::min(tokens.size(), d + max_span);
    bool gives_up = false;
    // Only spans that start at the last date token and reach past the date are tried. With a date
    // over tokens 0 to 3, d is 3 and the first candidate is tokens 3 and 4; one rank above 88 is
    // enough to take token 3 away.
    for (std::size_t end = match->end + 1; end <= m && !gives_up; ++end) {
      const auto result = date_tagger(join_span(tokens, d, end));
      gives_up = result && result->class_rank > date_rank;
    }
    if (!gives_up) break;
    match = search(tokens, start, d, tagger);
  }
  return match;
}

// Gives a closing mark back to the running text when the reading does not depend on it: the mark
// must be glued to a token ending in a digit, and the span without it must yield the same text.
// The driver then meets the mark as its next token.
void span_end_mark_check(const std::vector<SentenceToken>& tokens, std::size_t start, SpanMatch& match,
                         const span_tagger& tagger) {
  while (match.end - start >= 2) {
    const SentenceToken& k = tokens[match.end - 1];
    if (!k.space_before.empty() || k.text.size() != 1 || !is_span_end_mark(k.text[0])) return;
    const std::string& before = tokens[match.end - 2].text;
    if (before.back() < '0' || before.back() > '9') return;
    const auto shorter = tagger(join_span(tokens, start, match.end - 1));
    if (!shorter || shorter->text != match.text) return;
    --match.end;
  }
}

// Rank 0 keeps these results out of the date check. The grammar set is captured by reference and
// must outlive the tagger.
span_tagger plain_tagger(std::optional<std::string> (*chain)(std::string_view, const grammar_set&),
                         const grammar_set& g) {
  return [chain, &g](std::string_view span) -> std::optional<ranked_text> {
    auto r = chain(span, g);
    if (!r) return std::nullopt;
    return ranked_text{std::move(*r), 0};
  };
}

}  // namespace

// A run of white space becomes one " " before the next chunk's first piece, while later pieces of
// the same chunk carry an empty gap. So "(5 in.)" gives the tokens "(", "5", "in", "." and ")",
// with a gap only before "in".
std::vector<SentenceToken> tokenize(std::string_view text) {
  std::vector<SentenceToken> tokens;
  const auto chunks = itn::split_white_space(text);
  for (std::size_t n = 0; n < chunks.size(); ++n) {
    std::string pending = n == 0 ? "" : " ";
    const auto push = [&](std::string_view piece) {
      tokens.push_back(SentenceToken{std::string(piece), std::move(pending)});
      pending.clear();
    };
    const auto chars = characters_of(chunks[n]);
    std::size_t lead = 0;
    while (lead < chars.size() && is_edge_mark(chars[lead].c)) ++lead;
    if (lead == chars.size()) {
      for (const auto& ch : chars) push(ch.bytes);
      continue;
    }
    std::size_t trail = chars.size();
    while (trail > lead && is_edge_mark(chars[trail - 1].c)) --trail;
    for (std::size_t i = 0; i < lead; ++i) push(chars[i].bytes);
    std::string run;
    for (std::size_t i = lead; i < trail; ++i) {
      if (is_inner_mark(chars[i].c)) {
        if (!run.empty()) push(run);
        run.clear();
        push(chars[i].bytes);
      } else {
        run.append(chars[i].bytes);
      }
    }
    if (!run.empty()) push(run);
    for (std::size_t i = trail; i < chars.size(); ++i) push(chars[i].bytes);
  }
  return tokens;
}

// The first token's gap is left out, so the caller must write it. begin must be a valid index, as
// its token is read before the loop.
std::string join_span(const std::vector<SentenceToken>& tokens, std::size_t begin, std::size_t end) {
  std::string out = tokens[begin].text;
  for (std::size_t i = begin + 1; i < end; ++i) {
    out += tokens[i].space_before;
    out += tokens[i].text;
  }
  return out;
}

// A given gap is written as it is. Without one, a space is added only between a spacing mark and
// an ASCII letter or digit, so "(a)b" comes out as "(a) b".
void append_with_spacing(std::string& out, std::string_view separator, std::string_view piece) {
  if (!separator.empty()) {
    out.append(separator);
  } else if (!out.empty() && !piece.empty() && is_ascii_alnum(piece.front())) {
    // The last character may take several bytes, as the en dash does, so step back to its first
    // byte before decoding.
    std::size_t begin = out.size() - 1;
    while (begin > 0 && !utf8::is_boundary(out, begin)) --begin;
    std::size_t pos = begin;
    if (is_spacing_trigger(utf8::next(out, pos))) out.push_back(' ');
  }
  out.append(piece);
}

// Has to run before tokenize, which would split the pair into two backtick tokens.
std::string replace_double_backticks(std::string_view text) { return itn::replace_all(text, "``", "\""); }

std::string drive_sentence(std::string_view text, std::size_t max_span, const span_tagger& tagger,
                           const span_tagger* date_tagger, const running_text_rules* rules) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return {};
  const auto tokens = tokenize(trimmed);
  const std::size_t span = effective_span(max_span);
  std::string out;
  bool after_period = false;
  std::size_t i = 0;
  while (i < tokens.size()) {
    std::optional<SpanMatch> match = search(tokens, i, std::min(tokens.size(), i + span), tagger, rules);
    if (date_tagger != nullptr) match = with_date_check(tokens, i, span, std::move(match), tagger, *date_tagger);
    if (match) {
      span_end_mark_check(tokens, i, *match, tagger);
      append_with_spacing(out, tokens[i].space_before, match->text);
      after_period = !match->text.empty() && match->text.back() == '.';
      i = match->end;
      continue;
    }
    const SentenceToken& token = tokens[i];
    const auto is_bare_period = [&](std::size_t k) {
      return k < tokens.size() && tokens[k].text == "." && tokens[k].space_before.empty();
    };
    // After a replacement ending in a period, a glued full stop would double it: "p.m." followed
    // by "." stays "p.m.". If another bare period follows, as in an ellipsis, all are kept. The
    // reset below limits this to the token right after the match.
    const bool drop = after_period && is_bare_period(i) && !is_bare_period(i + 1);
    after_period = false;
    if (!drop) append_with_spacing(out, token.space_before, token.text);
    ++i;
  }
  return out;
}

// Does a single search, with neither the date check nor the end-mark check that drive_sentence
// adds, so its end can differ from the driver's. limit is clamped to the token count.
std::optional<SpanMatch> best_span_match(const std::vector<SentenceToken>& tokens, std::size_t start,
                                         std::size_t limit, const NormalizeOptions& options, const grammar_set& g) {
  const span_tagger tagger = [&](std::string_view s) {
    return itn_en_span(s, options.lenient_cardinal_first, options.second_not_ordinal,
                       options.keep_small_number_words, g);
  };
  return search(tokens, start, std::min(limit, tokens.size()), tagger);
}

std::string inverse_normalize_en_sentence(std::string_view text, std::size_t max_span, bool lenient_cardinal_first,
                                          bool second_not_ordinal, bool keep_small_number_words,
                                          const grammar_set& g) {
  const span_tagger tagger = [&](std::string_view s) {
    return itn_en_span(s, lenient_cardinal_first, second_not_ordinal, keep_small_number_words, g);
  };
  return drive_sentence(text, max_span, tagger, &tagger);
}

std::string inverse_normalize_en_sentence(std::string_view text, const NormalizeOptions& options,
                                          const grammar_set& g) {
  return inverse_normalize_en_sentence(text, options.max_span.value_or(default_max_span),
                                       options.lenient_cardinal_first, options.second_not_ordinal,
                                       options.keep_small_number_words, g);
}

std::string inverse_normalize_sentence(std::string_view text, std::string_view code, std::size_t max_span,
                                       const grammar_set& g) {
  // max_span has no effect for these three codes.
  if (code == "hi" || code == "ja" || code == "zh") {
    if (trim_white_space(text).empty()) return {};
    return itn_dispatch(text, code, g);
  }
  if (code == "fr") return drive_sentence(text, max_span, plain_tagger(&itn_fr_span, g), nullptr);
  if (code == "de") return drive_sentence(text, max_span, plain_tagger(&itn_de_span, g), nullptr);
  if (code == "es") return drive_sentence(text, max_span, plain_tagger(&itn_es_span, g), nullptr);
  // Any other code, the empty one included, is read as English with the three flags off.
  return inverse_normalize_en_sentence(text, max_span, false, false, false, g);
}

std::string inverse_normalize_sentence_with_options(std::string_view text, std::string_view code,
                                                    const NormalizeOptions& options, const grammar_set& g) {
  // For the listed codes only max_span is taken from the options; the other fields are passed on
  // for English and unlisted codes alone.
  if (code == "fr" || code == "de" || code == "es" || code == "hi" || code == "ja" || code == "zh") {
    return inverse_normalize_sentence(text, code, options.max_span.value_or(default_max_span), g);
  }
  return inverse_normalize_en_sentence(text, options, g);
}

std::string normalize_en_sentence(std::string_view text, std::size_t max_span, const grammar_set& g) {
  const std::string prepared = replace_double_backticks(trim_white_space(text));
  const span_tagger tagger = [&](std::string_view s) -> std::optional<ranked_text> {
    auto r = tn_en_span(s, g);
    if (!r) return std::nullopt;
    return ranked_text{std::move(*r), 0};
  };
  return drive_sentence(prepared, max_span, tagger, nullptr, &running_text_rules_of("en"));
}

// The tables are static, so the returned reference stays valid and its address can be handed to
// drive_sentence. A code not listed gets the empty table, under which running_text_allows accepts
// every span.
const running_text_rules& running_text_rules_of(std::string_view code) {
  static const running_text_rules en{{"in"}, true, false};
  static const running_text_rules de{{"in"}, false, true};
  static const running_text_rules romance{{"in", "mi"}, false, false};
  static const running_text_rules none{{}, false, false};
  if (code.empty() || code == "en") return en;
  if (code == "de") return de;
  if (code == "es" || code == "fr" || code == "it") return romance;
  return none;
}

std::string normalize_sentence(std::string_view text, std::string_view code, std::size_t max_span,
                               const grammar_set& g) {
  if (code.empty() || code == "en") return normalize_en_sentence(text, max_span, g);
  const std::string prepared = replace_double_backticks(trim_white_space(text));
  const span_tagger tagger = [&](std::string_view s) -> std::optional<ranked_text> {
    auto r = tn_span(code, s, g);
    if (!r) return std::nullopt;
    return ranked_text{std::move(*r), 0};
  };
  return drive_sentence(prepared, max_span, tagger, nullptr, &running_text_rules_of(code));
}

std::string normalize_sentence_with_options(std::string_view text, std::string_view code,
                                            const NormalizeOptions& options, const grammar_set& g) {
  // The prepass gets the whole text before it is tokenized, so any numerals it rewrites reach the
  // taggers as words.
  const std::string prepared = maybe_roman_prepass(text, code, options, g);
  return normalize_sentence(prepared, code, options.max_span.value_or(default_max_span), g);
}

}  // namespace textnorm
