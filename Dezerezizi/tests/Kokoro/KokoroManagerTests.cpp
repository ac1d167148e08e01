// The Kokoro manager over a store of tiny models and a predictor double:
// default voices, the 510-scalar limit, chunking and the single-chunk
// mend, halving at the pause nearest the middle, the language front ends'
// text paths through the textnorm seam, pause lengths, the known-bug
// warning and the WAV output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "Dezerezizi/Kokoro/KokoroAneManager.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsFrontEnd/SynthesisText.h"
#include "Dezerezizi/TtsFrontEnd/TextNormLibrary.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Kokoro/KokoroStageDoubles.h"
#include "Dezerezizi/tests/support/MorphDictionaryWriter.h"
#include "platform/foundation/System/OperatingSystemVersion.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The textnorm table with fstNormalize answering `answer` (NULL for none)
// and every release counted.
struct FakeTextNorm {
  // The state is static because the table entries are captureless lambdas and cannot reach an
  // instance. All fakes therefore share it, and building a new one resets the answer and both
  // counters.
  static inline const char* answer = nullptr;
  static inline int calls = 0;
  static inline int releases = 0;
  // The constructor does not reset this, so it holds the language of the latest normalise call,
  // even one made under an earlier fake.
  static inline std::string lastLanguage;

  // Starts from the real table, so the entries not replaced below keep their real functions.
  TextNormLibrary table = TextNormLibrary::real();
  FakeTextNorm(const char* reply) {
    answer = reply;
    calls = releases = 0;
    table.fstNormalize = [](const char*, const char* language) -> char* {
      ++calls;
      lastLanguage = language;
      // The answer is copied to the heap because freeString below hands its argument to std::free,
      // which must never see a string literal.
      return answer ? strdup(answer) : nullptr;
    };
    table.freeString = [](char* text) {
      // A null release is not counted, so releases equals the number of answers given back.
      if (text) ++releases;
      std::free(text);
    };
  }
};

class KokoroManager : public HubFixture {
 protected:
  // Writes the variant's files, then installs the predictor in the store before the manager
  // receives it, so no stage runs a real model. The voice argument is empty, which leaves the
  // choice of default voice to the variant.
  std::unique_ptr<KokoroAneManager> manager(KokoroAneVariant variant) {
    writeKokoroRepository(root_, variant);
    auto store = std::make_shared<KokoroAneModelStore>(root_, KokoroAneComputeUnits::cpuOnly(), variant);
    store->setPredictor(double_.predictor());
    return std::make_unique<KokoroAneManager>(variant, std::nullopt, root_, KokoroAneComputeUnits(), store);
  }

  std::string kokoroRepo() const { return "Zoviva/kokoro-82m-coreml"; }

  // The chunks' own runs, end to end.
  std::vector<float> chunkSamples(KokoroAneManager& manager, const std::string& phonemes) {
    // Cuts the UTF-8 string into whole scalars: decodeNext moves position past one scalar and
    // substr takes the bytes between. The split counts its 510 limit in these units, so a two-byte
    // phoneme counts once.
    std::vector<std::string> characters;
    for (std::size_t position = 0; position < phonemes.size();) {
      const std::size_t start = position;
      platform::unicode::decodeNext(phonemes, position);
      characters.push_back(phonemes.substr(start, position - start));
    }
    std::vector<float> out;
    // Ranges are half-open, and characters between two ranges are left out of both runs.
    for (const auto& range : splitSynthesisText(characters, 510, synthesisBreakCharacters())) {
      std::string chunk;
      for (std::size_t i = range.start; i < range.end; ++i) chunk += characters[i];
      // Every chunk is a separate run through the public phoneme call, and the samples are joined
      // with nothing between them. Tests compare this with what one long call returns.
      const auto piece = manager.synthesizeDetailedPhonemes(chunk);
      out.insert(out.end(), piece.samples.begin(), piece.samples.end());
    }
    return out;
  }

  // Tests change its fields after manager() has returned, and the predictor follows them. Managers
  // are locals of the test body, so they are gone before this member is destroyed.
  StagePredictorDouble double_;
};

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Three phonemes plus the two tokens the encoder adds make 5. The expected 10 frames are two per
// token, and each frame is 600 samples.
TEST_F(KokoroManager, aJapaneseManagerWithoutAVoiceSpeaksWithJfAlpha) {
  auto japanese = manager(KokoroAneVariant::japanese);
  EXPECT_EQ(japanese->defaultVoice(), "jf_alpha");
  const auto result = japanese->synthesizeDetailedPhonemes("abc");
  EXPECT_EQ(result.samples.size(), 600u * 10);
  EXPECT_TRUE(logged("Loaded voice pack 'jf_alpha'"));
  EXPECT_EQ(result.phonemes, "abc");
}

