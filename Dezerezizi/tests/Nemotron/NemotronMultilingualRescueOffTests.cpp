// Run with the blank-span rescue switched off or its threshold at 0, read
// once per process.
#include <gtest/gtest.h>

#include "Dezerezizi/tests/Nemotron/NemotronStreamingScript.h"

namespace dezerezizi {
namespace {

using Manager = StreamingNemotronMultilingualAsrManager;
using testing::samplesPerChunk;
using testing::toneScript;

class NemotronMultilingualRescueOff : public testing::NemotronStreamingFixture {};

TEST_F(NemotronMultilingualRescueOff, SilentSpansStaySilentAndEveryPartialIsDelivered) {
  ASSERT_FALSE(Manager::blankRescueActive());
  Manager manager;
  load(manager, "b1");
  std::vector<std::string> partials;
  manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
  // The rescue script: the loud span at frames 5 and 6 decodes to nothing.
  manager.processSamples(toneScript(28, {{0, 24}, {2, 1}, {5, 1}, {6, 1}, {12, 2}, {20, 1}}));
  EXPECT_EQ(manager.accumulatedTokenIds(), (std::vector<std::int64_t>{13000, 100, 101, 102, 100}));
  EXPECT_EQ(manager.detectedBlankSpanCount(), 0);
  // One publication per chunk that emitted, without comparison.
  EXPECT_EQ(partials, (std::vector<std::string>{"hello world", "hello world hello"}));
  manager.processSamples(std::vector<float>(samplesPerChunk, 0.0f));
  EXPECT_EQ(partials.size(), 2u);
  EXPECT_EQ(manager.finish(), "hello world hello");
  EXPECT_EQ(manager.partialPublicationSuppressionDepth(), 0);
}

}  // namespace
}  // namespace dezerezizi
