// The Japanese front end's text pipeline: normalisation (small katakana,
// tildes in ranges, NFKC, digit runs read in kana), readings folded into
// hiragana and mapped kana by kana into the IPA of the Kokoro voices,
// neighbouring words that the word list joins read as one, and spaces
// placed by punctuation. Never fails; the tables are built once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/TtsLanguages/Japanese/JapaneseTokenizer.h"

namespace dezerezizi::JapaneseKanaPipeline {

// The roles of three category numbers of "char.bin"; an asset set that
// numbers its categories otherwise changes only these.
inline constexpr int symbolCategory = 3;       // mapped character by character
inline constexpr int kanaCategory = 6;         // read through its kana
inline constexpr int kanaUnknownCategory = 7;  // read through its kana when an unknown word

struct Word {
  std::string surface;
  std::string hira;
  int charType = 0;
  bool operator==(const Word&) const = default;
};

struct Token {
  std::string surface;  // the phonemes of one word
  bool space = false;   // a space follows it
  bool operator==(const Token&) const = default;
};

using WordSet = std::unordered_set<std::string>;

// Kana to phonemes.
std::string toHiragana(std::string_view text);
std::string mapWord(const Word& word);
std::string mapKana(std::optional<std::string_view> previous, std::string_view kana,
                    std::optional<std::string_view> next);
std::optional<std::string> voiced(std::string_view kana);

// Number reading of a run of ASCII digits.
std::string readNumber(std::string_view digits);
std::string readTwoDigits(std::string_view digits);
std::string readThreeDigits(std::string_view digits);
std::string readFourDigits(std::string_view digits, bool standalone);
std::string readLargeNumber(std::string_view digits);

// The pipeline and its steps.
std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordSet& dictionaryWords);
std::string normalizeText(std::string_view text);
std::vector<Token> phonemeTokens(const std::vector<Word>& words, const WordSet& dictionaryWords);
std::string tidySpaces(std::string_view text);

// Run by the Kokoro engine before its general text normaliser: half-width
// katakana made full width, and a ～ before a decimal digit made 〜.
std::string prenormalize(std::string_view text);

}  // namespace dezerezizi::JapaneseKanaPipeline
