#include <gtest/gtest.h>

#include "TirlowEngine/Export/FileNames.h"

namespace tirlow {
namespace {

TEST(FileNames, TextsThatCleanToNothingBecomeUntitled) {
  for (const char* title : {"", "   ", "\t\n", "\x01\x02", "...", " . . ", "\u2028"}) {
    EXPECT_EQ(FileNames::baseName(title), "Untitled") << title;
    EXPECT_EQ(FileNames::editedName(title), "Untitled (edited)") << title;
  }
}

TEST(FileNames, CleaningRules) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"..Talk", "Talk"},
      {"a/b:c", "a-b-c"},
      {"  Talk  ", "Talk"},
      {"Tab\there", "Tabhere"},                 // tab is a control
      {" . .hidden", "hidden"},                 // no dot is left in front to hide the file
      {".\u0301x", ".\u0301x"},                 // a dot with a combining mark is another character
      {"Cafe\u0301", "Caf\u00e9"},              // composed
      {"x\u00a0", "x"},                         // no-break space is white space
      {"\n..\n Ep 1 \n", "Ep 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNames::clean(c.in), c.out) << c.in;
}

TEST(FileNames, CutKeepsWholeCharactersAndTrimsOnlyWhenCut) {
  EXPECT_EQ(FileNames::cut("  ab  ", 6), "  ab  ");
  EXPECT_EQ(FileNames::cut("ab  cd", 4), "ab");
  // é (2 bytes) straddling the limit goes whole.
  EXPECT_EQ(FileNames::cut("abc\u00e9", 4), "abc");
  // a letter with a combining mark is one character of 3 bytes.
  EXPECT_EQ(FileNames::cut("ab" "e\u0301", 4), "ab");
  // a family emoji sequence is one character.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(FileNames::cut("a" + family, family.size()), "a");
  EXPECT_EQ(FileNames::cut("a" + family, family.size() + 1), "a" + family);
}

TEST(FileNames, BaseNameCutsAt200BytesBeforeAWholeCharacter) {
  const std::string title = std::string(199, 'a') + "\u00e9z";
  EXPECT_EQ(FileNames::baseName(title), std::string(199, 'a'));
  const std::string composed = std::string(198, 'a') + "e\u0302\u0323";  // one character of 5 bytes
  EXPECT_EQ(FileNames::baseName(composed), std::string(198, 'a'));
  EXPECT_EQ(FileNames::editedName(std::string(300, 'b')), std::string(300, 'b') + " (edited)");
}

TEST(FileNames, SpeakerNamesAreDistinctIgnoringCase) {
  EXPECT_EQ(FileNames::speakerNames({"Ann", "ANN", "ann"}), (std::vector<std::string>{"Ann", "ANN 2", "ann 3"}));
  EXPECT_EQ(FileNames::speakerNames({"", "Untitled", "x/y"}),
            (std::vector<std::string>{"Untitled", "Untitled 2", "x-y"}));
  const auto longName = FileNames::speakerNames({std::string(150, 's')});
  EXPECT_EQ(longName[0].size(), 96u);
  EXPECT_EQ(FileNames::speakerNames({"\u00c9ric", "\u00e9ric"})[1], "\u00e9ric 2");
}

TEST(FileNames, FileNameParts) {
  EXPECT_EQ(FileNames::fileName("Talk", std::string("Bo"), ExportFormat::flac, 2), "Talk 2 \u2013 Bo.flac");
  EXPECT_EQ(FileNames::fileName("Talk", std::nullopt, ExportFormat::wav), "Talk.wav");
  EXPECT_EQ(FileNames::fileName("Talk", std::nullopt, ExportFormat::mp3, 3), "Talk 3.mp3");
  EXPECT_EQ(FileNames::fileName("  ", std::string(" "), ExportFormat::m4a), "Untitled \u2013 Untitled.m4a");
  // A 100-byte speaker part (plus " – " = 105 bytes) and " 12" leave the stem 240 − 105 − 3.
  const std::string name = FileNames::fileName(std::string(400, 'b'), std::string(150, 's'), ExportFormat::wav, 12);
  const std::string expected = std::string(240 - 105 - 3, 'b') + " 12 \u2013 " + std::string(100, 's') + ".wav";
  EXPECT_EQ(name, expected);
  EXPECT_LE(name.size() - 4, 240u);
}

}  // namespace
}  // namespace tirlow
