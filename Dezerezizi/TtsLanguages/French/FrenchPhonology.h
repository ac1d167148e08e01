// The word rules of the French front end of the Kokoro voices: looking a
// word up, placing the stress mark, spelling abbreviations, liaison
// consonants and the correction of pronunciations that did not come from
// the curated lexicon. Phoneme strings are handled as Unicode scalars; "ˈ"
// and "ˌ" stand directly before the stressed vowel scalar.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Dezerezizi/TtsLanguages/KokoroAneLexicon.h"

namespace dezerezizi::FrenchPhonology {

enum class Stress { primary, secondary, none };

struct Pronunciation {
  enum class Source {
    lexicon,    // curated, carrying its own stress marks
    generated,  // the short-word table or the fallback: corrected and stressed by rule
  };
  Source source = Source::lexicon;
  std::string phonemes;
  bool hAspire = false;  // lexicon entries only
  bool operator==(const Pronunciation&) const = default;
};

using Lookup = std::function<std::optional<Pronunciation>(const std::string& word)>;

// The short-word table first, then the lexicon's case-sensitive map (word
// as given) and its lower map (word lower-cased).
std::optional<Pronunciation> lookupWord(const std::string& word, const KokoroAneLexicon& lexicon);

struct WordPhonemes {
  std::string phonemes;
  bool hAspire = false;
  bool operator==(const WordPhonemes&) const = default;
};

// A word the lookup lacks is pronounced from its pieces between "-" and "'"
// when it has any, else as "".
WordPhonemes phonemizeWord(const std::string& word, Stress level, const Lookup& lookup);

std::string applyStress(std::string_view phonemes, Stress level);
// The index of the stressed vowel among the scalars: the last vowel, or the
// one before a final schwa; -1 without a vowel.
int stressedVowelIndex(std::u32string_view scalars);
std::string removeStressMarks(std::string_view phonemes);
// None for "" or for marks only.
std::optional<char32_t> firstNonStressScalar(std::string_view phonemes);

bool isAcronym(std::string_view token);
std::string spellLetters(std::string_view word);

// `spelling` is the lower-case written word, or "" when there is none.
std::string adjustGeneratedPhonemes(std::string_view phonemes, std::string_view spelling);

// The phonemes with a liaison consonant added or substituted, or unchanged.
std::string addLiaison(std::string_view spelling, std::string_view phonemes);

// The French vowel scalars of the rules, for the text phonemizer.
bool isVowelPhoneme(char32_t scalar) noexcept;

}  // namespace dezerezizi::FrenchPhonology
