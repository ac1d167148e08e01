// Run with DEZEREZIZI_VAD_RMS_THRESHOLD=0.5 and a hangover of 2 or 1, read
// once per process.
#include <gtest/gtest.h>

#include "Dezerezizi/tests/Nemotron/NemotronStreamingScript.h"

namespace dezerezizi {
namespace {

using Manager = StreamingNemotronMultilingualAsrManager;
using testing::samplesPerChunk;
using testing::toneScript;

class NemotronMultilingualGate : public testing::NemotronStreamingFixture {};

// One chunk: the symbol on every frame, loud enough for the gate.
std::vector<float> loudChunk(int symbol) {
  std::vector<testing::ToneRow> rows;
  for (std::int64_t f = 0; f < 14; ++f) rows.push_back({f, symbol});
  return toneScript(14, rows, 0.9f);
}

TEST_F(NemotronMultilingualGate, QuietChunksAreSkippedFromTheHangoverOn) {
  ASSERT_EQ(Manager::vadRmsThreshold(), 0.5f);
  const std::int64_t hangover = Manager::vadHangoverChunks();
  ASSERT_TRUE(hangover == 1 || hangover == 2);
  // loud, quiet, quiet, quiet, loud
  std::vector<float> samples = loudChunk(1);
  samples.resize(4 * samplesPerChunk, 0.0f);
  const auto last = loudChunk(2);
  samples.insert(samples.end(), last.begin(), last.end());
  Manager manager;
  load(manager, "b3");
  manager.processSamples(samples);
  // Hangover 2 decodes chunks 1, 2 and 5; hangover 1 only 1 and 5.
  EXPECT_EQ(manager.chunkCount(), 5);
  EXPECT_EQ(manager.vadSkipCount(), hangover == 2 ? 2 : 3);
  EXPECT_EQ(manager.processedChunks(), hangover == 2 ? 3 : 2);
  EXPECT_EQ(manager.vadConsecutiveLowChunks(), 0);
  // A skipped chunk of 17920 samples moves the time base 14 frames.
  const auto timings = manager.tokenTimings();
  ASSERT_EQ(timings.size(), 3u);
  EXPECT_DOUBLE_EQ(timings[0].startTime, 0);
  EXPECT_DOUBLE_EQ(timings[1].startTime, 4 * 14 * 0.08);
  EXPECT_EQ(timings[1].tokenId, 101);
  EXPECT_EQ(manager.absoluteFrameBase(), 5 * 14);

  // The run of quiet chunks carries into the next stream.
  manager.processSamples(std::vector<float>(2 * samplesPerChunk, 0.0f));
  const std::int64_t skipped = manager.vadSkipCount();
  manager.reset();
  EXPECT_EQ(manager.vadConsecutiveLowChunks(), 2);
  manager.processSamples(std::vector<float>(samplesPerChunk, 0.0f));
  EXPECT_EQ(manager.vadSkipCount(), skipped + 1);
  EXPECT_EQ(manager.processedChunks(), 0);
  EXPECT_EQ(manager.absoluteFrameBase(), 14);
}

TEST_F(NemotronMultilingualGate, AQuietNextChunkIsNotEncodedAhead) {
  std::vector<float> samples = loudChunk(1);
  samples.resize(2 * samplesPerChunk, 0.0f);
  const auto loud = loudChunk(4);
  samples.insert(samples.end(), loud.begin(), loud.end());
  Manager manager;
  load(manager, "b3");
  std::atomic<int> ahead{0};
  manager.setHooks({[&](std::string_view network) { ahead += network == "prefetch_encoder" ? 1 : 0; }});
  manager.processSamples(samples);
  // The quiet second chunk is not computed ahead; the loud third is, by the
  // second, which the hangover let through.
  EXPECT_EQ(ahead.load(), Manager::vadHangoverChunks() == 2 ? 1 : 0);
  EXPECT_EQ(manager.tokenTimings().back().tokenId, 103);
}

}  // namespace
}  // namespace dezerezizi