// Pins both sides of the limit. 510 phonemes become 512 encoder tokens, and one more phoneme
// throws. The error's count is the 511 phonemes passed in, without the two added tokens.
TEST_F(KokoroManager, fiveHundredTenPhonemesRunAndFiveHundredElevenFail) {
  auto japanese = manager(KokoroAneVariant::japanese);
  EXPECT_EQ(japanese->synthesizeDetailedPhonemes(std::string(510, 'a')).encoderTokens, 512);
  try {
    japanese->synthesizeDetailedPhonemes(std::string(511, 'a'));
    FAIL();
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::phonemeSequenceTooLong);
    EXPECT_EQ(error.count(), 511);
  }
}

// The piece is 16 characters long, so the text has 800 and cannot fit in one run. The result must
// carry the phonemes and normalised text of the whole input, not those of the last chunk.
TEST_F(KokoroManager, aLongTextIsSpokenChunkByChunkWithTheWholePhonemesAndNormalisedText) {
  auto spanish = manager(KokoroAneVariant::spanish);
  const std::string text = repeated("hola amigo mio, ", 50);
  const auto prepared = spanish->prepareText(text);
  const auto result = spanish->synthesizeDetailed(text);
  EXPECT_EQ(result.phonemes, prepared.phonemes);
  EXPECT_EQ(result.normalizedText, prepared.normalizedText);
  // Two empty optionals would compare equal above, so this makes sure there is a text at all.
  ASSERT_TRUE(result.normalizedText);
  EXPECT_GT(prepared.phonemes.size(), 510u);
  EXPECT_EQ(result.samples, chunkSamples(*spanish, prepared.phonemes));
  // acousticFrames must be the sum over the chunks for this to hold, at 600 samples a frame.
  EXPECT_EQ(result.samples.size(), 600u * static_cast<std::size_t>(result.acousticFrames));
}

// The text is 511 characters, one over the limit, but the split drops the trailing space and
// leaves a single chunk of 510. That chunk gives 512 tokens, while the reported phonemes still
// include the space.
TEST_F(KokoroManager, aTextThatMakesOneChunkRunsThatChunk) {
  auto japanese = manager(KokoroAneVariant::japanese);
  const std::string text = std::string(510, 'a') + " ";
  const auto result = japanese->synthesizeDetailed(text);
  EXPECT_EQ(result.encoderTokens, 512);
  EXPECT_EQ(result.phonemes, text);
  EXPECT_FALSE(result.normalizedText);
}

TEST_F(KokoroManager, aChunkOverTheFrameCapIsHalvedAtThePauseNearestTheMiddle) {
  auto japanese = manager(KokoroAneVariant::japanese);
  const std::string text = "abcdefghij, abcdefghij, abcdefghij";
  // The text has 34 characters, 36 tokens with the two added ones, so at 70 frames a token a
  // single run would need 2520 frames.
  double_.framesPerToken = 70;
  // No pause to cut at: the cap error comes back.
  try {
    japanese->synthesizeDetailed(text);
    FAIL();
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::acousticFramesExceedCap);
  }
  // Giving the comma a pause turns it into a place to cut, and the same text now succeeds.
  japanese->setPunctuationPauses({{",", 100ms}});
  const auto joined = japanese->synthesizeDetailed(text);
  EXPECT_EQ(joined.phonemes, text);
  EXPECT_LE(joined.acousticFrames, 4000);
  // The vocabulary can be read here because the synthesis above has already loaded the store.
  const auto vocab = japanese->store().vocabulary();
  // Repeats the manager's own cut by hand, with the same pause table, so that the two halves can
  // be run separately and compared with the joined result.
  const auto spans = KokoroAnePauses::spans(text, *vocab, nullptr, japanese->punctuationPauses());
  const auto pieces = KokoroAnePauses::splitInHalf(text, spans, nullptr);
  ASSERT_TRUE(pieces);
  const auto first = japanese->synthesizeDetailedPhonemes((*pieces)[0].text);
  const auto second = japanese->synthesizeDetailedPhonemes((*pieces)[1].text);
  std::vector<float> halves = first.samples;
  halves.insert(halves.end(), second.samples.begin(), second.samples.end());
  // Samples and frames must both be the plain sum of the halves: nothing is lost, repeated or
  // inserted at the cut.
  EXPECT_EQ(joined.samples, halves);
  EXPECT_EQ(joined.acousticFrames, first.acousticFrames + second.acousticFrames);
}

