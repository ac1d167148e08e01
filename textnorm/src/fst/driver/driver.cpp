/*
 * Turns written text into its spoken form by running it through the grammars of one language. The
 * classifier rewrites the text as tagged tokens, a small recursive reader turns those into an
 * entry tree, and each token is serialised again in varying field orders until the verbalizer
 * accepts one. The spoken tokens are then joined, polished by the postprocessor where the language
 * has one, and given back the input's spacing around punctuation. The span variant walks the same
 * path but follows the byte alignment, so that each token also knows which part of the input it
 * came from.
 */
#include "textnorm/src/fst/driver/driver.h"

#include "textnorm/src/fst/engine/engine.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/utf8.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>

namespace textnorm {

namespace {

// Indexed by the numeric value of named_class, so the order must match the enum; class_name and
// class_of both cast between the two.
constexpr std::array<std::string_view, 16> class_names = {
    "word", "punctuation", "cardinal", "ordinal", "decimal", "fraction", "time", "measure", "percent", "date",
    "telephone", "money", "electronic", "verbatim", "letters", "abbreviation"};

// The joiner goes between the spoken tokens; it is empty for Japanese and Chinese.
struct language {
  std::string_view code;
  fst::mod::member classifier, verbalizer;
  std::optional<fst::mod::member> postprocessor;
  std::string_view joiner;
};

using fst::mod::member;
const std::array<language, 8> languages = {{
    {"en", member::en_classify, member::en_verbalize, member::en_postprocess, " "},
    {"de", member::de_classify, member::de_verbalize, std::nullopt, " "},
    {"es", member::es_classify, member::es_verbalize, std::nullopt, " "},
    {"fr", member::fr_classify, member::fr_verbalize, std::nullopt, " "},
    {"hi", member::hi_classify, member::hi_verbalize, member::hi_postprocess, " "},
    {"it", member::it_classify, member::it_verbalize, std::nullopt, " "},
    {"ja", member::ja_classify, member::ja_verbalize, std::nullopt, ""},
    {"zh", member::zh_classify, member::zh_verbalize, std::nullopt, ""},
}};

// Exact, case-sensitive match on two bytes: "en" is found, "EN" and "en-US" give null.
const language* find_language(std::string_view code) {
  if (code.size() != 2) return nullptr;
  for (const auto& l : languages) {
    if (l.code == code) return &l;
  }
  return nullptr;
}

// Holds references and a plain pointer, so it owns none of the grammars.
struct loaded_language {
  const fst::FstGrammar& classifier;
  const fst::FstGrammar& verbalizer;
  const fst::FstGrammar* postprocessor;
};

loaded_language load(const language& l) {
  const fst::FstGrammar& c = fst::mod::grammar(l.classifier);
  const fst::FstGrammar& v = fst::mod::grammar(l.verbalizer);
  const fst::FstGrammar* p = l.postprocessor ? &fst::mod::grammar(*l.postprocessor) : nullptr;
  return {c, v, p};
}

// With `offsets`, records the byte offset at which each character starts: "é1" gives 0 and 2. The
// end of the text gets no entry, so a position past the last character has to be handled by the
// caller.
std::u32string to_chars(std::string_view text, std::vector<std::size_t>* offsets = nullptr) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (offsets != nullptr) offsets->push_back(pos);
    out.push_back(utf8::next(text, pos));
  }
  return out;
}

std::string from_chars(std::u32string_view chars) {
  std::string out;
  for (const char32_t c : chars) utf8::append(out, c);
  return out;
}

bool is_key_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void skip_white(fst::driver::tagged_reader& r) {
  while (r.pos < r.chars.size() && utf8::is_white_space(r.chars[r.pos])) ++r.pos;
}

// Declared early because the reader is recursive: entries hold values, and a value may be a block
// of entries.
fst::driver::TaggedBlock read_entries(fst::driver::tagged_reader& r, bool special_preserve);

// Expects the position just after the opening brace. A missing closing brace is tolerated: the
// block keeps the entries read so far.
fst::driver::TaggedValue read_block_rest(fst::driver::tagged_reader& r) {
  fst::driver::TaggedBlock block = read_entries(r, true);
  skip_white(r);
  if (r.pos < r.chars.size() && r.chars[r.pos] == '}') ++r.pos;
  return {std::move(block)};
}

