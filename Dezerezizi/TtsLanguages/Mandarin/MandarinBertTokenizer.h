// The BERT vocabulary of the polyphone model ("vocab.txt", one token per
// line, a token's id its line number) and the encoding of a list of
// characters into the model's fixed-length id arrays, one token per
// character, with the position of each character's token.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

namespace dezerezizi {

class MandarinBertTokenizer {
 public:
  // Token text (NFC) to id.
  using Vocab = mandarin::TextMap<std::int32_t>;

  class LoadError : public std::exception {
   public:
    enum class Kind { missingSpecialToken, emptyVocab };
    static LoadError missingSpecialToken(std::string token);
    static LoadError emptyVocab(std::filesystem::path file);
    Kind kind() const noexcept { return kind_; }
    const std::string& token() const noexcept { return token_; }
    const std::filesystem::path& file() const noexcept { return file_; }
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    LoadError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string token_;
    std::filesystem::path file_;
    std::string description_;
  };

  struct Encoded {
    std::vector<std::int32_t> inputIds;       // maxLength ids: [CLS], the tokens, [SEP], [PAD]...
    std::vector<std::int32_t> attentionMask;  // 1 from [CLS] to [SEP], 0 for padding
    std::vector<std::int32_t> tokenTypeIds;   // maxLength zeros
    // Per input character, the index in inputIds that belongs to it; a
    // whitespace character points at the next token. Shorter than the
    // input when it was cut.
    std::vector<int> tokenPositionForChar;
    bool operator==(const Encoded&) const = default;
  };

  // Throws LoadError::missingSpecialToken for the first of [CLS], [SEP],
  // [PAD], [UNK] that the map lacks.
  explicit MandarinBertTokenizer(Vocab vocab);

  // Reads a vocabulary file (strict UTF-8; the reading error passes through)
  // and parses it: LF or CR LF lines, empty lines counted, a final line
  // break adding no token, the last of repeated lines winning.
  static MandarinBertTokenizer fromFile(const std::filesystem::path& file);
  // The same from the file's text; `file` names it in emptyVocab.
  static MandarinBertTokenizer parse(std::string_view text, const std::filesystem::path& file);

  // At most maxLength - 2 characters get tokens; the others are cut. Throws
  // std::invalid_argument for a maxLength below 2.
  Encoded encode(std::span<const std::string> characters, int maxLength) const;
  Encoded encode(std::span<const std::string_view> characters, int maxLength) const;

  const Vocab& vocab() const noexcept { return vocab_; }
  std::int32_t clsId() const noexcept { return clsId_; }
  std::int32_t sepId() const noexcept { return sepId_; }
  std::int32_t padId() const noexcept { return padId_; }
  std::int32_t unkId() const noexcept { return unkId_; }

 private:
  template <class Character>
  Encoded encodeCharacters(std::span<const Character> characters, int maxLength) const;

  Vocab vocab_;
  std::int32_t clsId_ = 0;
  std::int32_t sepId_ = 0;
  std::int32_t padId_ = 0;
  std::int32_t unkId_ = 0;
};

}  // namespace dezerezizi
