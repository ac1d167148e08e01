/*
 * Checks how audio is turned into mel frames and cut into overlapping chunks, both for a stream
 * and for a whole recording. A chunk holds left context, a core and right context, and the cores
 * follow one another without gap or overlap. In a stream, bufferAudio makes frames,
 * nextChunk(false) hands out full chunks, and after flushMelInput nextChunk(true) drains the rest
 * with shorter ones. The loader for whole recordings serves as the reference for the stream.
 */
#include <gtest/gtest.h>

#include <random>

#include "Dezerezizi/Diarization/Sortformer/SortformerFeatureLoader.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerFrontEnd.h"

namespace dezerezizi {
namespace {

// The fixed seed makes runs repeatable. No expected value depends on the samples themselves, so a
// standard library with another normal distribution gives the same results.
std::vector<float> noise(std::size_t n, std::uint64_t seed = 7) {
  std::mt19937_64 random(seed);
  std::normal_distribution<float> g(0.0f, 0.1f);
  std::vector<float> out(n);
  for (auto& v : out) v = g(random);
  return out;
}

SortformerFrontEnd frontEnd() { return SortformerFrontEnd(SortformerConfig::defaults(), AppLogger("SortformerTests")); }

TEST(SortformerFrontEnd, AFrameWaitsForItsWindow) {
  // The first frame needs 200 samples and each further one 160 more, hence 2 frames at 360.
  const std::pair<std::size_t, std::int64_t> cases[] = {{199, 0}, {200, 1}, {360, 2}};
  for (const auto& [samples, frames] : cases) {
    auto front = frontEnd();
    ASSERT_TRUE(front.bufferAudio(noise(samples), std::nullopt));
    EXPECT_EQ(front.melFramesEmitted(), frames) << samples << " samples";
  }
}

TEST(SortformerFrontEnd, TheFirstChunksGeometry) {
  auto front = frontEnd();
  const auto audio = noise(40000);
  front.bufferAudio(std::span(audio).first(16679), std::nullopt);
  EXPECT_FALSE(front.nextChunk(false).has_value());
  front.bufferAudio(std::span(audio).subspan(16679, 1), std::nullopt);
  EXPECT_EQ(front.melFramesEmitted(), 104);
  const auto first = front.nextChunk(false);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->length, 104);
  EXPECT_EQ(first->left, 0);
  EXPECT_EQ(first->right, 56);
  EXPECT_EQ(first->features.size(), 104u * 128);
  // The core of 48 frames is used up, but its last 8 stay as the left context of the next chunk,
  // so 48 - 8 = 40 are dropped.
  EXPECT_EQ(front.startFeat(), 8) << "40 frames dropped, 8 of history kept";
  front.bufferAudio(std::span(audio).subspan(16680), std::nullopt);
  const auto second = front.nextChunk(false);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->left, 8);
  EXPECT_EQ(second->length, 8 + 48 + 56);
}

TEST(SortformerFrontEnd, TheFlushAndAShortFinalChunk) {
  auto front = frontEnd();
  front.bufferAudio(noise(16000), std::nullopt);
  front.flushMelInput();
  // Without the flush 16000 samples give 99 frames; the flush completes the last windows, (16000 +
  // 112) / 160 + 1 = 101 in whole numbers.
  EXPECT_EQ(front.melFramesEmitted(), 101);
  EXPECT_FALSE(front.bufferAudio(noise(100), std::nullopt)) << "audio after the flush is refused";
  // The count covers accepted audio alone: neither the flush nor the 100 refused samples change
  // it.
  EXPECT_EQ(front.realSamplesReceived(), 16000);
  // Cores of 48 and 48, then 5 frames left: a final chunk of 5.
  std::vector<std::int64_t> cores;
  while (auto chunk = front.nextChunk(true)) cores.push_back(chunk->length - chunk->left - chunk->right);
  EXPECT_EQ(cores, (std::vector<std::int64_t>{48, 48, 5}));
  front.resetStreamingBuffers();
  EXPECT_TRUE(front.bufferAudio(noise(100), std::nullopt));

  // Ten frames left from startFeat on: one chunk, core 10, no right context.
  auto ten = frontEnd();
  // 9120 samples give (9120 + 112) / 160 + 1 = 58 frames. The first core takes 48, and the
  // remaining 10 serve first as its right context and then as the core of the last chunk.
  ten.bufferAudio(noise(160 * 57), std::nullopt);
  ten.flushMelInput();
  ASSERT_EQ(ten.melFramesEmitted(), 58);
  const auto firstChunk = ten.nextChunk(true);
  ASSERT_TRUE(firstChunk.has_value());
  EXPECT_EQ(firstChunk->right, 10);
  const auto last = ten.nextChunk(true);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->length - last->left, 10);
  EXPECT_EQ(last->right, 0);
}