// The first character picks the shape: a brace opens a block, a colon introduces a string, and
// anything else is read as a block whose brace was left out. At the end of the text the value is
// an empty block.
fst::driver::TaggedValue read_value(fst::driver::tagged_reader& r) {
  skip_white(r);
  if (r.pos >= r.chars.size()) return {fst::driver::TaggedBlock{}};
  const char32_t c = r.chars[r.pos];
  if (c == '{') {
    ++r.pos;
    return read_block_rest(r);
  }
  if (c == ':') {
    ++r.pos;
    skip_white(r);
    if (r.pos >= r.chars.size()) return {std::string()};
    // The opening quote is optional.
    if (r.chars[r.pos] == '"') ++r.pos;
    const std::size_t begin = r.pos;
    // The value ends at a quote followed by a space or the end of the text.
    while (r.pos < r.chars.size()) {
      // Quotes inside a value survive this way: after the opening quote, a"b" followed by a space
      // yields a"b. A closing quote directly followed by a brace does not end the value, so a
      // space must stand between them.
      if (r.chars[r.pos] == '"' && (r.pos + 1 == r.chars.size() || r.chars[r.pos + 1] == ' ')) break;
      ++r.pos;
    }
    std::string value = from_chars(std::u32string_view(r.chars).substr(begin, r.pos - begin));
    if (r.pos < r.chars.size()) ++r.pos;
    return {std::move(value)};
  }
  return read_block_rest(r);
}

// One entry; false when no key could be read.
bool read_entry(fst::driver::tagged_reader& r, bool special_preserve, fst::driver::TaggedEntry& entry) {
  const std::size_t begin = r.pos;
  while (r.pos < r.chars.size() && is_key_char(r.chars[r.pos])) ++r.pos;
  if (r.pos == begin) return false;
  entry.key = from_chars(std::u32string_view(r.chars).substr(begin, r.pos - begin));
  skip_white(r);
  // Only the presence of the marker is kept; the letters after the colon are skipped. When
  // special_preserve is false, the key is read like any other.
  if (special_preserve && entry.key == "preserve_order") {
    if (r.pos < r.chars.size() && r.chars[r.pos] == ':') ++r.pos;
    skip_white(r);
    while (r.pos < r.chars.size() && ascii_letter(r.chars[r.pos])) ++r.pos;
    entry.value.value = fst::driver::PreserveOrder{};
    return true;
  }
  entry.value = read_value(r);
  return true;
}

