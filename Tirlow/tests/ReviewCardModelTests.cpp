// The review card's sentence around a suggestion, its texts and shortcuts.
#include <gtest/gtest.h>

#include "Tirlow/Shared/TimeTexts.h"
#include "Tirlow/Transcript/ReviewCardModel.h"
#include "TirlowCore/tests/Fixtures.h"

namespace tirlow {
namespace {

using fixtures::word;

// Speaker 0 says seven words, "um" among them, then speaker 1 two words.
std::vector<Word> speech() {
  // Each word lasts one second, its speaker is the fourth value, and a final true marks a filler.
  // The gap from 13 to 14 falls at the change of speaker.
  return {word("a", 0, 1, 0), word("b", 1, 2, 0),  word("c", 2, 3, 0),  word("d", 3, 4, 0),
          word("e", 4, 5, 0), word("f", 5, 6, 0),  word("um", 6, 7, 0, true), word("g", 7, 8, 0),
          word("h", 8, 9, 0), word("i", 9, 10, 0), word("j", 10, 11, 0), word("k", 11, 12, 0),
          word("l", 12, 13, 0), word("x", 14, 15, 1), word("y", 15, 16, 1)};
}

struct ContextCase {
  const char* name;
  SuggestionKind kind;
  std::vector<Word> words;
  double start, end;
  // In order: the words before, the marked part, the words after, then whether the speaker's words
  // go on beyond the left and the right end.
  ReviewContext expected;
};

TEST(ReviewCardContext, TheSentenceAroundASuggestion) {
  // In the first case five words stand on each side of "um", so "a" and "l" fall outside and both
  // flags are true. In the second, the range covers "c", which is no filler, so an ellipsis takes
  // its place. Times of 2.0000005 lie within a small tolerance of 2: a word ending there is before
  // a range that starts at 2, and a zero-length word there is still inside a range that ends at 2.
  const auto pause = SuggestionKind::pause, filler = SuggestionKind::filler;
  const std::vector<ContextCase> cases = {
      {"five words each side, more beyond", filler, speech(), 6, 7, {"b c d e f", "um", "g h i j k", true, true}},
      {"a filler the speech engine did not write", filler, speech(), 2, 3, {"a b", "\u2026", "d e f um g", false, true}},
      {"two filler words",
       filler,
       {word("so", 0, 1, 0), word("uh", 1, 2, 0, true), word("um", 2, 3, 0, true), word("ok", 3, 4, 0)},
       1,
       3,
       {"so", "uh um", "ok", false, false}},
      {"a pause takes the speaker before it", pause, speech(), 13.0, 14.0, {"h i j k l", "(pause)", "", true, false}},
      {"a pause before the first word", pause, speech(), -1, 0, {"", "(pause)", "a b c d e", false, true}},
      {"right after a speaker change", filler, speech(), 14, 15, {"", "\u2026", "y", false, false}},
      {"a word straddling the start is marked",
       filler,
       {word("a", 0, 1, 0), word("um", 1, 2.5, 0, true), word("b", 2.5, 3, 0)},
       2,
       2.4,
       {"a", "um", "b", false, false}},
      {"a word ending at the start is not",
       filler,
       {word("a", 0, 1, 0), word("um", 1, 2.0000005, 0, true), word("b", 2.5, 3, 0)},
       2,
       2.4,
       {"a um", "\u2026", "b", false, false}},
      {"a zero-length word at the end is inside",
       filler,
       {word("a", 0, 1, 0), word("uh", 1, 1.5, 0, true), word("mm", 2.0000005, 2.0000005, 0, true),
        word("b", 2.5, 3, 0)},
       1,
       2,
       {"a", "uh mm", "b", false, false}},
      {"no words", filler, {}, 1, 2, {"", "\u2026", "", false, false}},
      {"no words, a pause", pause, {}, 1, 2, {"", "(pause)", "", false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReviewContext::build(c.kind, c.words, "(pause)", c.start, c.end), c.expected) << c.name;
  }
}

TEST(ReviewCardContext, ThePlainSentenceJoinsEllipsesWithoutSpaces) {
  EXPECT_EQ((ReviewContext{"b c", "um", "d e", true, true}).sentence(), "\u2026b c um d e\u2026");
  EXPECT_EQ((ReviewContext{"", "(pause)", "", false, false}).sentence(), "(pause)");
  // An empty part leaves no stray space behind, at the start or between the others.
  EXPECT_EQ((ReviewContext{"", "um", "then", false, false}).sentence(), "um then");
  ReviewCardModel card;
  card.title = "\u201cum\u201d";
  card.speaker = "Ana";
  card.spokenTime = "1 minute 5 seconds";
  card.context = {"so", "um", "then", false, true};
  // The label uses the spoken time; the card's clock time and length are not set here and do not
  // appear in it.
  EXPECT_EQ(card.accessibilityLabel(), "\u201cum\u201d, Ana, 1 minute 5 seconds. so um then\u2026");
}

TEST(ReviewCardShortcut, OneLetterAnyCase) {
  EXPECT_EQ(ReviewCardModel::shortcut("K"), ReviewAction::keep);
  EXPECT_EQ(ReviewCardModel::shortcut("r"), ReviewAction::remove);
  EXPECT_EQ(ReviewCardModel::shortcut("p"), ReviewAction::play);
  // The whole text must be one known letter; a longer text is not matched by its first letter, and
  // an empty one gives no action.
  EXPECT_EQ(ReviewCardModel::shortcut("kk"), std::nullopt);
  EXPECT_EQ(ReviewCardModel::shortcut("x"), std::nullopt);
  EXPECT_EQ(ReviewCardModel::shortcut(""), std::nullopt);
}

TEST(ReviewCardTimeTexts, ClockSecondsAndSpokenTimes) {
  EXPECT_EQ(clockText(65.4), "1:05");
  // 3725 is 3600 + 2 * 60 + 5. With an hour in front, the minutes are padded to two digits.
  EXPECT_EQ(clockText(3725), "1:02:05");
  EXPECT_EQ(clockText(-4), "0:00");
  // NaN needs a case of its own, since converting it to an integer is undefined in C++.
  EXPECT_EQ(clockText(std::nan("")), "0:00");
  EXPECT_EQ(secondsText(2), "2 s");
  EXPECT_EQ(secondsText(0.5), "0.5 s");
  // Decimals are kept as far as they are needed, so 2 has none and 1.25 has two.
  EXPECT_EQ(secondsText(1.25), "1.25 s");
  EXPECT_EQ(secondsText(1.8), "1.8 s");
  // A fixed locale keeps the expected words independent of the machine's settings.
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  EXPECT_EQ(spokenTimeText(65.4, english), "1 minute 5 seconds");
  // 3601 seconds have no whole minutes, so that unit is left out, and a single unit takes the
  // singular. At zero the seconds stay, so the text is never empty.
  EXPECT_EQ(spokenTimeText(3601, english), "1 hour 1 second");
  EXPECT_EQ(spokenTimeText(0, english), "0 seconds");
  EXPECT_EQ(spokenTimeText(-5, english), "0 seconds");
}

}  // namespace
}  // namespace tirlow