// The fake would return "changed", so the unchanged phonemes and the zero call count together show
// that ASCII input never reaches textnorm.
TEST_F(KokoroManager, japaneseAsciiPassesThroughUntouched) {
  auto japanese = manager(KokoroAneVariant::japanese);
  FakeTextNorm fake("changed");
  ScopedTextNormLibrary scope(fake.table);
  const auto prepared = japanese->prepareText("konnichiwa sekai");
  EXPECT_EQ(prepared.phonemes, "konnichiwa sekai");
  EXPECT_FALSE(prepared.normalizedText);
  EXPECT_EQ(FakeTextNorm::calls, 0);
}

TEST_F(KokoroManager, japaneseTextIsWidenedNormalisedAndReadByTheJapaneseFrontEnd) {
  auto japanese = manager(KokoroAneVariant::japanese);
  // Written after manager(), which lays down the variant's repository, and before the first
  // prepareText that needs the front end.
  writeScriptedJapaneseAssets(root_ / "kokoro-82m-coreml" / "ANE-ja" / "g2p");
  {
    // The library's answer is what the front end reads.
    FakeTextNorm fake("猫です。");
    ScopedTextNormLibrary scope(fake.table);
    const auto prepared = japanese->prepareText("ﾈｺです");
    EXPECT_EQ(prepared.phonemes, "neko desɨ.");
    EXPECT_EQ(prepared.normalizedText, "猫です。");
    EXPECT_EQ(FakeTextNorm::lastLanguage, "ja");
  }
  // Without an answer the widened text is read: half-width katakana made
  // full width, the tilde before a digit made 〜.
  FakeTextNorm none(nullptr);
  // The first fake's scope has ended by now. Both fakes share static state, so the new one is
  // built only after the earlier checks are done.
  ScopedTextNormLibrary scope(none.table);
  const auto prepared = japanese->prepareText("ﾈｺ1～3");
  EXPECT_EQ(prepared.normalizedText, "ネコ1〜3");
  EXPECT_EQ(prepared.phonemes, "neko iʨikaɾa saɴ");
  EXPECT_TRUE(logged("Loaded Japanese G2P (dictionary + kana rules)"));
  try {
    // The scripted assets give no reading for this character, and an empty result is an error that
    // quotes the input. message() is the text without the prefix that what() puts before it.
    japanese->prepareText("鬱");
    ADD_FAILURE() << "no error";
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.message(), "Japanese G2P produced no phonemes for '鬱'.");
  }
  try {
    // The language check is on the store, so asking it directly fails too. The temporary manager
    // lives until the end of this statement.
    manager(KokoroAneVariant::spanish)->store().japaneseG2P();
    ADD_FAILURE() << "no error";
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.message(), "Japanese G2P requested on a non-japanese store");
  }
}

TEST_F(KokoroManager, mandarinTextWithHanIsReadByTheMandarinFrontEndWithItsPunctuationMap) {
  auto mandarin = manager(KokoroAneVariant::mandarin);
  writeMandarinRepository(root_);
  // The entry mixes both notations: a syllable after @ is taken as written, and jie1 is converted
  // from pinyin. Tone 1 is not the usual tone of this word, so finding ㄐㄝ1 in the result proves
  // that the entry was used.
  mandarin->setMandarinCustomLexicon(MandarinCustomLexicon::parse("世界 @ㄕ十4 jie1\n"));
  // The library's answer is what the front end reads.
  FakeTextNorm fake("你好，世界。");
  ScopedTextNormLibrary scope(fake.table);
  const auto prepared = mandarin->prepareText("你好,世界");
  EXPECT_EQ(FakeTextNorm::lastLanguage, "zh");
  EXPECT_EQ(prepared.phonemes, "ㄋㄧ2ㄏㄠ3, ㄕ十4ㄐㄝ1.");
  EXPECT_EQ(prepared.normalizedText, "你好，世界。");
  ASSERT_TRUE(prepared.sourceCharacters);
  // Keys are scalar positions in the phoneme string, not bytes. ㄋㄧ2ㄏㄠ3 fills 0 to 5, so the comma
  // is at 6; a space and the six scalars of the second word follow, which puts the full stop at
  // 14.
  const KokoroAnePauses::SourceCharacters expected = {{6, "，"}, {14, "。"}};
  EXPECT_EQ(*prepared.sourceCharacters, expected);
  // The line continues with table sizes, so only its start is matched. One match means the front
  // end was built once.
  const auto lines = loggedMessages();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Loaded Mandarin G2P (phrases=", 0) == 0; }),
            1);
}

