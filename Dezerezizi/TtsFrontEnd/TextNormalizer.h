// The speech package's English front door to the text-normalisation
// library: written-to-spoken and spoken-to-written conversion, custom rules
// and the version. Before a sentence goes spoken-to-written, spoken symbol
// words the sentence uses as ordinary words ("the period ended") are hidden
// behind private-use placeholders, so the library leaves them as words, and
// put back afterwards. A failed library call gives the input back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/TtsFrontEnd/LexicalClassTagger.h"

namespace dezerezizi {

class TextNormalizer {
 public:
  // Makes the tagger of one text; called only for a text with a symbol word.
  using TaggerFactory = std::function<std::unique_ptr<LexicalClassTagger>(std::string_view text)>;

  // With the default tagger (makeSymbolWordTagger).
  TextNormalizer();
  explicit TextNormalizer(TaggerFactory makeTagger);

  static const TextNormalizer& shared();

  // "period", "dash", "colon", "pipe", "slash", "dot", "plus", "hash", "percent".
  static const std::unordered_set<std::string>& symbolWords();

  // The C library is always present.
  const bool isNativeAvailable = true;

  std::string normalize(std::string_view text) const;
  std::string normalizeSentence(std::string_view text) const;
  std::string inverseNormalize(std::string_view text) const;
  // The sentence forms hide symbol words first.
  std::string inverseNormalizeSentence(std::string_view text) const;
  // maxSpan 0 is the library's default of 16.
  std::string inverseNormalizeSentence(std::string_view text, std::uint32_t maxSpan) const;
  std::string inverseNormalizeSentence(std::string_view text, std::uint32_t maxSpan, bool keepSmallNumberWords) const;
  // The result with its text converted as by inverseNormalizeSentence(text);
  // unchanged (every field) when the text stays the same, else without its
  // performance metrics (the token timings are kept, not realigned).
  ASRResult normalizeResult(const ASRResult& result) const;

  void addRule(std::string_view spoken, std::string_view written) const;
  // True when the library removed at least one rule.
  bool removeRule(std::string_view spoken) const;
  void clearRules() const;
  int ruleCount() const;
  // The library's static version text.
  std::optional<std::string> version() const;

  struct ShieldedText {
    std::string text;
    // Placeholder (one private-use character, as UTF-8) and the word it hides.
    std::vector<std::pair<std::string, std::string>> placeholders;
    bool operator==(const ShieldedText&) const = default;
  };
  // Words split at U+0020; a symbol word the tagger classes as a noun, verb,
  // adjective or adverb in a text of more than one word becomes the next
  // placeholder from U+E000 on, skipping every private-use character the
  // text already holds (when none is left, the word stays). With a symbol
  // word present the words are joined by single spaces.
  ShieldedText protectSymbolWords(std::string_view text) const;

 private:
  std::string shieldedInverse(std::string_view text,
                              const std::function<char*(const char* shielded)>& call) const;

  TaggerFactory makeTagger_;
};

}  // namespace dezerezizi
