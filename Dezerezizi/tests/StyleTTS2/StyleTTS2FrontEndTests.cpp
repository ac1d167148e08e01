// The English front end from an empty models root on the local hub: the
// G2P files and the US lexicon cache are fetched into the Kokoro folder,
// the lexicon loads against the StyleTTS2 symbols, and a 300-word paragraph
// becomes symbol ids, its lexicon words without the neural model and the
// others through the copy model (counted).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/StyleTTS2/StyleTTS2Phonemizer.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2TextCleaner.h"
#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Tts/G2PTestSupport.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
namespace D = StyleTTS2ResourceDownloader;
namespace T = StyleTTS2TextCleaner;

// Six words of our own; every other word is in the pronouncing dictionary.
constexpr const char* kParagraph =
    "Every morning the baker opened her small shop on the corner before the sun came up. She lit the old "
    "oven, mixed flour with water and salt, and shaped the dough into long loaves while the street "
    "outside was still dark and quiet. Her neighbors said that the smell of fresh bread woke them more "
    "gently than any clock. One winter a stranger arrived in the town with a heavy coat and a wooden box "
    "full of strange tools. He called himself a blorptastic inventor and said that he could build a "
    "machine to bake a thousand loaves an hour. The baker listened politely, gave him a warm roll, and "
    "went back to her work. The stranger rented a room above the shop and worked through the night, "
    "hammering and whistling. After three weeks he invited the whole town to see his quimbleforth engine. "
    "It was tall and shining, with copper pipes, glass windows and a row of brass handles. When he pulled "
    "the first handle, the machine coughed, shook, and threw a cloud of flour over the crowd. When he "
    "pulled the second, it began to sing a zandrovex tune that nobody had ever heard. The children "
    "laughed and danced, and even the mayor smiled. At last the inventor pulled the third handle, and a "
    "single perfect loaf slid out onto a silver tray. He cut it into small pieces and shared it with "
    "everyone. The people agreed that it tasted almost as good as the bread from the corner shop. The "
    "baker tasted it too and said it needed a little more salt. The inventor laughed, packed his "
    "plinkerdoo tools, and left the machine in the square, where it still stands today. Children climb on "
    "it in the summer, and the birds build their nests between its frobnitzel pipes. Every morning the "
    "baker still opens her shop before the sun comes up, and the grumbletoff handles shine in the early "
    "light.";
// The order matters: it is the order in which the words occur in the paragraph, and the list of
// words asked of the model is compared with it as a whole.
const std::vector<std::string> inventedWords = {"blorptastic", "quimbleforth", "zandrovex", "plinkerdoo",
                                                "frobnitzel", "grumbletoff"};

class StyleTTS2FrontEnd : public HubFixture {};

