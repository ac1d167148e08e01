/*
 * Loads vocabularies from small JSON files written to a temporary folder and from the scripted
 * model folder, then checks which entries survive, how text becomes ids and which error each bad
 * file raises. Encoding looks up one character at a time, leaves out those without an id and puts
 * a 0 at both ends. The length limit applies to the text before that, so 510 scalars give at most
 * 512 ids.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneVocab.h"
#include "Dezerezizi/Kokoro/models/KokoroSymbols.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinCustomLexicon.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;

class KokoroAneVocabFiles : public ::testing::Test {
 protected:
  // Every call overwrites the same file, so a path returned earlier then names the new contents.
  // Load each vocabulary before writing the next.
  fs::path write(const std::string& text) {
    const fs::path path = folder_.path() / "vocab.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  platform::PrivateTempFolder folder_ = platform::PrivateTempFolder::create("kokoro-vocab-");
};

TEST_F(KokoroAneVocabFiles, KeepsSingleCharacterIntegerEntries) {
  const auto vocab = KokoroAneVocab::load(write(R"({"a": 5, "ab": 6, "b": "7"})"));
  EXPECT_EQ(vocab.map(), (KokoroAneVocab::Map{{"a", 5}}));

  // One cluster of two scalars counts; NFD keys meet NFC probes; the later
  // of two equal Characters wins; ids past 32 bits and fractions are skipped.
  const auto more =
      KokoroAneVocab::load(write("{\"e\u0301\": 9, \"\u00e9\": 10, \"x\": 4294967296, \"y\": 1.5, "
                                 "\"z\": -3, \"\": 2, \" \": 16}"));
  // The two spellings of é are one key, so the later 10 replaces 9 and either spelling finds it.
  // The empty key is dropped, while negative ids are kept.
  EXPECT_EQ(more.map(), (KokoroAneVocab::Map{{"\u00e9", 10}, {"z", -3}, {" ", 16}}));
  EXPECT_EQ(more.id("e\u0301"), 10);
  EXPECT_EQ(more.encode("\u00e9 z"), (std::vector<std::int32_t>{0, 10, 16, -3, 0}));
}

TEST_F(KokoroAneVocabFiles, FailuresNameTheFile) {
  const fs::path missing = folder_.path() / "none" / "vocab.json";
  try {
    KokoroAneVocab::load(missing);
    FAIL();
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::vocabMissing);
    EXPECT_EQ(error.path(), missing);
  }
  // A top-level array is valid JSON of the wrong type and gets the vocabulary's own error with the
  // path. The truncated text and the bare string below surface as the JSON decoder's error.
  const fs::path array = fs::path(KOKORO_MODELS_DIR) / "broken" / "vocab-array" / "vocab.json";
  try {
    KokoroAneVocab::load(array);
    FAIL();
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::vocabParseFailed);
    EXPECT_EQ(std::string(error.what()),
              "KokoroAne vocab.json at " + array.string() + " is malformed: expected top-level JSON object");
  }
  EXPECT_THROW(KokoroAneVocab::load(write("{\"a\": ")), platform::json::DecodingError);
  EXPECT_THROW(KokoroAneVocab::load(write("\"a\"")), platform::json::DecodingError);
}

TEST(KokoroAneVocabTest, EncodesUpTo510Scalars) {
  const auto vocab = KokoroAneVocab::load(fs::path(KOKORO_MODELS_DIR) / "scripted" / "vocab.json");
  ASSERT_EQ(vocab.map().size(), 243u);
  // Ids follow the symbol tables' order: the first table starts at 1 and the Mandarin one at 178,
  // so reordering either table breaks the match with the file.
  for (std::size_t i = 0; i < kokoro_models::kokoroSymbols.size(); ++i) {
    EXPECT_EQ(vocab.id(kokoro_models::kokoroSymbols[i]), static_cast<std::int32_t>(i + 1))
        << kokoro_models::kokoroSymbols[i];
  }
  for (std::size_t i = 0; i < kokoro_models::kokoroMandarinSymbols.size(); ++i) {
    EXPECT_EQ(vocab.id(kokoro_models::kokoroMandarinSymbols[i]), static_cast<std::int32_t>(178 + i))
        << kokoro_models::kokoroMandarinSymbols[i];
  }
  // Whatever the Mandarin front end may write has an id.
  for (const auto& symbol : MandarinCustomLexicon::vocabulary()) EXPECT_TRUE(vocab.id(symbol)) << symbol;
  std::string full;
  for (int i = 0; i < 510; ++i) full += (i % 2) ? "ə" : "k";
  const auto ids = vocab.encode(full);
  ASSERT_EQ(ids.size(), 512u);
  EXPECT_EQ(ids.front(), 0);
  EXPECT_EQ(ids.back(), 0);
  EXPECT_EQ(ids[1], *vocab.id("k"));
  EXPECT_EQ(ids[2], *vocab.id("ə"));

  try {
    vocab.encode(full + "k");
    FAIL();
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::phonemeSequenceTooLong);
    EXPECT_EQ(error.count(), 511);
  }
  // Unknown scalars drop out of the ids but count toward the limit.
  std::string unknown = full.substr(0, full.size() - 2) + "\u4e00";
  // The last "ə" takes two bytes, so cutting two and adding the unknown character keeps 510
  // scalars. One has no id, leaving 509 plus the two boundary zeros.
  EXPECT_EQ(vocab.encode(unknown).size(), 511u);
  EXPECT_THROW(vocab.encode(full + "\u4e00"), KokoroAneError);
  EXPECT_EQ(vocab.encode(""), (std::vector<std::int32_t>{0, 0}));
}

}  // namespace
}  // namespace dezerezizi
