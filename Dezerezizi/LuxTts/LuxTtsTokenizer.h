// The LuxTts phoneme vocabulary ("tokens.txt": one "<token> TAB <id>" per
// line) and the mapping of phoneme strings to its ids, one id per Unicode
// scalar. Tokens compare in NFC, so a token written decomposed in the file
// is the one its composed form names. A value; copies share nothing and any
// thread may read one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dezerezizi {

class LuxTtsTokenizer {
 public:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  // Token (in NFC) to id.
  using TokenMap = std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>>;

  // Reads and parses the file. Throws LuxTtsError::tokenizerFailed: "cannot
  // read <path>: …" (also for text that is not UTF-8), "malformed
  // tokens.txt line: …", "duplicate token: …", "tokens.txt has no pad token
  // '_'".
  explicit LuxTtsTokenizer(const std::filesystem::path& file);
  // The same rules over the file's text.
  static LuxTtsTokenizer parse(std::string_view text);

  // The ids of the text's scalars in order; scalars the vocabulary lacks are
  // dropped, and one warning names each of them once, sorted.
  std::vector<std::int64_t> encode(std::string_view text) const;
  // The ids of the tokens the vocabulary has, in order; others are skipped
  // silently.
  std::vector<std::int64_t> ids(const std::vector<std::string>& tokens) const;
  std::optional<std::int64_t> id(std::string_view token) const;

  const TokenMap& tokenToId() const noexcept { return tokenToId_; }
  std::int64_t padId() const noexcept { return padId_; }

 private:
  LuxTtsTokenizer() = default;

  TokenMap tokenToId_;
  std::int64_t padId_ = 0;
};

}  // namespace dezerezizi
