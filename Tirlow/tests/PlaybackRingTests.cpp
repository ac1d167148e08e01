/*
 * Tests the ring buffer alone on one thread, then the producer that fills it from a graph on a
 * thread of its own, then the bank that joins an original and a cleaned ring. Samples equal their
 * frame numbers, so a lost, repeated or misplaced frame shows up as a wrong value. The producer
 * waits on a manual clock, which stands still until a test advances it.
 */
#include <gtest/gtest.h>

#include "PlaybackTestSupport.h"
#include "Tirlow/Playback/PlaybackBank.h"
#include "Tirlow/Playback/PlaybackRing.h"
#include "TirlowEngine/Audio/AudioError.h"

using namespace tirlow;
using namespace tirlow::testing;

namespace {

// Channel 0 counts up from the block's first frame; a second channel would hold zeros.
AudioBlock ramp(std::int64_t from, std::int64_t frames, int channels = 1) {
  return AudioBlock(from, testSamples(from, frames, channels, 0, 0));
}

// Reads every channel but returns one. The frames are consumed, so the other channels cannot be
// fetched by a second call.
std::vector<float> readAll(PlaybackRing& ring, std::int64_t frames, int channel = 0) {
  std::vector<std::vector<float>> out(std::size_t(ring.channels()), std::vector<float>(static_cast<std::size_t>(frames)));
  std::vector<float*> pointers;
  for (auto& c : out) pointers.push_back(c.data());
  ring.read(frames, pointers.data(), 0);
  return out[std::size_t(channel)];
}

}  // namespace

TEST(PlaybackRingTest, WritesAndReadsWrapAtTheEndOfTheBuffer) {
  // Capacity 10, 7 written and 2 read: a block of 5 goes in as 3 + 2.
  PlaybackRing ring(1, 10, 100);
  ring.write(ramp(0, 7));
  EXPECT_EQ(readAll(ring, 2), (std::vector<float>{0, 1}));
  // 10 − (7 − 2) = 5, so the next block fits exactly and fills the ring.
  EXPECT_EQ(ring.freeFrames(), 5);
  ring.write(ramp(7, 5));
  EXPECT_EQ(ring.storedSample(0, 7), 7);
  EXPECT_EQ(ring.storedSample(0, 9), 9);
  // Frames 7 to 9 went to the last three slots; 10 and 11 wrap round to the two slots already
  // read.
  EXPECT_EQ(ring.storedSample(0, 0), 10);
  EXPECT_EQ(ring.storedSample(0, 1), 11);
  EXPECT_EQ(ring.available(), 10);
  // The ring starts at frame 100 and two frames were read. The position follows reads, not writes.
  EXPECT_EQ(ring.currentFrame(), 102);

  // A read position at capacity − 1: 1 frame, then 3 from index 0.
  PlaybackRing second(1, 10, 0);
  second.write(ramp(0, 9));
  readAll(second, 9);
  second.write(ramp(9, 4));
  EXPECT_EQ(readAll(second, 4), (std::vector<float>{9, 10, 11, 12}));
  EXPECT_EQ(second.currentFrame(), 13);
}

TEST(PlaybackRingTest, FewerBlockChannelsFillTheRestFromTheLast) {
  PlaybackRing ring(2, 8, 0);
  ring.write(ramp(5, 3, 1));
  std::vector<float> a(3), b(3);
  float* out[] = {a.data(), b.data()};
  ring.read(3, out, 0);
  EXPECT_EQ(a, (std::vector<float>{5, 6, 7}));
  EXPECT_EQ(b, a);
}

TEST(PlaybackRingTest, ReadsAtAnOffsetAndDiscardsOnlyWhatIsThere) {
  PlaybackRing ring(1, 8, 0);
  ring.write(ramp(0, 4));
  std::vector<float> out(6, -1);
  float* pointers[] = {out.data()};
  ring.read(2, pointers, 3);
  // The offset moves the place in the output, not in the ring: frames 0 and 1 land at indices 3
  // and 4. The −1 filling shows that the other slots stay untouched.
  EXPECT_EQ(out, (std::vector<float>{-1, -1, -1, 0, 1, -1}));
  ring.discard(10);
  EXPECT_EQ(ring.available(), 0);
  // Two frames were left, so discarding 10 moves the position from 2 to 4 and not to 12.
  EXPECT_EQ(ring.currentFrame(), 4);
}

namespace {

class PlaybackProducerTest : public ::testing::Test {
 protected:
  void TearDown() override { expectNoThreadsLeft(); }
  std::shared_ptr<ManualPlaybackClock> clock = std::make_shared<ManualPlaybackClock>();
};

// For conditions met by a producer thread alone; eventually needs an executor, so it gets one with
// nothing queued.
bool waitUntil(const std::function<bool()>& done) {
  platform::ManualExecutor idle;
  return eventually(idle, done);
}

}  // namespace