TEST(SortformerFrontEnd, StreamedFramesEqualTheWholeRecording) {
  const auto audio = noise(16000 * 3 + 123);
  const SortformerFeatureLoader whole(SortformerConfig::defaults(), audio);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{160}, std::size_t{16000}}) {
    SCOPED_TRACE(piece);
    auto front = frontEnd();
    std::vector<float> streamed;
    for (std::size_t at = 0; at < audio.size(); at += piece) {
      front.bufferAudio(std::span(audio).subspan(at, std::min(piece, audio.size() - at)), std::nullopt);
      // Stripping both contexts leaves the cores, so each frame is collected once. Passing true
      // before the flush would cut short chunks in the middle of the stream.
      while (auto chunk = front.nextChunk(false))
        streamed.insert(streamed.end(), chunk->features.begin() + chunk->left * 128,
                        chunk->features.end() - chunk->right * 128);
    }
    front.flushMelInput();
    while (auto chunk = front.nextChunk(true))
      streamed.insert(streamed.end(), chunk->features.begin() + chunk->left * 128,
                      chunk->features.end() - chunk->right * 128);
    // Has to stop the test on a mismatch, since the loop below indexes both sequences by the
    // streamed size.
    ASSERT_EQ(streamed.size(), whole.featSeq.size());
    for (std::size_t i = 0; i < streamed.size(); ++i)
      ASSERT_NEAR(streamed[i], whole.featSeq[i], 1e-4f) << "frame " << i / 128 << " band " << i % 128;
  }
}

TEST(SortformerFeatureLoader, ChunksOfAHundredFrames) {
  // (N + 112) / 160 + 1 = 100 frames.
  const auto audio = noise(15800);
  SortformerFeatureLoader loader(SortformerConfig::defaults(), audio);
  ASSERT_EQ(loader.featLength, 100);
  EXPECT_EQ(loader.numChunks, 3);
  struct Expected {
    std::int64_t length, left, right;
  };
  // The cores are 48, 48 and 4. The right context would be 56 but is limited to what is left: 100
  // - 48 = 52, then 100 - 96 = 4, then 0.
  const Expected expected[] = {{100, 0, 52}, {60, 8, 4}, {12, 8, 0}};
  for (const auto& e : expected) {
    const auto chunk = loader.next();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->length, e.length);
    EXPECT_EQ(chunk->leftOffset, e.left);
    EXPECT_EQ(chunk->rightOffset, e.right);
    EXPECT_EQ(chunk->features.size(), static_cast<std::size_t>(e.length * 128));
  }
  EXPECT_FALSE(loader.next().has_value());

  // An empty recording is a case of its own: the frame formula would give 1 for 0 samples, but no
  // frame and no chunk may come out.
  SortformerFeatureLoader empty(SortformerConfig::defaults(), std::vector<float>{});
  EXPECT_EQ(empty.featLength, 0);
  EXPECT_EQ(empty.numChunks, 0);
  EXPECT_FALSE(empty.next().has_value());
}

}  // namespace
}  // namespace dezerezizi
