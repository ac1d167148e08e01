// The multilingual Chatterbox engine's grapheme tokenizer: BPE over Unicode
// scalars of lower-cased, compatibility-decomposed text behind a language
// tag, spaces as "[SPACE]", unknown symbols as the "[UNK]" id. Built from
// one tokenizer JSON; immutable once built, so threads may share it.
// Also the text preparation both Chatterbox engines run before tokenizing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Chatterbox/ByteLevelBpe.h"
#include "platform/foundation/Text/Regex.h"

namespace dezerezizi {

namespace chatterboxtext {
// Nano: replacement rows 2, 3, 6–12, enders . ! ? - , and "" for blank
// text. Multilingual: every row, the CJK enders too, and "." for blank text.
enum class Variant { nano, multilingual };
std::string prepare(std::string_view text, Variant variant);
}  // namespace chatterboxtext

class ChatterboxTokenizer {
 public:
  using Segment = bpe::Segment;

  static constexpr std::string_view splitPattern = R"([\w]+|[^\w\s]+)";

  // Throws ChatterboxError::malformedAsset: "tokenizer json missing
  // model.vocab", "tokenizer json: non-integer id for vocab entry '<key>'",
  // "tokenizer json: malformed added_tokens entry". Read and JSON errors
  // pass unchanged. Missing "merges" or "added_tokens" are no error.
  explicit ChatterboxTokenizer(const std::filesystem::path& file);

  // Vocabulary ids (in key order, UTF-8 bytes), then added-token ids, then
  // `unkId` must lie in 0 ..< limit; the first that does not throws
  // ChatterboxError::malformedAsset.
  void validateIds(std::int64_t limit) const;

  // "[" + lower-cased language + "]" + the lower-cased NFKD text, spaces as
  // "[SPACE]", added tokens recognised where a "[" stands.
  std::vector<std::int64_t> encode(std::string_view text, std::string_view language) const;

  std::vector<Segment> splitAddedTokens(std::string_view text) const;
  // One piece's scalars merged by rank, each looked up or `unkId`.
  std::vector<std::int64_t> encodeWord(std::string_view piece) const;

  // The multilingual text preparation (see chatterboxtext::prepare).
  static std::string prepareText(std::string_view text);

  const bpe::TokenIds& vocab() const noexcept { return vocab_; }
  const std::vector<bpe::AddedToken>& addedTokens() const noexcept { return addedTokens_; }
  const bpe::MergeRanks& mergeRank() const noexcept { return mergeRank_; }
  // The id of "[UNK]", or 1 when the vocabulary has none.
  std::int64_t unkId() const noexcept { return unkId_; }

 private:
  bpe::TokenIds vocab_;
  std::vector<bpe::AddedToken> addedTokens_;
  bpe::MergeRanks mergeRank_;
  std::int64_t unkId_ = 1;
  platform::regex::Regex splitRegex_;
  bpe::AddedTokenSplitter splitter_;
};

}  // namespace dezerezizi
