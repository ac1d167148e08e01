#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dezerezizi/tests/LuxTts/LuxTtsTestSupport.h"

namespace dezerezizi {
namespace {

using Item = LuxTtsG2p::Item;
using Strings = std::vector<std::string>;

// Forms in capitals name themselves; none of them carries a stress mark,
// so only the stressed rows (kˈæt ...) stop a weak form.
const LuxTtsG2p& runG2p() {
  static const LuxTtsG2p g2p = [] {
    const std::string tsv =
        // word, mid, final, unstr, vowel, pause, start, rvar
        "cat\tkˈæt\n"
        "kat\tkæt\n"
        "dog\tdˈɔɡ\t\t\t\tDOG-PAUSE\n"
        "red\tɹˈɛd\n"
        "apple\tˈæpəl\n"
        "um\tʌm\n"
        "the\tTHE\tTHE-FINAL\tTHE-WEAK\tTHE-VOWEL\tTHE-PAUSE\tTHE-START\tTHE-R\n"
        "to\ttˈu\t\ttə\ttu\n"
        "at\tˈæt\t\tət\tˈæɾ\n"
        "there\tðɛə\t\tðə\tðɛəɹ\n"
        "plain\tPLAIN\t\t\tPLAIN-VOWEL\t\t\tPLAIN-R\n"
        "so\tSO\t\t\t\t\tSO-START\n"
        "and\tAND\n"
        "of\tOF\n"
        "course\tCOURSE\tCOURSE-FINAL\n"
        "x\tX\ny\tY\tY-FINAL\n"
        "went\tWENT\nhome\tHOME\nwell\tWELL\nnew\tNEW\nyork\tYORK\n"
        "record\tRECORD\nlead\tLEAD\nreads\tREADS\nread\tREAD\n"
        "they\tTHEY\nwe\tWE\nnot\tNOT\nhave\tHAVE\nhe\tHE\ni\tI\nwon't\tWONT\n"
        "nasa\tNASA\nabc\tABC\n";
    auto aux = luxtts_test::emptyAux();
    aux["phrases"] = {
        {"of course", {{"mid", "OF-COURSE"}, {"final", "OF-COURSE-FINAL"}}},
        {"went home", {{"final", "WENT-HOME-FINAL"}}},
        {"so well", {{"start", "SO-WELL-START"}, {"flags", {"$atend"}}}},
        {"new york", {{"mid", "NY"}, {"midcap", "NY-CAP"}, {"start", "NY-START"}, {"startcap", "NY-STARTCAP"}}},
        {"x y", {{"vowel", "XY-VOWEL"}}},
    };
    aux["homographs"] = {
        {"record", {{"verb", "RECORD-VERB"}, {"noun", "RECORD-NOUN"}}},
        {"read", {{"past", "READ-PAST"}, {"verb", "READ-VERB"}}},
        {"lead", {{"past", "LEAD-PAST"}}},
        {"reads", {{"verb", "READS-VERB"}}},
    };
    aux["flag_sets"] = {{"verbf", {"they", "we", "i", "will"}},
                        {"verbsf", {"he"}},
                        {"nounf", {"the"}},
                        {"pastf", {"have"}},
                        {"verbextend", {"not"}},
                        {"pause", {"and"}},
                        {"allcaps", {"nasa"}}};
    aux["letters"] = {{"a", "ˈeɪ"}, {"b", "bˈi"}, {"c", "sˈi"}, {"t", "tˈi"}};
    return luxtts_test::make(tsv, aux.dump());
  }();
  return g2p;
}

std::vector<Item> wordsOf(const Strings& words) {
  std::vector<Item> items;
  for (const auto& word : words) items.push_back(Item::word(word));
  return items;
}

Strings run(const Strings& words, std::vector<bool> flags = {}) {
  flags.resize(words.size(), false);
  return runG2p().phonemizeRun(wordsOf(words), true, flags);
}

struct RunCase {
  Strings words;
  Strings phonemes;
};

void expectRuns(const std::vector<RunCase>& cases) {
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& w : c.words) joined += w + " ";
    EXPECT_EQ(run(c.words), c.phonemes) << joined;
  }
}

