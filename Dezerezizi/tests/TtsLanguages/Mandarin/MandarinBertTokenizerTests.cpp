/*
 * Covers two text parsers for Mandarin: the BERT vocabulary with its encoder, and the catalog of
 * polyphonic characters with their bopomofo labels. Vocabulary tests write vocab.txt and load it,
 * while the encoder tests build a tokenizer straight from a map so that the expected ids are
 * visible. Catalog tests parse strings directly. In both, positions serve as ids, so line order in
 * the vocabulary and sort order in the catalog are part of the result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinBertTokenizer.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPolyphoneCatalog.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using Catalog = MandarinPolyphoneCatalog;

// These take ids 0 to 3, so the first line a test appends gets id 4.
const char* const bertSpecials = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";

class MandarinBertTokenizerTest : public ::testing::Test {
 protected:
  // Each call replaces the same file, so load a vocabulary before writing the next one.
  fs::path write(std::string_view text) {
    const fs::path path = folder_.path() / "vocab.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

 private:
  platform::PrivateTempFolder folder_ = platform::PrivateTempFolder::create("dezerezizi-bert-vocab-");
};

TEST_F(MandarinBertTokenizerTest, SpecialTokensTakeTheirLineNumbers) {
  const auto tokenizer = MandarinBertTokenizer::fromFile(write(std::string(bertSpecials) + "中\n国\n"));
  EXPECT_EQ(tokenizer.padId(), 0);
  EXPECT_EQ(tokenizer.unkId(), 1);
  EXPECT_EQ(tokenizer.clsId(), 2);
  EXPECT_EQ(tokenizer.sepId(), 3);
  EXPECT_EQ(tokenizer.vocab().at("国"), 5);
  EXPECT_EQ(tokenizer.vocab().size(), 6u);  // the final line break adds no token
}

TEST_F(MandarinBertTokenizerTest, LinesAreNumberedWithEmptyOnesAndCrLfEqualsLf) {
  const std::string lf = std::string(bertSpecials) + "中\n\n国\n行";
  std::string crlf;
  for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto fromLf = MandarinBertTokenizer::fromFile(write(lf));
  // The empty line uses up id 5 between 中 (4) and 国 (6). Skipping it would shift each later id by
  // one.
  EXPECT_EQ(fromLf.vocab().at(""), 5);
  EXPECT_EQ(fromLf.vocab().at("国"), 6);
  EXPECT_EQ(fromLf.vocab().at("行"), 7);
  EXPECT_EQ(MandarinBertTokenizer::fromFile(write(crlf)).vocab(), fromLf.vocab());
  // The last of repeated lines wins.
  EXPECT_EQ(MandarinBertTokenizer::parse(std::string(bertSpecials) + "中\n中\n", "v").vocab().at("中"), 5);
}

TEST_F(MandarinBertTokenizerTest, LoadFailuresNameTheFirstMissingTokenOrTheEmptyFile) {
  try {
    // [CLS], [SEP] and [PAD] are all absent, and the error names [CLS], so that one is looked up
    // before the other two.
    MandarinBertTokenizer::fromFile(write("[UNK]\n中\n"));
    FAIL() << "loaded";
  } catch (const MandarinBertTokenizer::LoadError& error) {
    EXPECT_EQ(error.kind(), MandarinBertTokenizer::LoadError::Kind::missingSpecialToken);
    EXPECT_STREQ(error.what(), "BERT vocab is missing required special token '[CLS]'");
  }
  try {
    MandarinBertTokenizer::fromFile(write("[CLS]\n[SEP]\n[UNK]\n"));
    FAIL() << "loaded";
  } catch (const MandarinBertTokenizer::LoadError& error) {
    EXPECT_EQ(error.token(), "[PAD]");
  }
  const fs::path empty = write("");
  try {
    MandarinBertTokenizer::fromFile(empty);
    FAIL() << "loaded";
  } catch (const MandarinBertTokenizer::LoadError& error) {
    EXPECT_EQ(error.kind(), MandarinBertTokenizer::LoadError::Kind::emptyVocab);
    EXPECT_EQ(std::string(error.what()), "BERT vocab at " + empty.string() + " is empty");
  }
  // The byte 0xFF cannot occur in UTF-8. Only some standard exception is required, not a
  // LoadError.
  EXPECT_THROW(MandarinBertTokenizer::fromFile(write("\xFF\n")), std::exception);
}

TEST(MandarinBertEncodeTest, EncodesOneTokenPerCharacterWithinTheLength) {
  const MandarinBertTokenizer tokenizer(
      {{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"a", 4}, {"b", 5}, {"c", 6}, {"é", 7}});
  const std::vector<std::string> abc{"a", "b", "c"};
  // Length 8 holds [CLS], three characters, [SEP] and three [PAD], and the mask is 1 for the first
  // five. Character positions start at 1 because [CLS] sits at 0.
  const auto eight = tokenizer.encode(abc, 8);
  EXPECT_EQ(eight.inputIds, (std::vector<std::int32_t>{2, 4, 5, 6, 3, 0, 0, 0}));
  EXPECT_EQ(eight.attentionMask, (std::vector<std::int32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(eight.tokenTypeIds, std::vector<std::int32_t>(8, 0));
  EXPECT_EQ(eight.tokenPositionForChar, (std::vector<int>{1, 2, 3}));

  // The space adds no token of its own. It takes the position of the token that follows, so both
  // it and "b" map to 2.
  EXPECT_EQ(tokenizer.encode(std::vector<std::string>{"a", " ", "b"}, 8).tokenPositionForChar,
            (std::vector<int>{1, 2, 2}));

  const std::vector<std::string> ten(10, "a");
  // Length 6 leaves four places between [CLS] and [SEP], so six of the ten characters are dropped.
  // The position list then has 4 entries, fewer than the input, and must not be indexed by input
  // length.
  const auto six = tokenizer.encode(ten, 6);
  EXPECT_EQ(six.tokenPositionForChar.size(), 4u);
  EXPECT_EQ(six.inputIds, (std::vector<std::int32_t>{2, 4, 4, 4, 4, 3}));
  EXPECT_EQ(six.attentionMask, std::vector<std::int32_t>(6, 1));

  // The first two become [UNK] (1), while the decomposed é is matched to the composed vocabulary
  // entry, id 7.
  const std::vector<std::string> unknown{"😀", "z", "e\u0301"};
  EXPECT_EQ(tokenizer.encode(unknown, 6).inputIds, (std::vector<std::int32_t>{2, 1, 1, 7, 3, 0}));
  // Two is the smallest length, just enough for [CLS] and [SEP].
  EXPECT_EQ(tokenizer.encode(std::vector<std::string>{}, 2).inputIds, (std::vector<std::int32_t>{2, 3}));
  EXPECT_THROW(tokenizer.encode(abc, 1), std::invalid_argument);
}

// The catalog's parse failure message, or a test failure when it parses.
std::string catalogFailure(std::string_view text) {
  try {
    Catalog::parse(text);
  } catch (const Catalog::LoadError& error) {
    // The fixed prefix is checked here, so the callers compare the bare message.
    EXPECT_EQ(std::string(error.what()), "POLYPHONIC_CHARS.txt parse error: " + error.message());
    return error.message();
  }
  ADD_FAILURE() << "parsed: " << text;
  return {};
}

TEST(MandarinPolyphoneCatalogTest, SortsLabelsAndCharactersByScalarsAndKeepsFileOrderOfCandidates) {
  // The input mixes LF, CRLF and lone CR line ends, one or two spaces or a tab as separator, and a
  // repeated entry.
  const auto catalog = Catalog::parse("# comment\n\n了 ㄌㄜ˙\r\n了  ㄌㄧㄠˇ\r行\tㄏㄤˊ\n了 ㄌㄜ˙\n  \n");
  // The label order follows code points: ㄌ comes before ㄏ, and within ㄌ the second letter ㄜ comes
  // before ㄧ. Label ids are indexes into this order.
  EXPECT_EQ(catalog.labels, (std::vector<std::string>{"ㄌㄜ˙", "ㄌㄧㄠˇ", "ㄏㄤˊ"}));
  EXPECT_EQ(catalog.chars, (std::vector<std::string>{"了", "行"}));
  // The repeated ㄌㄜ˙ line adds no second candidate.
  EXPECT_EQ(*catalog.candidates("了"), (std::vector<int>{0, 1}));
  EXPECT_EQ(*catalog.candidates("行"), (std::vector<int>{2}));
  EXPECT_EQ(catalog.charIndex.at("行"), 1);
  EXPECT_EQ(catalog.candidates("中"), nullptr);
  EXPECT_EQ(catalog.label(2), "ㄏㄤˊ");
  EXPECT_EQ(catalog.label(3), std::nullopt);
  EXPECT_EQ(catalog.label(-1), std::nullopt);
  EXPECT_EQ(catalog.normalizedLabel(0), "ㄌㄜ5");
  EXPECT_EQ(Catalog::parse("# only a comment\n\n"), Catalog{});
}

TEST(MandarinPolyphoneCatalogTest, MalformedLinesStopTheParseWithTheirMessage) {
  // An ideographic space does not separate the columns, so the whole line counts as one.
  EXPECT_EQ(catalogFailure("了\u3000ㄌㄜ˙\n"), "expected '<hanzi><sep><bopomofo>', got '了\u3000ㄌㄜ˙'");
  EXPECT_EQ(catalogFailure("中国 ㄓㄨㄥ\n"), "expected single hanzi in column 1, got '中国'");
  // The space ends column 1, and the vertical tab left in column 2 counts as blank.
  EXPECT_EQ(catalogFailure("了 \v\n"), "empty bopomofo for '了'");
  // The first bad line wins; lines before it are fine.
  EXPECT_EQ(catalogFailure("了 ㄌㄜ˙\n行\n中国 ㄓ\n"), "expected '<hanzi><sep><bopomofo>', got '行'");
}

TEST(MandarinPolyphoneCatalogTest, CharactersCompareUnderCanonicalEquivalence) {
  const auto catalog = Catalog::parse("e\u0301 ㄜ\n");
  EXPECT_EQ(catalog.chars, std::vector<std::string>{"é"});
  ASSERT_NE(catalog.candidates("e\u0301"), nullptr);
  EXPECT_NE(catalog.candidates("é"), nullptr);
}

TEST(MandarinPolyphoneCatalogTest, NormalizeToneWritesTheToneAsAFinalDigit) {
  // A label without a mark gets 1, the dot ˙ becomes 5, and an existing tone digit is kept. 6 is
  // not a tone, so ㄇㄚ6 counts as unmarked and becomes ㄇㄚ61. An empty label stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"ㄇㄚˇ", "ㄇㄚ3"},     {"ㄇㄚ", "ㄇㄚ1"}, {"ㄉㄜ˙", "ㄉㄜ5"}, {"ㄓㄨㄥ1", "ㄓㄨㄥ1"},
      {"ㄐㄩㄝˊ", "ㄐㄩㄝ2"}, {"ㄕˋ", "ㄕ4"},    {"", ""},           {"ㄇㄚ6", "ㄇㄚ61"},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(Catalog::normalizeTone(label), expected) << label;
}

}  // namespace
}  // namespace dezerezizi
