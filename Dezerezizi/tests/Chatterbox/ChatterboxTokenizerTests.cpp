/*
 * Checks text preparation, encoding and file errors of the two Chatterbox tokenizers. The grapheme
 * tests start from one small vocabulary layout, alter its JSON where a case needs it, write it to
 * a private folder and load it from there, so their expected ids hang on the order of that layout.
 * Entries of a wrong shape are reported while the file loads, but ids out of range pass loading
 * and come to light in validateIds. The last test leaves the small layout for generated
 * vocabularies and shares one tokenizer of each kind between threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "Dezerezizi/Chatterbox/ChatterboxNanoTokenizer.h"
#include "Dezerezizi/Chatterbox/ChatterboxTokenizer.h"
#include "Dezerezizi/tests/Chatterbox/ChatterboxTestFiles.h"
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"
#include "platform/foundation/Errors/PlatformError.h"

namespace dezerezizi {
namespace {

using chatterboxtest::chatterboxErrorOf;
using chatterboxtest::malformed;
using chatterboxtest::TempFiles;
using testing::TokenizerJsonLayout;
using Ids = std::vector<std::int64_t>;

// prepareText needs no tokenizer object, so each row runs one input through both variants. They
// part mainly on punctuation: the multilingual one turns ";", "..." and " - " into commas and
// accepts the CJK marks as sentence ends, while nano keeps them and still adds a full stop.
TEST(ChatterboxTextPreparation, BothVariants) {
  struct Case {
    std::string text, nano, multilingual;
  };
  // Stands in for empty text alone. Text of nothing but whitespace is not empty at that point: it
  // collapses to "" for nano and to "." for multilingual.
  const std::string request = "You need to add some text for me to talk.";
  const std::vector<Case> cases = {
      {"", request, request},
      {"  \n\t \r\n ", "", "."},
      {"hello  \n  world", "Hello world.", "Hello world."},
      {"one\r\ntwo\u2003three", "One two three.", "One two three."},
      // The capital goes to the first character, which is the space here.
      {" hello", "hello.", "hello."},
      {"\u00dftra\u00dfe", "SStra\u00dfe.", "SStra\u00dfe."},
      {"e\u0301te\u0301", "E\u0301te\u0301.", "E\u0301te\u0301."},
      {"3 cats", "3 cats.", "3 cats."},
      // The ellipsis leaves ", "; the trailing space goes and "," ends it.
      {"Wait\u2026", "Wait,", "Wait,"},
      {"\u2026", ",", ","},
      {"So... yes", "So... yes.", "So,  yes."},
      {"a; b", "A; b.", "A,  b."},
      {";", ";.", ","},
      {"Note: this", "Note, this.", "Note, this."},
      {"A - B", "A - B.", "A, B."},
      {"A\u2014B", "A-B.", "A-B."},
      {"A\u2013B", "A-B.", "A-B."},
      {"Wait \u2014", "Wait -", "Wait -"},
      {"Hi , there", "Hi, there.", "Hi, there."},
      {"\u201cHi\u201d she said", "\"Hi\" she said.", "\"Hi\" she said."},
      {"\u2018ok\u2019", "'ok'.", "'ok'."},
      {"Great!", "Great!", "Great!"},
      {"Really?", "Really?", "Really?"},
      {"\u4f60\u597d\u3002", "\u4f60\u597d\u3002.", "\u4f60\u597d\u3002"},
      {"\u306f\u3044\u3001", "\u306f\u3044\u3001.", "\u306f\u3044\u3001"},
      {"\u672c\u5f53\uff1f", "\u672c\u5f53\uff1f.", "\u672c\u5f53\uff1f"},
      {"\u672c\u5f53\uff01", "\u672c\u5f53\uff01.", "\u672c\u5f53\uff01"},
      {"\u4f60\u597d\uff0c", "\u4f60\u597d\uff0c.", "\u4f60\u597d\uff0c"},
      // A full stop that carries a mark is another character.
      {"end.\u0301", "End.\u0301.", "End.\u0301."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChatterboxNanoTokenizer::prepareText(c.text), c.nano) << "nano: " << c.text;
    EXPECT_EQ(ChatterboxTokenizer::prepareText(c.text), c.multilingual) << "multilingual: " << c.text;
  }
}

// A grapheme tokenizer small enough to read: ids by position.
TokenizerJsonLayout smallGrapheme() {
  // The ids run from 0 to 17: "a" is 4, "b" 5, "ab" 9, "[" 11 and "r" 17. A token put in the
  // middle of the list shifts all later ids and breaks the expected lists below; a new one at the
  // end still changes the limits in the validateIds cases.
  TokenizerJsonLayout layout;
  for (const auto* token : {"[STOP]", "[UNK]", "[SPACE]", "[en]", "a", "b", "e", "\u0301", "\u00e9", "ab", "c", "[", "x",
                            "]", ",", "[fr]", "f", "r"}) {
    // The size is read before the entry is added, so the first token gets 0.
    layout.vocab.emplace_back(token, static_cast<std::int64_t>(layout.vocab.size()));
  }
  layout.merges = {{"a", "b"}, {"e", "\u0301"}};
  // These ids are written by hand and have to agree with the positions above, such as 15 for
  // "[fr]".
  layout.addedTokens = {{"[STOP]", 0}, {"[UNK]", 1}, {"[SPACE]", 2}, {"[en]", 3}, {"[fr]", 15}};
  return layout;
}

// The tokenizer is built from a path, so each JSON value takes a trip through a real file.
// Repeated calls of make in one test write to the same name, while GoogleTest builds a new
// fixture, and with it a new folder, for each test.
class GraphemeTokenizerTest : public ::testing::Test {
 protected:
  ChatterboxTokenizer make(const nlohmann::ordered_json& json) {
    return ChatterboxTokenizer(files.write("grapheme_mtl_merged_expanded_v1.json", json.dump()));
  }
  TempFiles files;
};

// encode puts the language in brackets, lower-cased, ahead of the text. For "ab c" in "fr" the tag
// gives 15, the merged "ab" 9, the space 2 and "c" 10.
TEST_F(GraphemeTokenizerTest, EncodesBehindTheLanguageTagWithSpacesAsTokens) {
  const auto tokenizer = make(testing::tokenizerJson(smallGrapheme()));
  struct Case {
    std::string text, language;
    Ids ids;
  };
  // In the "[SPACE]" row the lower-cased text has no entry for "s" and "p", which gives the two 1s
  // between 11 for "[" and 4 for "a". In the "xx" row "[xx]" is spelled out as 11, 12, 12, 13
  // before the 4 for "a".
  const std::vector<Case> cases = {
      {"A b", "EN", {3, 4, 2, 5}},
      {"", "en", {3}},
      {"ab c", "fr", {15, 9, 2, 10}},
      // No merge and no vocabulary entry: one [UNK] per scalar.
      {"qz", "en", {3, 1, 1}},
      // É lower-cases and decomposes to e + U+0301, which merge and find the
      // precomposed key.
      {"\u00c9", "en", {3, 8}},
      {"e\u0301", "en", {3, 8}},
      // A "[" that starts no added token is text; "]" too.
      {"[x]", "en", {3, 11, 12, 13}},
      // The text is lower-cased first, so markers in it stay text.
      {"[SPACE]", "en", {3, 11, 1, 1, 4, 10, 6, 13}},
      // Other whitespace matches neither alternative and is dropped.
      {"a\tb\nc", "en", {3, 4, 5, 10}},
      {"b, a", "en", {3, 5, 14, 2, 4}},
      // A tag the file lacks is ordinary text; its spaces are spaces too.
      {"a", "xx", {11, 12, 12, 13, 4}},
      {"a", "x x", {11, 12, 2, 12, 13, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenizer.encode(c.text, c.language), c.ids) << c.text;
  using Segment = ChatterboxTokenizer::Segment;
  // Called directly, the split sees the text as it is, so "[SPACE]" matches here although encode
  // would have lower-cased it first. No empty text run appears before the first marker or after
  // the last.
  EXPECT_EQ(tokenizer.splitAddedTokens("[en]ab[SPACE]"),
            (std::vector<Segment>{Segment::added(3), Segment::textRun("ab"), Segment::added(2)}));
  // One merge rule applies at each place it fits, so "abab" becomes two "ab" tokens. An accent
  // with no "e" before it has nothing to merge with and keeps its own id.
  EXPECT_EQ(tokenizer.encodeWord("abab"), (Ids{9, 9}));
  EXPECT_EQ(tokenizer.encodeWord("\u0301x"), (Ids{7, 12}));
}

// The id for unknown text follows the file and falls back to 1 when the file names none.
TEST_F(GraphemeTokenizerTest, UnknownIdIsTheUnkEntryOrOne) {
  auto layout = smallGrapheme();
  // The entry is changed in the vocabulary and in the added tokens so that the two agree. 17 is
  // also the id of "r", which does no harm because the encoded text holds no "r".
  layout.vocab[1].second = 17;
  layout.addedTokens[1].second = 17;
  EXPECT_EQ(make(testing::tokenizerJson(layout)).unkId(), 17);
  EXPECT_EQ(make(testing::tokenizerJson(layout)).encode("q", "en"), (Ids{3, 17}));
  // Ids are stored with their tokens, so taking out an entry does not renumber the rest and "[en]"
  // is still 3.
  layout.vocab.erase(layout.vocab.begin() + 1);
  layout.addedTokens.erase(layout.addedTokens.begin() + 1);
  const auto withoutUnk = make(testing::tokenizerJson(layout));
  EXPECT_EQ(withoutUnk.unkId(), 1);
  EXPECT_EQ(withoutUnk.encode("q", "en"), (Ids{3, 1}));
}

// The first id outside 0 up to, but not including, the limit is the one named, and the order of
// the checks decides which that is.
TEST_F(GraphemeTokenizerTest, ValidateIdsChecksVocabularyThenAddedTokensThenUnk) {
  struct Case {
    std::string name;
    std::function<void(nlohmann::ordered_json&)> edit;
    std::int64_t limit;
    std::optional<std::string> expected;
  };
  // The highest id is 17, so 18 is the smallest limit that passes. In the third case both "z" and
  // "c" are out of range, and "c" is named although "z" was edited first.
  const std::vector<Case> cases = {
      {"all inside", [](auto&) {}, 18, std::nullopt},
      {"limit below the ids", [](auto&) {}, 17, malformed("tokenizer vocab id 17 for 'r' outside 0..<17")},
      {"first in key order", [](auto& j) { j["model"]["vocab"]["z"] = -2, j["model"]["vocab"]["c"] = 40; }, 18,
       malformed("tokenizer vocab id 40 for 'c' outside 0..<18")},
      {"added token", [](auto& j) { j["added_tokens"].push_back({{"content", "[de]"}, {"id", 18}}); }, 18,
       malformed("tokenizer added-token id 18 for '[de]' outside 0..<18")},
      {"vocabulary first",
       [](auto& j) {
         // Both lists now hold an id of 99; the added token is edited first, yet the vocabulary
         // entry must be the one reported.
         j["added_tokens"].push_back({{"content", "[de]"}, {"id", 99}});
         j["model"]["vocab"]["f"] = 99;
       },
       18, malformed("tokenizer vocab id 99 for 'f' outside 0..<18")},
      {"unk without an entry",
       [](auto& j) {
         j["model"]["vocab"] = {{"[STOP]", 0}};
         // If "[UNK]" stayed here with id 1, the added-token check would fail before the last
         // check was reached. With both lists cut down, the fallback id 1 is tested against the
         // limit 1 and fails.
         j["added_tokens"] = nlohmann::ordered_json::array();
       },
       1, malformed("tokenizer [UNK] id 1 out of range")},
  };
  for (const auto& c : cases) {
    auto json = testing::tokenizerJson(smallGrapheme());
    c.edit(json);
    // Loading stays outside the captured step, so an error from the constructor cannot pass for
    // one from validateIds.
    const auto tokenizer = make(json);
    EXPECT_EQ(chatterboxErrorOf([&] { tokenizer.validateIds(c.limit); }), c.expected) << c.name;
  }
}

// The vocabulary is required and its ids must be JSON integers: 5.0 and false are refused too. The
// added tokens and merges are optional, and a value of the wrong type there counts as absent, but
// an object in the added-token list with a bad id or content is an error.
TEST_F(GraphemeTokenizerTest, MalformedFilesAndOptionalMembers) {
  const auto missingVocab = malformed("tokenizer json missing model.vocab");
  const auto badEntry = malformed("tokenizer json: malformed added_tokens entry");
  struct Case {
    std::string name;
    std::function<void(nlohmann::ordered_json&)> edit;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"root array", [](auto& j) { j = nlohmann::ordered_json::array({1}); }, missingVocab},
      {"no model", [](auto& j) { j.erase("model"); }, missingVocab},
      {"model string", [](auto& j) { j["model"] = "BPE"; }, missingVocab},
      {"no vocab", [](auto& j) { j["model"].erase("vocab"); }, missingVocab},
      {"vocab array", [](auto& j) { j["model"]["vocab"] = nlohmann::ordered_json::array(); }, missingVocab},
      {"string id", [](auto& j) { j["model"]["vocab"]["b"] = "5"; }, malformed("tokenizer json: non-integer id for vocab entry 'b'")},
      {"float id", [](auto& j) { j["model"]["vocab"]["a"] = 5.0; }, malformed("tokenizer json: non-integer id for vocab entry 'a'")},
      {"boolean id", [](auto& j) { j["model"]["vocab"]["c"] = false; }, malformed("tokenizer json: non-integer id for vocab entry 'c'")},
      {"added entry without id", [](auto& j) { j["added_tokens"][0].erase("id"); }, badEntry},
      {"added entry with a float id", [](auto& j) { j["added_tokens"][0]["id"] = 0.0; }, badEntry},
      {"added entry content number", [](auto& j) { j["added_tokens"][1]["content"] = 1; }, badEntry},
      {"added tokens object", [](auto& j) { j["added_tokens"] = nlohmann::ordered_json::object(); }, std::nullopt},
      {"added tokens with a number", [](auto& j) { j["added_tokens"].push_back(4); }, std::nullopt},
      {"no added tokens", [](auto& j) { j.erase("added_tokens"); }, std::nullopt},
      {"no merges", [](auto& j) { j["model"].erase("merges"); }, std::nullopt},
      {"merges object", [](auto& j) { j["model"]["merges"] = nlohmann::ordered_json::object(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    auto json = testing::tokenizerJson(smallGrapheme());
    c.edit(json);
    EXPECT_EQ(chatterboxErrorOf([&] { make(json); }), c.expected) << c.name;
  }
  // Without added tokens the tag and [SPACE] are plain text; without merges
  // every scalar stands alone.
  auto json = testing::tokenizerJson(smallGrapheme());
  // A single element that is not an object makes the whole added-token list count as absent, not
  // just that element. The tag is then read as text: "[" 11, "e" 6, the unknown "n" 1 and "]" 13.
  json["added_tokens"].push_back(4);
  json["model"].erase("merges");
  EXPECT_EQ(make(json).encode("ab", "en"), (Ids{11, 6, 1, 13, 4, 5}));
  // Text that is not JSON and a file that does not exist come out as the errors of the JSON parser
  // and the platform layer, not as a ChatterboxError, so a caller that catches only the latter
  // misses them.
  EXPECT_THROW(ChatterboxTokenizer(files.write("t.json", "[")), nlohmann::json::parse_error);
  EXPECT_THROW(ChatterboxTokenizer(files.path() / "none.json"), platform::PlatformError);
}

TEST(ChatterboxTokenizers, OneTokenizerServesManyThreadsAlike) {
  TempFiles files;
  const auto bpe = testing::generatedByteLevelBpe(3000);
  testing::writeNanoTokenizerFiles(bpe, files.path());
  const ChatterboxNanoTokenizer nano(files.path() / "vocab.json", files.path() / "merges.txt",
                                     files.path() / "added_tokens.json");
  const ChatterboxTokenizer grapheme(
      files.write("grapheme.json", testing::tokenizerJson(testing::generatedGraphemeTokenizer(800)).dump()));
  const std::string english = testing::englishProse(3000) + "<|endoftext|>";
  const std::string french = ChatterboxTokenizer::prepareText(testing::sampleText("fr", 1500));
  // The reference ids are computed before any thread starts; the threads are then compared with
  // this single-threaded result.
  const auto nanoIds = nano.encode(english);
  const auto graphemeIds = grapheme.encode(french, "fr");
  std::vector<std::thread> threads;
  // One int per thread lets the threads write without a lock, since each touches only its own
  // element. A vector of bool would not do, because its elements can share a byte.
  std::vector<int> agreed(8, 0);
  for (std::size_t t = 0; t < agreed.size(); ++t) {
    // The index is captured by value, as the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        agreed[t] += nano.encode(english) == nanoIds && grapheme.encode(french, "fr") == graphemeIds;
      }
    });
  }
  // The counts may be read only after the joins. Each thread adds 1 for a round in which both id
  // lists agree, so full agreement is 5.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(agreed, std::vector<int>(agreed.size(), 5));
}

}  // namespace
}  // namespace dezerezizi
