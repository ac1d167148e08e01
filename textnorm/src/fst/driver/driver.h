// The FST normaliser: classify, parse the tagged tokens, verbalize each,
// join, post-process and restore the input's spacing around punctuation.
#pragma once

#include "textnorm/src/fst/mod/grammars.h"
#include "textnorm/src/lib/options.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace textnorm {

// The named classes in their order, or a free class named by the grammar.
enum class named_class : std::uint8_t {
  word, punctuation, cardinal, ordinal, decimal, fraction, time, measure, percent, date, telephone, money,
  electronic, verbatim, letters, abbreviation
};
using TokenClass = std::variant<named_class, std::string>;

std::string_view class_name(named_class c) noexcept;

struct NormalizedSpan {
  std::string written;
  std::string spoken;
  TokenClass token_class;
  std::uint64_t start = 0, end = 0;
};

struct FstSpanResult {
  std::string text;
  std::vector<NormalizedSpan> spans;
};

// None when the code has no grammars.
std::optional<std::string> fst_normalize(std::string_view text, std::string_view code);
std::optional<std::string> fst_normalize_with_options(std::string_view text, std::string_view code,
                                                      const NormalizeOptions& options);
// None also when the classifier rejects the text.
std::optional<FstSpanResult> fst_normalize_spans(std::string_view text, std::string_view code);

namespace fst::driver {

struct TaggedEntry;
struct PreserveOrder {};
using TaggedBlock = std::vector<TaggedEntry>;
struct TaggedValue {
  std::variant<std::string, TaggedBlock, PreserveOrder> value;
};
struct TaggedEntry {
  std::string key;
  TaggedValue value;
};

// Characters of the tagged text with a read position.
struct tagged_reader {
  std::u32string chars;
  std::size_t pos = 0;
};

std::vector<TaggedEntry> parse_tokens(tagged_reader& reader);
std::vector<TaggedEntry> parse_tokens(std::string_view tagged);
// Tagged strings to try for an entry list, the given order first; an entry
// list without "preserve_order" yields every permutation. `limit` bounds
// how many are made (none beyond it).
std::vector<std::string> serialize_candidates(const std::vector<TaggedEntry>& entries,
                                              std::size_t limit = SIZE_MAX);
std::optional<std::string> verbalize_token(const FstGrammar& verbalizer, const TaggedEntry& token);
std::string squeeze_spaces(std::string_view text);
std::string assemble(const std::vector<std::string>& spoken, const FstGrammar* postprocessor,
                     std::string_view input, std::string_view joiner);
bool has_word_char(std::string_view text);

std::string normalize(const FstGrammar& classifier, const FstGrammar& verbalizer, const FstGrammar* postprocessor,
                      std::string_view text, std::string_view joiner);
std::optional<FstSpanResult> normalize_spans(const FstGrammar& classifier, const FstGrammar& verbalizer,
                                             const FstGrammar* postprocessor, std::string_view text,
                                             std::string_view joiner);

// Candidates tried per token at most; beyond them it has no spoken form.
inline constexpr std::size_t max_candidates = 720;

}  // namespace fst::driver
}  // namespace textnorm
