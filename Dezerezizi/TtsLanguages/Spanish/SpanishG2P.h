// The Spanish front end of the Kokoro voices: text (already in its spoken
// form) becomes one line of phonemes. Words get a stress class, come from
// the lexicon, from letter names (acronyms) or from the word rules, take the
// sound changes of their neighbours, and are joined by single blanks with
// punctuation attached to its neighbours.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "Dezerezizi/TtsLanguages/KokoroAneLexicon.h"
#include "Dezerezizi/TtsLanguages/Spanish/SpanishWordPhonemizer.h"

namespace dezerezizi::SpanishG2P {

struct Token {
  std::string text;  // a word, or one punctuation character
  bool isWord = false;
  bool operator==(const Token&) const = default;
};

enum class ItemKind { word, acronym, punctuation };

struct Item {
  ItemKind kind = ItemKind::word;
  std::string text;
  Stress stress = Stress::primary;
  bool operator==(const Item&) const = default;
};

using WordMap = std::unordered_map<std::string, std::string>;

// Never fails. Both maps are looked up with the lower-cased word.
std::string phonemize(std::string_view text, const WordMap& lower, const WordMap& caseSensitive);
std::string phonemize(std::string_view text, const KokoroAneLexicon& lexicon);

// The pieces of the pipeline, exposed for tests.
std::vector<Token> tokenize(std::string_view text);
std::vector<Item> itemsOf(const std::vector<Token>& tokens);
bool isAcronym(std::string_view word);

}  // namespace dezerezizi::SpanishG2P
