// The Japanese G2P front end on the scripted asset set, and on Debian's
// NAIST dictionary converted to the front end's layout when it is there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsLanguages/Japanese/JapaneseG2P.h"
#include "Dezerezizi/tests/support/MorphDictionaryWriter.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;

// Built at the first call and shared by the tests, so the assets load once. Initialisation of a
// local static is thread-safe, and callers get only a const reference.
const JapaneseG2P& scriptedG2P() {
  static const JapaneseG2P g2p(DEZEREZIZI_JA_SCRIPTED_DIR);
  return g2p;
}

// Returns the message of the expected error so that tests can compare it. Another exception type
// passes through and fails the test, and text that converts without error gives "no error", which
// matches no expected message.
std::string japaneseInputFailure(const JapaneseG2P& g2p, std::string_view text) {
  try {
    g2p.phonemize(text);
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
    EXPECT_EQ(error.localizedDescription(), "KokoroAne input processing failed: " + error.message());
    return error.message();
  }
  return "no error";
}

// The cases mix particles, numbers and character widths. The topic particle は is read "βa",
// full-width digits are read as one number, so １２３ becomes "çakɯɲiʥɨɯsaɴ", and 〜 between numbers
// is read "kaɾa". Half-width kana are composed with their voicing marks, while Latin letters pass
// through as plain "ABC".
TEST(JapaneseG2P, SentencesOfTheScriptedSet) {
  const struct {
    const char* text;
    const char* phonemes;
  } cases[] = {
      {"今日は天気です。", "kʲoː βa teŋkʲi desɨ."},
      {"私は学生です", "βataɕi βa ɡakɯseː desɨ"},
      {"東京駅へ行きます", "toːkʲoːekʲi e ikʲi masɨ"},
      {"第3回", "dai saɴ kai"},
      {"１２３円", "çakɯɲiʥɨɯsaɴ eɴ"},
      {"1〜3回", "iʨikaɾa saɴ kai"},
      {"「猫」と犬", "“neko” to inɯ"},
      {"切手をちょっと", "kʲiʔte o ʨoʔto"},
      {"こんにちは、コーヒー", "koɲɲiʨiβa, koːçiː"},
      {"ラーメンの本物", "ɾaːmeɴ no hommono"},
      {"ＡＢＣ本、ｶﾞｲﾄﾞ", "ABC hoɴ, ɡaido"},
      {"雨ですね！", "ame desɨ ne!"},
  };
  for (const auto& c : cases) EXPECT_EQ(scriptedG2P().phonemize(c.text), c.phonemes) << c.text;
}

TEST(JapaneseG2P, EmptyTextAndTextWithoutPhonemesFail) {
  // White space alone counts as empty, including the ideographic space U+3000.
  for (const char* text : {"", " ", " \n\u3000\t\r\n"}) {
    EXPECT_EQ(japaneseInputFailure(scriptedG2P(), text), "Japanese G2P received empty text.") << text;
  }
  // An unknown kanji is category 2: no reading, no phonemes.
  EXPECT_EQ(japaneseInputFailure(scriptedG2P(), " 鬱\n"), "Japanese G2P produced no phonemes for ' 鬱\n'.");
}

// The small tsu becomes ʔ and removes the word space on both sides, so "猫っか" gives "nekoʔka".
// Punctuation keeps its spacing: a space stays after the full stop and before the opening quote.
TEST(JapaneseG2P, TheSmallTsuClingsToBothSides) {
  EXPECT_EQ(scriptedG2P().phonemize("猫っか"), "nekoʔka");
  EXPECT_EQ(scriptedG2P().phonemize("あっ猫"), "aʔneko");
  EXPECT_EQ(scriptedG2P().phonemize("。っか"), ". ʔka");
  EXPECT_EQ(scriptedG2P().phonemize("あっ「猫」"), "aʔ “neko”");
}

