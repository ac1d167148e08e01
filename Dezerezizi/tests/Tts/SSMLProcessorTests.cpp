/*
 * Checks how SSMLProcessor replaces phoneme, sub and say-as tags by the text to be spoken, and how
 * SSMLTagParser finds such tags. Processing yields the final text and a list of phonetic
 * overrides; only phoneme tags add to that list. An override points to its word by an index
 * counted in the final text, so the other replacements shift it.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/TtsFrontEnd/SSMLProcessor.h"
#include "Dezerezizi/TtsFrontEnd/SSMLTagParser.h"

namespace dezerezizi {
namespace {

using Strings = std::vector<std::string>;

TEST(SSMLProcessor, TextWithoutRecognisedTagsComesBackUnchanged) {
  // Near misses that must stay untouched: unknown tags, an entity, a self-closing phoneme, tags
  // without their required attribute, and a closing tag whose name does not match.
  for (const std::string text : {"plain text, no markup", "a < b and <b>bold</b> &amp; <phoneme ph=\"x\"/>",
                                 "<phoneme alphabet=\"ipa\">no ph</phoneme>", "<sub>no alias</sub>",
                                 "<say-as format=\"dmy\">1/2/2000</say-as>", "<PHONEME ph=\"a\">x</phonemes>"}) {
    const auto result = SSMLProcessor::process(text);
    EXPECT_EQ(result.text, text);
    EXPECT_TRUE(result.phoneticOverrides.empty()) << text;
  }
}

TEST(SSMLProcessor, PhonemeTagBecomesItsContentAndAnOverride) {
  const std::string ph = "t\u0259\u02c8me\u026ato\u028a";
  const auto result = SSMLProcessor::process("Say <phoneme alphabet=\"ipa\" ph=\"" + ph + "\">tomato</phoneme> now");
  EXPECT_EQ(result.text, "Say tomato now");
  ASSERT_EQ(result.phoneticOverrides.size(), 1u);
  const auto& o = result.phoneticOverrides[0];
  // "Say" is word 0, so the tagged word is 1.
  EXPECT_EQ(o.wordIndex, 1);
  EXPECT_EQ(o.word, "tomato");
  EXPECT_EQ(o.raw, ph);
  EXPECT_EQ(o.tokens, Strings{ph});
  // The ph value has no blanks, so it is a single token above, but it splits into nine code points
  // here, the stress mark among them.
  EXPECT_EQ(o.scalarTokens,
            (Strings{"t", "\u0259", "\u02c8", "m", "e", "\u026a", "t", "o", "\u028a"}));
}

TEST(SSMLProcessor, SubAndSayAsTags) {
  struct Case {
    std::string text, processed;
  };
  // Tag and attribute names match in any case. An unknown interpret-as still loses its markup, and
  // its content stays with the blanks around it.
  const std::vector<Case> cases = {
      {"<SUB ALIAS=\"World Wide Web\">WWW</SUB> site", "World Wide Web site"},
      {"<sub alias='Doctor'>Dr.</sub>", "Doctor"},
      {"<sub alias=\"mixed'>x</sub>", "mixed"},  // opened and closed by different quotes
      {"<say-as interpret-as=\"cardinal\">42</say-as> apples", "forty-two apples"},
      {"<say-as interpret-as=\"unknown\"> 42 </say-as>", " 42 "},
      {"on <Say-As Interpret-As=\"date\" format=\"dmy\">25/12/2024</Say-As>",
       "on twenty-fifth December twenty twenty-four"},
      {"<say-as\ninterpret-as=\"characters\">abc</say-as>", "a b c"},  // a tag may span lines
      {"<say-as interpret-as=\"time\">10:30</say-as> and <sub alias=\"and so on\">etc</sub>",
       "ten thirty and and so on"},
  };
  for (const auto& c : cases) {
    const auto result = SSMLProcessor::process(c.text);
    EXPECT_EQ(result.text, c.processed) << c.text;
    EXPECT_TRUE(result.phoneticOverrides.empty());
  }
}

struct IndexCase {
  std::string name;
  std::string text;
  std::string processed;
  // One index for each phoneme tag, in the order of the overrides.
  std::vector<std::int64_t> wordIndexes;
};

TEST(SSMLProcessor, WordIndexesCountTheWordsOfTheFinalTextBeforeEachContent) {
  // In the first case "one" is word 0, "and" is 1 and "two" is 2. Letters glued to the content
  // belong to the same word and do not raise its index, so "redo" has 0. In the last case the sub
  // tag stays in the text, and "sub", "alias" and "x" count as three words before the content.
  const std::vector<IndexCase> cases = {
      {"two tags", "<phoneme ph=\"w\">one</phoneme> and <phoneme ph=\"t\">two</phoneme>", "one and two", {0, 2}},
      {"glued to the letters before", "re<phoneme ph=\"du\">do</phoneme>", "redo", {0}},
      {"markup of replaced tags never counts",
       "<sub alias=\"big long alias\">x</sub> <say-as interpret-as=\"cardinal\">21</say-as> "
       "<phoneme ph=\"p\">w</phoneme>",
       "big long alias twenty-one w", {5}},  // the hyphen ends a word
      {"number sign, asterisk and emoji are word characters", "# * \U0001F600 <phoneme ph=\"p\">w</phoneme>",
       "# * \U0001F600 w", {3}},
      {"other symbols are not", "- + = <phoneme ph=\"p\">w</phoneme>", "- + = w", {0}},
      {"an apostrophe keeps one word", "don't <phoneme ph=\"p\">w</phoneme>", "don't w", {1}},
      {"a right single quotation mark splits", "don\u2019t <phoneme ph=\"p\">w</phoneme>", "don\u2019t w", {2}},
      {"the five apostrophes", "a\u02bcb c\u201bd e\u2035f g\u2032h <phoneme ph=\"p\">w</phoneme>",
       "a\u02bcb c\u201bd e\u2035f g\u2032h w", {4}},
      {"digits and other scripts", "\u0663\u0664 \u0436\u0443\u043a 42nd <phoneme ph=\"p\">w</phoneme>",
       "\u0663\u0664 \u0436\u0443\u043a 42nd w", {3}},
      {"a sub around a phoneme keeps its markup", "<sub alias=\"x\"><phoneme ph=\"p\">word</phoneme></sub>",
       "<sub alias=\"x\">word</sub>", {3}},
  };
  for (const auto& c : cases) {
    const auto result = SSMLProcessor::process(c.text);
    EXPECT_EQ(result.text, c.processed) << c.name;
    std::vector<std::int64_t> indexes;
    for (const auto& o : result.phoneticOverrides) indexes.push_back(o.wordIndex);
    EXPECT_EQ(indexes, c.wordIndexes) << c.name;
  }
}

TEST(SSMLProcessor, EqualWordIndexesPutTheLaterTagFirst) {
  // The first two contents touch and form the single word "xy", so both overrides have index 0.
  // The list is in rising order of index, and between equals the tag that stands later in the text
  // comes first.
  const auto result = SSMLProcessor::process("<phoneme ph=\"a\">x</phoneme><phoneme ph=\"b\">y</phoneme> z "
                                             "<phoneme ph=\"c\">w</phoneme>");
  EXPECT_EQ(result.text, "xy z w");
  ASSERT_EQ(result.phoneticOverrides.size(), 3u);
  EXPECT_EQ(result.phoneticOverrides[0].raw, "b");
  EXPECT_EQ(result.phoneticOverrides[1].raw, "a");
  EXPECT_EQ(result.phoneticOverrides[2].raw, "c");
  EXPECT_EQ(result.phoneticOverrides[2].wordIndex, 2);
}

TEST(SSMLProcessor, ContentAndPhValuesKeepTheirSpacing) {
  struct Case {
    std::string ph, content;
    std::string processed, word;
    Strings tokens, scalars;
  };
  // Tokens split at blanks and drop empty pieces, but one empty token remains when nothing is
  // left, as for three blanks. A tab does not separate tokens. The scalar list keeps every code
  // point, blanks included, so an empty ph gives an empty list there. The word is trimmed of
  // blanks and tabs, while the text keeps them.
  const std::vector<Case> cases = {
      {"w  \u028c n", "  one ", "  one ", "one", {"w", "\u028c", "n"}, {"w", " ", " ", "\u028c", " ", "n"}},
      {"   ", "x", "x", "x", {""}, {" ", " ", " "}},
      {"", "x", "x", "x", {""}, {}},
      {" a\tb ", "\tx\t", "\tx\t", "x", {"a\tb"}, {" ", "a", "\t", "b", " "}},
  };
  for (const auto& c : cases) {
    const auto result = SSMLProcessor::process("<phoneme ph=\"" + c.ph + "\">" + c.content + "</phoneme>");
    EXPECT_EQ(result.text, c.processed);
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    const auto& o = result.phoneticOverrides[0];
    EXPECT_EQ(o.word, c.word);
    EXPECT_EQ(o.raw, c.ph);
    EXPECT_EQ(o.tokens, c.tokens) << "'" << c.ph << "'";
    EXPECT_EQ(o.scalarTokens, c.scalars) << "'" << c.ph << "'";
  }
}

TEST(SSMLTagParser, TagsComeLastFirstWithTheirAttributes) {
  const std::string text =
      "<say-as interpret-as='date'>1/2/2000</say-as> <sub alias=\"A\">a</sub> "
      "<phoneme ph=\"p\">w</phoneme> <phoneme alphabet=\"x-sampa\" PH=\"q\">v</phoneme>";
  // With the last tag first, a caller can replace tags in this order and the ranges still to come
  // stay valid.
  const auto tags = SSMLTagParser::parseTags(text);
  ASSERT_EQ(tags.size(), 4u);
  // The attribute name matches in capitals too, and a given alphabet is kept; the next tag names
  // none and gets "ipa".
  EXPECT_EQ(tags[0].type, (SSMLParsedTag::TagType{SSMLParsedTag::Phoneme{"x-sampa", "q", "v"}}));
  EXPECT_EQ(tags[1].type, (SSMLParsedTag::TagType{SSMLParsedTag::Phoneme{"ipa", "p", "w"}}));
  EXPECT_EQ(tags[2].type, (SSMLParsedTag::TagType{SSMLParsedTag::Sub{"A", "a"}}));
  EXPECT_EQ(tags[3].type, (SSMLParsedTag::TagType{SSMLParsedTag::SayAs{"date", std::nullopt, "1/2/2000"}}));
  // The end is exclusive: the opening tag takes 28 characters, the date 8 and the closing tag 9,
  // together 45.
  EXPECT_EQ(tags[3].range, (platform::regex::Range{0, 45}));
  EXPECT_EQ(text.substr(tags[2].range.start, tags[2].range.size()), "<sub alias=\"A\">a</sub>");
}

}  // namespace
}  // namespace dezerezizi