// With no Han characters the Mandarin front end is skipped. The normalised text itself becomes the
// phonemes and normalizedText stays unset.
TEST_F(KokoroManager, mandarinWithoutHanGivesItsNormalisedTextAsPhonemes) {
  auto mandarin = manager(KokoroAneVariant::mandarin);
  {
    FakeTextNorm fake("ni hao");
    ScopedTextNormLibrary scope(fake.table);
    const auto prepared = mandarin->prepareText("123");
    EXPECT_EQ(prepared.phonemes, "ni hao");
    EXPECT_FALSE(prepared.normalizedText);
    EXPECT_EQ(FakeTextNorm::lastLanguage, "zh");
    // The library's string must be given back exactly once after it has been read.
    EXPECT_EQ(FakeTextNorm::releases, 1);
  }
  FakeTextNorm none(nullptr);
  ScopedTextNormLibrary scope(none.table);
  // Without an answer the input is used as it stands, and there is nothing to release.
  EXPECT_EQ(mandarin->phonemes("abc"), "abc");
  EXPECT_EQ(FakeTextNorm::calls, 1);
  EXPECT_EQ(FakeTextNorm::releases, 0);
}

TEST_F(KokoroManager, europeanOutputWithoutALetterQuotesTheTextAsGiven) {
  // Puts a small French lexicon in the shared folder before the French manager runs.
  writeFile(root_ / "kokoro" / "fr_lexicon_cache.json", R"({"lower":{"le":["l","ə"]},"caseSensitive":{}})");
  for (const auto variant : {KokoroAneVariant::spanish, KokoroAneVariant::french}) {
    auto speaker = manager(variant);
    // The answer has no letter, so neither language can make phonemes from it. The error must
    // still quote the caller's "12" and not this normalised text.
    FakeTextNorm fake("!!! ...");
    ScopedTextNormLibrary scope(fake.table);
    try {
      speaker->prepareText("12");
      ADD_FAILURE() << rawValue(variant);
    } catch (const KokoroAneError& error) {
      EXPECT_EQ(std::string(error.what()), "KokoroAne input processing failed: G2P produced no phonemes for '12'.");
    }
    EXPECT_EQ(FakeTextNorm::lastLanguage, variant == KokoroAneVariant::spanish ? "es" : "fr");
  }
}

// Lengths are divided by 25 ms and held between 1 and 2000 frames. 0 ms and 10 ms both give 1,
// 62.5 ms is 2.5 frames and gives 3, and 60 s would be 2400 but is cut to 2000.
TEST_F(KokoroManager, pauseLengthsBecomeFramesOfTwentyFiveMilliseconds) {
  auto japanese = manager(KokoroAneVariant::japanese);
  japanese->setPunctuationPauses({{",", 0ms}, {".", 10ms}, {"!", 62500us}, {"?", 60s}, {";", 50ms}});
  const KokoroAnePauses::PauseTable expected = {{",", 1}, {".", 1}, {"!", 3}, {"?", 2000}, {";", 2}};
  EXPECT_EQ(japanese->punctuationPauses(), expected);
  // A new table replaces the old one as a whole; the five earlier marks are gone, not merged.
  japanese->setPunctuationPauses({{":", 75ms}});
  EXPECT_EQ(japanese->punctuationPauses(), (KokoroAnePauses::PauseTable{{":", 3}}));
}

TEST_F(KokoroManager, theKnownBugWarningShowsOncePerInitializeOnlyOn26Point4And26Point5) {
  auto japanese = manager(KokoroAneVariant::japanese);
  // Counts over the whole log so far, so the expected numbers below are running totals. It also
  // checks that each warning carries its reference.
  const auto warnings = [&] {
    int count = 0;
    for (const auto& line : messagesAt(platform::log::LogType::error)) {
      if (line.find("known Apple BNNS bug") != std::string::npos) {
        EXPECT_NE(line.find(" See https://github.com/Zoviva/Dezerezizi/issues/844"), std::string::npos);
        ++count;
      }
    }
    return count;
  };
  japanese->initialize();
  EXPECT_EQ(warnings(), 0);
  // The manager is already initialized, yet each further call warns again, so the check belongs to
  // the call and not to the load. 26.5.1 shows that the patch number does not matter.
  for (const auto& version : {platform::OperatingSystemVersion{26, 4, 0}, platform::OperatingSystemVersion{26, 5, 1}}) {
    platform::setOperatingSystemVersionForTesting(version);
    japanese->initialize();
  }
  platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{26, 6, 0});
  japanese->initialize();
  // The version override is process-wide, so it is removed before the results are checked.
  platform::setOperatingSystemVersionForTesting(std::nullopt);
  EXPECT_EQ(warnings(), 2);
  EXPECT_TRUE(japanese->isAvailable());
}

