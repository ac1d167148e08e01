// Pronunciations the user supplies for whole words, consulted before the
// dictionary: each word has tokens that are numbered pinyin syllables or raw
// strings of the voices' phoneme alphabet ("@ㄋㄧ3"). Every entry is checked
// while the lexicon is built, so the pipeline never meets a token it cannot
// write. The file is UTF-8, one word and its tokens per line, "#" comments.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinNormalizer.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

namespace dezerezizi {

class MandarinCustomLexicon {
 public:
  struct Token {
    enum class Kind { syllable, bopomofo };
    Kind kind = Kind::syllable;
    MandarinPinyinNormalizer::Syllable syllable;  // of a syllable token
    std::string bopomofo;                         // of a bopomofo token, without "@"

    static Token ofSyllable(MandarinPinyinNormalizer::Syllable syllable);
    static Token ofBopomofo(std::string text);
    bool operator==(const Token&) const = default;
  };

  // Word (NFC) to its tokens; never an empty list.
  using Entries = mandarin::TextMap<std::vector<Token>>;
  // Word to token texts, as a file gives them.
  using RawEntries = std::map<std::string, std::vector<std::string>>;

  struct Match {
    std::size_t length = 0;  // in characters
    const std::vector<Token>* tokens = nullptr;
  };

  MandarinCustomLexicon() = default;
  // Ready tokens, unchecked.
  explicit MandarinCustomLexicon(Entries entries);
  // Checks every word and token; throws KokoroAneError::inputProcessingFailed
  // at the first fault.
  static MandarinCustomLexicon fromRawEntries(const RawEntries& raw);
  // The file format from a text; throws KokoroAneError::inputProcessingFailed.
  static MandarinCustomLexicon parse(std::string_view text);
  // Reads the file (a reading failure passes through), which must be UTF-8.
  static MandarinCustomLexicon load(const std::filesystem::path& file);
  static const MandarinCustomLexicon& empty();

  bool isEmpty() const noexcept { return entries_.empty(); }
  const Entries& entries() const noexcept { return entries_; }
  std::size_t maxKeyCharCount() const noexcept { return maxKeyCharCount_; }

  // This lexicon's entries with `other`'s added; other wins for a shared word.
  MandarinCustomLexicon merging(const MandarinCustomLexicon& other) const;

  // The longest word of the lexicon that begins at `start` of the
  // characters.
  std::optional<Match> longestMatch(const std::vector<std::string>& characters, std::size_t start) const;
  std::optional<Match> longestMatch(const std::vector<std::string_view>& characters, std::size_t start) const;

  // The characters a raw phoneme token may hold: the initial and final
  // symbols, the digits 1 to 5, "R" and the punctuation.
  static const mandarin::TextSet& vocabulary();

  bool operator==(const MandarinCustomLexicon& other) const {
    return entries_ == other.entries_ && maxKeyCharCount_ == other.maxKeyCharCount_;
  }

 private:
  template <class Character>
  std::optional<Match> longestMatchOf(const std::vector<Character>& characters, std::size_t start) const;

  // maxKeyCharCount and the index of first characters, from the entries.
  void index();

  Entries entries_;
  std::size_t maxKeyCharCount_ = 0;
  // The first character (NFC) of the words to the most characters of any
  // word that begins with it.
  mandarin::TextMap<std::size_t> longestByFirstCharacter_;
};

}  // namespace dezerezizi
