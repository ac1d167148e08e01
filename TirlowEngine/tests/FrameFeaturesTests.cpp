/*
 * Checks the per-frame audio features against signals whose values are known: sines, silence,
 * noise and recordings of only a few samples. Samples are appended in pieces of any size, and
 * finish then delivers the completed rows in blocks through a handler, since normalisation and
 * context averages depend on more than the current frame. Each row has 61 floats: 19 base values,
 * their 19 means and 19 deviations over nearby frames, and 4 further means.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "TirlowEngine/Analysis/FrameFeatures.h"

using namespace tirlow;

namespace {

std::vector<float> sine(double hertz, double seconds, double amplitude = 0.5) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 16000));
  }
  return samples;
}

// Keeps the block boundaries beside the joined rows. Counts are in floats, so one row counts as
// 61.
struct Delivered {
  std::vector<std::int64_t> firsts;
  std::vector<std::size_t> counts;
  std::vector<float> rows;
};

// Joins the blocks in delivery order, so the rows of runs with different block sizes can be
// compared directly.
Delivered finishAll(FrameFeatures::Extractor& extractor, std::int64_t block) {
  Delivered delivered;
  extractor.finish(block, [&](std::int64_t first, const float* rows, std::size_t count) {
    delivered.firsts.push_back(first);
    delivered.counts.push_back(count);
    delivered.rows.insert(delivered.rows.end(), rows, rows + count);
  });
  return delivered;
}

}  // namespace

TEST(FrameFeatures, SinePitchesAndVoicing) {
  // Pitch is in semitones above 100 Hz: 200 Hz is one octave, 12, and 400 Hz is 24. A negative
  // voicing skips the close comparison and leaves only the check above 0.5.
  struct Case {
    double hertz;
    double pitch;
    double voicing;
  };
  // The window's own autocorrelation falls with the lag, so 100 Hz (lag 160)
  // peaks early at 157; 70 Hz never passes 0.5.
  for (const Case c : {Case{200, 12, 0.90}, Case{400, 24, -1}, Case{100, 12 * std::log2(16000.0 / 157 / 100), 0.66}}) {
    const auto rows = FrameFeatures::rows(sine(c.hertz, 1.0));
    ASSERT_EQ(rows.size(), 100u);
    // A frame from the middle, whose window is filled by the sine and touches neither end.
    const auto& row = rows[50];
    EXPECT_NEAR(row[17], c.pitch, 1e-4) << c.hertz;
    if (c.voicing > 0) {
      EXPECT_NEAR(row[16], c.voicing, 0.02) << c.hertz;
    }
    EXPECT_GT(row[16], 0.5f);
  }
  // Lag 157 reads as 16000 / 157 = 101.9 Hz, and 12 * log2(1.019) is about 0.33.
  EXPECT_NEAR(FrameFeatures::rows(sine(100, 1.0))[50][17], 0.33, 0.01);
  const auto low = FrameFeatures::rows(sine(70, 1.0));
  EXPECT_LT(low[50][16], 0.5f);
  // Pitch is reported as 0 when voicing stays below 0.5, so a zero here means no pitch and not 100
  // Hz.
  EXPECT_EQ(low[50][17], 0.0f);
}

TEST(FrameFeatures, SilenceGivesFloorLevelsAndZeroNormalisedValues) {
  const std::vector<float> silence(16000, 0.0f);
  FrameFeatures::Extractor extractor(65536);
  extractor.append(silence);
  const auto delivered = finishAll(extractor, 4096);
  ASSERT_EQ(delivered.rows.size(), 100u * 61);
  for (std::size_t f = 0; f < 100; ++f) {
    for (int k = 0; k < 61; ++k) EXPECT_EQ(delivered.rows[f * 61 + k], 0.0f) << f << " " << k;
  }
}

TEST(FrameFeatures, ShortRecordings) {
  FrameFeatures::Extractor none(65536);
  none.append(std::vector<float>(159, 0.25f));
  bool called = false;
  none.finish(4096, [&](std::int64_t, const float*, std::size_t) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(none.frameCount(), 0);

  // One frame: its window holds 240 zeros, the 160 samples, 240 zeros.
  FrameFeatures::Extractor one(65536);
  one.append(std::vector<float>(160, 0.25f));
  const auto delivered = finishAll(one, 4096);
  ASSERT_EQ(delivered.counts, std::vector<std::size_t>{61});
  EXPECT_EQ(delivered.rows[18], 0.0f);  // no frame two hops earlier
  // The only frame is its own median and percentile.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(delivered.rows[k], 0.0f);
}

TEST(FrameFeatures, ThreeFramesShareOneContextWindow) {
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0, 0.1f);
  std::vector<float> samples(480);
  for (auto& s : samples) s = noise(random);
  FrameFeatures::Extractor extractor(2);  // chunks of two rows, so rows cross a chunk
  extractor.append(samples);
  const auto d = finishAll(extractor, 4096);
  ASSERT_EQ(d.rows.size(), 3u * 61);
  // Base value k has its mean at 19 + k and its deviation at 38 + k. All three frames see the
  // whole recording, so they share the same two figures.
  for (int k = 0; k < 19; ++k) {
    double mean = 0;
    for (int f = 0; f < 3; ++f) mean += d.rows[f * 61 + k];
    mean /= 3;
    double square = 0;
    for (int f = 0; f < 3; ++f) square += (d.rows[f * 61 + k] - mean) * (d.rows[f * 61 + k] - mean);
    for (int f = 0; f < 3; ++f) {
      EXPECT_NEAR(d.rows[f * 61 + 19 + k], mean, 1e-4) << k;
      // Divided by the number of frames, 3, and not by one less.
      EXPECT_NEAR(d.rows[f * 61 + 38 + k], std::sqrt(square / 3), 1e-4) << k;
      if (k >= 15) {
        // Base values 15 to 18 have a second mean at 57 to 60, which equals the first in a
        // recording this short.
        EXPECT_NEAR(d.rows[f * 61 + 57 + (k - 15)], mean, 1e-4) << k;
      }
    }
  }
  EXPECT_EQ(d.rows[18], 0.0f);
  EXPECT_EQ(d.rows[61 + 18], 0.0f);
  // Frame 2 is the first with a frame two hops earlier to compare with.
  EXPECT_GT(d.rows[2 * 61 + 18], 0.0f);
}

TEST(FrameFeatures, PiecesOfAnySizeGiveTheSameRowsAndBlocksSplitAsAsked) {
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0, 0.2f);
  std::vector<float> samples(160 * 10000 + 77);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = noise(random) * static_cast<float>(0.5 + 0.5 * std::sin(static_cast<double>(i) / 3000));
  }
  FrameFeatures::Extractor whole(65536);
  whole.append(samples);
  const auto a = finishAll(whole, 4096);
  EXPECT_EQ(a.firsts, (std::vector<std::int64_t>{0, 4096, 8192}));
  // 10000 frames less two blocks of 4096 leave 1808; the 77 spare samples make no frame.
  EXPECT_EQ(a.counts, (std::vector<std::size_t>{4096 * 61, 4096 * 61, 1808 * 61}));

  FrameFeatures::Extractor pieces(1000);
  for (std::size_t at = 0; at < samples.size();) {
    // Uneven lengths from 1 to 20000 cut frames at arbitrary points: the first piece is 1 sample,
    // the second 7920. Adding 1 guarantees progress, and the minimum stops at the end of the
    // samples.
    const std::size_t length = std::min<std::size_t>(samples.size() - at, 1 + (at * 7919) % 20000);
    pieces.append(samples.data() + at, length);
    at += length;
  }
  const auto b = finishAll(pieces, 100000);
  // A block size above the frame count gives a single block.
  EXPECT_EQ(b.firsts, std::vector<std::int64_t>{0});
  ASSERT_EQ(a.rows.size(), b.rows.size());
  // Exact equality: neither piece nor chunk size may change even the rounding. ASSERT stops at the
  // first of 610000 values that differs.
  for (std::size_t i = 0; i < a.rows.size(); ++i) ASSERT_EQ(a.rows[i], b.rows[i]) << i;

  // Frame 0 of a long recording averages frames 0 to 20.
  double sum = 0;
  // The context is cut at the start of the recording, so the divisor is the 21 frames present, not
  // a full window.
  for (int f = 0; f <= 20; ++f) sum += a.rows[f * 61 + 15];
  EXPECT_NEAR(a.rows[19 + 15], sum / 21, 1e-4);
  EXPECT_GT(whole.peakHeldBytes(), 65536 * 76);
}

TEST(FrameFeatures, HandlerFailureStopsDelivery) {
  FrameFeatures::Extractor extractor(65536);
  extractor.append(sine(300, 2.0));
  int blocks = 0;
  // Two seconds make 200 frames, or four blocks of 50; the throw in the second must keep the last
  // two from being delivered.
  EXPECT_THROW(extractor.finish(50,
                                [&](std::int64_t, const float*, std::size_t) {
                                  if (++blocks == 2) throw std::runtime_error("cancelled");
                                }),
               std::runtime_error);
  EXPECT_EQ(blocks, 2);
  // The extractor counts as finished even though delivery was cut short.
  EXPECT_TRUE(extractor.finished());
}

TEST(FrameFeatures, MedianAndPercentile) {
  const std::vector<float> odd{1, 2, 7};
  const std::vector<float> even{1, 2, 7, 9};
  EXPECT_EQ(FrameFeatures::median(odd), 2.0);
  // An even count takes the mean of the middle two, (2 + 7) / 2.
  EXPECT_EQ(FrameFeatures::median(even), 4.5);
  std::vector<double> ten{0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  // Position 0.1 * (10 - 1) = 0.9 lies between 0 and 10, and interpolation gives 9.
  EXPECT_NEAR(FrameFeatures::percentile(ten, 0.1), 9.0, 1e-12);  // position 0.9
  EXPECT_EQ(FrameFeatures::percentile(ten, 1.0), 90.0);
  // A negative sample count is clamped to no frames.
  EXPECT_EQ(FrameFeatures::frameCount(-5), 0);
  EXPECT_EQ(FrameFeatures::frameCount(321), 2);
}