// Brackets are mapped once only: 《》 becomes «», while «» in the input becomes “”. Applying the
// mapping a second time would turn the first case into the second. The middle dot and a run of
// spaces each end up as one space.
TEST(JapaneseG2P, BracketsAndSpacing) {
  const struct {
    const char* text;
    const char* phonemes;
  } cases[] = {
      {"《猫》", "«neko»"}, {"（猫）犬", "«neko» inɯ"}, {"猫・犬", "neko inɯ"}, {"猫   犬", "neko inɯ"},
      {"«猫»", "“neko”"},   {"『猫』。", "“neko”."},    {"【猫】", "[neko]"},
  };
  for (const auto& c : cases) EXPECT_EQ(scriptedG2P().phonemize(c.text), c.phonemes) << c.text;
}

TEST(JapaneseG2P, CallsOnSeveralThreadsAgreeWithOneAfterTheOther) {
  const auto& sentences = testing::japaneseSampleSentences();
  std::vector<std::string> expected;
  for (const auto& sentence : sentences) expected.push_back(scriptedG2P().phonemize(sentence));
  // Sized before the threads start and never resized, so each thread can append to its own element
  // without a lock.
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    // Capturing the loop reference by reference binds to the vector element itself, which outlives
    // the loop step.
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        for (const auto& sentence : sentences) result.push_back(scriptedG2P().phonemize(sentence));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    // Checked first because the loop below reads results by index. Each thread repeats the
    // sentences five times in order, so result k belongs to sentence k % expected.size().
    ASSERT_EQ(result.size(), 5 * expected.size());
    for (std::size_t k = 0; k < result.size(); ++k) EXPECT_EQ(result[k], expected[k % expected.size()]);
  }
}

TEST(JapaneseG2P, ConstructionErrorsPassThrough) {
  auto scratch = platform::PrivateTempFolder::create("dezerezizi-ja-g2p-");
  // The path belongs to scratch, which must stay alive for the whole test.
  const fs::path folder = scratch.path();
  testing::writeDamagedMorphDictionary(folder, testing::scriptedJapaneseDictionary(),
                                       testing::MorphDamage::shortMatrix);
  try {
    // The constructor itself reads and checks the files, so a damaged set fails here and not at
    // the first phonemize call.
    JapaneseG2P g2p(folder);
    ADD_FAILURE() << "no error";
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.message(), "Morph matrix.bin is 14 bytes for 2\u00D73 contexts");
  }
  // An intact dictionary replaces the damaged one, so that the next failure can come only from the
  // absent word list.
  testing::writeMorphDictionary(folder, testing::scriptedJapaneseDictionary());
  EXPECT_THROW(JapaneseG2P g2p(folder), platform::PlatformError);  // no word list
  // The byte 0xFF never occurs in UTF-8. The stream is a temporary, so the file is written and
  // closed before the constructor opens it.
  std::ofstream(folder / "ja_words.txt", std::ios::binary) << "猫\xFF\n";
  EXPECT_THROW(JapaneseG2P g2p(folder), platform::PlatformError);
}

TEST(JapaneseG2P, TheWordListSplitsAtEveryNewline) {
  // The literal is split after \x0B and \x0C because a hex escape takes every hex digit that
  // follows and would swallow the "c" and the "d". CR LF counts as one break, blank lines are
  // dropped, and lines are trimmed only at their ends, so "i j" keeps its inner space.
  const auto words = JapaneseG2P::parseWordList(
      "a\nb\x0B"
      "c\x0C"
      "d\re\r\nf\u0085g\u2028h\u2029 \ti j\t\n\n  \n");
  EXPECT_EQ(words, (JapaneseKanaPipeline::WordSet{"a", "b", "c", "d", "e", "f", "g", "h", "i j"}));
  EXPECT_TRUE(JapaneseG2P::parseWordList("").empty());
  EXPECT_EQ(scriptedG2P().dictionaryWords(), (JapaneseKanaPipeline::WordSet{"本物", "東京駅", "ABC本", "新聞屋"}));
}