TEST_F(StyleTTS2FrontEnd, TextBecomesSymbolIdsFromAnEmptyModelsRoot) {
  const std::string kokoroRepo = "Zoviva/kokoro-82m-coreml";
  const fs::path g2p = fs::path(DEZEREZIZI_G2P_MODELS_DIR) / "scripted" / "copy" / "kokoro";
  publishFolder(kokoroRepo, "main", g2p, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"});
  hub_.addFile(kokoroRepo, "main", "us_lexicon_cache.json",
               platform::files::readWholeFile(fs::path(KOKORO_LEXICON_DIR) / "us_lexicon_cache.json"));
  // The root must not exist yet. Otherwise a file left there earlier could satisfy the existence
  // checks below without having been fetched.
  ASSERT_FALSE(fs::exists(root_));

  D::ensureG2PAssets(root_);
  const fs::path kokoro = D::ensureLexiconCache(root_);
  EXPECT_EQ(kokoro, root_ / "kokoro");
  for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json", "us_lexicon_cache.json"}) {
    EXPECT_TRUE(fs::exists(kokoro / name)) << name;
  }

  const std::unordered_set<std::string> symbols(T::symbols().begin(), T::symbols().end());
  // A set drops duplicates, so 177 also says that no symbol is listed twice. The same number is
  // the upper bound of the ids further down.
  ASSERT_EQ(symbols.size(), 177u);
  LexiconAssetCache cache;
  cache.load(kokoro, symbols, D::lexiconCacheFile);
  ASSERT_TRUE(cache.isLoaded());
  auto lexicon = cache.snapshot();
  EXPECT_GT(lexicon.wordToPhonemes.size(), 100000u);
  // This stops the test at once if a word is in the lexicon after all: it would then be looked up,
  // never reach the model, and make the later comparisons fail for a misleading reason.
  for (const auto& word : inventedWords) ASSERT_EQ(lexicon.wordToPhonemes.count(word), 0u) << word;

  std::vector<std::string> asked;
  const auto model = StyleTTS2Phonemizer::modelG2P(G2PModel::shared(root_));
  // Both maps are moved out of the snapshot here, so anything that reads the snapshot has to come
  // before this statement. The callback holds references to the word list and the model, which are
  // declared earlier and therefore outlive the phonemizer.
  const StyleTTS2Phonemizer phonemizer(
      std::make_shared<const StyleTTS2Phonemizer::Lexicon>(std::move(lexicon.wordToPhonemes)),
      std::make_shared<const StyleTTS2Phonemizer::Lexicon>(std::move(lexicon.caseSensitiveWordToPhonemes)),
      [&](std::string_view word) {
        // The word is noted before the model runs, so the list holds exactly what the lexicon
        // lookup could not answer, in the order of asking.
        asked.emplace_back(word);
        return model(word);
      });

  const std::string phonemes = phonemizer.phonemize(kParagraph);
  // Equality of the whole lists shows three things: each invented word was asked for once, in text
  // order, and no dictionary word went to the model.
  EXPECT_EQ(asked, inventedWords);
  for (const auto& word : inventedWords) {
    // The copied phonemes are searched for with a blank on both sides, so a match inside a longer
    // word does not count. This works because every invented word in the paragraph has a word
    // before and after it and touches no punctuation.
    std::string copied;
    for (const auto& piece : copyPhonemesOf(word)) copied += piece;
    EXPECT_NE(phonemes.find(" " + copied + " "), std::string::npos) << word;
  }
  // The lexicon's diphthong capitals are written out.
  for (const char* capital : {"A", "O", "I", "Y", "W"}) EXPECT_EQ(phonemes.find(capital), std::string::npos) << capital;
  // The final diphthong comes out as two characters, not as the capital O. Neither this word nor
  // the next may reach the model, or the count at the end of the test would be off.
  EXPECT_EQ(phonemizer.phonemize("hello"), "h\u0259l\u02C8o\u028A");
  // The two letters are spoken by name, each with its own stress mark and with a blank between
  // them.
  EXPECT_EQ(phonemizer.phonemize("AI"), "\u02C8e\u026A \u02C8a\u026A");

  // With true as second argument the ids start with the pad, id 0. That is why the id count below
  // is the character count plus one.
  const auto ids = T::encode(phonemes, true);
  EXPECT_GT(ids.size(), 1200u);
  EXPECT_EQ(ids.front(), 0);
  for (const std::int32_t id : ids) {
    ASSERT_GE(id, 0);
    ASSERT_LT(id, 177);
  }
  // Every character of the phoneme string is a symbol: nothing was dropped.
  EXPECT_EQ(ttstext::characters(phonemes).size() + 1, ids.size());
  EXPECT_EQ(phonemizer.tokenIds(kParagraph), ids);
  // The paragraph has now been phonemized twice, which gives 2 * 6 = 12 questions. The phonemizer
  // thus asks again for a word it has already had answered.
  EXPECT_EQ(asked.size(), 2 * inventedWords.size());
}

}  // namespace
}  // namespace dezerezizi::testing
