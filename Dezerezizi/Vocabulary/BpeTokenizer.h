// The byte-pair-encoding tokenizer of a CTC model folder ("tokenizer.json"):
// text becomes the model's token ids. Immutable once loaded; copies share it
// and may encode from any thread at once.
//
//   BpeTokenizer tokenizer = BpeTokenizer::load(folder);
//   std::vector<std::int64_t> ids = tokenizer.encode("Zoviva", true);
//
// Texts compare by canonical equivalence: the vocabulary's keys, the added
// tokens and the parts of every merge rule are put in NFC when loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dezerezizi {

class BpeTokenizer {
 public:
  class Error : public std::runtime_error {
   public:
    enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };

    // "tokenizer.json not found at " + path.
    static Error fileNotFound(std::filesystem::path url);
    // "Invalid JSON: " + text.
    static Error invalidJSON(std::string text);
    // "Missing required field: " + a dotted key path.
    static Error missingField(std::string keyPath);
    // "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported."
    static Error unsupportedTokenizerType(std::string type);

    Kind kind() const noexcept { return kind_; }
    // The text the message carries (the path for fileNotFound).
    const std::string& payload() const noexcept { return payload_; }
    const std::filesystem::path& url() const noexcept { return url_; }

   private:
    Error(Kind kind, std::string message, std::string payload, std::filesystem::path url = {});
    Kind kind_;
    std::string payload_;
    std::filesystem::path url_;
  };

  // Reads the folder's "tokenizer.json". Throws Error for a missing file
  // and for each format check (the first that fails decides), and the
  // file's read and parse errors unchanged.
  static BpeTokenizer load(const std::filesystem::path& folder);

  // Lower-cased (no locale), NFKC, every U+0020 turned into "▁" (and one in
  // front with `withLeadingSpace`), cut into user-perceived characters, then
  // merged pass by pass at the lowest-ranked adjacent pair (every
  // non-overlapping occurrence of it in one pass). Each piece maps to its
  // added-token id, else its vocabulary id, else the id of "<unk>", else 0.
  // Never fails.
  std::vector<std::int64_t> encode(std::string_view text, bool withLeadingSpace) const;

  // Token text to id, in NFC.
  const std::map<std::string, std::int64_t>& vocab() const noexcept;
  // The merge rules kept, in file order: a rule's position is its rank.
  const std::vector<std::pair<std::string, std::string>>& merges() const noexcept;
  // Added-token content to id, in NFC.
  const std::map<std::string, std::int64_t>& addedTokens() const noexcept;

  // A rule string's (left, right) parts: cut at the first space after a
  // non-empty left part (leading spaces skipped); none without a non-empty
  // right part.
  static std::optional<std::pair<std::string, std::string>> parseMergeRule(std::string_view rule);

 private:
  struct Impl;
  explicit BpeTokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace dezerezizi
