// The Chatterbox Nano engine's byte-level BPE tokenizer, built from the
// three files of its repository ("tokenizer/vocab.json", "merges.txt",
// "added_tokens.json"), and its text preparation. Immutable once built:
// any number of threads may encode at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Chatterbox/ByteLevelBpe.h"
#include "platform/foundation/Text/Regex.h"

namespace dezerezizi {

class ChatterboxNanoTokenizer {
 public:
  using Segment = bpe::Segment;

  static constexpr std::string_view splitPattern =
      R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

  // Throws ChatterboxError::malformedAsset for a vocabulary or added-tokens
  // file that is no JSON object ("<file>: not an object") or holds a value
  // that is no integer of the signed 64-bit range ("<file>: non-integer id
  // for '<key>'"); read, UTF-8 (merges) and JSON errors pass unchanged.
  ChatterboxNanoTokenizer(const std::filesystem::path& vocabFile, const std::filesystem::path& mergesFile,
                          const std::filesystem::path& addedTokensFile);

  // Every vocabulary id (in key order, UTF-8 bytes), then every added-token
  // id, must lie in 0 ..< limit; the first that does not throws
  // ChatterboxError::malformedAsset.
  void validateIds(std::int64_t limit) const;

  // Added tokens are recognised; a symbol the vocabulary lacks is dropped.
  std::vector<std::int64_t> encode(std::string_view text) const;

  std::vector<Segment> splitAddedTokens(std::string_view text) const;

  // Punctuation and spacing before encoding: capitalises a lower-case first
  // character, collapses whitespace, rewrites ellipses, colons, dashes and
  // curly quotes, and ends the text with a sentence ender. Blank text gives
  // "", empty text a request for text.
  static std::string prepareText(std::string_view text);

  const bpe::TokenIds& vocab() const noexcept { return vocab_; }
  // Sorted longest first.
  const std::vector<bpe::AddedToken>& addedTokens() const noexcept { return addedTokens_; }
  const bpe::MergeRanks& mergeRank() const noexcept { return mergeRank_; }
  const bpe::ByteChars& byteChars() const noexcept { return byteChars_; }

 private:
  bpe::TokenIds vocab_;
  std::vector<bpe::AddedToken> addedTokens_;
  bpe::MergeRanks mergeRank_;
  platform::regex::Regex splitRegex_;
  bpe::ByteChars byteChars_;
  bpe::AddedTokenSplitter splitter_;
};

}  // namespace dezerezizi