TEST_F(PlaybackProducerTest, FillsTheRingAndMarksItDoneAtTheEnd) {
  TestGraphShape shape;
  shape.totalFrames = 20000;
  // 30000 frames hold all the 20000 − 1000 = 19000 to come, so the producer never has to wait on
  // the clock, which nobody advances here. The ring and the producer must be given the same start
  // frame.
  auto ring = std::make_shared<PlaybackRing>(2, 30000, 1000);
  auto producer = PlaybackProducer::start(std::make_shared<TestGraph>(shape), ring, 1000, clock, nullptr);
  ASSERT_TRUE(waitUntil([&] { return ring->isDone(); }));
  EXPECT_EQ(ring->available(), 19000);
  EXPECT_EQ(readAll(*ring, 3), (std::vector<float>{1000, 1001, 1002}));
}

TEST_F(PlaybackProducerTest, WaitsForRoomInBackOffStepsAndCancellationEndsTheWait) {
  TestGraphShape shape;
  shape.totalFrames = 100000;
  auto ring = std::make_shared<PlaybackRing>(2, 10000, 0);
  auto producer = PlaybackProducer::start(std::make_shared<TestGraph>(shape), ring, 0, clock, nullptr);
  // One block of 8192 fits; the next waits on the clock.
  ASSERT_TRUE(waitUntil([&] { return ring->available() == 8192; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it reach its wait
  // Free room was 10000 − 8192 = 1808 and is now 9808, enough for the next block. The producer
  // still sees it only when its step on the clock is over.
  readAll(*ring, 8000);
  clock->advance(std::chrono::milliseconds(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ring->written(), 8192) << "rechecked before its 4 ms step";
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return ring->written() == 16384; }));
  // The ring now holds 192 + 8192 frames, so a third block has no room. Cancelling has to end that
  // wait without any help from the clock.
  producer->cancel();
  EXPECT_TRUE(playbackThreads::waitUntilNoneRunning(std::chrono::milliseconds(20000)));
  // Done means that the stream reached its end, so a cancelled ring must not claim it.
  EXPECT_FALSE(ring->isDone());
}

TEST_F(PlaybackProducerTest, ABlockLongerThanTheRingGoesInByPieces) {
  TestGraphShape shape;
  shape.totalFrames = 50;
  shape.blockFrames = 50;
  // 50 frames through room for 16 need at least four fills, so the loop below has to keep draining
  // or the producer could not go on.
  auto ring = std::make_shared<PlaybackRing>(2, 16, 0);
  auto producer = PlaybackProducer::start(std::make_shared<TestGraph>(shape), ring, 0, clock, nullptr);
  std::vector<float> heard;
  ASSERT_TRUE(waitUntil([&] {
    if (ring->available() > 0) {
      auto part = readAll(*ring, ring->available());
      heard.insert(heard.end(), part.begin(), part.end());
    }
    clock->advance(std::chrono::milliseconds(4));
    // Frames may arrive between the drain above and this check, so being done is not enough: the
    // ring must be empty too.
    return ring->isDone() && ring->available() == 0;
  }));
  ASSERT_EQ(heard.size(), 50u);
  for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i], float(i));
}

TEST_F(PlaybackProducerTest, AStreamErrorGoesToTheHandlerAndLeavesTheRingUnfinished) {
  TestGraphShape shape;
  shape.totalFrames = 40000;
  // Blocks count from 0, so blocks 0 and 1 arrive and 2 × 8192 = 16384 frames stay readable after
  // the error.
  shape.failingBlock = 2;
  shape.failure = [] { return std::make_exception_ptr(AudioError::missing("talk.wav")); };
  auto ring = std::make_shared<PlaybackRing>(2, 60000, 0);
  std::mutex lock;
  std::exception_ptr seen;
  auto producer = PlaybackProducer::start(std::make_shared<TestGraph>(shape), ring, 0, clock, [&](std::exception_ptr e) {
    // The handler can run on the producer's thread while the test polls, so both sides take the
    // lock to touch the stored error.
    std::lock_guard guard(lock);
    seen = e;
  });
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard guard(lock);
    return seen != nullptr;
  }));
  EXPECT_EQ(ring->available(), 2 * 8192);
  EXPECT_FALSE(ring->isDone());
  EXPECT_EQ(PlaybackEngine::stoppedText(seen), "\u201Ctalk.wav\u201D can\u2019t be found, so playback stopped.");
}

TEST_F(PlaybackProducerTest, ABankIsFinishedOnlyWhenBothRingsAreDoneAndRead) {
  auto original = std::make_shared<PlaybackRing>(1, 10, 0);
  auto cleaned = std::make_shared<PlaybackRing>(1, 10, 0);
  PlaybackBank bank(1, 0, original, cleaned);
  original->write(ramp(0, 4));
  cleaned->write(ramp(0, 3));
  // The shorter of the two rings decides, min(4, 3) = 3, as a frame can be played only once both
  // have it.
  EXPECT_EQ(bank.available(), 3);
  original->markDone();
  cleaned->markDone();
  EXPECT_FALSE(bank.isFinished());
  readAll(*original, 4);
  readAll(*cleaned, 3);
  EXPECT_TRUE(bank.isFinished());
}
