// Custom vocabularies: telling the two file forms apart, the sanitising of
// every term with its exact warnings, the thresholds and their defaults,
// the plain-text line rules, the JSON form of the values, and attaching
// CTC token ids with the tone packs' tokenizer.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "Dezerezizi/Vocabulary/CtcTokenizer.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyConfig.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyContext.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
using Terms = std::vector<CustomVocabularyTerm>;
using Strings = std::vector<std::string>;

namespace {

// Feeds small vocabulary files, written byte for byte, to the loaders and compares the resulting
// terms, thresholds, log lines and errors. Both file forms end in the same context type, so most
// checks compare a whole list of terms with one built by hand. The JSON form logs what sanitising
// finds and the text form stays silent, which is why tests look at the log as well as the terms.
// The last test goes on to the tokenizer and the CTC models.
class CustomVocabulary : public dezerezizi::testing::LogCapture {
 protected:
  // The names carry no extension (vocabulary-0, vocabulary-1, ...), so the choice between the two
  // forms can rest on the bytes alone. Binary mode keeps carriage returns and invalid UTF-8 as
  // written.
  fs::path write(const std::string& bytes) {
    const fs::path file = temp_.path() / ("vocabulary-" + std::to_string(count_++));
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  // Warning-level lines of the vocabulary's logger.
  Strings warnings() const {
    Strings out;
    for (const auto& entry : sink_->entries()) {
      // These lines are recorded under LogType::error, so the filter asks for that type.
      if (entry.category == "CustomVocabulary" && entry.type == platform::log::LogType::error) out.push_back(entry.message);
    }
    return out;
  }
  // Both forms must fall back to the same thresholds. Comparing floats exactly is fine here, as
  // the values are taken over and not computed.
  static void expectDefaults(const CustomVocabularyContext& context) {
    EXPECT_EQ(context.alpha, 0.5f);
    EXPECT_EQ(context.minCtcScore, -12.0f);
    EXPECT_EQ(context.minSimilarity, 0.52f);
    EXPECT_EQ(context.minCombinedConfidence, 0.54f);
    EXPECT_EQ(context.minTermLength, 3);
  }
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("custom-vocabulary-");
  int count_ = 0;
};

TEST_F(CustomVocabulary, TheFirstByteAfterWhiteSpaceChoosesTheForm) {
  // JSON terms keep an absent weight; text terms weigh 10.
  struct Case {
    const char* name;
    std::string bytes;
    Terms terms;
  };
  const std::string document = R"({"terms": [{"text": "Zoviva"}]})";
  // The byte-order mark must be passed over before the form is chosen, or it would hide the brace
  // of a document and stick to the first term of a text. A file with no byte left to look at gives
  // no terms and the defaults, not an error.
  const Case cases[] = {
      {"a document", document, Terms{CustomVocabularyTerm("Zoviva")}},
      {"white space before the document", " \t\r\n\n  " + document, Terms{CustomVocabularyTerm("Zoviva")}},
      {"a document saved with a byte-order mark", "\xEF\xBB\xBF" + document, Terms{CustomVocabularyTerm("Zoviva")}},
      {"a text saved with a byte-order mark", "\xEF\xBB\xBFZoviva\nKarelin\n",
       Terms{CustomVocabularyTerm("Zoviva", 10.0f), CustomVocabularyTerm("Karelin", 10.0f)}},
      {"a text", "Zoviva\n", Terms{CustomVocabularyTerm("Zoviva", 10.0f)}},
      {"an empty file", "", Terms{}},
      {"only white space", " \t\r\n ", Terms{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto context = CustomVocabularyContext::load(write(c.bytes));
    EXPECT_EQ(context.terms, c.terms);
    expectDefaults(context);
  }
}

TEST_F(CustomVocabulary, SanitisingGivesItsWarningsInOrder) {
  struct Case {
    std::string text;
    std::string clean;
    Strings warnings;
  };
  const std::string control = "contains control characters";
  const std::string diacritics = "contains diacritics - consider adding ASCII alias";
  const std::string numbers = "contains numbers";
  const std::string unusual = "contains unusual characters";
  // Tab and line feed are taken out, while the bell and U+200B stay and so also count as unusual.
  // "New\tYork" is not unusual, because that check sees the cleaned "NewYork". Digits of any
  // script raise two warnings, numbers first. An accent counts whether composed or combining, and
  // the text is not normalised. Spaces at the ends are kept.
  const Case cases[] = {
      {"Zoviva", "Zoviva", {}},
      {"O'Neil-Smith", "O'Neil-Smith", {}},
      {"New York", "New York", {}},
      {"non\u00A0breaking", "non\u00A0breaking", {}},  // a space of category Zs, no control
      {"Caf\u00e9", "Caf\u00e9", {diacritics}},
      {"Cafe\u0301", "Cafe\u0301", {diacritics}},
      {"R2D2", "R2D2", {numbers, unusual}},
      {"\u0661\u0662", "\u0661\u0662", {numbers, unusual}},
      {"Rock & Roll", "Rock & Roll", {unusual}},
      {"New\tYork", "NewYork", {control}},
      {"two\nlines", "twolines", {control}},
      {"a\u200Bb", "a\u200Bb", {control, unusual}},  // a format character stays
      {"bell\u0007", "bell\u0007", {control, unusual}},
      {"\t", "", {control}},
      {" ", " ", {}},
      {" padded ", " padded ", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    // The local warnings is the list sanitizeTerm returns and hides the fixture's method of that
    // name, which reads the log.
    const auto [clean, warnings] = CustomVocabularyContext::sanitizeTerm(c.text);
    EXPECT_EQ(clean, c.clean) << c.text;
    EXPECT_EQ(warnings, c.warnings) << c.text;
  }
}

TEST_F(CustomVocabulary, DocumentTermsLogTheirWarningsAndEmptyOnesAreSkipped) {
  const auto context = CustomVocabularyContext::load(write(R"({"terms": [
      {"text": "Caf\u00e9"}, {"text": "R2D2", "weight": 2.5}, {"text": "Rock & Roll"},
      {"text": "New\tYork", "aliases": ["N\tY", "\t", "Big Apple"]}, {"text": " "}, {"text": "\t"},
      {"text": "Zoviva", "aliases": ["\t"]}, {"text": "Karelin", "aliases": []}]})"));
  // A line quotes the term as it was before cleaning and joins several reasons with commas.
  // Aliases are cleaned without a word: nothing is logged for "N\tY" or for the alias that is only
  // a tab.
  EXPECT_EQ(warnings(), (Strings{"Term 'Caf\u00e9': contains diacritics - consider adding ASCII alias",
                                 "Term 'R2D2': contains numbers, contains unusual characters",
                                 "Term 'Rock & Roll': contains unusual characters",
                                 "Term 'New\tYork': contains control characters",
                                 "Term '\t': contains control characters",
                                 "Term '\t' is empty after sanitization, skipping"}));
  // Eight terms go in and seven come out. The tab is empty once cleaned and is skipped, but a
  // single space is not empty and stays. "Zoviva" loses its one alias and "Karelin" had an empty
  // list; both must equal a term built without aliases.
  EXPECT_EQ(context.terms,
            (Terms{CustomVocabularyTerm("Caf\u00e9"), CustomVocabularyTerm("R2D2", 2.5f),
                   CustomVocabularyTerm("Rock & Roll"),
                   CustomVocabularyTerm("NewYork", std::nullopt, Strings{"NY", "Big Apple"}), CustomVocabularyTerm(" "),
                   CustomVocabularyTerm("Zoviva"), CustomVocabularyTerm("Karelin")}));
}

TEST_F(CustomVocabulary, ThresholdsOfTheDocumentAndOfEachTerm) {
  // The unknown key must not make the decoder refuse the document.
  const auto context = CustomVocabularyContext::load(write(R"({"alpha": 0.25, "minCtcScore": -9,
      "minSimilarity": 1.7, "minCombinedConfidence": 0.1, "minTermLength": 5, "unknown": true, "terms": [
      {"text": "Zoviva", "minSimilarity": 1.7, "tokenIds": [4, 5], "ctcTokenIds": [-1, 7]},
      {"text": "Karelin", "minSimilarity": -0.2, "weight": 3}, {"text": "Tumora", "minSimilarity": 0.4}]})"));
  EXPECT_EQ(context.alpha, 0.25f);
  EXPECT_EQ(context.minCtcScore, -9.0f);
  EXPECT_EQ(context.minSimilarity, 1.7f);  // the document's own is kept as it is
  EXPECT_EQ(context.minCombinedConfidence, 0.1f);
  EXPECT_EQ(context.minTermLength, 5);
  ASSERT_EQ(context.terms.size(), 3u);
  // A term's own similarity is held to the range 0 to 1: 1.7 becomes 1, -0.2 becomes 0 and 0.4
  // stays.
  EXPECT_EQ(context.terms[0].minSimilarity(), 1.0f);
  EXPECT_EQ(context.terms[0].tokenIds(), (std::vector<std::int64_t>{4, 5}));
  // A plain load passes token ids through as written, even the negative one. loadWithCtcTokens is
  // the call that replaces them.
  EXPECT_EQ(context.terms[0].ctcTokenIds(), (std::vector<std::int64_t>{-1, 7}));
  EXPECT_EQ(context.terms[0].weight(), std::nullopt);
  EXPECT_EQ(context.terms[1].minSimilarity(), 0.0f);
  EXPECT_EQ(context.terms[1].weight(), 3.0f);
  EXPECT_EQ(context.terms[2].minSimilarity(), 0.4f);
  // The initialiser keeps the same rule; NaN becomes 0, absent stays absent.
  EXPECT_EQ(CustomVocabularyTerm("x", {}, {}, {}, {}, std::nanf("")).minSimilarity(), 0.0f);
  EXPECT_EQ(CustomVocabularyTerm("x").minSimilarity(), std::nullopt);
  // An empty list stays an empty list.
  EXPECT_EQ(CustomVocabularyTerm("x", {}, Strings{}).aliases(), Strings{});
}

TEST_F(CustomVocabulary, LowerCasingIsTheSameUnderEveryLocale) {
  // U+0130 becomes two code points, an i and a combining dot, and grows from two UTF-8 bytes to
  // three. Offsets into the text therefore do not carry over to its lower-cased form.
  EXPECT_EQ(CustomVocabularyTerm("\u0130stanbul").textLowercased(), "i\u0307stanbul");
  EXPECT_EQ(CustomVocabularyTerm("Stra\u00dfe ZOVIVA").textLowercased(), "stra\u00dfe zoviva");
}

TEST_F(CustomVocabulary, PlainTextLineRules) {
  // The literal is broken before "Caf" because a hex escape takes in every hex digit that follows,
  // and C, a and f would all be read as part of \xa9. The long line packs in the less common line
  // ends: carriage return, vertical tab, form feed, U+0085, U+2028 and U+2029.
  const std::string text =
      "# guests of the show\n"
      "\n"
      "   \t\n"
      "  Zoviva  \n"
      "Karelin: Karl, Karen , , Kar:lin\r\n"
      "Tumora:\n"
      ":Tumorra\n"
      "   # an indented comment\n"
      "Belxano\rQuipedor\x0bJasfuket\x0cHolgrimu\xc2\x85Nystowel\xe2\x80\xa8Nystrom\xe2\x80\xa9"
      "Caf\u00e9: Cafe\u0301, Ca\tfe, \t\n"
      "Zoviva Karelin :\tZK\n";
  const auto context = CustomVocabularyContext::load(write(text));
  // The first colon ends the term, so "Kar:lin" stays whole as an alias. Pieces between commas are
  // trimmed and empty ones dropped. "Tumora:" yields a term without aliases, ":Tumorra" has no
  // term before its colon and yields nothing, and a # opens a comment even after spaces. "Ca\tfe"
  // loses its tab as it would in a document.
  const Terms expected{
      CustomVocabularyTerm("Zoviva", 10.0f),
      CustomVocabularyTerm("Karelin", 10.0f, Strings{"Karl", "Karen", "Kar:lin"}),
      CustomVocabularyTerm("Tumora", 10.0f),
      CustomVocabularyTerm("Belxano", 10.0f),
      CustomVocabularyTerm("Quipedor", 10.0f),
      CustomVocabularyTerm("Jasfuket", 10.0f),
      CustomVocabularyTerm("Holgrimu", 10.0f),
      CustomVocabularyTerm("Nystowel", 10.0f),
      CustomVocabularyTerm("Nystrom", 10.0f),
      CustomVocabularyTerm("Caf\u00e9", 10.0f, Strings{"Cafe\u0301", "Cafe"}),
      CustomVocabularyTerm("Zoviva Karelin", 10.0f, Strings{"ZK"}),
  };
  EXPECT_EQ(context.terms, expected);
  expectDefaults(context);
  EXPECT_TRUE(warnings().empty());  // the text form logs nothing
}

TEST_F(CustomVocabulary, BadFilesFailWithTheirOwnErrors) {
  EXPECT_THROW(CustomVocabularyContext::load(temp_.path() / "missing.txt"), platform::PlatformError);
  // The first byte is a letter, so this is read as text, where bytes that are not UTF-8 refuse the
  // whole file, including its valid first line.
  EXPECT_THROW(CustomVocabularyContext::load(write("Zoviva\n\xff\xfe broken\n")), platform::PlatformError);
  // Every entry starts with a brace and so goes to the decoder: no terms, a term without text,
  // terms that are no list, a weight in words, a fractional token id and a document cut short.
  for (const char* document : {R"({"alpha": 1})", R"({"terms": [{"weight": 2}]})", R"({"terms": "Zoviva"})",
                               R"({"terms": [{"text": "Zoviva", "weight": "heavy"}]})",
                               R"({"terms": [{"text": "Zoviva", "tokenIds": [1.5]}]})", R"({"terms": [)"}) {
    EXPECT_THROW(CustomVocabularyContext::load(write(document)), platform::json::DecodingError) << document;
  }
  // A document refused by the decoder is not read as text instead.
  EXPECT_THROW(CustomVocabularyContext::loadJSON(write("Zoviva\n")), platform::json::DecodingError);
  // Asked for text, the loader does not look for a document. The line is split at its first colon
  // into the term {"terms" and the alias []}, hence one term.
  EXPECT_EQ(CustomVocabularyContext::loadText(write(R"({"terms": []})")).terms.size(), 1u);
}

TEST_F(CustomVocabulary, ValuesWriteTheirKeysAndLeaveOutWhatIsAbsent) {
  const CustomVocabularyTerm full("Zoviva", 2.0f, Strings{"Zovi"}, std::vector<std::int64_t>{1, 2},
                                  std::vector<std::int64_t>{3}, 0.5f);
  // The dumped string is compared as a whole, so the order of the keys is fixed too. The numbers 2
  // and 0.5 are exact in binary and print without rounding digits.
  const auto json = platform::json::encode(full);
  EXPECT_EQ(platform::json::dump(json),
            R"({"text":"Zoviva","weight":2,"aliases":["Zovi"],"tokenIds":[1,2],"ctcTokenIds":[3],"minSimilarity":0.5})");
  EXPECT_EQ(platform::json::decode<CustomVocabularyTerm>(json), full);
  EXPECT_EQ(platform::json::dump(platform::json::encode(CustomVocabularyTerm("Zoviva"))), R"({"text":"Zoviva"})");
  // A config leaves thresholds that were not set absent, so they are not written out. The defaults
  // appear in the context, not here.
  CustomVocabularyConfig config;
  config.terms = {CustomVocabularyTerm("Zoviva")};
  config.minTermLength = 4;
  EXPECT_EQ(platform::json::dump(platform::json::encode(config)), R"({"terms":[{"text":"Zoviva"}],"minTermLength":4})");
  EXPECT_EQ(platform::json::decode<CustomVocabularyConfig>(platform::json::encode(config)), config);
}

TEST_F(CustomVocabulary, CtcTokenIdsAreEncodedAfreshWithTheDefaultModels) {
  // The tone packs in their default places, in a data home of our own.
  const fs::path home = temp_.path() / "data";
  fs::copy(dezerezizi::testing::toneDataHome(), home, fs::copy_options::recursive);
  // Must be set before loadWithCtcTokens, which is given just a variant and finds the model folder
  // through the data home.
  platform::test::ScopedEnv data("XDG_DATA_HOME", home.c_str());
  // The ids written here are there to be replaced: [9] must give way to the tokenizer's result and
  // [1, 2] must vanish.
  const fs::path file = write(R"({"minTermLength": 4, "terms": [
      {"text": "Zoviva", "weight": 4, "tokenIds": [1, 2], "ctcTokenIds": [9], "minSimilarity": 0.7,
       "aliases": ["Zovi"]},
      {"text": "NYSTOWEL"}]})");
  const auto [context, models] = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
  const CtcTokenizer tokenizer = CtcTokenizer::load(home / "Dezerezizi" / "Models" / "parakeet-ctc-110m-coreml");
  // Weight, aliases and similarity survive, tokenIds are absent and ctcTokenIds come from the
  // term's text. "NYSTOWEL" keeps its capitals, yet its ids are those of "Nystowel", so the letter
  // case does not affect the encoding.
  EXPECT_EQ(context.terms,
            (Terms{CustomVocabularyTerm("Zoviva", 4.0f, Strings{"Zovi"}, std::nullopt, tokenizer.encode("Zoviva"), 0.7f),
                   CustomVocabularyTerm("NYSTOWEL", std::nullopt, std::nullopt, std::nullopt,
                                        tokenizer.encode("Nystowel"))}));
  EXPECT_EQ(context.minTermLength, 4);
  EXPECT_EQ(models.variant, CtcModelVariant::ctc110m);
  EXPECT_EQ(models.vocabulary.size(), static_cast<std::size_t>(dezerezizi::testing::ctcTones().blank));
  // A vocabulary that fails to load fails the whole call.
  EXPECT_THROW(CustomVocabularyContext::loadWithCtcTokens(write(R"({"terms": 3})").string(), CtcModelVariant::ctc110m),
               platform::json::DecodingError);
}

}  // namespace
