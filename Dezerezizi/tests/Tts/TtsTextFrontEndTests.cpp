// The synthesis text front end end to end against the real library: SSML
// markup made plain, the English normaliser, and splitting at 510.
#include <gtest/gtest.h>

#include <random>

#include "Dezerezizi/TtsFrontEnd/EnglishTextNormalizer.h"
#include "Dezerezizi/TtsFrontEnd/SSMLProcessor.h"
#include "Dezerezizi/TtsFrontEnd/SayAsInterpreter.h"
#include "Dezerezizi/TtsFrontEnd/SynthesisText.h"
#include "Dezerezizi/TtsFrontEnd/TextNormalizer.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

// About 3,000 characters of English with every kind of markup and written
// form the front end reads out.
std::string markedUpText() {
  const std::vector<std::string> paragraphs = {
      "Welcome to the show. Today we say <phoneme alphabet=\"ipa\" ph=\"t\u0259\u02c8m\u0251\u02d0to\u028a\">tomato"
      "</phoneme> the British way, and we meet at 3:05 PM sharp. The standards come from the "
      "<sub alias=\"World Wide Web Consortium\">W3C</sub>, and the recording was made on "
      "<say-as interpret-as=\"date\" format=\"mdy\">12/25/2024</say-as>.",
      "Our agenda:\ni. a look back at the 1990s and the '80s,\nii. the news of the week,\n"
      "iii. listener questions, and\niv. a short quiz.",
      "We counted <say-as interpret-as=\"cardinal\">1234</say-as> letters this year, and 23 of them came from "
      "<phoneme ph=\"\u02c8\u0254\u02d0kl\u0259nd\">Auckland</phoneme>. The first one arrived at 10:30 am.",
      "Back in the 1960s radio was king; by the 2000s podcasts had arrived. In 1999 nobody had heard of them, and "
      "now there are more than 4 million shows.",
      "(i) Keep your answers short. (ii) Say your name first. (iii) Mention the city you live in.",
      "The quiz starts at 9:15 PM and ends at 9:45 PM. Each correct answer earns 10 points, and the best score "
      "so far is 87 points, set in the '70s by a listener called <phoneme ph=\"\u02c8m\u025bri\">Mary</phoneme>.",
  };
  std::string text;
  for (int round = 0; text.size() < 3000; ++round) {
    for (const auto& paragraph : paragraphs) {
      text += paragraph;
      text += round % 2 ? "\n\n" : " ";
    }
  }
  return text;
}

bool isBlank(const std::string& character) { return character == " " || character == "\n"; }

// Runs of spaces and line breaks as one space, none at the ends.
std::string collapsedBlanks(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (c == ' ' || c == '\n') {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

bool isAsciiWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' || c == '#' ||
         c == '*';
}

TEST(TtsTextFrontEnd, MarkedUpEnglishBecomesSpokenPiecesThatFitTheModel) {
  const std::string input = markedUpText();
  ASSERT_GE(input.size(), 3000u);
  const auto ssml = SSMLProcessor::process(input);
  ASSERT_EQ(ssml.text.find("<phoneme"), std::string::npos);
  ASSERT_EQ(ssml.text.find("<say-as"), std::string::npos);
  ASSERT_EQ(ssml.text.find("<sub"), std::string::npos);
  ASSERT_GE(ssml.phoneticOverrides.size(), 3u);

  // Each override names the word at its index in the plain text (the text
  // is ASCII, so words are runs of letters, digits and apostrophes).
  std::vector<std::string> words;
  std::string current;
  for (char c : ssml.text) {
    if (isAsciiWordByte(c)) {
      current += c;
    } else if (!current.empty()) {
      words.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(current);
  for (const auto& o : ssml.phoneticOverrides) {
    ASSERT_LT(static_cast<std::size_t>(o.wordIndex), words.size());
    EXPECT_EQ(words[static_cast<std::size_t>(o.wordIndex)], o.word) << "override at " << o.wordIndex;
  }

  const std::string spoken = EnglishTextNormalizer::normalize(ssml.text);
  EXPECT_EQ(spoken.find_first_of("0123456789"), std::string::npos) << spoken;
  // The Roman list markers were read out before the library saw the text.
  EXPECT_NE(spoken.find("one. a look back"), std::string::npos) << spoken;
  EXPECT_NE(spoken.find("four. a short quiz"), std::string::npos);
  EXPECT_NE(spoken.find("(three) Mention"), std::string::npos);

  const auto characters = platform::unicode::graphemeClusters(spoken);
  const auto pieces = splitSynthesisText(characters, 510, synthesisBreakCharacters());
  ASSERT_GE(pieces.size(), 6u);
  // Less the blanks cut between them, the pieces are the spoken text: each
  // gap holds only blanks, and joining the pieces (a space where a gap was)
  // gives the spoken text up to runs of blanks.
  std::string rebuilt;
  std::size_t covered = 0;
  for (const auto& piece : pieces) {
    ASSERT_LE(piece.end - piece.start, 510u);
    ASSERT_GE(piece.start, covered);
    for (std::size_t i = covered; i < piece.start; ++i) {
      ASSERT_TRUE(isBlank(characters[i])) << "cut at a character that is no blank: '" << characters[i] << "'";
    }
    if (piece.start > covered && covered > 0) rebuilt += ' ';
    for (std::size_t i = piece.start; i < piece.end; ++i) rebuilt += characters[i];
    covered = piece.end;
  }
  for (std::size_t i = covered; i < characters.size(); ++i) ASSERT_TRUE(isBlank(characters[i]));
  EXPECT_EQ(collapsedBlanks(rebuilt), collapsedBlanks(spoken));
}

// Text from outside may hold any bytes. Every step reads ill-formed bytes
// as U+FFFD and keeps them: none throws, none loses what it cannot read.
TEST(TtsTextFrontEnd, IllFormedBytesPassEveryStep) {
  std::mt19937 random(78);
  const std::vector<std::string> pieces = {"<phoneme ph=\"a\">", "</phoneme>", "<sub alias='x'>", "</sub>",
                                           "<say-as interpret-as=\"date\">", "</say-as>", "12/25/2024", "3:05 PM",
                                           "(iv)", " period ", "1990s", "\xE2\x82", "\xFF", "\xED\xA0\x80",
                                           "\xF0\x9F\x98", "\u00e9", "e\u0301", "\uE000", " ", "\n", std::string(1, '\0')};
  const std::vector<std::string> readings = {"cardinal", "ordinal", "year", "digits", "date",
                                             "time", "telephone", "fraction", "characters", "unknown"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 12)(random);
    for (int i = 0; i < count; ++i) {
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto ssml = SSMLProcessor::process(text);
    if (text.find('<') == std::string::npos) {
      EXPECT_EQ(ssml.text, text);
    }
    for (const auto& o : ssml.phoneticOverrides) EXPECT_LE(static_cast<std::size_t>(o.wordIndex), text.size());
    for (const auto& key : readings) EXPECT_NO_THROW(SayAsInterpreter::interpret(text, key, "dmy"));
    EXPECT_NO_THROW(EnglishTextNormalizer::normalize(text));
    EXPECT_NO_THROW(TextNormalizer::shared().inverseNormalizeSentence(text));
    const auto characters = platform::unicode::graphemeClusters(platform::unicode::decodeUtf8Lossy(text));
    for (const auto& piece : splitSynthesisText(characters, 7, synthesisBreakCharacters())) {
      EXPECT_LE(piece.end - piece.start, 7u);
    }
  }
}

}  // namespace
}  // namespace dezerezizi
