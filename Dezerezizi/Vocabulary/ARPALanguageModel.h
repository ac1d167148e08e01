// A word bigram language model read from an ARPA back-off file: the
// unigram and bigram sections only, natural-log scores, and the log
// probability of a word after an optional previous word.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Dezerezizi/Vocabulary/FlatWordMap.h"

namespace dezerezizi {

class ARPAError : public std::runtime_error {
 public:
  enum class Kind { cannotOpen };
  // "Cannot open ARPA file: <path>".
  static ARPAError cannotOpen(const std::string& path) {
    return ARPAError(Kind::cannotOpen, "Cannot open ARPA file: " + path, path);
  }
  Kind kind() const noexcept { return kind_; }
  const std::string& path() const noexcept { return path_; }

 private:
  ARPAError(Kind kind, const std::string& description, std::string path)
      : std::runtime_error(description), kind_(kind), path_(std::move(path)) {}
  Kind kind_;
  std::string path_;
};

struct ARPALanguageModel {
  struct Entry {
    float logProb = 0;  // natural log
    float backoff = 0;  // natural log
    bool operator==(const Entry&) const = default;
  };

  // Words are looked up by view, without making a string; a load of
  // millions of entries makes no allocation per entry.
  using WordHash = WordViewHash;
  template <class Value>
  using WordMap = FlatWordMap<Value, WordHash>;

  // ln 10: ARPA files hold base-10 logarithms.
  static constexpr float ln10 = 2.302585093f;
  // An unknown word: about ln(1e-10).
  static constexpr float unknownLogProb = -23.026f;

  WordMap<Entry> unigrams;
  WordMap<WordMap<Entry>> bigrams;  // previous word -> next word -> entry

  ARPALanguageModel() = default;

  // Streams the file in 64 KiB reads. Throws ARPAError::cannotOpen when it
  // cannot be opened for reading; malformed lines are skipped with a
  // warning, and a line that is not UTF-8 ends the reading (with a warning)
  // keeping what was read before it.
  static ARPALanguageModel load(const std::filesystem::path& file);

  // The bigram's score when there is one, else the previous word's back-off
  // plus the word's unigram score (`unknownLogProb` for an unknown word).
  float logProbability(std::string_view word, std::optional<std::string_view> previous = std::nullopt) const;
};

}  // namespace dezerezizi
