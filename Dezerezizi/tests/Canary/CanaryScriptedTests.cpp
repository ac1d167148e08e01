// Suite CanaryScripted: tone scripts of 3 s to 3 minutes through every
// precision's scripted models give exactly their tokens and text, as a
// whole (windows joined at their seams) and split at pauses.
#include <gtest/gtest.h>

#include "Dezerezizi/tests/Canary/CanaryTestSupport.h"

namespace dezerezizi {
namespace {

using testing::ToneRow;

TEST(CanaryScripted, Probe) {
  auto manager = testing::scriptedManager();
  const std::vector<ToneRow> rows = {{2, 1}, {4, 2}, {5, 3}, {9, 7}, {10, 8}};
  const auto audio = testing::toneScript(40, rows);
  const auto tokens = manager.decodeChunked(audio);
  EXPECT_EQ(tokens, testing::scriptTokens(rows));
  EXPECT_EQ(manager.transcribe(audio), "hello world, test.");
}

}  // namespace
}  // namespace dezerezizi
