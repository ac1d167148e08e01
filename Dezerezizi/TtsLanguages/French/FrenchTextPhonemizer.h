// French text to one phoneme string for the Kokoro voices: tokens, fixed
// phrases, spelled abbreviations, elided prefixes (l', qu' ...), stress by
// grammatical weight and position before punctuation, hyphenated
// compounds, liaison between words, and joining with single spaces.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dezerezizi/TtsLanguages/French/FrenchPhonology.h"

namespace dezerezizi::FrenchPhonology {

struct Token {
  std::string text;
  bool isWord = false;
  bool spaceBefore = false;  // whitespace since the previous token (or the start)
  bool operator==(const Token&) const = default;
};

struct Item {
  bool isWord = false;
  std::string phonemes;  // punctuation: its text
  std::string word;      // the lower-case base form for liaison; "" for punctuation
  bool hAspire = false;
  bool spaceBefore = false;
  bool operator==(const Item&) const = default;
};

// Whether the lexicon holds the whole word.
using KnownWord = std::function<bool(const std::string& word)>;

std::vector<Token> tokenize(std::string_view text);

struct PhraseMatch {
  std::size_t tokenCount = 0;
  std::string_view phonemes;
};
std::optional<PhraseMatch> matchPhrase(const std::vector<Token>& tokens, std::size_t start);

// Digits and "_" vanish: the caller writes numbers out beforehand.
std::string phonemizeText(std::string_view text, const KnownWord& knownWord, const Lookup& lookup);

std::string joinItems(const std::vector<Item>& items);

}  // namespace dezerezizi::FrenchPhonology
