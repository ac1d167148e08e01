// How a transcript is cut into paragraphs and a paragraph into tokens.
#include <gtest/gtest.h>

#include "Tirlow/Transcript/TranscriptLayout.h"
#include "TirlowCore/tests/Fixtures.h"

namespace tirlow {
namespace {

using fixtures::word;

// `count` words of one second each for one speaker turn; `period` ends a sentence there.
Transcript oneTurn(int count, std::optional<int> period = std::nullopt) {
  Transcript transcript;
  for (int i = 0; i < count; ++i) {
    // Word i runs from i to i + 0.8 seconds, so 0.2 seconds of silence separates neighbours and a
    // word's index is also its start time.
    auto w = word("w", i, i + 0.8, 0);
    // `period` counts from one: 45 marks the word at index 44, so a paragraph cut there holds 45
    // words.
    if (period && i + 1 == *period) w.text = "end.";
    transcript.words.push_back(w);
  }
  transcript.turns = {SpeakerTurn(0, TimeRange(0, count))};
  return transcript;
}

// Comparing the whole list checks the number of paragraphs and the place of each cut at once.
std::vector<std::size_t> sizes(const TranscriptLayout& layout) {
  std::vector<std::size_t> list;
  for (const auto& block : layout.blocks) list.push_back(block.words.size());
  return list;
}

TEST(TranscriptLayoutBuild, ParagraphsAreCutAtEightyWordsOrASentenceEndAfterForty) {
  EXPECT_EQ(sizes(TranscriptLayout::build(oneTurn(100))), (std::vector<std::size_t>{80, 20}));
  EXPECT_EQ(sizes(TranscriptLayout::build(oneTurn(100, 45))), (std::vector<std::size_t>{45, 55}));
  // A sentence end at word 39 comes too early to cut, and no later word ends a sentence, so the
  // paragraph runs on to 80.
  EXPECT_EQ(sizes(TranscriptLayout::build(oneTurn(100, 39))), (std::vector<std::size_t>{80, 20}));
  const auto layout = TranscriptLayout::build(oneTurn(100));
  EXPECT_TRUE(layout.blocks[0].isFirstOfTurn);
  EXPECT_FALSE(layout.blocks[1].isFirstOfTurn);
  EXPECT_EQ(layout.blocks[1].turn, 0);
  EXPECT_EQ(layout.blockOfWord[79], 0);
  EXPECT_EQ(layout.blockOfWord[80], 1);
  // The window reaches to 80, where the next paragraph's first word starts, not to 79.8, where
  // word 79 ends. The last paragraph has no successor, so its window is open-ended.
  EXPECT_EQ(layout.blocks[0].windowEnd, 80);
  EXPECT_TRUE(std::isinf(layout.blocks[1].windowEnd));
  EXPECT_TRUE(TranscriptLayout::build(Transcript{}).blocks.empty());
}

TEST(TranscriptLayoutBuild, WithoutTurnsEachRunOfOneSpeakerIsAParagraph) {
  Transcript transcript;
  // Speaker 0 returns with d after speaker 1, which must open a third paragraph instead of joining
  // a and b.
  transcript.words = {word("a", 0, 1, 0), word("b", 1, 2, 0), word("c", 2, 3, 1), word("d", 3, 4, 0)};
  const auto layout = TranscriptLayout::build(transcript);
  // An assertion, because the checks below index into the blocks.
  ASSERT_EQ(sizes(layout), (std::vector<std::size_t>{2, 1, 1}));
  for (const auto& block : layout.blocks) {
    EXPECT_TRUE(block.isFirstOfTurn);
    EXPECT_FALSE(block.turn.has_value());
  }
  EXPECT_EQ(layout.blocks[1].fallbackSpeaker, 1);
}

TEST(TranscriptLayoutBuild, AWordJoinsTheNearestTurnOfItsOwnSpeaker) {
  Transcript transcript;
  transcript.words = {word("a", 0, 1, 1), word("b", 5, 6, 1), word("c", 5.2, 5.4, 2), word("d", 20, 21, 7)};
  transcript.turns = {SpeakerTurn(1, TimeRange(0, 1)), SpeakerTurn(2, TimeRange(4, 7)),
                      SpeakerTurn(1, TimeRange(9, 10)), SpeakerTurn(2, TimeRange(30, 31))};
  const auto layout = TranscriptLayout::build(transcript);
  // b lies inside speaker 2's turn but joins speaker 1's nearer turn at 9 s; d
  // has no turn of its own and joins the nearest of all.
  ASSERT_EQ(layout.blocks.size(), 4u);
  // `turn` is an index into `transcript.turns`, not a speaker number. Speaker 1's first turn ends
  // 4 seconds before b starts, and the one at index 2 starts 3 seconds after b ends.
  EXPECT_EQ(layout.blocks[layout.blockOfWord[1]].turn, 2);
  EXPECT_EQ(layout.blocks[layout.blockOfWord[2]].turn, 1);
  // d runs from 20 to 21: the turn ending at 10 is 10 seconds away, the one starting at 30 only 9.
  EXPECT_EQ(layout.blocks[layout.blockOfWord[3]].turn, 3);
}

TEST(TranscriptLayoutBuild, TokensOfAParagraph) {
  Transcript transcript;
  transcript.words = {word("so", 0, 1, 0), word("um", 1, 2, 0, true), word("then", 4, 5, 0)};
  transcript.turns = {SpeakerTurn(0, TimeRange(0, 5))};
  const auto layout = TranscriptLayout::build(transcript);
  const std::vector<Suggestion> suggestions = {Suggestion("filler-1000", SuggestionKind::filler, TimeRange(1, 2), 0),
                                               Suggestion("pause-2000", SuggestionKind::pause, TimeRange(2, 4), 0),
                                               Suggestion("pause-4000", SuggestionKind::pause, TimeRange(4, 4.5), 0)};
  const EditPlan everything({KeptSegment(TimeRange(0, 5), 0)});
  // Three words and three suggestions make five tokens, since "um" and the filler suggestion over
  // the same second share one. Only the pause at 2 has a decision, so the filler stays merely
  // suggested.
  auto tokens = TranscriptLayout::tokens(layout.blocks[0], layout.blockOfWord, transcript.words, suggestions,
                                         {{"pause-2000", Decision::keep}}, std::string("filler-1000"), everything, 0.75);
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0].id, "word-0");
  EXPECT_EQ(tokens[1].id, "filler-1000");
  EXPECT_EQ(tokens[1].text, "um");
  EXPECT_EQ(tokens[1].state, TranscriptToken::State::suggested);
  EXPECT_TRUE(tokens[1].isCurrent);
  EXPECT_EQ(tokens[2].state, TranscriptToken::State::kept);
  EXPECT_EQ(std::get<TranscriptToken::Pause>(tokens[2].kind).seconds, 2);
  EXPECT_EQ(tokens[3].id, "word-2");  // a pause at a word's time follows the word
  EXPECT_EQ(tokens[4].id, "pause-4000");