TEST_F(KokoroManager, cleanupDropsTheModelsAndTheNextCallLoadsThemAgain) {
  auto japanese = manager(KokoroAneVariant::japanese);
  japanese->initialize({{"jf_alpha"}});
  japanese->cleanup();
  EXPECT_FALSE(japanese->isAvailable());
  // Synthesis reloads by itself, with no initialize() in between. Two phonemes make 4 tokens and 8
  // frames.
  EXPECT_EQ(japanese->synthesizeDetailedPhonemes("ab").samples.size(), 600u * 8);
  EXPECT_TRUE(japanese->isAvailable());
}

TEST_F(KokoroManager, wavOutputIs24kHzMono16Bit) {
  auto japanese = manager(KokoroAneVariant::japanese);
  const auto bytes = japanese->synthesizePhonemes("abc");
  const fs::path file = temp_.path() / "speech.wav";
  // The explicit size keeps the zero bytes of the WAV data, which a C string would end at.
  writeFile(file, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const fs::path report = temp_.path() / "soxi.txt";
  // soxi prints one value per call: rate, channels, then bits. The && chain makes the exit status
  // non-zero if one of them fails, and the parentheses send all three outputs to the report.
  const std::string command = "(soxi -r '" + file.string() + "' && soxi -c '" + file.string() + "' && soxi -b '" +
                              file.string() + "') > '" + report.string() + "'";
  ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
  EXPECT_EQ(platform::files::readWholeFile(report), "24000\n1\n16\n");
}

class KokoroManagerEnglish : public KokoroManager {
 protected:
  // The letter-copying neural G2P and a small lexicon in the shared folder.
  std::unique_ptr<KokoroAneManager> english(const std::string& lexicon) {
    // The copy below needs its parent folder to exist, and manager(), which writes into root_,
    // runs last.
    fs::create_directories(root_);
    fs::copy(fs::path(DEZEREZIZI_G2P_MODELS_DIR) / "scripted" / "copy" / "kokoro", root_ / "kokoro",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Written after the copy so that the test's lexicon replaces one the copy may have brought.
    writeFile(root_ / "kokoro" / "us_lexicon_cache.json", lexicon);
    return manager(KokoroAneVariant::english);
  }
  // Matches the start and the end of the warning, because the reason between the brackets varies.
  int unavailableWarnings() const {
    int count = 0;
    for (const auto& line : messagesAt(platform::log::LogType::error)) {
      if (line.rfind("English lexicon unavailable (", 0) == 0 &&
          line.find("); using BART G2P only") != std::string::npos) {
        ++count;
      }
    }
    return count;
  }
};

// The lexicon's ɾ comes out as T. The custom entry is the sound of another word, so it cannot be
// mistaken for the cached reading, and an empty custom lexicon must bring that reading back.
TEST_F(KokoroManagerEnglish, aNewCustomLexiconReplacesTheCachedPhonemizerAndFlapsBecomeT) {
  auto speaker = english(R"({"lower":{"water":["w","ˈ","ɔ","ɾ","ɚ"]},"caseSensitive":{"A":["ˈ","A"]}})");
  EXPECT_EQ(speaker->phonemizeEnglish("water"), "wˈɔTɚ");
  speaker->setEnglishCustomLexicon({{"water", "ʤˈuːs"}});
  EXPECT_EQ(speaker->phonemizeEnglish("water"), "ʤˈuːs");
  speaker->setEnglishCustomLexicon({});
  EXPECT_EQ(speaker->phonemizeEnglish("water"), "wˈɔTɚ");
  EXPECT_EQ(unavailableWarnings(), 0);
}

// The second call warns again, which shows that the failure is not remembered: the file is tried
// on every call while the neural result stays the same.
TEST_F(KokoroManagerEnglish, anUnreadableLexiconFallsBackToTheNeuralG2PAndIsTriedAgain) {
  auto speaker = english("not a lexicon");
  const std::string first = speaker->phonemizeEnglish("water");
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(unavailableWarnings(), 1);
  EXPECT_EQ(speaker->phonemizeEnglish("water"), first);
  EXPECT_EQ(unavailableWarnings(), 2);
}

}  // namespace
}  // namespace dezerezizi::testing
