#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "Dezerezizi/Cohere/CoherePipeline.h"

namespace dezerezizi {
namespace {

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

CoherePipeline::Vocabulary vocabulary() {
  return {{0, "zero"},     {3, "three"},    {4, "four"},      {5, "<|noitn|>"}, {10, "\u2581caf"},
          {11, "<0xC3>"},  {12, "<0xA9>"},  {13, "<|en|>"},   {14, "\u2581ok"}, {15, ""},
          {16, "<0xc3>"},  {17, "<0x4G>"},  {18, "<0x41"},    {19, "\t\u2581x\u2581\u2581"}, {20, "<0x0A>"}};
}

TEST(CohereText, PiecesBecomeText) {
  const auto v = vocabulary();
  const struct {
    std::vector<int> tokens;
    std::string text;
  } cases[] = {
      {{10, 11, 12}, "caf\u00e9"},
      {{10, 11, 13, 12, 14}, "caf\u00e9 ok"},         // a control piece between bytes does not part them
      {{14, 11}, "ok\uFFFD"},                          // a lone lead byte at the end
      {{11, 14}, "\uFFFD ok"},
      {{0, 3, 4, 14}, "ok"},                           // ids up to 4 never reach text
      {{99, 15, 14, 5}, "ok"},                         // unknown ids and empty pieces
      {{16, 12}, "\u00e9"},                            // lower-case hex digits
      {{17, 18}, "<0x4G><0x41"},                       // not byte tokens
      {{19}, "x"},                                     // tabs and spaces trimmed
      {{14, 20}, "ok\n"},                              // line breaks stay
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CoherePipeline::tokensToText(c.tokens, v), c.text);
}

TEST(CohereText, ByteTokens) {
  EXPECT_EQ(CoherePipeline::parseByteToken("<0xC3>"), 0xC3);
  EXPECT_EQ(CoherePipeline::parseByteToken("<0x00>"), 0);
  for (const char* piece : {"<0xC3", "<0xC3>>", "<0x+3>", "<1xC3>", "0xC3>", "<0x C>"}) {
    EXPECT_EQ(CoherePipeline::parseByteToken(piece), std::nullopt) << piece;
  }
}

TEST(CohereText, MergeTokens) {
  const struct {
    std::vector<int> a, b, merged;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{1, 2, 3}, {2, 3, 9}, {1, 2, 3, 2, 3, 9}},        // a run of 2 is below the minimum
      {{}, {1, 2}, {1, 2}},
      {{1, 2}, {}, {1, 2}},
      {{9, 1, 2, 3, 4, 8}, {0, 1, 2, 3, 4, 5}, {9, 1, 2, 3, 4, 5}},  // the run is kept once, from A
      // Two runs of four: the one ending later in A wins.
      {{1, 2, 3, 4, 7, 1, 2, 3, 4, 7}, {1, 2, 3, 4, 6}, {1, 2, 3, 4, 7, 1, 2, 3, 4, 6}},
  };
  for (const auto& c : cases) EXPECT_EQ(CoherePipeline::mergeTokens(c.a, c.b), c.merged);
  // A common run too far from A's end and B's start is no overlap.
  std::vector<int> a = {1, 2, 3, 4};
  for (int i = 0; i < 30; ++i) a.push_back(100 + i);
  std::vector<int> b;
  for (int i = 0; i < 30; ++i) b.push_back(200 + i);
  b.insert(b.end(), {1, 2, 3, 4});
  std::vector<int> joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_EQ(CoherePipeline::mergeTokens(a, b), joined);
}

TEST(CohereText, WindowsOfTheLongPath) {
  EXPECT_EQ(CoherePipeline::windowRanges(560000), (Ranges{{0, 560000}}));
  EXPECT_EQ(CoherePipeline::windowRanges(560001), (Ranges{{0, 560000}, {480000, 560001}}));
  EXPECT_EQ(CoherePipeline::windowRanges(1000000), (Ranges{{0, 560000}, {480000, 1000000}}));
  EXPECT_EQ(CoherePipeline::windowRanges(1100000), (Ranges{{0, 560000}, {480000, 1040000}, {960000, 1100000}}));
}

TEST(CohereText, ChunksCutAtTheQuietestBlock) {
  std::vector<float> audio(600000);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  // A quiet block at 250000, and one that would end exactly at 320000 (not
  // examined).
  for (std::size_t i = 250000; i < 251600; ++i) audio[i] *= 0.1f;
  for (std::size_t i = 318400; i < 320000; ++i) audio[i] = 0.0f;
  const auto ranges = CoherePipeline::chunkRanges(audio, 320000, 160000, 1600);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], (std::pair<std::int64_t, std::int64_t>{0, 249600}));
  EXPECT_GE(ranges[0].second, 160000);
  EXPECT_LE(ranges[0].second, 316800);
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    EXPECT_EQ(ranges[i].first, ranges[i - 1].second);
    EXPECT_LE(ranges[i].second - ranges[i].first, 320000);
  }
  EXPECT_EQ(ranges.back().second, 600000);
  // Ties go to the earliest block.
  std::vector<float> silence(700000, 0.0f);
  EXPECT_EQ(CoherePipeline::chunkRanges(silence, 320000, 160000, 1600),
            (Ranges{{0, 160000}, {160000, 320000}, {320000, 480000}, {480000, 700000}}));
  EXPECT_EQ(CoherePipeline::chunkRanges(std::vector<float>(100), 320000, 160000, 1600), (Ranges{{0, 100}}));
  EXPECT_TRUE(CoherePipeline::chunkRanges(std::vector<float>(), 320000, 160000, 1600).empty());
  // No block fits: the middle of the search span.
  EXPECT_EQ(CoherePipeline::chunkRanges(silence, 320000, 160000, 0).front().second, 240000);
  EXPECT_EQ(CoherePipeline::chunkRanges(std::vector<float>(10), 4, 2, 0), (Ranges{{0, 3}, {3, 6}, {6, 10}}));
}

}  // namespace
}  // namespace dezerezizi