// Debian's dictionary, converted at build time when the package is there.
bool debianJapaneseAssetsPresent() {
  // One file stands for the whole converted set.
  if (fs::exists(fs::path(DEZEREZIZI_JA_ASSETS_DIR) / "sys.dic")) return true;
  // On CI a missing package is recorded as a failure, so the tests below cannot be skipped there
  // unnoticed. Elsewhere they just skip.
  if (std::getenv("CI")) ADD_FAILURE() << "scripts/deps installs open-jtalk-mecab-naist-jdic on CI";
  return false;
}

std::string withoutJapaneseWhiteSpace(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // Decoding moves "at" past the whole scalar, so its start is kept to copy the original bytes
    // unchanged.
    const std::size_t start = at;
    if (!platform::unicode::isWhiteSpace(platform::unicode::decodeNextLossy(text, at))) {
      out.append(text, start, at - start);
    }
  }
  return out;
}

TEST(JapaneseG2PDebian, TheConvertedAssetsPassTheirChecks) {
  if (!debianJapaneseAssetsPresent()) GTEST_SKIP() << "open-jtalk-mecab-naist-jdic is not installed";
  const fs::path folder = DEZEREZIZI_JA_ASSETS_DIR;
  for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}) {
    EXPECT_NO_THROW(JapaneseMorphDictionary::validateAsset(name, folder / name)) << name;
  }
}

TEST(JapaneseG2PDebian, SentencesTokeniseIntoTheirOwnText) {
  if (!debianJapaneseAssetsPresent()) GTEST_SKIP() << "open-jtalk-mecab-naist-jdic is not installed";
  // Built only after the check above, since GTEST_SKIP returns from the test and the constructor
  // needs the files.
  const JapaneseG2P g2p(DEZEREZIZI_JA_ASSETS_DIR);
  for (const std::string& sentence : testing::japaneseSampleSentences()) {
    const auto words = g2p.tokenizer().tokenize(sentence);
    std::string rebuilt;
    for (const auto& word : words) rebuilt += word.surface;
    // Token surfaces carry no white space, so joined together they must equal the sentence without
    // it. This shows that no character was lost, repeated or rewritten.
    EXPECT_EQ(rebuilt, withoutJapaneseWhiteSpace(sentence)) << sentence;
    // A tokenizer that returned the whole sentence as one token would pass the comparison above
    // but fail here.
    EXPECT_GT(words.size(), 1u) << sentence;
  }
  // Checks the helper itself, including the ideographic space, since the comparison above relies
  // on it.
  EXPECT_EQ(withoutJapaneseWhiteSpace(" 今日 は\u3000晴れ\n"), "今日は晴れ");
  // The converted features carry the pronunciation and the reading.
  const auto today = g2p.tokenizer().tokenize("今日");
  // An assertion, because the checks after it read the first element.
  ASSERT_EQ(today.size(), 1u);
  EXPECT_FALSE(today[0].isUnknown);
  EXPECT_FALSE(today[0].pron.empty());
  EXPECT_FALSE(today[0].kana.empty());
}

TEST(JapaneseG2PDebian, PhonemesLeaveNoKanaOrKanji) {
  if (!debianJapaneseAssetsPresent()) GTEST_SKIP() << "open-jtalk-mecab-naist-jdic is not installed";
  const JapaneseG2P g2p(DEZEREZIZI_JA_ASSETS_DIR);
  for (const std::string& sentence : testing::japaneseSampleSentences()) {
    const std::string phonemes = g2p.phonemize(sentence);
    EXPECT_FALSE(phonemes.empty()) << sentence;
    for (std::size_t at = 0; at < phonemes.size();) {
      const char32_t s = platform::unicode::decodeNextLossy(phonemes, at);
      // Covers the Hiragana and Katakana blocks, including the long-vowel mark ー, which must have
      // become ː by now.
      const bool kana = s >= 0x3040 && s <= 0x30FF;
      // The main block of CJK ideographs and Extension A.
      const bool kanji = (s >= 0x4E00 && s <= 0x9FFF) || (s >= 0x3400 && s <= 0x4DBF);
      EXPECT_FALSE(kana || kanji) << sentence << " -> " << phonemes;
    }
  }
}

}  // namespace
}  // namespace dezerezizi
