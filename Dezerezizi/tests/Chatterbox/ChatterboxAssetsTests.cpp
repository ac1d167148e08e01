// Full-size assets, written at test time into a private temporary folder:
// the multilingual F16 tables and a voice, the Nano tables, and a
// generated grapheme tokenizer over text in every supported language.
#include <gtest/gtest.h>

#include "Dezerezizi/Chatterbox/ChatterboxConstants.h"
#include "Dezerezizi/Chatterbox/ChatterboxTables.h"
#include "Dezerezizi/Chatterbox/ChatterboxTokenizer.h"
#include "Dezerezizi/tests/Chatterbox/ChatterboxTestFiles.h"
#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

using chatterboxtest::TempFiles;
using testing::SafetensorsLayout;

// Spot checks of a table read from patternedF16Tensor(seed).
void expectPatterned(const ChatterboxTables::Table& table, std::int64_t rows, std::int64_t cols, std::uint64_t seed) {
  ASSERT_EQ(table.rows, rows);
  ASSERT_EQ(table.cols, cols);
  ASSERT_EQ(table.values.size(), static_cast<std::size_t>(rows * cols));
  const std::size_t n = table.values.size();
  for (const std::size_t i : {std::size_t{0}, std::size_t{1}, n / 3, n / 2, n - 2, n - 1}) {
    EXPECT_EQ(table.values[i], testing::patternedF16Value(seed, i)) << i;
  }
}

// Builds a voice file in which only the width of the conditioning changes between engines: 1024
// for the multilingual tables, 768 for Nano. The 300 feature rows are two for each of the 150
// prompt tokens.
SafetensorsLayout voiceLayout(std::int64_t width) {
  SafetensorsLayout layout;
  std::vector<float> features(300 * 80);
  for (std::size_t i = 0; i < features.size(); ++i) features[i] = static_cast<float>(i % 80) / 80.0f;
  std::vector<std::int32_t> tokens(150);
  // The largest product is 149 × 43 = 6407, so the remainder never wraps and the 150 ids are all
  // different and below 6561.
  for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = static_cast<std::int32_t>(i * 43 % 6561);
  std::vector<float> embedding(192, 0.125f);
  layout.metadata = nlohmann::ordered_json{{"format", "pt"}};
  layout.tensors.push_back(testing::patternedF16Tensor("t3_cond_emb", {1, 34, width}, 11));
  layout.tensors.push_back(testing::f32Tensor("prompt_feat", {1, 300, 80}, features));
  layout.tensors.push_back(testing::i32Tensor("prompt_token", {1, 150}, tokens));
  layout.tensors.push_back(testing::f32Tensor("embedding", {1, 192}, embedding));
  return layout;
}

TEST(ChatterboxAssets, FullSizeMultilingualTablesAndVoiceLoadAndValidate) {
  // Declared before anything is written, so the folder outlasts every load from it.
  TempFiles files;
  {
    // The inner block frees the written layouts before the files are read back, so the two copies
    // of these large tables are not in memory together.
    SafetensorsLayout tables;
    tables.metadata = nlohmann::ordered_json{{"format", "pt"}};
    // Every tensor has its own seed, so a table loaded under the wrong name fails the spot checks
    // and not just the shape check.
    tables.tensors.push_back(testing::patternedF16Tensor("text_emb", {2454, 1024}, 1));
    tables.tensors.push_back(testing::patternedF16Tensor("speech_emb", {8194, 1024}, 2));
    // The position tables are stored with a leading dimension of 1, which the loader has to drop:
    // {1, 256, 1024} is expected back as 256 rows of 1024.
    tables.tensors.push_back(testing::patternedF16Tensor("text_pos_emb", {1, 256, 1024}, 3));
    tables.tensors.push_back(testing::patternedF16Tensor("speech_pos_emb", {1, 1024, 1024}, 4));
    testing::writeSafetensors(files.path() / "tables.safetensors", tables);
    testing::writeSafetensors(files.path() / "voice-default.safetensors", voiceLayout(1024));
  }
  const auto tables = ChatterboxTables::load(files.path() / "tables.safetensors");
  const auto voice = ChatterboxTables::Voice::load(files.path() / "voice-default.safetensors");
  expectPatterned(tables.textEmb, 2454, 1024, 1);
  expectPatterned(tables.speechEmb, 8194, 1024, 2);
  expectPatterned(tables.textPos, 256, 1024, 3);
  expectPatterned(tables.speechPos, 1024, 1024, 4);
  expectPatterned(voice.condEmb, 34, 1024, 11);
  EXPECT_EQ(voice.promptFeat.rows, 300);
  EXPECT_EQ(voice.promptTokens.size(), 150u);
  EXPECT_EQ(voice.embedding.size(), 192u);
  // Runs after the shape checks above, so a throw here points to the validation rules and not to
  // the loading.
  EXPECT_NO_THROW(ChatterboxTables::validate(tables, voice));
  // The Nano checks refuse the multilingual shapes.
  EXPECT_THROW(ChatterboxTables::validate(ChatterboxTables::Nano{tables.textEmb, tables.speechEmb}, voice), ChatterboxError);
}

