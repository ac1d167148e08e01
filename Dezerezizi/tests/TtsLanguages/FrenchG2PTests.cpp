/*
 * Checks when the French front end turns to its fallback for words the lexicon lacks, and what it
 * remembers afterwards. A scripted fallback is handed to each FrenchG2P, which looks words up in a
 * small lexicon and asks the fallback for the rest. The tests then compare the phonemes, the
 * recorded list of asked words and the cache. The recorded list and the cache both build up across
 * calls, so a test clears the list with forget() when it wants to see only the next call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/TtsLanguages/French/FrenchG2P.h"
#include "Dezerezizi/TtsLanguages/French/FrenchTextPhonemizer.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

// Scripted fallbacks: answers from a map (absent for other words), a
// throw on one chosen word, a record of the words asked, and a pause
// before each answer.
class ScriptedFallback {
 public:
  // The mutex covers only the record of asked words. These fields are read without it, so a test
  // sets them before the first phonemize call.
  std::map<std::string, std::string> answers;
  std::string throwOn;
  std::chrono::milliseconds pause{0};

  // The returned closure holds a pointer to this object, so the ScriptedFallback must outlive the
  // FrenchG2P that uses it. The tests declare it first for that reason.
  FrenchG2P::Fallback function() {
    return [this](const std::string& word) -> std::optional<std::string> {
      {
        // The word is recorded before the pause and the throw, so a failing word shows up in
        // asked() too. The lock ends with this block; holding it through the sleep would make two
        // threads take turns instead of overlapping.
        std::lock_guard lock(mutex_);
        asked_.push_back(word);
      }
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      if (word == throwOn) throw std::runtime_error("the model failed on " + word);
      const auto found = answers.find(word);
      if (found == answers.end()) return std::nullopt;
      return found->second;
    };
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    asked_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
};

KokoroAneLexicon frenchLexicon() {
  KokoroAneLexicon lexicon;
  lexicon.lower = {{"le", "lə"}, {"chat", "ʃˈa"}, {"dort", "dˈɔʁ"}, {"les", "le"}, {"amis", "amˈi"}};
  return lexicon;
}

using AskedWords = std::vector<std::string>;

TEST(FrenchG2P, KnownTextNeverAsksTheFallback) {
  ScriptedFallback fallback;
  FrenchG2P g2p(frenchLexicon(), fallback.function());
  // "les" is held as "le" and gains the liaison z before the vowel of "amis", giving "lez".
  EXPECT_EQ(g2p.phonemize("Le chat dort, les amis."), "lə ʃˈa dˈɔʁ, lez amˈi.");
  EXPECT_TRUE(fallback.asked().empty());
  // Short-table words are never missing either.
  EXPECT_EQ(g2p.phonemize("est plus six"), "ɛ ply sˈis");
  EXPECT_TRUE(fallback.asked().empty());
}

TEST(FrenchG2P, EachMissingWordIsAskedOnceAndAnswersAreCached) {
  ScriptedFallback fallback;
  fallback.answers = {{"chien", "ʃjɛ̃"}, {"petit", "pti"}};
  FrenchG2P g2p(frenchLexicon(), fallback.function());
  // Answers are adjusted before use: "pti" for "petit" gains a schwa and a stress mark and becomes
  // "pətˈi". The unanswered "xyz" adds nothing, so the text ends at its comma.
  EXPECT_EQ(g2p.phonemize("le chien, le petit chien, xyz"), "lə ʃjˈɛ̃, lə pətˈi ʃjˈɛ̃,");
  EXPECT_EQ(fallback.asked(), (AskedWords{"chien", "petit", "xyz"}));
  EXPECT_EQ(g2p.fallbackCache().at("xyz"), "");  // no answer is remembered too

  fallback.forget();
  // Both words now come from the cache, "xyz" as a remembered silence, so the fallback hears
  // nothing.
  EXPECT_EQ(g2p.phonemize("xyz chien"), "ʃjˈɛ̃");
  EXPECT_TRUE(fallback.asked().empty());
}

TEST(FrenchG2P, AThrowKeepsEarlierAnswersAndStops) {
  ScriptedFallback fallback;
  fallback.answers = {{"alpha", "alfa"}, {"gamma", "ɡama"}};
  fallback.throwOn = "beta";
  FrenchG2P g2p(frenchLexicon(), fallback.function());
  EXPECT_THROW(g2p.phonemize("alpha beta gamma"), std::runtime_error);
  // "gamma" is never reached, because the exception leaves phonemize at "beta".
  EXPECT_EQ(fallback.asked(), (AskedWords{"alpha", "beta"}));
  // The cache keeps the raw answer, without stress. The word that threw has no entry, unlike a
  // word that merely got no answer.
  EXPECT_EQ(g2p.fallbackCache(), (std::unordered_map<std::string, std::string>{{"alpha", "alfa"}}));
}

TEST(FrenchG2P, ElidedAndHyphenatedWordsSendTheirPieces) {
  ScriptedFallback fallback;
  fallback.answers = {{"aujourd", "oʒuʁd"}, {"hui", "ɥi"}};
  FrenchG2P g2p(frenchLexicon(), fallback.function());
  // The answer "ɥi" is repaired to "yi", and only the last piece carries the stress: "oʒuʁd" +
  // "yˈi".
  EXPECT_EQ(g2p.phonemize("aujourd'hui"), "oʒuʁdyˈi");
  EXPECT_EQ(fallback.asked(), (AskedWords{"aujourd", "hui"}));
  fallback.forget();
  g2p.phonemize("chat-x2 l'ours");
  EXPECT_EQ(fallback.asked(), (AskedWords{"x", "ours"}));  // a compound asks for its parts
}

// Texts drawn from a vocabulary half of which the lexicon holds: the
// fallback hears exactly the all-letter words that a pass over the
// lexicon alone looks up and misses, each once over the object's life.
TEST(FrenchG2P, SeededTextsAskExactlyTheMissingAllLetterWords) {
  const AskedWords vocabulary = [] {
    AskedWords words;
    const char* syllables[] = {"ba", "ton", "ri", "mé", "lu", "cho", "vin", "pa", "gé", "sou"};
    // The second syllable is shifted by one for each block of ten, so no pair repeats. For i = 12
    // the indices are 2 and (1 + 12) % 10 = 3, which gives "rimé".
    for (int i = 0; i < 60; ++i) words.push_back(std::string(syllables[i % 10]) + syllables[(i / 10 + i) % 10]);
    return words;
  }();
  KokoroAneLexicon lexicon;
  for (std::size_t i = 0; i < vocabulary.size(); i += 2) lexicon.lower[vocabulary[i]] = "lˈeks" + std::to_string(i);
  ScriptedFallback fallback;
  for (std::size_t i = 1; i < vocabulary.size(); i += 2) {
    // Odd indices divisible by three get no answer, so remembered silences are covered as well as
    // cached phonemes.
    if (i % 3 != 0) fallback.answers[vocabulary[i]] = "fal";
  }
  FrenchG2P g2p(lexicon, fallback.function());

  const FrenchPhonology::KnownWord known = [&](const std::string& word) { return lexicon.lower.contains(word); };
  std::set<std::string> expectedAsked;
  AskedWords expectedOrder;
  // The seed is fixed, but the standard leaves the output of uniform_int_distribution to the
  // library. The expectations are computed from each text, so they hold whatever texts are drawn.
  std::mt19937 random(80);
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  std::uniform_int_distribution<int> joiner(0, 9);
  const char* joins[] = {" ", " ", " ", " ", "-", "'", ", ", " l'", " 3 ", "-t-"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int w = 0; w < 8; ++w) {
      text += vocabulary[pick(random)];
      // Dividing by four keeps the index within 0 to 14, so a few words come back often and test
      // the cache.
      if (w % 3 == 0) text += " " + vocabulary[pick(random) / 4];  // repeats
      text += joins[joiner(random)];
    }
    const FrenchPhonology::Lookup recording = [&](const std::string& word) {
      auto found = FrenchPhonology::lookupWord(word, lexicon);
      bool allLetters = true;
      for (std::size_t at = 0; at < word.size();) {
        const char32_t scalar = platform::unicode::decodeNextLossy(word, at);
        allLetters = allLetters && platform::unicode::isAlphabetic(scalar);
      }
      // The set lives outside the rounds, so insert reports true only at the first miss of a word
      // in the whole test, and the order of first misses is kept.
      if (!found && allLetters && expectedAsked.insert(word).second) expectedOrder.push_back(word);
      return found;
    };
    // The result is dropped; this pass runs only for the lookups it records.
    FrenchPhonology::phonemizeText(text, known, recording);

    const std::string first = g2p.phonemize(text);
    ASSERT_EQ(fallback.asked(), expectedOrder) << text;
    EXPECT_EQ(g2p.phonemize(text), first);
    ASSERT_EQ(fallback.asked(), expectedOrder) << "asked again for " << text;
  }
  // Guards against a run in which hardly any word was missing and the comparisons proved little.
  EXPECT_GT(expectedOrder.size(), 10u);
}

TEST(FrenchG2P, TwoCallsDuringSlowAnswersAgreeWithOneAfterTheOther) {
  ScriptedFallback slow;
  slow.answers = {{"chien", "ʃjɛ̃"}, {"petit", "pti"}, {"maison", "mɛzɔ̃"}};
  // The pause makes it likely that both calls are waiting for answers at once. "chien" occurs in
  // both sentences, so they may want the same word.
  slow.pause = std::chrono::milliseconds(20);
  const std::string first = "le petit chien dort";
  const std::string second = "la maison du chien";

  ScriptedFallback sequentialFallback;
  sequentialFallback.answers = slow.answers;
  FrenchG2P sequential(frenchLexicon(), sequentialFallback.function());
  const std::string expectedFirst = sequential.phonemize(first);
  const std::string expectedSecond = sequential.phonemize(second);

  FrenchG2P g2p(frenchLexicon(), slow.function());
  std::string resultFirst;
  std::string resultSecond;
  std::thread one([&] { resultFirst = g2p.phonemize(first); });
  std::thread two([&] { resultSecond = g2p.phonemize(second); });
  // Both threads must be joined before their result strings are read.
  one.join();
  two.join();
  EXPECT_EQ(resultFirst, expectedFirst);
  EXPECT_EQ(resultSecond, expectedSecond);
  EXPECT_EQ(g2p.fallbackCache(), sequential.fallbackCache());
}

}  // namespace
}  // namespace dezerezizi
