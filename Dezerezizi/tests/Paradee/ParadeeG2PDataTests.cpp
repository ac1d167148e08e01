/*
 * Checks how a Paradee G2P JSON file is decoded into vocabularies, number tables and lexicons, and
 * how a bad file is refused. Many tests start from a small valid document, change one part of it,
 * serialize it and hand the bytes to ParadeeG2PData::parse; others go through load with files on
 * disk. Broken input has to surface as a ParadeeError of kind corruptedModel whose underlying text
 * says what went wrong. Decoding problems are reported ahead of missing vocabulary symbols, so
 * some cases break both and pin which message wins.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "Dezerezizi/Paradee/ParadeeError.h"
#include "Dezerezizi/Paradee/ParadeeG2PData.h"
#include "Dezerezizi/tests/Paradee/ParadeeTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

using nlohmann::ordered_json;

// A file with every required symbol and nothing else worth having.
ordered_json minimalFile() {
  ordered_json in = ordered_json::array();
  // The position in this array becomes the symbol's id, so the required symbols take the lowest
  // ids and whatever a test appends starts at std::size(requiredSymbols).
  for (const auto symbol : ParadeeG2PData::requiredSymbols) in.push_back(symbol);
  // A brace list turns into a JSON object only if every element is a pair that starts with a
  // string. The value of "out" holds plain strings, so it stays an array.
  return {{"vocab", {{"in", in}, {"out", {"", "a"}}}},
          {"numbers", ordered_json::object()},
          {"lexicon", ordered_json::object()}};
}

ParadeeG2PData parsed(const ordered_json& file) { return ParadeeG2PData::parse(file.dump(), "paradee_g2p.json"); }

// Only ParadeeError is caught, so an exception of another type escapes and fails the calling test.
// If parse succeeds, ADD_FAILURE records that without leaving the function, so some error still
// has to be returned.
ParadeeError parseError(const std::string& bytes) {
  try {
    ParadeeG2PData::parse(bytes, "paradee_g2p.json");
  } catch (const ParadeeError& error) {
    return error;
  }
  ADD_FAILURE() << "no error for " << bytes;
  return ParadeeError::notInitialized();
}

TEST(ParadeeG2PData, TheScriptedFileLoadsWithItsVocabulariesAndTables) {
  const auto data = paradee_test::loadData("spell");
  EXPECT_EQ(data->specials.size(), 9u);
  EXPECT_EQ(data->specials.at("<pad>"), 0);
  // The id is the position in the file counted from 0, so 9 is the first id after nine symbols.
  EXPECT_EQ(data->inputs.at(U'a'), 9);
  EXPECT_TRUE(data->inputs.contains(U'\u0915'));
  EXPECT_TRUE(data->inputs.contains(U'\u00F1'));
  EXPECT_EQ(data->outputs.front(), "");
  EXPECT_EQ(data->numbers.at("es").size(), 100u + 9u + 4u);
  EXPECT_EQ(data->numbers.at("fr").size(), 100u + 9u + 5u);
  EXPECT_EQ(data->numbers.at("hi").size(), 100u + 9u + 3u);
  EXPECT_EQ(data->lexicon.at("fr").words.at("Bonjour"), "bɔ̃ʒˈuʁ");
  // In-context keys are the word, the left context and the right context joined by tabs.
  EXPECT_EQ(data->lexicon.at("fr").inContext.at("les\t#\ta"), "lez");
}

TEST(ParadeeG2PData, InputEntriesSplitIntoGraphemesAndSpecialSymbols) {
  ordered_json file = minimalFile();
  // Nine required symbols come first, so these entries get ids 9 to 15: b is 9, the first a is 10
  // and the second a, at 14, replaces it. An entry of exactly one scalar goes to inputs, any other
  // goes to specials under its full text. The decomposed e with its accent counts as two scalars
  // because vocabulary entries are not composed, unlike the lexicon keys.
  for (const char* entry : {"b", "a", "", "e\u0301", "ab", "a", "\u0915"}) file["vocab"]["in"].push_back(entry);
  const ParadeeG2PData data = parsed(file);
  const auto base = static_cast<std::int32_t>(std::size(ParadeeG2PData::requiredSymbols));
  EXPECT_EQ(data.inputs.at(U'a'), base + 5);  // the last of its two places
  EXPECT_EQ(data.inputs.at(U'b'), base);
  EXPECT_EQ(data.specials.at(""), base + 2);
  EXPECT_EQ(data.specials.at("e\u0301"), base + 3);  // two scalars
  EXPECT_EQ(data.specials.at("ab"), base + 4);
  EXPECT_EQ(data.inputs.at(U'\u0915'), base + 6);
  EXPECT_EQ(data.specials.at("<unk>"), 8);
  EXPECT_EQ(data.outputs, (std::vector<std::string>{"", "a"}));
}

TEST(ParadeeG2PData, TheFirstMissingSymbolInOrderFailsTheLoad) {
  struct Case {
    std::vector<std::string> dropped;
    std::string detail;
  };
  // One symbol is reported even when two are gone, so the cases with two dropped symbols pin which
  // of them is named.
  const Case cases[] = {
      {{"<es>"}, "symbol <es> missing"},
      {{"<es>", "<pad>"}, "symbol <es> missing"},
      {{"<pad>", "<unk>"}, "symbol <pad> missing"},
      {{"<unk>"}, "symbol <unk> missing"},
      {{"<en-us>", "<s2>"}, "symbol <en-us> missing"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so symbols dropped in one round are present again in the next.
    ordered_json file = minimalFile();
    ordered_json kept = ordered_json::array();
    for (const auto& entry : file["vocab"]["in"]) {
      if (std::find(c.dropped.begin(), c.dropped.end(), entry.get<std::string>()) == c.dropped.end()) {
        kept.push_back(entry);
      }
    }
    file["vocab"]["in"] = kept;
    const ParadeeError error = parseError(file.dump());
    EXPECT_EQ(error.kind(), ParadeeError::Kind::corruptedModel);
    EXPECT_EQ(error.name(), "paradee_g2p.json");
    EXPECT_EQ(error.underlying(), c.detail);
  }
}

TEST(ParadeeG2PData, EachBrokenFileFailsAsCorruptedAndAFailedLoadChangesNothing) {
  struct Case {
    std::string folder;
    std::string detail;  // a part of the underlying text
  };
  const Case cases[] = {
      {"no-spanish-tag", "symbol <es> missing"},
      {"no-spanish-tag-no-pad", "symbol <es> missing"},
      {"no-numbers", "numbers"},
      {"wrong-type", "lexicon.fr.w.le"},
      {"not-json", ""},
  };
  ParadeeG2PData data = ParadeeG2PData::load(paradee_test::scriptedFolder("spell") / "paradee_g2p.json");
  const ParadeeG2PData before = data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    try {
      // A throwing load leaves this expression before the assignment runs, so data must still hold
      // the tables loaded from "spell". The comparison with the copy after the catch block checks
      // that for each folder.
      data = ParadeeG2PData::load(paradee_test::brokenFile(c.folder));
      ADD_FAILURE() << "loaded";
    } catch (const ParadeeError& error) {
      EXPECT_EQ(error.kind(), ParadeeError::Kind::corruptedModel);
      EXPECT_EQ(error.name(), "paradee_g2p.json");
      EXPECT_NE(error.underlying().find(c.detail), std::string::npos) << error.underlying();
      EXPECT_FALSE(error.underlying().empty());
    }
    EXPECT_EQ(data, before);
  }
  // The decoding error, not a symbol check, names a missing table.
  try {
    // The loop above already fails if this folder loads, so this second load only has to look at
    // the wording.
    ParadeeG2PData::load(paradee_test::brokenFile("no-numbers"));
  } catch (const ParadeeError& error) {
    EXPECT_EQ(error.underlying().find("symbol"), std::string::npos) << error.underlying();
  }
}

TEST(ParadeeG2PData, WrongTypesAndAFileThatCannotBeReadAreCorrupted) {
  // Four documents, each wrong in one way: a number among the output strings, integers in place of
  // input symbols, a string where a number table belongs, and a lexicon that has "w" but no "c".
  ordered_json outNumber = minimalFile();
  outNumber["vocab"]["out"] = {"", 3};
  ordered_json inPacked = minimalFile();
  inPacked["vocab"]["in"] = ordered_json::array();
  for (int i = 0; i < 100; ++i) inPacked["vocab"]["in"].push_back(i);
  ordered_json numberNotObject = minimalFile();
  numberNotObject["numbers"]["fr"] = "un";
  ordered_json noContexts = minimalFile();
  noContexts["lexicon"]["fr"] = {{"w", ordered_json::object()}};
  for (const ordered_json& file : {outNumber, inPacked, numberNotObject, noContexts}) {
    EXPECT_EQ(parseError(file.dump()).kind(), ParadeeError::Kind::corruptedModel) << file.dump();
  }
  auto temp = platform::PrivateTempFolder::create("paradee-data-");
  try {
    ParadeeG2PData::load(temp.path() / "paradee_g2p.json");
    ADD_FAILURE() << "loaded a missing file";
  } catch (const ParadeeError& error) {
    EXPECT_EQ(error.kind(), ParadeeError::Kind::corruptedModel);
    EXPECT_EQ(error.name(), "paradee_g2p.json");
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the load below opens it. Loading from the same path now succeeds, so the earlier
  // error came from the absent file and not from the path.
  std::ofstream(temp.path() / "paradee_g2p.json") << minimalFile().dump();
  EXPECT_NO_THROW(ParadeeG2PData::load(temp.path() / "paradee_g2p.json"));
}

TEST(ParadeeG2PData, TheLowerCasedEnglishMapPrefersTheLowerCaseEntryThenTheFirstInOrder) {
  struct Case {
    ordered_json words;
    std::string code;
    std::string key;
    std::string phonemes;
  };
  // An entry that is already lower case wins wherever it stands. Without one, the order that
  // counts is that of the words and not of the file: "APPLE" sorts before "Apple" because P (0x50)
  // is below p (0x70), so x is chosen although z is written first.
  const Case cases[] = {
      {{{"Apple", "x"}, {"apple", "y"}}, "en-us", "apple", "y"},
      {{{"apple", "y"}, {"Apple", "x"}}, "en-us", "apple", "y"},
      {{{"Apple", "z"}, {"APPLE", "x"}}, "en-us", "apple", "x"},
      {{{"Apple", "z"}, {"APPLE", "x"}, {"apple", ""}}, "en-gb", "apple", ""},
      {{{"\u00C9t\u00E9", "e"}}, "en-gb", "\u00E9t\u00E9", "e"},
  };
  for (const Case& c : cases) {
    ordered_json file = minimalFile();
    file["lexicon"][c.code] = {{"w", c.words}, {"c", ordered_json::object()}};
    // French gets a capitalized word as well, so a lower-cased map built for every language would
    // show up as a second entry in englishLowercased.
    file["lexicon"]["fr"] = {{"w", {{"Le", "l"}}}, {"c", ordered_json::object()}};
    const ParadeeG2PData data = parsed(file);
    EXPECT_EQ(data.englishLowercased.size(), 1u);
    EXPECT_EQ(data.englishLowercased.at(c.code).at(c.key), c.phonemes) << c.words.dump();
    EXPECT_FALSE(data.englishLowercased.contains("fr"));
    // Words that collapse to one lower-cased key all remain in the case-sensitive table.
    EXPECT_EQ(data.lexicon.at(c.code).words.size(), c.words.size());
  }
}

// Keys past ASCII: Latin-1 letters, the Latin Extended letters beyond them
// and the dotted capital I, against the Unicode lower-casing.
TEST(ParadeeG2PData, LowerCasedKeysAreTheUnicodeLowerCasingOfEveryLetter) {
  ordered_json words = ordered_json::object();
  std::map<std::string, std::string> expected;  // ascending words: the first per key wins
  for (char32_t scalar = 0x20; scalar < 0x250; ++scalar) {
    // Leaves out DEL and the C1 controls, 33 of the 560 scalars, so 527 words remain.
    if (scalar >= 0x7F && scalar < 0xA0) continue;
    // The capital Q keeps every word from being its own lower-cased form, so the preference for
    // lower-case entries never applies and only word order decides. For example "QA" and "Qa" both
    // map to "qa", and "QA" wins because it sorts first.
    std::string word = "Q";
    platform::unicode::appendUtf8(word, scalar);
    words[word] = word;
  }
  // The words were inserted by ascending scalar, which is also their UTF-8 byte order, so
  // try_emplace keeps the smallest word for each key.
  for (const auto& [word, phonemes] : words.items()) expected.try_emplace(platform::unicode::toLower(word), word);
  ordered_json file = minimalFile();
  file["lexicon"]["en-us"] = {{"w", words}, {"c", ordered_json::object()}};
  const ParadeeG2PData data = parsed(file);
  const auto& map = data.englishLowercased.at("en-us");
  // Equal sizes plus a match for each expected key mean that the map holds no extra keys.
  EXPECT_EQ(map.size(), expected.size());
  for (const auto& [key, phonemes] : expected) {
    const auto found = map.find(key);
    // Fatal on purpose, since the next check dereferences the iterator.
    ASSERT_NE(found, map.end()) << key;
    EXPECT_EQ(found->second, phonemes) << key;
  }
}

TEST(ParadeeG2PData, OtherKeysAreIgnoredAndDecodingErrorsNameTheirPath) {
  ordered_json extra = minimalFile();
  // Unknown keys are added at the top level, inside "vocab" and inside one lexicon, with nested
  // arrays, null and fractions as values, so skipping has to work at each depth and for any shape.
  extra["extra"] = {{"a", {1, {{"b", nullptr}}, "c"}}, {"d", 2.5}};
  extra["vocab"]["more"] = {{"x", {true, false}}};
  extra["lexicon"]["fr"] = {{"w", {{"le", "l"}}}, {"c", ordered_json::object()}, {"notes", {"a", 1}}};
  extra["version"] = 3;
  const ParadeeG2PData data = parsed(extra);
  EXPECT_EQ(data.lexicon.at("fr").words.at("le"), "l");
  EXPECT_EQ(data.outputs.size(), 2u);

  ordered_json vocabNull = minimalFile();
  vocabNull["vocab"] = nullptr;
  ordered_json noContexts = minimalFile();
  noContexts["lexicon"]["fr"] = {{"w", ordered_json::object()}};
  ordered_json inObject = minimalFile();
  // This overwrites the third required symbol, yet the type mismatch is what gets reported, with a
  // zero-based index in its path.
  inObject["vocab"]["in"][2] = ordered_json::object();
  ordered_json tableNull = minimalFile();
  tableNull["numbers"]["fr"] = nullptr;
  // The texts are compared in full, so the path notation is part of the contract: <root> for the
  // top level, dots between keys and brackets for array positions. The last case also has no
  // symbols at all, and still the missing "numbers" key is named.
  const std::pair<std::string, std::string> cases[] = {
      {"[1, 2]", "type mismatch at <root>: expected object, found array"},
      {"7", "type mismatch at <root>: expected object, found number"},
      {vocabNull.dump(), "value not found at vocab: the value is null"},
      {noContexts.dump(), "key not found at lexicon.fr: no value for the key \"c\""},
      {inObject.dump(), "type mismatch at vocab.in[2]: expected string, found object"},
      {tableNull.dump(), "value not found at numbers.fr: expected object, found null"},
      {R"({"vocab": {"in": [], "out": []}, "lexicon": {}})",
       "key not found at <root>: no value for the key \"numbers\""},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(parseError(bytes).underlying(), text) << bytes;
  EXPECT_NE(parseError("{\"vocab\": {\"in\": [").underlying().find("data corrupted"), std::string::npos);
}

TEST(ParadeeG2PData, LexiconKeysAreComposed) {
  ordered_json file = minimalFile();
  // The file spells its keys with combining accents while the lookups use precomposed letters.
  // Word keys, in-context keys and number keys must all be composed while parsing, or a lookup
  // with composed text would miss them.
  file["lexicon"]["fr"] = {{"w", {{"e\u0301te\u0301", "ete"}}}, {"c", {{"e\u0301\t#\t#", "e"}}}};
  file["numbers"]["es"] = {{"millo\u0301n", "bijon"}};
  const ParadeeG2PData data = parsed(file);
  EXPECT_EQ(data.lexicon.at("fr").words.at("\u00E9t\u00E9"), "ete");
  EXPECT_EQ(data.lexicon.at("fr").inContext.at("\u00E9\t#\t#"), "e");
  EXPECT_EQ(data.numbers.at("es").at("mill\u00F3n"), "bijon");
}

}  // namespace
}  // namespace dezerezizi
