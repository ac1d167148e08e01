/*
 * Checks how FlowLayout wraps sized items into lines and how FlowFrames then answers which token
 * lies at or near a point. The layout is given its sizes first; arrange() turns them and a width
 * into frames, and place() moves those frames to the origin of the bounds. In passing, place()
 * fills the shared report with the unmoved frames and their tokens, which must be in the order of
 * the sizes. The tests of the lookups skip the layout and build the same kind of report by hand.
 */
#include <gtest/gtest.h>

#include "Tirlow/Transcript/FlowLayout.h"

namespace tirlow {
namespace {

// The id follows from the index, as in word-3, and the lookups below are checked by that id.
TranscriptToken word(std::int64_t index) {
  return TranscriptToken{"word-" + std::to_string(index), TranscriptToken::Word{index}};
}

TranscriptToken pause(const std::string& id) {
  return TranscriptToken{id, TranscriptToken::Pause{id, 2, 0.75}, TranscriptToken::State::suggested};
}

// The list may be empty, which gives a filler that has no word to offer.
TranscriptToken filler(const std::string& id, std::vector<std::int64_t> words) {
  return TranscriptToken{id, TranscriptToken::Filler{id, std::move(words)}, TranscriptToken::State::suggested};
}

// The numbers expected below rest on these defaults: 5.5 between items and 7 between lines. Each
// layout gets a report of its own, so no test sees another's frames.
FlowLayout layoutOf(std::vector<QSizeF> sizes, double spacing = 5.5, double lineSpacing = 7) {
  FlowLayout layout(spacing, lineSpacing, std::make_shared<FlowFrames>());
  layout.setSizes(std::move(sizes));
  return layout;
}

TEST(FlowLayoutArrange, NoItemsGiveNothingAndAnEmptyReport) {
  auto layout = layoutOf({});
  EXPECT_EQ(layout.sizeThatFits(300), QSizeF(0, 0));
  // Old entries are put in first, to prove that placing nothing clears the report instead of
  // leaving it as it was.
  layout.report()->rects = {QRectF(1, 1, 1, 1)};
  layout.report()->tokens = {word(0)};
  EXPECT_TRUE(layout.place(QRectF(0, 0, 300, 100), {}).empty());
  EXPECT_TRUE(layout.report()->rects.empty());
  EXPECT_TRUE(layout.report()->tokens.empty());
}

TEST(FlowLayoutArrange, AnUnboundedWidthPutsEverythingOnOneLine) {
  auto layout = layoutOf({{40, 20}, {30, 22}, {50, 18}});
  const auto& arrangement = layout.arrange(std::nullopt);
  EXPECT_EQ(arrangement.size, QSizeF(40 + 5.5 + 30 + 5.5 + 50, 22));
  EXPECT_EQ(arrangement.frames[2].left(), 40 + 5.5 + 30 + 5.5);
  // Each token centred in its line.
  EXPECT_EQ(arrangement.frames[0].top(), 1);
  EXPECT_EQ(arrangement.frames[1].top(), 0);
  EXPECT_EQ(arrangement.frames[2].top(), 2);
}

TEST(FlowLayoutArrange, ATokenThatExactlyReachesTheWidthStaysOnTheLine) {
  // 40 + 5.5 + 30 = 75.5.
  struct Case { double width; std::size_t lines; };
  // At 75.5 the second item just fits and the height is 20. At 74.5 it wraps, and the height
  // becomes 20 + 7 + 20 = 47.
  for (auto c : {Case{75.5, 1}, Case{74.5, 2}}) {
    auto layout = layoutOf({{40, 20}, {30, 20}});
    const auto& arrangement = layout.arrange(c.width);
    EXPECT_EQ(arrangement.frames[1].top() > 0, c.lines == 2) << c.width;
    EXPECT_EQ(arrangement.size.height(), c.lines == 1 ? 20 : 47) << c.width;
  }
}

TEST(FlowLayoutArrange, AWideTokenSitsAloneAndSetsTheWidth) {
  auto layout = layoutOf({{20, 20}, {300, 20}, {20, 20}});
  // An item is never cut to the width, so the size reported can be wider than the width offered:
  // 300 for 100 here. Each line starts 20 + 7 = 27 below the one before.
  const auto& arrangement = layout.arrange(100);
  EXPECT_EQ(arrangement.frames[1].topLeft(), QPointF(0, 27));
  EXPECT_EQ(arrangement.frames[2].topLeft(), QPointF(0, 54));
  EXPECT_EQ(arrangement.size, QSizeF(300, 74));
}

TEST(FlowLayoutArrange, WidthZeroGivesEveryTokenItsOwnLine) {
  auto layout = layoutOf({{20, 10}, {30, 10}, {10, 10}});
  const auto& arrangement = layout.arrange(0);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(arrangement.frames[i].topLeft(), QPointF(0, 17.0 * double(i)));
  EXPECT_EQ(arrangement.size, QSizeF(30, 44));
}

TEST(FlowLayoutArrange, LinesOfTwentyAndTwentyTwoWithSevenBetweenAreFortyNineHigh) {
  auto layout = layoutOf({{50, 20}, {50, 16}, {50, 22}, {50, 18}});
  // Two items need 105.5 and fit in 110; a third would need 161. Each line takes the height of its
  // own tallest item, so the total is 20 + 7 + 22 = 49.
  const auto& arrangement = layout.arrange(110);
  EXPECT_EQ(arrangement.size.height(), 49);
  EXPECT_EQ(arrangement.frames[1].top(), 2);
  EXPECT_EQ(arrangement.frames[2].top(), 27);
  EXPECT_EQ(arrangement.frames[3].top(), 27 + 2);
  EXPECT_EQ(arrangement.size.width(), 105.5);
}

TEST(FlowLayoutArrange, TheArrangementIsReusedWhileTheWidthStays) {
  auto layout = layoutOf({{50, 20}, {50, 20}});
  layout.sizeThatFits(80);
  // The width is the same 80 as before, so the arrangement is used again; the origin of the bounds
  // plays no part in it.
  layout.place(QRectF(10, 30, 80, 100), {word(0), word(1)});
  EXPECT_EQ(layout.arrangements(), 1);
  layout.arrange(200);
  EXPECT_EQ(layout.arrangements(), 2);
  // New sizes discard the arrangement even at an unchanged width, as its frames would describe
  // items that are gone.
  layout.setSizes({{50, 20}});
  layout.arrange(200);
  EXPECT_EQ(layout.arrangements(), 3);
}

TEST(FlowLayoutPlace, ReportsLocalFramesAndPlacesAtTheBoundsOrigin) {
  auto layout = layoutOf({{50, 20}, {10, 10}, {50, 20}});
  // The item without a token still takes its place in the report, so that frames and tokens keep
  // matching by index.
  const auto placed = layout.place(QRectF(100, 40, 200, 100), {word(0), std::nullopt, word(1)});
  ASSERT_EQ(placed.size(), 3u);
  // The frames returned include the origin (100, 40), while the report counts from (0, 0). A point
  // must be made local before it is looked up in the report.
  EXPECT_EQ(placed[0].topLeft(), QPointF(100, 40));
  EXPECT_EQ(layout.report()->rects[0].topLeft(), QPointF(0, 0));
  ASSERT_EQ(layout.report()->tokens.size(), 3u);
  EXPECT_FALSE(layout.report()->tokens[1]);
  EXPECT_EQ(layout.report()->tokens[2]->id, "word-1");
}

// Adds each rectangle together with its token, so the two lists stay equally long, as the lookups
// need.
FlowFrames framesOf(std::vector<std::pair<QRectF, std::optional<TranscriptToken>>> entries) {
  FlowFrames frames;
  for (auto& [rect, token] : entries) {
    frames.rects.push_back(rect);
    frames.tokens.push_back(std::move(token));
  }
  return frames;
}

TEST(FlowLayoutFrames, TokenAtHasThreePointsAcrossAndFourDownOfSlop) {
  const auto frames = framesOf({{QRectF(0, 0, 40, 20), word(0)}, {QRectF(100, 0, 40, 20), word(1)}});
  struct Case { QPointF point; std::optional<std::string> id; };
  for (const auto& c : {Case{{20, 10}, "word-0"}, Case{{43, 10}, "word-0"}, Case{{43.5, 10}, std::nullopt},
                        Case{{20, 24}, "word-0"}, Case{{20, 24.5}, std::nullopt}, Case{{97.5, 10}, "word-1"},
                        Case{{-3, -4}, "word-0"}, Case{{70, 10}, std::nullopt}}) {
    const auto token = frames.tokenAt(c.point);
    EXPECT_EQ(token ? std::optional(token->id) : std::nullopt, c.id) << c.point.x() << "," << c.point.y();
  }
}

TEST(FlowLayoutFrames, TokenAtPrefersTheNearerAndTheEarlierOnATie) {
  const auto frames = framesOf({{QRectF(0, 0, 10, 10), word(0)}, {QRectF(14, 0, 10, 10), word(1)}});
  EXPECT_EQ(frames.tokenAt({12, 5})->id, "word-0");  // 2 from each: the earlier
  // 2.5 from the first and 1.5 from the second, so the later one wins once it is nearer.
  EXPECT_EQ(frames.tokenAt({12.5, 5})->id, "word-1");
}

TEST(FlowLayoutFrames, NearestWordSkipsPausesAndWeighsHeightTwice) {
  // Distance is measured to the edge of a rectangle. From (84, 10) the filler is 6 away and the
  // word 44, so the filler answers with 4, the first of its words.
  const auto frames = framesOf({{QRectF(0, 0, 40, 20), word(3)},
                                {QRectF(50, 0, 30, 20), pause("pause-1")},
                                {QRectF(90, 0, 30, 20), filler("filler-1", {4, 5})},
                                {QRectF(0, 27, 40, 20), filler("filler-2", {})},
                                {QRectF(200, 27, 40, 20), std::nullopt}});
  EXPECT_EQ(frames.nearestWord({60, 10}), 3);   // on the pause: the word 10 to the left
  EXPECT_EQ(frames.nearestWord({84, 10}), 4);   // nearer the filler: its first word
  EXPECT_EQ(frames.nearestWord({20, 35}), 3);   // on the empty filler: skipped
  EXPECT_EQ(frames.nearestWord({220, 35}), 4);  // the unnamed item is never returned
  // 10 across against 10 across and 11 down (100 + 4 × 121): across wins.
  const auto weighed = framesOf({{QRectF(0, 0, 10, 10), word(0)}, {QRectF(30, 16, 10, 10), word(1)}});
  EXPECT_EQ(weighed.nearestWord({20, 5}), 0);
  EXPECT_EQ(weighed.nearestWord({35, 5}), 1);
  // With no word to offer, in a pause alone or in no items at all, the answer is empty instead of
  // a made-up index.
  EXPECT_FALSE(framesOf({{QRectF(0, 0, 10, 10), pause("p")}}).nearestWord({5, 5}));
  EXPECT_FALSE(FlowFrames().nearestWord({5, 5}));
}

}  // namespace
}  // namespace tirlow
