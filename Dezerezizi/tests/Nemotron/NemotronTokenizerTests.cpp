/*
 * Checks how the multilingual tokenizer turns ids into text and finds language tags, on a small
 * vocabulary in a temporary folder. The fixture writes the file before each test, and make() then
 * builds a tokenizer from it with the tag ids that the test chooses. The tests without the fixture
 * cover bracket stripping and construction from an absent or truncated file.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Dezerezizi/Nemotron/NemotronMultilingualTokenizer.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

class NemotronTokenizer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(temp_.path() / "tokenizer.json")
        << R"({"0": "<fr>", "1": "\u2581bon", "2": "jour", "3": "<en>", "4": "\u2581ami", "5": "<>", "6": "en",
               "7": "\u2581\u2581hello", "8": "\u2581\u2581\u2581world", "9": "a\tb", "10": "<unk>", "11": "\t",
               "12": "<de>", "13": "<pt-BR>"})";
  }
  NemotronMultilingualTokenizer make(std::set<std::int64_t> tags) {
    return NemotronMultilingualTokenizer(temp_.path() / "tokenizer.json", std::move(tags));
  }
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("nemotron-tokenizer-");
};

TEST_F(NemotronTokenizer, DecodingDropsTagsAndReportsTheFirstLanguage) {
  const auto t = make({0, 3, 5, 6, 12, 13, 99});
  const struct {
    std::vector<std::int64_t> ids;
    std::string text;
    std::optional<std::string> language;
  } cases[] = {
      {{}, "", std::nullopt},
      {{0, 1, 2, 3, 4}, "bonjour ami", "fr"},
      {{99, 1, 12, 2}, "bonjour", "de"},
      {{5, 1}, "bon", ""},
      {{6, 4}, "ami", "en"},
      {{13, 1}, "bon", "pt-BR"},
      {{7, 8}, "hello world", std::nullopt},
      {{11, 9, 11}, "a\tb", std::nullopt},
      {{1, 42, 2}, "bonjour", std::nullopt},
      {{10, 4}, "<unk> ami", std::nullopt},
  };
  // Id 99 is listed as a tag but has no text, so it reports no language and the later 12 gives
  // "de". An empty tag reports an empty string, not an absent one, and id 10 stays in the text
  // because the tag set does not hold it.
  for (const auto& c : cases) {
    const auto d = t.decode(c.ids);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.detectedLanguage, c.language) << c.text;
  }
}

TEST_F(NemotronTokenizer, TagLookupMatchesTheBracketedCodeExactly) {
  const auto t = make({0, 3, 12, 99});
  EXPECT_EQ(t.languageTagTokenId("fr"), 0);
  EXPECT_EQ(t.languageTagTokenId("de"), 12);
  EXPECT_FALSE(t.languageTagTokenId("EN").has_value());
  EXPECT_FALSE(t.languageTagTokenId("it").has_value());
  // A text that is a tag but not listed as one is no tag.
  EXPECT_FALSE(t.languageTagTokenId("pt-BR").has_value());
  EXPECT_EQ(t.tokenText(1), "\u2581bon");
  // Listing 99 as a tag does not give it a text.
  EXPECT_FALSE(t.tokenText(99).has_value());
}

TEST(NemotronTokenizerTags, UnwrappingStripsOnlyWholeBrackets) {
  const std::pair<std::string, std::string> cases[] = {{"<", "<"}, {"<en", "<en"}, {"<pt-BR>", "pt-BR"},
                                                       {"<>", ""}, {"en", "en"},   {"<\u00e9>", "\u00e9"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(NemotronMultilingualTokenizer::unwrapTag(in), out) << in;
}

TEST(NemotronTokenizerTags, AnUnreadableVocabularyFailsConstruction) {
  auto temp = platform::PrivateTempFolder::create("nemotron-tokenizer-");
  EXPECT_THROW(NemotronMultilingualTokenizer(temp.path() / "absent.json", {}), std::exception);
  std::ofstream(temp.path() / "bad.json") << "{\"0\": ";
  EXPECT_THROW(NemotronMultilingualTokenizer(temp.path() / "bad.json", {}), std::exception);
}

}  // namespace
}  // namespace dezerezizi
