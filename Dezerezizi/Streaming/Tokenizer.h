// The token vocabulary of the streaming recognisers: turns token ids back
// into text. Read once from a model folder's JSON vocabulary (an object
// whose member names are decimal ids and whose values are token pieces, "▁"
// marking a word start) and read-only afterwards, so any thread may use it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace dezerezizi::streaming {

class Tokenizer {
 public:
  // Throws platform::PlatformError when the file cannot be read, the JSON
  // parser's error for malformed JSON, and StreamingError::invalidVocabulary
  // when the document is not an object of strings. Members whose names are
  // not decimal integers stay in `vocab` only.
  explicit Tokenizer(const std::filesystem::path& file);

  // The pieces of the known ids joined, "▁" as a space, spaces and tabs
  // trimmed at both ends (line breaks kept). Unknown ids give nothing.
  std::string decode(std::span<const std::int64_t> ids) const;
  std::string decode(const std::vector<std::int64_t>& ids) const { return decode(std::span<const std::int64_t>(ids)); }
  std::optional<std::string> tokenText(std::int64_t id) const;

  // The object as read, by member name.
  const std::map<std::string, std::string>& vocab() const noexcept { return vocab_; }
  const std::unordered_map<std::int64_t, std::string>& idToToken() const noexcept { return idToToken_; }

 private:
  std::map<std::string, std::string> vocab_;
  std::unordered_map<std::int64_t, std::string> idToToken_;
};

}  // namespace dezerezizi::streaming
