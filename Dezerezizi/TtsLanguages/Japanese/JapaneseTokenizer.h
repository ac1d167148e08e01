// Japanese text cut into words along the cheapest path through a lattice of
// dictionary words and unknown-word candidates, scored by word costs plus
// connection costs. Positions are UTF-8 byte offsets; the lattice advances
// one scalar at a time and white space costs nothing.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/TtsLanguages/Japanese/JapaneseMorphDictionary.h"

namespace dezerezizi {

class JapaneseTokenizer {
 public:
  struct Word {
    std::string surface;
    std::string pron;  // feature field 1; empty for unknown words
    std::string kana;  // feature field 2; empty for unknown words
    int charType = 0;  // default category of the word's first character
    bool isUnknown = false;
    bool operator==(const Word&) const = default;
  };

  explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMorphDictionary> dictionary);

  // Never fails; empty when the text is empty or no path reaches its end.
  std::vector<Word> tokenize(std::string_view text) const;

  const JapaneseMorphDictionary& dictionary() const noexcept { return *dictionary_; }

 private:
  std::shared_ptr<const JapaneseMorphDictionary> dictionary_;
  // The unknown lexicon's entries per default category (its name, or
  // "DEFAULT" past the names), looked up once.
  std::array<std::vector<JapaneseMorphDictionary::Entry>, 256> unknownEntries_;
};

}  // namespace dezerezizi
