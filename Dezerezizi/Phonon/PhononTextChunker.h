// Long text cut into chunks of whole sentences that a synthesis model can
// take one at a time, each within a budget of the model's own tokens.
// Sentences are found on the token sequence: the prepared text is encoded
// once, cut after every run of end-of-sentence tokens, and each sentence
// decoded back with the same tokenizer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi {

// The caller's tokenizer. Whatever either call throws reaches the caller of
// PhononTextChunker::chunk unchanged.
class PhononChunkTokenizer {
 public:
  virtual ~PhononChunkTokenizer() = default;
  virtual std::vector<std::int64_t> encode(std::string_view text) = 0;
  virtual std::string decode(std::span<const std::int64_t> ids) = 0;
};

class PhononTextChunker {
 public:
  PhononTextChunker() = delete;

  // The chunks, in text order. A chunk of more than one sentence holds at
  // most `maxTokens` tokens; a single sentence is never cut, however long.
  // Throws exactly what the tokenizer throws, with no partial result.
  static std::vector<std::string> chunk(std::string_view text, PhononChunkTokenizer& tokenizer,
                                        std::int64_t maxTokens);

  // Whitespace trimmed and collapsed to single spaces, the first scalar
  // upper-cased, and "." added after a final letter or digit.
  static std::string preparePrompt(std::string_view text);
};

}  // namespace dezerezizi
