/*
 * Checks how sample data becomes min/max pairs in buckets of 256 frames, how coarser levels are
 * merged from them, and how the result is queried, encoded and decoded. Most tests build small
 * peaks from samples or from ready level-zero pairs, so expected values can be worked out by hand.
 * The build test reads a fixture recording instead and must give the same object as building from
 * its samples in memory.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <stop_token>
#include <vector>

#include "AudioTestSupport.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/InputFingerprint.h"
#include "TirlowEngine/Audio/WaveformPeaks.h"

using namespace tirlow;
using tirlow::testing::fixture;

namespace {

WaveformPeaks ofFrames(std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.8f;
  return WaveformPeaks::fromChannels({samples}, 48000);
}

// Overwrites eight bytes in place, lowest byte first, which is the order the blob's header uses;
// the blob must already reach at + 8.
void put64(std::vector<std::uint8_t>& blob, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) blob[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

TEST(WaveformPeaks, LevelsFollowTheBucketCounts) {
  const auto one = ofFrames(256);
  EXPECT_EQ(one.levelCount(), 1);
  EXPECT_EQ(one.pairCount(0), 1);

  // One frame over a full bucket opens a second one, and two buckets call for a further level that
  // merges them into one pair.
  const auto two = ofFrames(257);
  EXPECT_EQ(two.levelCount(), 2);
  EXPECT_EQ(two.pairCount(0), 2);
  EXPECT_EQ(two.pairCount(1), 1);

  // No channels still gives one level, which is empty, so the encoded form is the 36-byte header
  // alone.
  const auto none = WaveformPeaks::fromChannels({}, 44100);
  EXPECT_EQ(none.frames, 0);
  EXPECT_EQ(none.levels, (std::vector<std::vector<std::int16_t>>{{}}));
  EXPECT_EQ(none.encoded().size(), 36u);

  // 700 frames need three buckets. Level 1 merges (-5, 5) with (-10, 1) into (-10, 5) and carries
  // the odd third pair over unchanged; level 2 merges those two into (-10, 20).
  const auto three = WaveformPeaks::fromLevelZero({-5, 5, -10, 1, -2, 20}, 700, 44100);
  ASSERT_EQ(three.levelCount(), 3);
  EXPECT_EQ(three.levels[1], (std::vector<std::int16_t>{-10, 5, -2, 20}));
  EXPECT_EQ(three.levels[2], (std::vector<std::int16_t>{-10, 20}));
}

TEST(WaveformPeaks, SamplesAreStoredOnTheSymmetricScale) {
  // Full scale is 32767 on both sides, so -32768 is not used. 0.5 gives 16383.5, which rounds away
  // from zero to 16384. Finite values beyond 1 are clamped, but infinities become 0 as NaN does.
  const struct {
    float value;
    std::int16_t stored;
  } cases[] = {{-1.0f, -32767},
               {-3.0f, -32767},
               {1.5f, 32767},
               {1.0f, 32767},
               {0.5f, 16384},
               {-0.5f, -16384},
               {0.0f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 0},
               {-std::numeric_limits<float>::infinity(), 0}};
  for (const auto& c : cases) EXPECT_EQ(WaveformPeaks::quantize(c.value), c.stored) << c.value;

  // Over all channels: the lowest of one and the highest of the other.
  const auto peaks = WaveformPeaks::fromChannels({{-1.0f, 0.25f, 0.0f}, {0.1f, 1.5f, -0.5f}}, 8000);
  EXPECT_EQ(peaks.levels[0], (std::vector<std::int16_t>{-32767, 32767}));
  // A later channel that is shorter adds what it has.
  const auto ragged = WaveformPeaks::fromChannels({std::vector<float>(300, 0.1f), {0.9f}}, 8000);
  // 300 frames make two buckets. The short channel raises only the first maximum, 0.9 * 32767 =
  // 29490, and its absent samples do not count as zeros, or the minima would be 0 instead of 3277.
  EXPECT_EQ(ragged.levels[0], (std::vector<std::int16_t>{3277, 29490, 3277, 3277}));
}

TEST(WaveformPeaks, BlobRoundTripsAndMalformedBlobsFail) {
  const auto peaks = ofFrames(5000);
  const auto blob = peaks.encoded();
  // 5000 frames fill 19 buckets and part of a 20th, and each pair takes two 16-bit values, so 4
  // bytes.
  ASSERT_EQ(blob.size(), 36u + 4 * 20);
  EXPECT_EQ(WaveformPeaks::decode(blob), peaks);
  EXPECT_EQ(WaveformPeaks::decode(WaveformPeaks::fromChannels({}, 44100).encoded()),
            WaveformPeaks::fromChannels({}, 44100));

  auto removed = blob;
  removed.pop_back();
  auto added = blob;
  added.push_back(0);
  auto badMagic = blob;
  badMagic[0] = 'X';
  auto version2 = blob;
  version2[4] = 2;
  // The bucket size starts at byte 8, so a 2 in byte 9 turns 256 into 512.
  auto bucket512 = blob;
  bucket512[9] = 2;
  auto zeroRate = blob;
  put64(zeroRate, 12, 0);
  auto nanRate = blob;
  put64(nanRate, 12, std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN()));
  // 5000 frames need 20 pairs, so 21 contradicts both the frame count and the data that follows.
  auto wrongPairs = blob;
  put64(wrongPairs, 28, 21);
  auto tooManyFrames = blob;
  put64(tooManyFrames, 20, (std::uint64_t{1} << 40) + 1);
  // Here the two counts agree, 2^32 pairs for 2^40 frames, but the blob still carries only 20
  // pairs.
  auto hugePairs = blob;
  put64(hugePairs, 20, std::uint64_t{1} << 40);
  put64(hugePairs, 28, (std::uint64_t{1} << 40) / 256);
  auto negativeFrames = blob;
  put64(negativeFrames, 20, static_cast<std::uint64_t>(-256));
  const std::vector<std::uint8_t> shortHeader(blob.begin(), blob.begin() + 35);

  for (const auto& bad : {removed, added, badMagic, version2, bucket512, zeroRate, nanRate, wrongPairs, tooManyFrames,
                          hugePairs, negativeFrames, shortHeader}) {
    EXPECT_THROW(WaveformPeaks::decode(bad), WaveformPeaks::DecodingError);
  }
}

TEST(WaveformPeaks, SpansAndLevels) {
  // Four buckets of 256 frames at 256 Hz: one second each.
  const auto peaks = WaveformPeaks::fromLevelZero({-1, 1, -2, 2, -3, 3, -4, 4}, 1024, 256);
  EXPECT_DOUBLE_EQ(peaks.duration(), 4.0);
  EXPECT_DOUBLE_EQ(peaks.bucketDuration(1), 2.0);
  EXPECT_EQ(peaks.pair(0, 3), std::make_pair(-4 / 32767.0f, 4 / 32767.0f));

  EXPECT_EQ(peaks.minMax(0, 1.2, 1.4), peaks.pair(0, 1));    // narrower than a bucket
  EXPECT_EQ(peaks.minMax(0, 0.5, 2.5), std::make_pair(-3 / 32767.0f, 3 / 32767.0f));
  EXPECT_EQ(peaks.minMax(0, 4.5, 6.0), std::make_pair(0.0f, 0.0f));  // after the last bucket
  // Times this large fit no integer index, so the span has to be limited to the buckets that exist
  // before it is converted.
  EXPECT_EQ(peaks.minMax(0, -1e300, 1e300), std::make_pair(-4 / 32767.0f, 4 / 32767.0f));
  EXPECT_EQ(peaks.minMax(0, NAN, 1.0), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(peaks.minMax(2, 0.0, 1.0), std::make_pair(-4 / 32767.0f, 4 / 32767.0f));

  // The choice is the coarsest level whose bucket is no longer than the span asked for: buckets
  // last 1, 2 and 4 seconds here, so 2.0 already allows level 1.
  EXPECT_EQ(peaks.levelFor(1.5), 0);  // shorter than a level-1 bucket
  EXPECT_EQ(peaks.levelFor(2.0), 1);
  EXPECT_EQ(peaks.levelFor(100.0), 2);
  EXPECT_EQ(WaveformPeaks::fromLevelZero({1, 2}, 10, 256).levelFor(100.0), 0);
  EXPECT_EQ(WaveformPeaks::fromLevelZero({1, 2, 3, 4}, 300, 0).levelFor(0.0), 1);
}

TEST(WaveformPeaks, BuildReadsTheWholeSource) {
  const auto source = AudioSource::open(fixture("chirp.wav"));
  // A chunk size that does not divide into buckets.
  const auto built = WaveformPeaks::build(*source, 1000);
  EXPECT_EQ(built, WaveformPeaks::fromChannels(tirlow::testing::wavSamples(fixture("chirp.wav")), 44100));
  EXPECT_EQ(built.frames, 44100);
  EXPECT_EQ(built.pairCount(0), 173);
  EXPECT_EQ(WaveformPeaks::build(*source), built);

  // The stop is requested before the build starts, so the call must end with the cancelled error
  // and not return peaks.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(tirlow::testing::audioErrorOf([&] { WaveformPeaks::build(*source, 131072, stop.get_token()); }),
            AudioError::cancelled());
}

TEST(WaveformPeaks, CacheKeyIsTheFileFingerprint) {
  const auto key = WaveformPeaks::cacheKey(fixture("chirp.wav"));
  EXPECT_EQ(key, inputFingerprint({fixture("chirp.wav")}));
  EXPECT_EQ(key.size(), 64u);
  EXPECT_THROW(WaveformPeaks::cacheKey(fixture("absent.wav")), std::filesystem::filesystem_error);
}
