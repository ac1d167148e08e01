/*
 * Transcripts written out by hand go through TranscriptLayout::build, and the resulting blocks are
 * checked for where they are cut, which turn they belong to and which words they hold. One test
 * carries a block on into TranscriptLayout::tokens, together with suggestions, decisions and an
 * edit plan, and reads back ids, states and texts. The last test hands the blocks of an hour's
 * speech to SpeakerColumn to check the time marks. The tests share no state, just the two helpers
 * for making words and counting them per block.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Tirlow/Shared/TimeTexts.h"
#include "Tirlow/Transcript/SpeakerColumn.h"
#include "Tirlow/Transcript/TranscriptLayout.h"

namespace tirlow {
namespace {

// With the default length a word at 1.0 ends at 1.3 and has its midpoint at 1.15; the expected
// token ranges and turn distances below rest on these values.
Word w(const std::string& text, double start, std::int64_t speaker = 0, bool filler = false, double length = 0.3) {
  return Word(text, start, start + length, 0.9f, filler, speaker);
}

std::vector<std::size_t> sizesOf(const TranscriptLayout& layout) {
  std::vector<std::size_t> sizes;
  for (const auto& block : layout.blocks) sizes.push_back(block.words.size());
  return sizes;
}

// A full stop counts once the paragraph has 40 words. At word 45 it cuts 45 and leaves 55; at word
// 39 it comes too early, so the paragraph runs on to 80 and leaves 20.
TEST(TranscriptLayoutBuild, ParagraphsAreCutAtEightyWordsOrASentenceEndFromForty) {
  struct Case { std::optional<int> fullStop; std::vector<std::size_t> sizes; };
  for (const auto& c : {Case{std::nullopt, {80, 20}}, Case{45, {45, 55}}, Case{39, {80, 20}}}) {
    Transcript transcript;
    // An empty optional equals no int, so the first case gets no full stop at all.
    for (int i = 1; i <= 100; ++i) transcript.words.push_back(w(i == c.fullStop ? "end." : "word", i * 0.5));
    // One turn covers all 100 words (the last ends at 50.3), so the second block can come from the
    // paragraph cut alone.
    transcript.turns = {SpeakerTurn(0, TimeRange(0, 60))};
    const auto layout = TranscriptLayout::build(transcript);
    EXPECT_EQ(sizesOf(layout), c.sizes) << c.fullStop.value_or(-1);
    EXPECT_TRUE(layout.blocks[0].isFirstOfTurn);
    EXPECT_FALSE(layout.blocks[1].isFirstOfTurn);
    EXPECT_EQ(layout.blocks[1].turn, 0);
    EXPECT_EQ(layout.blockOfWord.size(), 100u);
    EXPECT_EQ(layout.blockOfWord[99], 1);
  }
}

// Speaker 0 returns after speaker 1 and opens a new group, which is why four words give 2, 1, 1.
TEST(TranscriptLayoutBuild, WithoutTurnsEachRunOfASpeakerIsAGroup) {
  Transcript transcript;
  transcript.words = {w("a", 0, 0), w("a", 1, 0), w("b", 2, 1), w("a", 3, 0)};
  const auto layout = TranscriptLayout::build(transcript);
  ASSERT_EQ(sizesOf(layout), (std::vector<std::size_t>{2, 1, 1}));
  for (const auto& block : layout.blocks) {
    EXPECT_TRUE(block.isFirstOfTurn);
    // There is no turn to refer to, so the speaker is read from fallbackSpeaker instead.
    EXPECT_FALSE(block.turn);
  }
  EXPECT_EQ(layout.blocks[1].fallbackSpeaker, 1);
  EXPECT_TRUE(TranscriptLayout::build(Transcript{}).blocks.empty());
}

TEST(TranscriptLayoutBuild, WordsJoinTheNearestTurnOfTheirOwnSpeaker) {
  Transcript transcript;
  // Turns: 0 speaker 0 [0, 2], 1 speaker 1 [2, 4], 2 speaker 0 [6, 8].
  transcript.turns = {SpeakerTurn(0, TimeRange(0, 2)), SpeakerTurn(1, TimeRange(2, 4)),
                      SpeakerTurn(0, TimeRange(6, 8))};
  // Distances run from a word's midpoint. Here it is 3.15: 1.15 after turn 0 ends, but 2.85 before
  // turn 2 starts. "late" has 5.75, just 0.25 before turn 2.
  transcript.words = {w("in-ben", 3.0, 0),     // speaker 0 inside Ben's turn: nearer turn 0 (ends at 2)
                      w("between", 3.85, 0),  // midpoint 4.0: 2 from both turns of 0, the earlier
                      w("late", 5.6, 0),      // nearer turn 2
                      w("nobody", 7.0, 5)};   // a speaker without turns: any turn, here 2
  const auto layout = TranscriptLayout::build(transcript);
  // Turn 1 attracts no word and so gets no block: three turns, two blocks.
  ASSERT_EQ(layout.blocks.size(), 2u);
  EXPECT_EQ(layout.blocks[0].turn, 0);
  EXPECT_EQ(layout.blocks[0].words, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(layout.blocks[1].turn, 2);
  EXPECT_EQ(layout.blocks[1].words, (std::vector<std::int64_t>{2, 3}));
  // Windows meet without a gap and the last one stays open, so a suggestion after the final word
  // still has a block.
  EXPECT_EQ(layout.blocks[0].windowEnd, layout.blocks[1].start);
  EXPECT_EQ(layout.blocks[1].windowEnd, std::numeric_limits<double>::infinity());
}

TEST(TranscriptLayoutTokens, FillersPausesAndCrossedOutWords) {
  Transcript transcript;
  transcript.words = {w("so", 0.5), w("um", 1.0, 0, true), w("we", 1.5), w("uh", 2.0, 0, true)};
  transcript.turns = {SpeakerTurn(0, TimeRange(0.5, 2.3))};
  const auto layout = TranscriptLayout::build(transcript);
  const std::vector<Suggestion> suggestions = {
      Suggestion("filler-1000", SuggestionKind::filler, TimeRange(1.0, 1.3), 0),
      Suggestion("pause-1800", SuggestionKind::pause, TimeRange(1.8, 2.0), 0),
      Suggestion("filler-2000", SuggestionKind::filler, TimeRange(2.0, 2.3), 0),
      Suggestion("filler-2600", SuggestionKind::filler, TimeRange(2.6, 2.8), 0)};
  // "uh" is crossed out by the plan: its filler shows removed although kept.
  const EditPlan plan({KeptSegment(TimeRange(0, 2.0), 0), KeptSegment(TimeRange(2.3, 3), 0)});
  // The plan keeps 1.8 to 2.0, so the pause shows as removed because of its decision, not because
  // of the plan.
  const Decisions decisions = {{"filler-2000", Decision::keep}, {"pause-1800", Decision::remove}};
  const auto tokens = TranscriptLayout::tokens(layout.blocks[0], layout.blockOfWord, transcript.words, suggestions,
                                               decisions, std::string("filler-1000"), plan, 0.75);
  std::vector<std::string> ids;
  for (const auto& token : tokens) ids.push_back(token.id);
  // Words 1 and 3 are missing because the filler suggestions over the same times stand in for
  // them.
  EXPECT_EQ(ids, (std::vector<std::string>{"word-0", "filler-1000", "word-2", "pause-1800", "filler-2000", "filler-2600"}));
  EXPECT_EQ(tokens[1].state, TranscriptToken::State::suggested);
  EXPECT_TRUE(tokens[1].isCurrent);
  EXPECT_EQ(tokens[1].text, "um");
  EXPECT_EQ(tokens[3].state, TranscriptToken::State::removed);
  EXPECT_EQ(tokens[4].state, TranscriptToken::State::removed);
  // No word lies at 2.6 to 2.8, so the filler has no text of its own and shows an ellipsis.
  EXPECT_EQ(tokens[5].text, "\u2026");
  const auto* pause = std::get_if<TranscriptToken::Pause>(&tokens[3].kind);
  ASSERT_TRUE(pause);
  EXPECT_DOUBLE_EQ(pause->seconds, 0.2);
  EXPECT_DOUBLE_EQ(pause->limit, 0.75);
}

// The range is inclusive and is cut to the block's own words: 2 to 5 against 4 to 6 leaves 4 to 5.
// Without overlap the result is empty.
TEST(TranscriptLayoutBlocks, ClippedSelectionAndBlockForSuggestion) {
  TranscriptBlock block;
  block.words = {4, 5, 6};
  EXPECT_EQ(block.clippedSelection(WordRange{2, 5}), (WordRange{4, 5}));
  EXPECT_FALSE(block.clippedSelection(WordRange{0, 3}));
  EXPECT_FALSE(block.clippedSelection(WordRange{7, 9}));
  EXPECT_FALSE(block.clippedSelection(std::nullopt));
  EXPECT_TRUE(block.containsWord(5));
  EXPECT_FALSE(block.containsWord(7));
}

}  // namespace
}  // namespace tirlow

namespace tirlow {
namespace {

// A 60-minute monologue, quick and slow: every paragraph carries its time
// in the speaker column, and paragraphs are cut often enough that no
// stretch of the turn goes more than a minute and a half without a mark.
TEST(TranscriptTimeMarks, ALongTurnKeepsAMarkEveryMinuteAndAHalf) {
  // At 0.4 s, 48 words take about 19 s, so the word rule cuts. At 3 s they would take 144 s, so
  // the time limit has to cut first.
  for (const double every : {0.4, 3.0}) {  // seconds from word to word
    Transcript transcript;
    int n = 0;
    for (double at = 0.5; at < 3600; at += every) transcript.words.push_back(w(++n % 12 == 0 ? "end." : "word", at));
    transcript.turns = {SpeakerTurn(0, TimeRange(0, 3600))};
    const auto layout = TranscriptLayout::build(transcript);
    ASSERT_GT(layout.blocks.size(), 1u);
    std::vector<double> marks;
    for (const auto& block : layout.blocks) {
      SpeakerColumn column(nullptr);
      column.show(block, 0, "Anna Schneider");
      EXPECT_GT(SpeakerColumn::heightFor(block, "Anna Schneider"), 0) << block.start;
      EXPECT_EQ(column.timeMark().toStdString(), clockText(block.start));
      marks.push_back(block.start);
    }
    // The end of the last word closes the list, so the final paragraph's length is measured too.
    marks.push_back(transcript.words.back().end);
    double longest = 0;
    for (std::size_t i = 1; i < marks.size(); ++i) longest = std::max(longest, marks[i] - marks[i - 1]);
    // Start to start includes the step to the next paragraph's first word, hence one word spacing
    // on top of the limit.
    EXPECT_LE(longest, TranscriptLayout::kLongestParagraphSeconds + every) << "a word every " << every << " s";
  }
}

}  // namespace
}  // namespace tirlow