TEST(LuxTtsRunPhonemizer, AcceptsPhrasesByPosition) {
  expectRuns({
      {{"of", "course"}, {"OF-COURSE-FINAL"}},
      {{"of", "course", "cat"}, {"OF-COURSE", "kˈæt"}},
      // Only a final form: only at the run's end.
      {{"went", "home"}, {"WENT-HOME-FINAL"}},
      {{"went", "home", "cat"}, {"WENT", "HOME", "kˈæt"}},
      // A start form that needs the end too: only as the whole run.
      {{"so", "well"}, {"SO-WELL-START"}},
      {{"so", "well", "cat"}, {"SO-START", "WELL", "kˈæt"}},
      {{"cat", "so", "well"}, {"kˈæt", "SO", "WELL"}},
      {{"New", "York"}, {"NY-STARTCAP"}},
      {{"new", "york"}, {"NY-START"}},
      {{"cat", "New", "York", "cat"}, {"kˈæt", "NY-CAP", "kˈæt"}},
      {{"cat", "new", "york", "cat"}, {"kˈæt", "NY", "kˈæt"}},
      // A phrase without a form for its place reads its words, the last
      // one with its final form.
      {{"cat", "x", "y"}, {"kˈæt", "X Y-FINAL"}},
  });
  EXPECT_EQ(runG2p().phonemizeRun(wordsOf({"of", "course"}), false, {false, false}), Strings{"OF-COURSE-FINAL"});
}

TEST(LuxTtsRunPhonemizer, FormsNoPhraseAcrossABoundaryOrAnotherItem) {
  EXPECT_EQ(run({"of", "course", "cat"}, {false, true, false}), (Strings{"OF", "COURSE", "kˈæt"}));
  // A flag on the first item does not split the window.
  EXPECT_EQ(run({"of", "course", "cat"}, {true, false, false}), (Strings{"OF-COURSE", "kˈæt"}));
  const std::vector<Item> hyphen = {Item::word("of"), Item::hyph({"course", "cat"})};
  EXPECT_EQ(runG2p().phonemizeRun(hyphen, true, {false, false}), (Strings{"OF", "COURSEkˈæt"}));
  const std::vector<Item> literal = {Item::word("of"), Item::literal("dˈɑːt"), Item::word("course")};
  EXPECT_EQ(runG2p().phonemizeRun(literal, true, {false, false, false}), (Strings{"OF", "dˈɑːt", "COURSE-FINAL"}));
}

TEST(LuxTtsRunPhonemizer, ReadsHomographsByContext) {
  expectRuns({
      // pastf: the next two words.
      {{"have", "read", "lead", "read"}, {"HAVE", "READ-PAST", "LEAD-PAST", "READ"}},
      // verbf: the next word only.
      {{"they", "record", "record"}, {"THEY", "RECORD-VERB", "RECORD"}},
      // verbextend passes a pending tag on.
      {{"we", "not", "record"}, {"WE", "NOT", "RECORD-VERB"}},
      {{"we", "cat", "record"}, {"WE", "kˈæt", "RECORD"}},
      // verbsf: only a word in "s".
      {{"he", "reads"}, {"HE", "READS-VERB"}},
      {{"he", "record"}, {"HE", "RECORD"}},
      // nounf.
      {{"cat", "the", "record", "cat"}, {"kˈæt", "THE", "RECORD-NOUN", "kˈæt"}},
      // The pronoun sets a context, a lower-case letter i does not.
      {{"I", "record"}, {"I", "RECORD-VERB"}},
      {{"i", "record"}, {"I", "RECORD"}},
      // Contractions are read through their base.
      {{"won't", "record"}, {"WONT", "RECORD-VERB"}},
      {{"won’t", "record"}, {"WONT", "RECORD-VERB"}},
  });
  EXPECT_EQ(LuxTtsG2p::homographTag("x", {.verbs = 1}), std::nullopt);
  EXPECT_EQ(LuxTtsG2p::homographTag("Xs", {.verbs = 1}), "verb");
  EXPECT_EQ(LuxTtsG2p::homographTag("x", {.noun = 1, .past = 1}), "past");
}

