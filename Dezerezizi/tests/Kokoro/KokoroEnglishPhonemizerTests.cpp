/*
 * Checks the English phonemizer rule by rule on a small hand-written lexicon, with no model files
 * except in one test. Text is split into tokens, words are resolved through the lexicons and
 * spelling rules, and what remains goes to an optional word model and then to a neural callback.
 * Both are replaced by scripted doubles that record their questions, so a test can show which step
 * answered as well as what came out. Static helpers such as the tokenizer and the British
 * conversion are tested directly.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneEnglishPhonemizer.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsFrontEnd/WordG2P.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Tts/G2PTestSupport.h"

namespace dezerezizi {
namespace {

using Phonemizer = KokoroAneEnglishPhonemizer;

// A few hand-written entries, each there for the rule it shows.
Phonemizer fixturePhonemizer(bool british = false) {
  // Builds a fresh object for each call, so a test may erase entries or add a custom lexicon
  // without touching the others. Stress marks are joined to their vowel in these pieces.
  Phonemizer p;
  p.wordToPhonemes = {
      {"hello", {"h", "ə", "l", "ˈO"}},
      {"world", {"w", "ˈɜ", "ɹ", "l", "d"}},
      {"cat", {"k", "ˈæ", "t"}},
      {"bus", {"b", "ˈʌ", "s"}},
      {"dog", {"d", "ˈɔ", "ɡ"}},
      {"well", {"w", "ˈɛ", "l"}},
      {"known", {"n", "ˈO", "n"}},
      {"don't", {"d", "ˈO", "n", "t"}},
      {"'twas", {"t", "w", "ˈʌ", "z"}},
      {"us", {"ˈʌ", "s"}},
      {"silent", {}},
      {"church", {"ʧ", "ˈɜ", "ɹ", "ʧ"}},
      {"caf\u00e9", {"k", "æ", "f", "ˈA"}},
  };
  // Holds the letters N, A, S, X, Y and U. As "NASAXY" has an entry for each of its letters, its
  // refusal in WordRules must come from its length.
  p.caseSensitiveWordToPhonemes = {{"N", {"ˈɛ", "n"}}, {"A", {"ˈA"}},      {"S", {"ˈɛ", "s"}}, {"X", {"ˈɛ", "k", "s"}},
                                   {"Y", {"w", "ˈI"}}, {"U", {"j", "ˈu"}}, {"US", {"ˈʌ", "s"}}};
  // "?" and ";" are absent, which the cases about dropped punctuation and unspeakable input rely
  // on.
  p.allowedPunctuation = {",", "!", "."};
  p.british = british;
  return p;
}

// Counts the neural calls and answers from a script.
struct CountingG2P {
  // Keys in the order they were asked, including those of calls that went on to throw.
  std::vector<std::string> asked;
  // Without a value the callback reports that it has no pronunciation; an empty list is a
  // different answer, tested separately.
  std::optional<std::vector<std::string>> answer;
  bool fail = false;
  // The callback holds a pointer to this object, so it must not outlive it. Changes to the answer
  // or the failure flag take effect on later calls.
  Phonemizer::NeuralG2P fallback() {
    return [this](std::string_view key) -> std::optional<std::vector<std::string>> {
      asked.emplace_back(key);
      if (fail) throw std::runtime_error("network down");
      return answer;
    };
  }
};

// Records what the word model was asked.
class RecordingWordG2P : public WordG2P {
 public:
  explicit RecordingWordG2P(std::optional<std::string> answer, bool fail = false)
      : answer_(std::move(answer)), fail_(fail) {}
  std::optional<std::string> phonemize(std::string_view word, bool british) const override {
    // Recorded before the possible throw, so a failed question is kept as well.
    calls.emplace_back(std::string(word), british);
    if (fail_) throw std::runtime_error("paradee failed");
    return answer_;
  }
  // Mutable because the overridden method is const and still has to record.
  mutable std::vector<std::pair<std::string, bool>> calls;

 private:
  std::optional<std::string> answer_;
  bool fail_;
};

// An apostrophe inside a word stays, and a trailing one becomes its own token. A leading one stays
// in "'twas" but is split off in "'hello"; no lexicon is involved, since tokenize is called
// without an object. The dash is a token too: dropping unsupported punctuation is left to a later
// step.
TEST(KokoroAneEnglishPhonemizerTest, Tokens) {
  const struct {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"don't stop", {"don't", "stop"}},
      {"'twas here", {"'twas", "here"}},
      {"'Twas", {"'Twas"}},
      {"'hello", {"'", "hello"}},
      {"dogs' bone", {"dogs", "'", "bone"}},
      {"Hello, world!", {"Hello", ",", "world", "!"}},
      {"well-known 42x", {"well-known", "42x"}},
      {"!a", {"!", "a"}},
      {"caf\u00e9\u2014ok", {"caf\u00e9", "\u2014", "ok"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Phonemizer::tokenize(c.text), c.tokens) << c.text;
}

// Words are joined by spaces, but punctuation attaches to what precedes it. The possessive follows
// the last sound: "s" after the t of "cat", "z" after the ɡ of "dog", and a vowel plus "z" after
// the s of "bus" or the ʧ of "church". A curly apostrophe finds the entry written with a straight
// one.
TEST(KokoroAneEnglishPhonemizerTest, TextToPhonemes) {
  CountingG2P neural;
  const struct {
    std::string text;
    std::string phonemes;
  } cases[] = {
      {"Hello, world!", "həlˈO, wˈɜɹld!"},
      {"!hello", "! həlˈO"},
      {"?hello", "həlˈO"},  // "?" is not allowed
      {"  don\u2019t\n", "dˈOnt"},
      {"'twas well-known", "twˈʌz wˈɛl nˈOn"},
      {"cat's bus's dog's church's", "kˈæts bˈʌsᵻz dˈɔɡz ʧˈɜɹʧᵻz"},
      {"well-known's", "wˈɛl nˈOnz"},
  };
  const Phonemizer p = fixturePhonemizer();
  for (const auto& c : cases) EXPECT_EQ(p.phonemize(c.text, neural.fallback()), c.phonemes) << c.text;
  // Nobody asked the callback, so the results above came from the fixture and the rules.
  EXPECT_TRUE(neural.asked.empty());
  // The British flag changes the possessive vowel from ᵻ to ɪ.
  EXPECT_EQ(fixturePhonemizer(true).phonemize("bus's", neural.fallback()), "bˈʌsɪz");
}

// Calls the single-word step directly, where a missing pronunciation is an empty optional. The
// last lexicon entry is written with a composed é and the last case with e plus a combining
// accent; they match after normalization.
TEST(KokoroAneEnglishPhonemizerTest, WordRules) {
  CountingG2P neural;
  const Phonemizer p = fixturePhonemizer();
  const struct {
    std::string word;
    bool allowG2P;
    std::optional<std::string> phonemes;
  } cases[] = {
      {"NASA", true, "ˈɛn ˈA ˈɛs ˈA"},  // spelled: not in the lexicons
      {"NASAXY", false, std::nullopt},  // six letters are not spelled
      {"US", true, "jˈu ˈɛs"},          // spelled before the lexicon's own "US"
      {"us", true, "ˈʌs"},
      {"Hello", true, "həlˈO"},           // lower-cased lookup
      {"silent", false, std::nullopt},    // an entry without pieces decides
      {"well-zzz", false, std::nullopt},  // a part that fails fails the hyphen step
      {"cat-dog", true, "kˈæt dˈɔɡ"},
      {"x's", false, std::nullopt},  // the base is unknown and G2P is not allowed
      {"''s", false, std::nullopt},
      {"cafe\u0301", false, "kæfˈA"},  // compared in NFC
  };
  for (const auto& c : cases)
    EXPECT_EQ(p.phonemizeWord(c.word, c.allowG2P, nullptr, false, neural.fallback()), c.phonemes) << c.word;
  EXPECT_TRUE(neural.asked.empty());

  Phonemizer custom = fixturePhonemizer();
  // "World" finds the entry for "world", so custom entries also match in lower case. An empty
  // value counts as an answer: it adds no sound, yet the joining space before it remains.
  custom.customLexicon = {{"Hello", "HEY"}, {"world", "WURLD"}, {"empty", ""}};
  EXPECT_EQ(custom.phonemize("Hello World empty", neural.fallback()), "HEY WURLD ");
}

class KokoroAneEnglishPhonemizerLogs : public testing::LogCapture {};

// With "U" gone, "US" cannot be spelled letter by letter. The lexicon entries "US" and "us" hold
// the same pieces, so the result shows that the lexicon answered but not which entry did.
TEST_F(KokoroAneEnglishPhonemizerLogs, UnspellableLetterNameWarnsAndGoesOn) {
  Phonemizer p = fixturePhonemizer();
  p.caseSensitiveWordToPhonemes.erase("U");
  CountingG2P neural;
  EXPECT_EQ(p.phonemizeWord("US", true, nullptr, false, neural.fallback()), "ˈʌs");
  const auto logs = loggedMessages();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0],
            "Letter-name override 'US' unspellable (missing "
            "per-letter lexicon entries); falling back to the bundled "
            "pronunciation");
}

// Follows a word unknown to the lexicon through its outcomes: no answer, an empty answer, an
// exception, and an answer from either model.
TEST_F(KokoroAneEnglishPhonemizerLogs, NeuralFallbacks) {
  const Phonemizer p = fixturePhonemizer();
  CountingG2P none;
  // The skipped word leaves no trailing space, unlike an empty custom entry. The callback sees the
  // lower-cased key.
  EXPECT_EQ(p.phonemize("hello Zork", none.fallback()), "həlˈO");
  EXPECT_EQ(none.asked, (std::vector<std::string>{"zork"}));
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"G2P returned nil for word 'zork' — skipping"}));

  CountingG2P empty;
  empty.answer = std::vector<std::string>{};
  // An empty list of pieces is treated like no answer.
  EXPECT_EQ(p.phonemizeWord("zork", true, nullptr, false, empty.fallback()), std::nullopt);

  CountingG2P failing;
  failing.fail = true;
  // An exception is logged and passed on; it is not reduced to a skipped word.
  EXPECT_THROW(p.phonemize("hello zork", failing.fallback()), std::runtime_error);
  EXPECT_EQ(loggedMessages().back(), "G2P failed on word 'zork': network down");

  // The word model is asked first with the key and the British flag; its
  // answer wins, and without one the neural answer is made British.
  CountingG2P neural;
  neural.answer = std::vector<std::string>{"f", "ˈɑ", "ɹ"};
  const RecordingWordG2P answers("PARADEE");
  // The model gets "zork's" with its ending, while the "!" is handled apart and joined afterwards.
  EXPECT_EQ(p.phonemize("Zork's!", &answers, true, neural.fallback()), "PARADEE!");
  EXPECT_EQ(answers.calls, (std::vector<std::pair<std::string, bool>>{{"zork's", true}}));
  EXPECT_TRUE(neural.asked.empty());
  const RecordingWordG2P silent(std::nullopt);
  // The final ɹ after ɑ turns into a length mark under the British flag; the next check shows the
  // same answer unchanged without it.
  EXPECT_EQ(p.phonemize("zork", &silent, true, neural.fallback()), "fˈɑː");
  EXPECT_EQ(p.phonemize("zork", &silent, false, neural.fallback()), "fˈɑɹ");
  const RecordingWordG2P broken(std::nullopt, true);
  // A failing word model ends the call with its own error.
  EXPECT_THROW(p.phonemize("zork", &broken, false, neural.fallback()), std::runtime_error);
  EXPECT_EQ(loggedMessages().back(), "G2P failed on word 'zork': paradee failed");
}

// Runs real model objects from test profiles. The expected text is the lexicon's "hello", a space
// and the pieces that the helper gives for "zork".
TEST(KokoroAneEnglishPhonemizerTest, ScriptedNeuralModel) {
  using testing::copyPhonemesOf;
  const Phonemizer p = fixturePhonemizer();
  G2PModel copy(testing::g2pProfile("scripted/copy"), testing::environmentWithCI(false));
  std::string expected = "həlˈO ";
  for (const auto& piece : copyPhonemesOf("zork")) expected += piece;
  EXPECT_EQ(p.phonemize("hello zork", copy), expected);
  G2PModel broken(testing::g2pProfile("broken/decoder-no-logits"), testing::environmentWithCI(false));
  EXPECT_ANY_THROW(p.phonemize("zork", broken));
}

TEST(KokoroAneEnglishPhonemizerTest, BlankAndUnspeakableInput) {
  CountingG2P neural;
  const Phonemizer p = fixturePhonemizer();
  // Returns the error text so that cases can be compared as strings. Other exception types are not
  // caught and fail the test.
  const auto failure = [&](const std::string& text) {
    try {
      p.phonemize(text, neural.fallback());
    } catch (const KokoroAneError& error) {
      EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
      return std::string(error.what());
    }
    return std::string("no error");
  };
  // Blank text is reported apart from text that has tokens but no sound; the second message quotes
  // the input with its outer spaces trimmed.
  EXPECT_EQ(failure(" \n\t"), "KokoroAne input processing failed: (empty input)");
  EXPECT_EQ(failure(" ?; "), "KokoroAne input processing failed: produced no phonemes for input '?;'");
}

// What follows ɹ decides. In "ˈɔɹˌɑɹ" the first ɹ stays, because past the stress mark comes a
// vowel, and the last one becomes ː. After ɪ it turns into ə, after ə it vanishes, and a lone ɹ
// stays.
TEST(KokoroAneEnglishPhonemizerTest, BritishForms) {
  const struct {
    std::string american, british;
  } cases[] = {
      {"ˈɑɹm", "ˈɑːm"}, {"fˈɪɹ", "fˈɪə"},     {"bˈɛɹi", "bˈɛɹi"},   {"kˈæt", "kˈat"}, {"ɹˈɛd", "ɹˈɛd"},
      {"ɡˈOT", "ɡˈQt"}, {"bˈɛtᵻɹ", "bˈɛtɪə"}, {"ˈɔɹˌɑɹ", "ˈɔɹˌɑː"}, {"ɹ", "ɹ"},       {"əɹ", "ə"},
      {"hˈɑt", "hˈɒt"}, {"fˈIɹ", "fˈIə"},     {"kˈɑɹˈɛ", "kˈɒɹˈɛ"},
  };
  for (const auto& c : cases) EXPECT_EQ(Phonemizer::americanToBritish(c.american), c.british) << c.american;
}

// Keys lose hyphens and punctuation but keep digits and apostrophes, and lower-casing reaches É.
TEST(KokoroAneEnglishPhonemizerTest, KeysAndFrenchHelpers) {
  EXPECT_EQ(Phonemizer::lexiconKey("Don't-Stop!42\u00c9"), "don'tstop42\u00e9");
  EXPECT_EQ(Phonemizer::normalizedLexiconKey("--"), "");
  EXPECT_EQ(Phonemizer::firstNonStressScalar("ˈˌab"), U'a');
  EXPECT_EQ(Phonemizer::firstNonStressScalar("ˈˌ"), std::nullopt);
  EXPECT_EQ(Phonemizer::lastNonStressIndex("aɛˈ"), 1u);
  EXPECT_EQ(Phonemizer::lastNonStressIndex(""), std::nullopt);
  // The number limits the splits, so 1 leaves "a-b" whole; the flag drops empty pieces, such as
  // the one between two hyphens.
  EXPECT_EQ(Phonemizer::splitAtHyphenOrApostrophe("l'a-b--c", 10, true),
            (std::vector<std::string>{"l", "a", "b", "c"}));
  EXPECT_EQ(Phonemizer::splitAtHyphenOrApostrophe("l'a-b--c", 10, false),
            (std::vector<std::string>{"l", "a", "b", "", "c"}));
  EXPECT_EQ(Phonemizer::splitAtHyphenOrApostrophe("l'a-b", 1, true), (std::vector<std::string>{"l", "a-b"}));
  EXPECT_EQ(Phonemizer::splitAtHyphenOrApostrophe("-a", 1, true), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace dezerezizi
