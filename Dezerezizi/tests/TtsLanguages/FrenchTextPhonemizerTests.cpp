/*
 * Checks the path from a whole French text to its phonemes. The text is cut into tokens, fixed
 * phrases are matched, the other words are looked up, and neighbours decide liaison and stress
 * before the items are joined. One table runs the full path on a small lexicon, and the later
 * tests take tokenize, matchPhrase and joinItems one at a time.
 */
#include <gtest/gtest.h>

#include <string>

#include "Dezerezizi/TtsLanguages/French/FrenchTextPhonemizer.h"

namespace dezerezizi {
namespace {

KokoroAneLexicon smallFrenchLexicon() {
  KokoroAneLexicon lexicon;
  // "accord" and "d'accord" have different vowels on purpose: the result "dakˈoʁ" can only come
  // from the whole entry, not from "d" and "accord".
  lexicon.lower = {{"homme", "ˈɔm"},   {"amis", "amˈi"},    {"ami", "amˈi"},     {"les", "le"},
                   {"héros", "eʁˈo"},  {"merci", "mɛʁsˈi"}, {"oui", "wˈi"},      {"chat", "ʃˈa"},
                   {"a", "a"},         {"il", "il"},        {"accord", "akˈɔʁ"}, {"d'accord", "dakˈoʁ"},
                   {"pommes", "pˈɔm"}, {"le", "lə"},        {"monde", "mˈɔ̃d"},   {"vient", "vjˈɛ̃"},
                   {"vous", "vu"},     {"êtes", "ˈɛt"},     {"grand", "ɡʁˈɑ̃"},   {"enfant", "ɑ̃fˈɑ̃"}};
  lexicon.hAspireWords = {"héros"};
  return lexicon;
}

std::string phonemizeWithLexicon(std::string_view text, const KokoroAneLexicon& lexicon) {
  // Unlike lookupWord, this tests the word exactly as passed, without a fallback from capitals.
  // Both closures refer to the caller's lexicon and are used only during this call.
  const FrenchPhonology::KnownWord known = [&](const std::string& word) {
    return lexicon.caseSensitive.contains(word) || lexicon.lower.contains(word);
  };
  const FrenchPhonology::Lookup lookup = [&](const std::string& word) {
    return FrenchPhonology::lookupWord(word, lexicon);
  };
  return FrenchPhonology::phonemizeText(text, known, lookup);
}

TEST(FrenchTextPhonemizer, Texts) {
  const auto lexicon = smallFrenchLexicon();
  struct Case {
    const char* text;
    const char* expected;
  };
  // Context changes the same word: "les" is "lez" before "amis", "le" before the aspirated
  // "héros", and the stressed "lˈe" before a comma or at the end. Digits and unknown words leave
  // no phonemes and no doubled space, but the brackets around an unknown word stay.
  const Case cases[] = {
      {"", ""},
      {" 12  34 ", ""},
      {"3 pommes", "pˈɔm"},
      {"chat_42", "ʃˈa"},
      {"l'homme", "lˈɔm"},
      {"l’homme", "lˈɔm"},
      {"jusqu' ami", "ʒysk amˈi"},
      {"d'accord", "dakˈoʁ"},  // held whole by the lexicon
      {"Tout le monde", "tulmˈɔ̃d"},
      {"etc.", "ɛtseteʁˈa."},
      {"les amis", "lez amˈi"},
      {"les héros", "le eʁˈo"},
      {"les, amis", "lˈe, amˈi"},
      {"chat les", "ʃˈa lˈe"},
      {"Oui, merci !", "wˈi, mɛʁsˈi !"},
      {"«Oui»", "“wˈi”"},
      {"chat inconnu chat", "ʃˈa ʃˈa"},
      {"chat (inconnu) chat", "ʃˈa () ʃˈa"},
      {"qu'est-ce", "kɛs"},
      {"a-t-il", "atil"},
      {"puisqu'", "pyisk"},
      {"puisqu'il", "pyiskˈil"},
      {"TGV", "tˌeʒˌevˈe"},
      {"grand enfant", "ɡʁˈɑ̃t ɑ̃fˈɑ̃"},
      {"vous êtes", "vuz ˈɛt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(phonemizeWithLexicon(c.text, lexicon), c.expected) << c.text;
  }
}

TEST(FrenchTextPhonemizer, Tokens) {
  // The flags tell whether the token is a word and whether white space came before it. A hyphen
  // inside a word belongs to it, but one before a word stands alone. A word takes one trailing
  // apostrophe; the second after "ici" is a token of its own. The 7 yields no token.
  const std::vector<FrenchPhonology::Token> expected = {{"L'homme-grenouille'", true, false},
                                                        {",", false, false},
                                                        {"dit", true, true},
                                                        {"-", false, true},
                                                        {"ici'", true, false},
                                                        {"'", false, false}};
  EXPECT_EQ(FrenchPhonology::tokenize("L'homme-grenouille', 7 dit -ici''"), expected);
  EXPECT_EQ(FrenchPhonology::tokenize("a' -b"),
            (std::vector<FrenchPhonology::Token>{{"a'", true, false}, {"-", false, true}, {"b", true, false}}));
}

TEST(FrenchTextPhonemizer, PhrasesMatchWholeWordTokensOnly) {
  const auto tokens = FrenchPhonology::tokenize("Parce que est-ce que tout le , monde");
  // Matching ignores case and counts tokens, not spelled words: "est-ce" is a single token, so
  // "est-ce que" starts at index 2 and ends at 3.
  const auto parce = FrenchPhonology::matchPhrase(tokens, 0);
  ASSERT_TRUE(parce);
  EXPECT_EQ(parce->tokenCount, 2u);
  EXPECT_EQ(parce->phonemes, "paʁskˌə");
  const auto estCe = FrenchPhonology::matchPhrase(tokens, 2);
  ASSERT_TRUE(estCe);
  EXPECT_EQ(estCe->phonemes, "ɛs kə");
  EXPECT_FALSE(FrenchPhonology::matchPhrase(tokens, 4));  // a comma inside "tout le monde"
  EXPECT_FALSE(FrenchPhonology::matchPhrase(tokens, 1));
}

TEST(FrenchTextPhonemizer, JoinItemsKeepsSpacesOfSilentItems) {
  using FrenchPhonology::Item;
  // The second item is silent but has a space before it. That space survives in front of the
  // comma, giving "a ,", while "b" follows the comma directly. Two words side by side get a space
  // even if neither asks for one, as in "b c".
  const std::vector<Item> items = {{true, "a", "a", false, false}, {true, "", "x", false, true},
                                   {false, ",", "", false, false}, {true, "b", "b", false, false},
                                   {true, "c", "c", false, false}, {false, "!", "", false, false}};
  EXPECT_EQ(FrenchPhonology::joinItems(items), "a ,b c!");
}

}  // namespace
}  // namespace dezerezizi