  // Crossed out entirely, a kept filler shows removed.
  const EditPlan cut({KeptSegment(TimeRange(0, 1), 0), KeptSegment(TimeRange(2, 5), 0)});
  // The plan leaves out 1 to 2, the whole span of "um", and that outweighs the decision to keep
  // it.
  tokens = TranscriptLayout::tokens(layout.blocks[0], layout.blockOfWord, transcript.words, suggestions,
                                    {{"filler-1000", Decision::keep}}, std::nullopt, cut, 0.75);
  EXPECT_EQ(tokens[1].state, TranscriptToken::State::removed);
}

TEST(TranscriptLayoutBuild, ClippedSelectionAndContainedWords) {
  TranscriptBlock block;
  // These are indices into the transcript's words, so selections are given in transcript positions
  // too.
  block.words = {3, 4, 5};
  // Only the start moves, from 1 up to 3; the end at 4 already lies inside the block.
  EXPECT_EQ(block.clippedSelection(WordRange{1, 4}), (WordRange{3, 4}));
  // A selection wholly before or after the block yields no value, not an empty range.
  EXPECT_EQ(block.clippedSelection(WordRange{0, 2}), std::nullopt);
  EXPECT_EQ(block.clippedSelection(WordRange{6, 9}), std::nullopt);
  EXPECT_EQ(block.clippedSelection(std::nullopt), std::nullopt);
  EXPECT_TRUE(block.containsWord(4));
  EXPECT_FALSE(block.containsWord(6));
}

}  // namespace
}  // namespace tirlow
