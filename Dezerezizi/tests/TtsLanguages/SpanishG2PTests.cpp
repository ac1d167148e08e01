/*
 * Checks the path from Spanish text to a phoneme string: text is cut into tokens, tokens become
 * items with a stress class, and items are turned into phones by lexicon or by letter rules. Sound
 * changes across word borders, such as a softened stop after a vowel, are checked on whole
 * sentences.
 */
#include <gtest/gtest.h>

#include <string>

#include "Dezerezizi/TtsLanguages/Spanish/SpanishG2P.h"

namespace dezerezizi {
namespace {

// Empty maps leave the letter rules to produce each phone. Neighbours matter: the n of "un"
// becomes m before b and that of "con" becomes ŋ before ɡ, while the d of "de" softens to ð after
// the final vowel of "casa".
TEST(SpanishG2P, SentencesWithEmptyMaps) {
  struct Case {
    const char* text;
    const char* phonemes;
  };
  const Case cases[] = {
      {"Hola, ¿qué tal?", "ˈola, ¿kˈe tˈal?"},
      {"un beso", "ˈum bˈeso"},
      {"con ganas", "koŋ ɡˈanas"},
      {"Madrid es grande", "maðɾˈið ˈes ɣɾˈande"},
      {"la casa de Pedro", "la kˈasa ðe pˈeðɾo"},
      {"El perro y el gato.", "el pˈero i el ɣˈato."},
      {"cuando", "kwˈando"},
      {"para ti", "pˌaɾa tˈi"},
      {"TV", "tˌeˈuβe"},
      {"ONU", "ˈonu"},
      {"PP", "pˌepˈe"},
      {"A", "ˈa"},
      {"apto", "ˈapːto"},
      {"«hola»", "“ˈola”"},
      {"dos-tres", "dˈos - tɾˈes"},
      {"123 casas", "kˈasas"},
      // Unstressed and secondary words before punctuation take primary stress.
      {"de, la", "dˈe, lˈa"},
      {"para. Como", "pˈaɾa. kˈomo"},
      // The apostrophe is a blank; digits and underscores vanish.
      {"l'agua", "l ˈaɣwa"},
      {"casa_3", "kˈasa"},
      // A word that keeps no letter leaves no second blank.
      {"casa ß casa", "kˈasa kˈasa"},
      {"", ""},
      {" \t 42 ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpanishG2P::phonemize(c.text, {}, {}), c.phonemes) << c.text;
  }
}

// A lexicon hit keeps every phone but its first as stored.
TEST(SpanishG2P, LexiconHitsChangeOnlyTheirFirstPhone) {
  const SpanishG2P::WordMap lower = {{"dedo", "dˈedo"}};
  struct Case {
    const char* text;
    const char* phonemes;
  };
  const Case cases[] = {
      {"un dedo", "ˈun dˈedo"},  // d after a nasal stays a stop
      {"la dedo", "la ðˈedo"},   // after a vowel it softens; the second d never changes
      {"dedo", "dˈedo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpanishG2P::phonemize(c.text, lower, {}), c.phonemes) << c.text;
  }
}

// "casa" is in both maps and takes the case-sensitive entry. "de" has an entry as well, but it is
// unstressed before "Pedro", so the letter rules speak it and its d softens after the vowel.
TEST(SpanishG2P, CaseSensitiveMapWinsAndOnlyPrimaryWordsAreLookedUp) {
  KokoroAneLexicon lexicon;
  lexicon.lower = {{"casa", "lower"}, {"de", "lower"}};
  lexicon.caseSensitive = {{"casa", "kˈaθa"}};
  EXPECT_EQ(SpanishG2P::phonemize("casa de Pedro", lexicon), "kˈaθa ðe pˈeðɾo");
}

// The accepted words have one to five upper-case consonants, Ñ among them. BCDFGH has six, and Y
// counts as a vowel here, which rules out "Y" and "PRY".
TEST(SpanishG2P, Acronyms) {
  struct Case {
    const char* word;
    bool acronym;
  };
  const Case cases[] = {{"TV", true},   {"PP", true},  {"B", true},   {"ONU", false},  {"A", false},
                        {"Y", false},   {"tv", false}, {"Tv", false}, {"BCDFG", true}, {"BCDFGH", false},
                        {"PRY", false}, {"ÑÑ", true},  {"ÇB", false}, {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(SpanishG2P::isAcronym(c.word), c.acronym) << c.word;
  }
}

// Blanks leave no token, and « » are already curly quotes after tokenising. The stress of "el"
// depends on what follows: none before "TV", primary at the end. An acronym is stored in lower
// case.
TEST(SpanishG2P, TokensAndStressClasses) {
  using SpanishG2P::ItemKind;
  using SpanishG2P::Stress;
  const auto tokens = SpanishG2P::tokenize("¡Que «sí»!");
  const std::vector<SpanishG2P::Token> expected = {{"¡", false}, {"Que", true}, {"“", false},
                                                   {"sí", true}, {"”", false},  {"!", false}};
  EXPECT_EQ(tokens, expected);
  const auto items = SpanishG2P::itemsOf({{"para", true}, {"el", true}, {"TV", true}, {"¿", false}, {"el", true}});
  const std::vector<SpanishG2P::Item> expectedItems = {{ItemKind::word, "para", Stress::secondary},
                                                       {ItemKind::word, "el", Stress::none},
                                                       {ItemKind::acronym, "tv", Stress::primary},
                                                       {ItemKind::punctuation, "¿", Stress::primary},
                                                       {ItemKind::word, "el", Stress::primary}};
  EXPECT_EQ(items, expectedItems);
}

}  // namespace
}  // namespace dezerezizi