// Stops in front of a closing brace without consuming it, which is left to read_block_rest. An
// unreadable key also ends the list, and what was read before it is kept. Each entry consumes at
// least one key character, so the loop ends.
fst::driver::TaggedBlock read_entries(fst::driver::tagged_reader& r, bool special_preserve) {
  fst::driver::TaggedBlock entries;
  for (;;) {
    skip_white(r);
    if (r.pos >= r.chars.size() || r.chars[r.pos] == '}') break;
    fst::driver::TaggedEntry entry;
    if (!read_entry(r, special_preserve, entry)) break;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Lazy candidates: `emit` receives each serialised string in order and
// returns true to stop. Returns true when stopped.
using emit_fn = std::function<bool(const std::string&)>;

bool each_candidate(const std::vector<fst::driver::TaggedEntry>& entries, const emit_fn& emit);

// Appends entry `index` to the prefix and recurses for the rest, so every form of a nested block
// is combined with every form of the entries after it. An entry cardinal holding integer "5"
// becomes ` cardinal { integer: "5"  } `, with the leading space and both spaces before the brace.
bool each_in_order(const std::vector<const fst::driver::TaggedEntry*>& order, std::size_t index,
                   const std::string& prefix, const emit_fn& emit) {
  if (index == order.size()) return emit(prefix);
  const fst::driver::TaggedEntry& e = *order[index];
  if (const auto* text = std::get_if<std::string>(&e.value.value)) {
    return each_in_order(order, index + 1, prefix + e.key + ": \"" + *text + "\" ", emit);
  }
  if (std::holds_alternative<fst::driver::PreserveOrder>(e.value.value)) {
    return each_in_order(order, index + 1, prefix + e.key + ": true ", emit);
  }
  const auto& block = std::get<fst::driver::TaggedBlock>(e.value.value);
  // The result of `emit` is handed up through every level, so one true ends the whole enumeration.
  return each_candidate(block, [&](const std::string& inner) {
    return each_in_order(order, index + 1, prefix + " " + e.key + " { " + inner + " } ", emit);
  });
}

bool each_candidate(const std::vector<fst::driver::TaggedEntry>& entries, const emit_fn& emit) {
  std::vector<std::size_t> index(entries.size());
  std::iota(index.begin(), index.end(), std::size_t{0});
  // The marker fixes the order of its own block only; nested blocks decide for themselves.
  const bool fixed = std::any_of(entries.begin(), entries.end(), [](const auto& e) {
    return e.key == "preserve_order";
  });
  // Index permutations in lexicographic order: the given order first, then
  // the j-th entry first for j = 0, 1, ... with the rest permuted alike.
  do {
    // Three entries are tried as 012, 021, 102, 120, 201, 210. Positions are permuted rather than
    // entries, so two equal entries give the same string twice. An empty list still emits one
    // empty string.
    std::vector<const fst::driver::TaggedEntry*> order;
    for (const std::size_t i : index) order.push_back(&entries[i]);
    if (each_in_order(order, 0, "", emit)) return true;
  } while (!fixed && std::next_permutation(index.begin(), index.end()));
  return false;
}

bool is_space_item(const std::string& s) { return s == " "; }

// Restores the input's spacing around each ASCII punctuation mark.
std::string punctuation_spacing(const std::string& text, const std::string& reference_text) {
  // The output is held as one string per character, so a space can be removed by emptying an item
  // or added by extending one without shifting the positions of the others.
  const std::u32string in = to_chars(reference_text);
  std::vector<std::string> out;
  for (const char32_t c : to_chars(text)) {
    std::string item;
    utf8::append(item, c);
    out.push_back(std::move(item));
  }
  const std::size_t n = in.size(), m = out.size();
  // A line break or tab beside a mark parts words as a space does; the output
  // joins its words with spaces only.
  const auto blank = [](char32_t c) { return utf8::is_white_space(c); };
  for (char32_t p = 0x21; p <= 0x7E; ++p) {
    const bool punct = (p <= 0x2F) || (p >= 0x3A && p <= 0x40) || (p >= 0x5B && p <= 0x60) || p >= 0x7B;
    if (!punct) continue;
    const std::size_t in_count = static_cast<std::size_t>(std::count(in.begin(), in.end(), p));
    // A mark that the input lacks keeps the spacing the grammars gave it.
    if (in_count == 0) continue;
    std::string ps;
    utf8::append(ps, p);
    // With equal counts the marks are paired one to one in order. Otherwise a pair is accepted
    // only if the character before or after the mark is the same on both sides.
    const bool equal = in_count == static_cast<std::size_t>(std::count(out.begin(), out.end(), ps));
    std::size_t i = 0, o = 0;
    while (in.find(p, i) != std::u32string::npos) {
      while (o < m && out[o] != ps) ++o;
      if (o >= m) break;
      i = in.find(p, i);
      const auto same = [&](std::size_t oi, std::size_t ii) {
        std::string c;
        utf8::append(c, in[ii]);
        return out[oi] == c;
      };
      const bool valid = (o > 0 && i > 0 && same(o - 1, i - 1)) || (o + 1 < m && i + 1 < n && same(o + 1, i + 1));
      if (!equal && !valid) {
        // The input mark is passed over, while the output mark waits for the next one in the
        // input.
        ++i;
        continue;
      }
      // Input "a(b" with output "a ( b": both neighbours in the input are letters, so both space
      // items are emptied and "a(b" results. A mark at the edge of either text is left alone on
      // that side.
      if (o > 0 && i > 0) {
        if (is_space_item(out[o - 1]) && !blank(in[i - 1])) out[o - 1].clear();
        else if (!is_space_item(out[o - 1]) && blank(in[i - 1])) out[o - 1] += ' ';
      }
      if (o + 1 < m && i + 1 < n) {
        // A missing space is appended to the mark itself, so that it lands directly after it.
        if (is_space_item(out[o + 1]) && !blank(in[i + 1])) out[o + 1].clear();
        else if (!is_space_item(out[o + 1]) && blank(in[i + 1])) out[o] += ' ';
      }
      ++o;
      ++i;
    }
  }
  std::string joined;
  for (const auto& item : out) joined += item;
  // Added spaces may meet existing ones, so runs are collapsed; spaces at the ends are not trimmed
  // here.
  std::string squeezed;
  for (const char c : joined) {
    if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
    squeezed.push_back(c);
  }
  return squeezed;
}

// The first key other than preserve_order decides. The search starts at cardinal, so a key spelled
// "word" or "punctuation" becomes a free class, as does any unknown key. For "name" and plain
// strings the written text decides, and an empty one counts as a word.
TokenClass class_of(const fst::driver::TaggedValue& value, std::string_view written) {
  const auto word_or_punctuation = [&]() -> TokenClass {
    return fst::driver::has_word_char(written) || written.empty() ? named_class::word : named_class::punctuation;
  };
  const auto* block = std::get_if<fst::driver::TaggedBlock>(&value.value);
  if (block == nullptr) return word_or_punctuation();
  for (const auto& e : *block) {
    if (e.key == "preserve_order") continue;
    for (std::size_t c = static_cast<std::size_t>(named_class::cardinal); c < class_names.size(); ++c) {
      if (e.key == class_names[c]) return static_cast<named_class>(c);
    }
    if (e.key == "name") return word_or_punctuation();
    return e.key;
  }
  return word_or_punctuation();
}

}  // namespace

std::string_view class_name(named_class c) noexcept { return class_names[static_cast<std::size_t>(c)]; }

namespace fst::driver {

std::vector<TaggedEntry> parse_tokens(tagged_reader& reader) { return read_entries(reader, true); }

std::vector<TaggedEntry> parse_tokens(std::string_view tagged) {
  tagged_reader reader{to_chars(tagged)};
  return parse_tokens(reader);
}

std::vector<std::string> serialize_candidates(const std::vector<TaggedEntry>& entries, std::size_t limit) {
  std::vector<std::string> out;
  // Needed up front, since the callback below stores a string before it compares with the limit.
  if (limit == 0) return out;
  each_candidate(entries, [&](const std::string& s) {
    out.push_back(s);
    return out.size() >= limit;
  });
  return out;
}

// Returns the output for the first candidate the verbalizer accepts. An empty output counts as a
// rejection, because transduce reports it as no result. Six plain fields have 720 orders, exactly
// max_candidates; with seven, only orders that keep the first field in front are reached.
std::optional<std::string> verbalize_token(const FstGrammar& verbalizer, const TaggedEntry& token) {
  std::optional<std::string> spoken;
  std::size_t tried = 0;
  const std::vector<TaggedEntry> one{token};
  each_candidate(one, [&](const std::string& candidate) {
    spoken = engine::transduce(verbalizer, candidate);
    return spoken.has_value() || ++tried >= max_candidates;
  });
  return spoken;
}

std::string squeeze_spaces(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return std::string(itn::trim_white_space(out));
}

// White space counts too, so " ," is true while "," is false; the empty string is false.
bool has_word_char(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = utf8::next(text, pos);
    if (utf8::is_white_space(c) || u_isalnum(static_cast<UChar32>(c))) return true;
  }
  return false;
}

std::string assemble(const std::vector<std::string>& spoken, const FstGrammar* postprocessor,
                     std::string_view input, std::string_view joiner) {
  std::string text = squeeze_spaces(itn::join_words(spoken, joiner));
  // If the postprocessor rejects the text, the joined text is kept.
  if (postprocessor != nullptr) {
    if (auto polished = engine::transduce(*postprocessor, text)) text = std::move(*polished);
  }
  // Drops the space before these marks whatever the input had; punctuation_spacing afterwards
  // restores it where the input has one, so "a ." becomes "a." and then "a ." again.
  for (const auto& [from, to] : std::array<std::pair<std::string_view, std::string_view>, 6>{
           {{" .", "."}, {" ,", ","}, {" !", "!"}, {" ?", "?"}, {" ;", ";"}, {" :", ":"}}}) {
    text = itn::replace_all(text, from, to);
  }
  std::string reference(input);
  // The input's doubled backticks are treated as a double quote when the output has none, so that
  // they can be paired with a quote written by the grammars.
  if (itn::contains_text(reference, "``") && !itn::contains_text(text, "``")) {
    reference = itn::replace_all(reference, "``", "\"");
  }
  return punctuation_spacing(text, reference);
}

std::string normalize(const FstGrammar& classifier, const FstGrammar& verbalizer, const FstGrammar* postprocessor,
                      std::string_view text, std::string_view joiner) {
  const auto tagged = engine::transduce(classifier, text);
  // A rejected text comes back unchanged, whereas normalize_spans reports no result.
  if (!tagged) return std::string(text);
  std::vector<std::string> spoken;
  for (const auto& entry : parse_tokens(*tagged)) spoken.push_back(verbalize_token(verbalizer, entry).value_or(""));
  return assemble(spoken, postprocessor, text, joiner);
}

std::optional<FstSpanResult> normalize_spans(const FstGrammar& classifier, const FstGrammar& verbalizer,
                                             const FstGrammar* postprocessor, std::string_view text,
                                             std::string_view joiner) {
  const auto tagged = engine::transduce_aligned(classifier, text);
  if (!tagged) return std::nullopt;
  std::vector<std::size_t> offsets;
  // Alignment counts input bytes per byte of tagged text, while the reader counts characters;
  // `offsets` links the two.
  tagged_reader reader{to_chars(tagged->text, &offsets)};
  FstSpanResult result;
  std::vector<std::string> spoken_tokens;
  std::size_t prev = 0;
  for (;;) {
    skip_white(reader);
    if (reader.pos >= reader.chars.size() || reader.chars[reader.pos] == '}') break;
    TaggedEntry entry;
    // Entries are read one at a time, not through parse_tokens, because the reader's position
    // after each is needed to find where its input ends.
    if (!read_entry(reader, false, entry)) break;
    const std::size_t end_offset = reader.pos < offsets.size() ? offsets[reader.pos] : tagged->text.size();
    std::size_t raw_end = end_offset < tagged->alignment.size() ? tagged->alignment[end_offset] : text.size();
    // Clamped to the text, then moved back to a character boundary so that the slice never splits
    // a character.
    raw_end = std::min(raw_end, text.size());
    while (raw_end > 0 && !utf8::is_boundary(text, raw_end)) --raw_end;
    const std::size_t begin = std::min(prev, raw_end);
    const std::string_view range = text.substr(begin, raw_end - begin);
    const std::string_view trimmed = itn::trim_white_space(range);
    // The trimmed view points into `text`, so the pointer difference is a byte offset. In "a 5 b"
    // a token covering bytes 1 to 3 is trimmed to "5", with start 2 and end 3.
    const std::size_t start = trimmed.empty() ? begin : static_cast<std::size_t>(trimmed.data() - text.data());
    NormalizedSpan span;
    span.written = std::string(trimmed);
    span.start = start;
    span.end = start + trimmed.size();
    span.token_class = class_of(entry.value, span.written);
    // The raw spoken form goes into the full text and the squeezed one into the span. Spans do not
    // pass through the postprocessor, so joining them need not give result.text.
    std::string spoken = verbalize_token(verbalizer, entry).value_or("");
    span.spoken = squeeze_spaces(spoken);
    spoken_tokens.push_back(std::move(spoken));
    // A token with neither side filled gets no span, but still moves `prev` on.
    if (!span.written.empty() || !span.spoken.empty()) result.spans.push_back(std::move(span));
    prev = raw_end;
  }
  result.text = assemble(spoken_tokens, postprocessor, text, joiner);
  return result;
}

}  // namespace fst::driver

std::optional<std::string> fst_normalize(std::string_view text, std::string_view code) {
  const language* l = find_language(code);
  if (l == nullptr) return std::nullopt;
  const loaded_language g = load(*l);
  return fst::driver::normalize(g.classifier, g.verbalizer, g.postprocessor, text, l->joiner);
}

std::optional<std::string> fst_normalize_with_options(std::string_view text, std::string_view code,
                                                      const NormalizeOptions& options) {
  // The options act only in this step. If the classifier then rejects the text, the prepared text
  // is returned, not the caller's.
  const std::string prepared = maybe_roman_prepass(text, code, options);
  return fst_normalize(prepared, code);
}

// No prepass runs here, so the span offsets refer to the bytes of `text` as passed in.
std::optional<FstSpanResult> fst_normalize_spans(std::string_view text, std::string_view code) {
  const language* l = find_language(code);
  if (l == nullptr) return std::nullopt;
  const loaded_language g = load(*l);
  return fst::driver::normalize_spans(g.classifier, g.verbalizer, g.postprocessor, text, l->joiner);
}

}  // namespace textnorm
