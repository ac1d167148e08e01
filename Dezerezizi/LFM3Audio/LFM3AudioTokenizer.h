// The audio language model's byte-level BPE tokenizer over the pack's
// "assets/tokenizer.json": added tokens are cut out of the text first, the
// rest is split by the pre-tokenising pattern, each piece's bytes are
// mapped to printable characters and merged by rank. It knows no fixed
// ids. Not thread-safe: encoding writes the piece cache.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dezerezizi {

class LFM3AudioTokenizer {
 public:
  using TokenId = std::int32_t;
  static constexpr std::size_t cacheCapacity = 50'000;
  // The pattern used when the file names none.
  static constexpr std::string_view defaultPattern =
      "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|"
      "\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

  // Throws the file reader's or parser's error, invalidModel when the file
  // holds no BPE vocabulary (or an id outside 32 bits), invalidModel when
  // the pattern does not compile.
  explicit LFM3AudioTokenizer(const std::filesystem::path& file);
  ~LFM3AudioTokenizer();
  LFM3AudioTokenizer(const LFM3AudioTokenizer&) = delete;
  LFM3AudioTokenizer& operator=(const LFM3AudioTokenizer&) = delete;

  std::vector<TokenId> encode(std::string_view text);
  std::string decode(const std::vector<TokenId>& ids, bool skipSpecial) const;

  // The inner steps, for tests: the pieces the pattern cuts, a piece's
  // byte-mapped form and its merged ids.
  std::vector<std::string> pretokenize(std::string_view text) const;
  std::string bytePiece(std::string_view piece) const;
  std::vector<TokenId> bpe(std::string_view word) const;

  std::size_t cacheSize() const noexcept { return cache_.size(); }
  const std::set<TokenId>& specialIds() const noexcept { return specialIds_; }
  // Id of a token string, or -1.
  TokenId idOf(std::string_view token) const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  template <class V>
  using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  void encodeOrdinary(std::string_view text, std::vector<TokenId>& out);
  template <class Visit>
  void forEachPiece(std::string_view text, Visit&& visit) const;

  TextMap<TokenId> vocab_;
  std::unordered_map<TokenId, std::string> idToToken_;
  TextMap<std::int64_t> ranks_;
  std::vector<std::pair<std::string, TokenId>> added_;
  std::set<TokenId> addedIds_;
  std::set<TokenId> specialIds_;
  struct Pattern;
  std::unique_ptr<Pattern> regex_;
  std::array<std::string, 256> byteToChar_;  // UTF-8 of each byte's character
  std::array<std::int16_t, 0x144> charToByte_{};
  bool ignoreMerges_ = false;
  TextMap<std::vector<TokenId>> cache_;
};

}  // namespace dezerezizi