TEST(ChatterboxAssets, FullSizeNanoTablesLoadAndValidate) {
  TempFiles files;
  {
    SafetensorsLayout tables;
    // This table alone has 50276 × 768 = 38,611,968 values, about 77 MB as F16.
    tables.tensors.push_back(testing::patternedF16Tensor("text_emb", {50276, 768}, 5));
    tables.tensors.push_back(testing::patternedF16Tensor("speech_emb", {6563, 768}, 6));
    testing::writeSafetensors(files.path() / "tables.safetensors", tables);
    testing::writeSafetensors(files.path() / "voice-default.safetensors", voiceLayout(768));
  }
  const auto tables = ChatterboxTables::Nano::load(files.path() / "tables.safetensors");
  const auto voice = ChatterboxTables::Voice::load(files.path() / "voice-default.safetensors");
  expectPatterned(tables.textEmb, 50276, 768, 5);
  expectPatterned(tables.speechEmb, 6563, 768, 6);
  EXPECT_NO_THROW(ChatterboxTables::validate(tables, voice));
}

TEST(ChatterboxAssets, GraphemeTokenizerEncodesEverySupportedLanguage) {
  TempFiles files;
  const auto layout = testing::generatedGraphemeTokenizer(2400);
  // The generator is asked for 2400 entries and may end up slightly below. The lower bound keeps
  // the vocabulary close to full size, so the test does not pass on a tiny one.
  EXPECT_GE(layout.vocab.size(), 2300u);
  EXPECT_LE(layout.vocab.size(), 2400u);
  const auto file = files.write("grapheme_mtl_merged_expanded_v1.json", testing::tokenizerJson(layout).dump());
  const ChatterboxTokenizer tokenizer(file);
  // An id is used as a row number of the text embedding table, so the whole vocabulary must stay
  // below this count, as must each id produced further down.
  const std::int64_t rows = ChatterboxConstants::textVocabularySize;
  EXPECT_NO_THROW(tokenizer.validateIds(rows));
  // Compares the counts only; the loop then asks for sample text in each supported language.
  ASSERT_EQ(testing::sampleLanguages().size(), ChatterboxConstants::supportedLanguages().size());
  for (const auto& language : ChatterboxConstants::supportedLanguages()) {
    const std::string text = testing::sampleText(language, 2000);
    // Length is counted in grapheme clusters, not bytes, since many of these scripts take several
    // bytes for a letter. The count of 2000 is also what the number of ids is compared with at the
    // end.
    ASSERT_EQ(platform::unicode::graphemeClusters(text).size(), 2000u) << language;
    // The text goes through prepareText first, and the language is passed separately: encode puts
    // its "[code]" token in front, which the check on the first id relies on.
    const auto ids = tokenizer.encode(ChatterboxTokenizer::prepareText(text), language);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), tokenizer.vocab().at("[" + language + "]")) << language;
    std::size_t unknown = 0;
    for (const auto id : ids) {
      // The id checks come before the unknown count, so an id outside the table ends the test at
      // the language that produced it.
      EXPECT_GE(id, 0);
      ASSERT_LT(id, rows) << language;
      if (id == tokenizer.unkId()) ++unknown;
    }
    // The generated vocabulary holds every letter these texts use once they
    // are lower-cased and decomposed.
    EXPECT_EQ(unknown, 0u) << language;
    // Merges shorten the text: fewer ids than characters.
    EXPECT_LT(ids.size(), 2000u) << language;
  }
}

}  // namespace
}  // namespace dezerezizi