TEST(LuxTtsRunPhonemizer, PlacesPausesBeforePauseWords) {
  expectRuns({
      // Third in the run: the word before it takes its pause form.
      {{"cat", "dog", "and", "cat"}, {"kˈæt", "DOG-PAUSE", "AND", "kˈæt"}},
      // Second, or last: no pause.
      {{"dog", "and", "cat"}, {"dˈɔɡ", "AND", "kˈæt"}},
      {{"cat", "dog", "and"}, {"kˈæt", "dˈɔɡ", "AND"}},
      // A pause resets the count.
      {{"cat", "dog", "and", "dog", "and", "cat"}, {"kˈæt", "DOG-PAUSE", "AND", "dˈɔɡ", "AND", "kˈæt"}},
  });
  // A boundary resets the count too, and is itself a pause for the word
  // before it.
  EXPECT_EQ(run({"cat", "dog", "and", "cat"}, {false, true, false, false}), (Strings{"kˈæt", "dˈɔɡ", "AND", "kˈæt"}));
  EXPECT_EQ(run({"dog", "the", "cat"}, {false, true, false}), (Strings{"DOG-PAUSE", "THE", "kˈæt"}));
}

TEST(LuxTtsRunPhonemizer, ChoosesTheFormThatFitsWhatFollows) {
  expectRuns({
      // The last word takes its final form, or mid, whatever else it has.
      {{"cat", "the"}, {"kˈæt", "THE-FINAL"}},
      {{"cat", "plain"}, {"kˈæt", "PLAIN"}},
      // After a stressed unit: the ordinary choice.
      {{"cat", "the", "red"}, {"kˈæt", "THE-R", "ɹˈɛd"}},
      {{"cat", "the", "apple"}, {"kˈæt", "THE-VOWEL", "ˈæpəl"}},
      {{"the", "cat"}, {"THE-START", "kˈæt"}},
      {{"plain", "red"}, {"PLAIN-R", "ɹˈɛd"}},
      {{"plain", "apple"}, {"PLAIN-VOWEL", "ˈæpəl"}},
      // No stressed unit after it and no pause: the weak form.
      {{"cat", "the", "kat"}, {"kˈæt", "THE-WEAK", "kæt"}},
      {{"there", "um"}, {"ðəɹ", "ʌm"}},
      {{"at", "um"}, {"əɾ", "ʌm"}},
      {{"to", "um"}, {"tə", "ʌm"}},
      {{"there", "kat"}, {"ðə", "kæt"}},
      // A stressed unit after the weak word: the ordinary choice, which for
      // "to" before a vowel is its vowel form.
      {{"to", "apple"}, {"tu", "ˈæpəl"}},
      {{"to", "the", "kat"}, {"tə", "THE-WEAK", "kæt"}},
  });
  // A pause after the word stops the weak form.
  EXPECT_EQ(run({"cat", "the", "kat"}, {false, false, true}), (Strings{"kˈæt", "THE-PAUSE", "kæt"}));
}

TEST(LuxTtsRunPhonemizer, SpellsCapitalsUnlessListed) {
  expectRuns({
      {{"ABC", "cat"}, {"ˌeɪbˌisˈi", "kˈæt"}},
      {{"NASA", "cat"}, {"NASA", "kˈæt"}},
      {{"I", "cat"}, {"I", "kˈæt"}},
      {{"CAT"}, {"sˌiˌeɪtˈi"}},
  });
}

TEST(LuxTtsRunPhonemizer, ReadsHyphenatedCompounds) {
  const auto& g2p = runG2p();
  // Part by part: every part but the last by its mid.
  EXPECT_EQ(g2p.phonemizeHyphenated({"the", "cat"}, std::nullopt, true, true, std::nullopt, false, false), "THEkˈæt");
  EXPECT_EQ(g2p.phonemizeHyphenated({"cat", "the"}, std::nullopt, true, false, std::nullopt, false, false),
            "kˈætTHE-FINAL");
  EXPECT_EQ(g2p.phonemizeHyphenated({"cat", "the"}, std::nullopt, false, false, U'k', false, false), "kˈætTHE-WEAK");
  EXPECT_EQ(g2p.phonemizeHyphenated({"cat", "the"}, std::nullopt, false, false, U'ɹ', false, true), "kˈætTHE-R");
  // No start form for the last part.
  EXPECT_EQ(g2p.phonemizeHyphenated({"cat", "so"}, std::nullopt, false, true, U'k', false, true), "kˈætSO");
  EXPECT_EQ(g2p.phonemizeHyphenated({"cat", "ABC"}, std::nullopt, false, false, std::nullopt, false, false),
            "kˈætˌeɪbˌisˈi");
}

}  // namespace
}  // namespace dezerezizi
