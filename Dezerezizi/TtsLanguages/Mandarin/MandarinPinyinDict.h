// The Mandarin pronunciation dictionary: tone-marked readings of single
// characters by code point and of phrases by their text, read from
// "pinyin_single.bin" and "pinyin_phrases.bin". Both files are records
// from the first byte to the last, little-endian, no header:
//   singles: code point (4), n (1), n x (length L (1), L bytes of UTF-8)
//   phrases: K (2), K bytes of UTF-8, n (1), n x (L (1), L bytes)
// A later record for the same key replaces an earlier one.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

namespace dezerezizi {

struct MandarinPinyinDict {
  class LoadError : public std::exception {
   public:
    enum class Kind { truncated };
    explicit LoadError(std::string name)
        : name_(std::move(name)), description_("Mandarin G2P dict " + name_ + " is truncated") {}
    Kind kind() const noexcept { return Kind::truncated; }
    // The part that failed, such as "singles pinyin payload".
    const std::string& name() const noexcept { return name_; }
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    std::string name_;
    std::string description_;
  };

  // Phrase text (NFC) to its syllables in order.
  using Phrases = mandarin::TextMap<std::vector<std::string>>;
  // Scalar value to candidate readings in file order.
  using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

  Phrases phrases;
  Singles singles;
  // The most characters of any phrase key; at least 1.
  int maxPhraseCharCount = 1;

  MandarinPinyinDict() = default;
  MandarinPinyinDict(Phrases phrases, Singles singles);

  // Throw LoadError naming the failing part; nothing partial is returned.
  static Singles parseSingles(std::string_view bytes);
  static Phrases parsePhrases(std::string_view bytes);

  // Reads and parses the singles file, then the phrases file. A reading
  // failure passes through as the file system reported it.
  static MandarinPinyinDict load(const std::filesystem::path& singlesFile, const std::filesystem::path& phrasesFile);

  bool operator==(const MandarinPinyinDict&) const = default;
};

}  // namespace dezerezizi
