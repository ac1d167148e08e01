// The French front end of the Kokoro voices: a text is pronounced from the
// curated lexicon first; the slower fallback (the multilingual neural model
// asked for French) is asked once per unknown all-letter word, and every
// answer, absent ones too, is kept for the life of the object.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Dezerezizi/TtsLanguages/KokoroAneLexicon.h"

namespace dezerezizi {

class FrenchG2P {
 public:
  // May throw; its errors end phonemize unchanged.
  using Fallback = std::function<std::optional<std::string>(const std::string& word)>;

  FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback);

  // Blocking. A first pass collects the words the lexicon misses, the
  // fallback is asked for the new ones one at a time, and a second pass
  // pronounces the text with the answers. Another call may run meanwhile:
  // the cache is locked only to read or write it, never across a fallback
  // call, so two calls may ask for the same word (the answer stored last
  // wins).
  std::string phonemize(std::string_view text);

  // Every word sent to the fallback with its answer ("" for none).
  std::unordered_map<std::string, std::string> fallbackCache() const;

 private:
  bool isKnownWord(const std::string& word) const;
  std::optional<std::string> cachedAnswer(const std::string& word) const;

  const KokoroAneLexicon lexicon_;
  const Fallback fallback_;
  mutable std::mutex cacheMutex_;
  std::unordered_map<std::string, std::string> fallbackCache_;
};

}  // namespace dezerezizi
