// What the byte-level BPE tokenizers (Chatterbox Nano, NeuTts) and the
// multilingual grapheme tokenizer share: the byte table, the byte-symbol
// conversion, the merge loop, added tokens sorted and split out of a text,
// and the JSON and merges-file readers.
//
// Texts compare under canonical equivalence: vocabulary keys, merge keys and
// added tokens are put in NFC when they are read, and a symbol is put in NFC
// before it is looked up when it is not already (`platform::unicode::
// isQuickNfc`). A character is an extended grapheme cluster.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform::regex {
class Regex;
}

namespace dezerezizi::bpe {

// Hashes std::string and std::string_view alike, so lookups need no copy.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Token text to id.
using TokenIds = std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>>;
// Merge pair written left + " " + right to its rank; lower ranks merge first.
using MergeRanks = std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>>;

struct AddedToken {
  std::string content;
  std::int64_t id = 0;
  bool operator==(const AddedToken&) const = default;
};

// A run of the text split at added tokens: an added token's id, or text.
struct Segment {
  enum class Kind { added, text };
  Kind kind = Kind::text;
  std::int64_t id = 0;  // for `added`
  std::string text;     // for `text`

  static Segment added(std::int64_t id) { return {Kind::added, id, {}}; }
  static Segment textRun(std::string text) { return {Kind::text, 0, std::move(text)}; }
  bool operator==(const Segment&) const = default;
};

using ByteChars = std::array<std::string, 256>;

// Byte to its one-scalar string: bytes 33–126, 161–172 and 174–255 keep
// their code point; the other 68 take U+0100, U+0101, … in increasing order
// (so the space is U+0120).
ByteChars makeByteChars();

// The byte-table entry of each UTF-8 byte of the piece, in order.
std::vector<std::string> byteSymbols(std::string_view piece, const ByteChars& byteChars);

// Merges adjacent symbols by rank until no adjacent pair has one: each round
// joins the leftmost occurrence of the lowest-ranked pair.
std::vector<std::string> applyMerges(std::vector<std::string> symbols, const MergeRanks& ranks);

// Stable sort by the number of characters of `content`, longest first.
void sortAddedTokensByLength(std::vector<AddedToken>& tokens);

// The text as it is compared and looked up: its NFC form.
std::string canonicalToken(std::string_view text);

// Cuts a text at the added tokens in it. At each position the tokens are
// tried in their order (sorted longest first) and the first whose
// characters equal the text's next characters wins; text before it becomes
// a text segment. With `onlyAtBracket` tokens are tried only where the
// character is "[". A token with empty content never matches: it would
// match everywhere without moving on.
class AddedTokenSplitter {
 public:
  AddedTokenSplitter() = default;
  // `tokens` as sorted by sortAddedTokensByLength, contents in NFC.
  explicit AddedTokenSplitter(const std::vector<AddedToken>& tokens);

  std::vector<Segment> split(std::string_view text, bool onlyAtBracket) const;

 private:
  struct Candidate {
    std::string content;
    std::int64_t id;
    std::size_t characters;
  };
  std::vector<Candidate> candidates_;
};

// Appends the ids of `text` with byte-level BPE: every non-overlapping match
// of `split` becomes byte symbols, is merged, and each merged symbol the
// vocabulary holds adds its id (others are dropped, as is text no match
// covers).
void encodeByteLevel(std::string_view text, const platform::regex::Regex& split, const MergeRanks& ranks,
                     const TokenIds& vocab, const ByteChars& byteChars, std::vector<std::int64_t>& ids);

// The value as the platform's integer: a JSON integer (not 5.0, "5" or
// true) within the signed 64-bit range.
std::optional<std::int64_t> jsonInteger(const nlohmann::json& value);

// Ranks from a tokenizer JSON "merges" array: element i gives rank i, a
// string as it is, [a, b] as a + " " + b; any other element is skipped but
// uses up its index; a repeated key keeps the later rank.
MergeRanks mergeRanksFromJson(const nlohmann::json& merges);

// Ranks from a merges text file: lines cut at line feeds, empty lines and
// lines beginning with "#" dropped, the rest ranked by their position among
// the kept lines (a repeated line keeps the later rank).
MergeRanks mergeRanksFromText(std::string_view text);

}  // namespace dezerezizi::bpe
