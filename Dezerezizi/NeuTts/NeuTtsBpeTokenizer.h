// The NeuTts engine's byte-level BPE tokenizer, built from one
// "tokenizer.json" (top-level "model" with "vocab" and "merges",
// "added_tokens", "pre_tokenizer"). Added tokens are kept for the prompt
// builder's special-token lookup; `encode` does not look for them.
// Immutable once built: any number of threads may encode at once.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Dezerezizi/Chatterbox/ByteLevelBpe.h"
#include "platform/foundation/Text/Regex.h"

namespace dezerezizi {

class NeuTtsBpeTokenizer {
 public:
  class TokenizerError : public std::exception {
   public:
    enum class Kind { malformedTokenizerJson };
    // "Malformed tokenizer.json: " + detail.
    static TokenizerError malformedTokenizerJson(std::string detail);

    Kind kind() const noexcept { return Kind::malformedTokenizerJson; }
    const std::string& detail() const noexcept { return detail_; }
    const std::string& localizedDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    TokenizerError(std::string detail, std::string description)
        : detail_(std::move(detail)), description_(std::move(description)) {}
    std::string detail_;
    std::string description_;
  };

  static constexpr std::string_view defaultSplitPattern =
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

  // Throws TokenizerError ("root is not an object", "missing model.vocab",
  // "missing model.merges", and "id <id> for '<token>' outside the 32-bit
  // range" for a vocabulary or added-token id the model's Int32 input could
  // not hold). Vocabulary entries whose value is no JSON integer are
  // ignored. Read and JSON errors and a split pattern that does not
  // compile (platform::regex::RegexError) pass unchanged.
  explicit NeuTtsBpeTokenizer(const std::filesystem::path& file);

  // The file's split pattern can make ICU give up on a text (its
  // backtracking limit); that RegexError passes unchanged.
  std::vector<std::int64_t> encode(std::string_view text) const;

  // The first "Split" pre-tokenizer's "pattern"."Regex", looking at the
  // "pre_tokenizer" object itself and then at each of its "pretokenizers";
  // else the default pattern.
  static std::string preTokenizerPattern(const nlohmann::json& root);

  const bpe::TokenIds& vocab() const noexcept { return vocab_; }
  // Content to id.
  const bpe::TokenIds& addedTokens() const noexcept { return addedTokens_; }
  const bpe::MergeRanks& mergeRank() const noexcept { return mergeRank_; }
  const bpe::ByteChars& byteChars() const noexcept { return byteChars_; }
  const std::string& splitPattern() const noexcept { return splitPattern_; }

 private:
  struct Parts;
  static Parts parse(const std::filesystem::path& file);
  explicit NeuTtsBpeTokenizer(Parts parts);

  bpe::TokenIds vocab_;
  bpe::TokenIds addedTokens_;
  bpe::MergeRanks mergeRank_;
  std::string splitPattern_;
  platform::regex::Regex splitRegex_;
  bpe::ByteChars byteChars_;
};

}  // namespace dezerezizi
