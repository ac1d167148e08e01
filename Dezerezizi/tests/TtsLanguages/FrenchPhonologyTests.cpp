/*
 * Checks the word-level steps of French pronunciation with tables of cases: lookup, phonemes for
 * one word, acronyms and spelled letters, stress, liaison, and the repair of generated phonemes.
 * phonemizeWord reaches its pronunciations through a Lookup function, so a fixed map can stand in
 * for the lexicon. Where a pronunciation came from matters: a generated one is adjusted to the
 * spelling before stress is set, while one from the lexicon keeps its symbols.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Dezerezizi/TtsLanguages/French/FrenchPhonology.h"

namespace dezerezizi {
namespace {

using FrenchPronunciation = FrenchPhonology::Pronunciation;
using FrenchStress = FrenchPhonology::Stress;
using FrenchSource = FrenchPronunciation::Source;

// A lookup over a fixed table of pronunciations.
FrenchPhonology::Lookup tableLookup(std::map<std::string, FrenchPronunciation> table) {
  // The table is moved into the closure, so the lookup owns its data and stays valid after this
  // function returns.
  return [table = std::move(table)](const std::string& word) -> std::optional<FrenchPronunciation> {
    const auto found = table.find(word);
    if (found == table.end()) return std::nullopt;
    return found->second;
  };
}

TEST(FrenchPhonology, LookupWord) {
  KokoroAneLexicon lexicon;
  lexicon.lower = {{"est", "ˈɛst"}, {"chat", "ʃˈa"}, {"héros", "eʁˈo"}, {"paris", "pari"}};
  // The two spellings have different phonemes, so the cases show that an exact match here comes
  // before the lower-case table. "Chat" has no entry here and falls back to "chat".
  lexicon.caseSensitive = {{"Paris", "paʁˈi"}};
  // Membership only sets the last field of the result; the phonemes of "héros" stay as the lexicon
  // has them.
  lexicon.hAspireWords = {"héros"};
  struct Case {
    const char* word;
    std::optional<FrenchPronunciation> expected;
  };
  const Case cases[] = {
      {"est", FrenchPronunciation{FrenchSource::generated, "ɛ", false}},  // the short-word table wins
      {"pays", FrenchPronunciation{FrenchSource::generated, "pɛi", false}},
      {"chat", FrenchPronunciation{FrenchSource::lexicon, "ʃˈa", false}},
      {"Chat", FrenchPronunciation{FrenchSource::lexicon, "ʃˈa", false}},
      {"héros", FrenchPronunciation{FrenchSource::lexicon, "eʁˈo", true}},
      {"Paris", FrenchPronunciation{FrenchSource::lexicon, "paʁˈi", false}},
      {"paris", FrenchPronunciation{FrenchSource::lexicon, "pari", false}},
      {"chien", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrenchPhonology::lookupWord(c.word, lexicon), c.expected) << c.word;
  }
}

// A word with an apostrophe or hyphen can be built from its pieces, and only the last piece keeps
// stress: "oʒˈuʁd" and "ɥˈi" join to "oʒuʁdɥˈi". A word with no pronunciation gives empty
// phonemes, not an error. The flag in the result comes from the table entry for "hache", but for
// "hardi" from the leading ʼ of its generated phonemes, which is then removed.
TEST(FrenchPhonology, PhonemizeWord) {
  const auto lookup = tableLookup({
      {"aujourd", {FrenchSource::lexicon, "oʒˈuʁd", false}},
      {"hui", {FrenchSource::lexicon, "ɥˈi", false}},
      {"cheval", {FrenchSource::lexicon, "ʃəvˈal", false}},
      {"bateau", {FrenchSource::lexicon, "bato", false}},
      {"hache", {FrenchSource::lexicon, "aʃ", true}},
      {"hardi", {FrenchSource::generated, "ʼaʁdi", false}},
      {"petit", {FrenchSource::generated, "pti", false}},
  });
  const auto nothing = tableLookup({});
  struct Case {
    const char* word;
    FrenchStress level;
    // A pointer lets each case choose its table; both tables are locals that outlive the cases.
    const FrenchPhonology::Lookup* lookup;
    FrenchPhonology::WordPhonemes expected;
  };
  // The level rewrites an existing mark: "ʃəvˈal" becomes "ʃəvˌal" for secondary and "ʃəval" for
  // none. An entry without a mark, such as "bato", gets one before its stressed vowel.
  const Case cases[] = {
      {"aujourd'hui", FrenchStress::primary, &nothing, {"", false}},
      {"aujourd'hui", FrenchStress::primary, &lookup, {"oʒuʁdɥˈi", false}},
      {"aujourd-hui", FrenchStress::secondary, &lookup, {"oʒuʁdɥˌi", false}},
      {"chien", FrenchStress::primary, &lookup, {"", false}},
      {"cheval", FrenchStress::primary, &lookup, {"ʃəvˈal", false}},
      {"cheval", FrenchStress::secondary, &lookup, {"ʃəvˌal", false}},
      {"cheval", FrenchStress::none, &lookup, {"ʃəval", false}},
      {"bateau", FrenchStress::primary, &lookup, {"batˈo", false}},
      {"hache", FrenchStress::primary, &lookup, {"ˈaʃ", true}},
      {"hardi", FrenchStress::primary, &lookup, {"aʁdˈi", true}},
      {"petit", FrenchStress::primary, &lookup, {"pətˈi", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrenchPhonology::phonemizeWord(c.word, c.level, *c.lookup), c.expected) << c.word;
  }
}

// An acronym is a short run of capitals without a vowel letter, where Y and É count as vowels.
// Four letters pass and six do not, which leaves "BCDFGH" to be treated as a word. A trailing
// apostrophe is ignored.
TEST(FrenchPhonology, IsAcronym) {
  struct Case {
    const char* token;
    bool expected;
  };
  const Case cases[] = {{"A", false}, {"Y", false},   {"PARIS", false}, {"Sncf", false}, {"BCDFGH", false},
                        {"B", true},  {"TGV", true},  {"SNCF", true},   {"É", false},    {"ÉTÉ", false},
                        {"b", false}, {"TGV'", true}, {"", false},      {"1", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(FrenchPhonology::isAcronym(c.token), c.expected) << c.token;
  }
}

// Each letter name gets secondary stress except the last, which gets primary. Letters without a
// name are skipped and do not count as last: in "wé" the w still takes the primary stress.
TEST(FrenchPhonology, SpellLetters) {
  struct Case {
    const char* word;
    const char* expected;
  };
  const Case cases[] = {{"sncf", "ˌɛsˌɛnsˌeˈɛf"}, {"tgv", "tˌeʒˌevˈe"}, {"é", ""}, {"b", "bˈe"}, {"wé", "dubləvˈe"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FrenchPhonology::spellLetters(c.word), c.expected) << c.word;
  }
}

// The stressed vowel is the last one that is not a schwa, so "kʁɛmə" gives index 2. With only
// schwas the first is taken, and without a vowel the index is -1 and the text stays unchanged.
// Indices count scalars, not bytes, and a mark already present counts as one: in "ˈaba" the last
// vowel is at 3.
TEST(FrenchPhonology, StressedVowelAndStress) {
  struct Case {
    const char32_t* scalars;
    int index;
    const char* primary;
    const char* secondary;
  };
  const Case cases[] = {
      {U"ʃəval", 3, "ʃəvˈal", "ʃəvˌal"}, {U"kʁɛmə", 2, "kʁˈɛmə", "kʁˌɛmə"}, {U"lə", 1, "lˈə", "lˌə"},
      {U"bɔ̃", 1, "bˈɔ̃", "bˌɔ̃"},          {U"pst", -1, "pst", "pst"},        {U"", -1, "", ""},
      {U"əə", 0, "ˈəə", "ˌəə"},          {U"ˈaba", 3, "ˈabˈa", "ˈabˌa"},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const char32_t* s = c.scalars; *s; ++s) {
      char32_t scalar = *s;
      // stressedVowelIndex takes scalars but applyStress takes UTF-8, so the case is encoded here.
      // For ə, U+0259, the two bytes are 0xC0 | 9 = 0xC9 and 0x80 | 0x19 = 0x99. Three bytes reach
      // up to U+FFFF.
      if (scalar < 0x80) {
        text += static_cast<char>(scalar);
      } else if (scalar < 0x800) {
        text += static_cast<char>(0xC0 | (scalar >> 6));
        text += static_cast<char>(0x80 | (scalar & 0x3F));
      } else {
        text += static_cast<char>(0xE0 | (scalar >> 12));
        text += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (scalar & 0x3F));
      }
    }
    EXPECT_EQ(FrenchPhonology::stressedVowelIndex(c.scalars), c.index) << text;
    EXPECT_EQ(FrenchPhonology::applyStress(text, FrenchStress::primary), c.primary) << text;
    EXPECT_EQ(FrenchPhonology::applyStress(text, FrenchStress::secondary), c.secondary) << text;
    // Level none returns the text as it is: "ˈaba" keeps its old mark. Taking marks out is the
    // work of removeStressMarks.
    EXPECT_EQ(FrenchPhonology::applyStress(text, FrenchStress::none), text);
  }
}

TEST(FrenchPhonology, StressMarkHelpers) {
  EXPECT_EQ(FrenchPhonology::removeStressMarks("ˌɛsˌɛnsˌeˈɛf"), "ɛsɛnseɛf");
  EXPECT_EQ(FrenchPhonology::firstNonStressScalar("ˈˌami"), U'a');
  // Text made only of marks has no first sound, just like empty text, so the caller must handle an
  // absent value.
  EXPECT_EQ(FrenchPhonology::firstNonStressScalar("ˈˌ"), std::nullopt);
  EXPECT_EQ(FrenchPhonology::firstNonStressScalar(""), std::nullopt);
}

// The spelling decides which consonant is linked, and the phonemes decide whether it must be
// added. "trop" and "sept" already end in theirs and stay unchanged, "neuf" and "six" voice their
// last sound, and "beaucoup" gains a p. A z is added even after another z, as in "ʃozz". Phonemes
// without any sound, such as a lone stress mark, are left alone.
TEST(FrenchPhonology, AddLiaison) {
  struct Case {
    const char* spelling;
    const char* phonemes;
    const char* expected;
  };
  const Case cases[] = {
      {"neuf", "nœf", "nœv"},   {"trop", "tʁop", "tʁop"},   {"beaucoup", "bokˈu", "bokˈup"},
      {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"}, {"grand", "ɡʁˈɑ̃", "ɡʁˈɑ̃t"}, {"sept", "sɛt", "sɛt"},
      {"six", "sis", "siz"},    {"dix", "dˈis", "dˈiz"},    {"choses", "ʃoz", "ʃozz"},
      {"les", "le", "lez"},     {"amis", "ami", "ami"},     {"nous", "nu", "nuz"},
      {"bon", "bɔ̃", "bɔ̃n"},     {"maison", "mɛzɔ̃", "mɛzɔ̃"}, {"mangent", "mɑ̃ʒ", "mɑ̃ʒt"},
      {"quand", "kɑ̃", "kɑ̃t"},   {"fait", "fɛ", "fɛt"},      {"chantait", "ʃɑ̃tɛ", "ʃɑ̃tɛt"},
      {"chat", "ʃa", "ʃa"},     {"sac", "sak", "sak"},      {"'", "ʃa", "ʃa"},
      {"les", "ˈ", "ˈ"},        {"qu'on", "kɔ̃", "kɔ̃"},      {"bien'", "bjɛ̃", "bjɛ̃n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrenchPhonology::addLiaison(c.spelling, c.phonemes), c.expected) << c.spelling;
  }
}

TEST(FrenchPhonology, AdjustGeneratedPhonemes) {
  struct Case {
    // Phonemes come before the spelling here, the reverse of addLiaison. Both are strings, so a
    // swap would compile.
    const char* phonemes;
    const char* spelling;
    const char* expected;
  };
  // Symbol repairs need no spelling: "pɥisk" becomes "pyisk" even with an empty one. The other
  // repairs compare the two, so "pti" gains its schwa for "petit" but stays "pti" without a
  // spelling. In "gaʁ" the plain letter g is replaced by the phonetic ɡ, which looks almost the
  // same.
  const Case cases[] = {
      {"kɑ̃paɲ", "campagne", "kɑ̃panj"},  // final ɲ after a vowel
      {"ublije", "oublier", "ublie"},   // no glide after b + l
      {"ɡaɲe", "gagner", "ɡanje"},      // inner ɲ
      {"pti", "petit", "pəti"},         // schwa insertion
      {"kot", "côte", "koːt"},          // long o
      {"flyt", "flûte", "flyːt"},
      {"gaʁ", "gare", "ɡaʁ"},  // symbol repairs
      {"ɥit", "huit", "yit"},
      {"ʼaʁdi‿", "hardi", "aʁdi"},
      {"ɔpsɛʁve", "observer", "ɔbsɛʁve"},  // voicing kept; ɔ before two consonants stays open
      {"bel", "belle", "bɛl"},             // open e before a double consonant
      {"teʁ", "terre", "tɛʁ"},
      {"ɔtɛl", "hotel", "otɛl"},    // ɔ before the stress closes
      {"kɔmɑ̃", "comment", "kɔmɑ̃"},  // unless the spelling doubles its consonant
      {"œʁø", "heureux", "øʁø"},
      {"nœf", "neuf", "nœf"},
      {"nœtʁ", "neutre", "nøtʁ"},  // stressed œ before t closes
      {"œvʁ", "œuvre", "œvʁ"},     // unless spelled with œ
      {"lœ̃di", "lundi", "lœ̃di"},
      {"samədi", "samedi", "samdi"},  // schwa deletion
      {"pɥisk", "", "pyisk"},         // no spelling
      {"pti", "", "pti"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrenchPhonology::adjustGeneratedPhonemes(c.phonemes, c.spelling), c.expected) << c.spelling;
  }
}

}  // namespace
}  // namespace dezerezizi
