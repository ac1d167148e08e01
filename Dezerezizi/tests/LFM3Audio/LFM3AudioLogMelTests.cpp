/*
 * Checks the log-mel front end against references worked out in double precision, then checks that
 * feeding audio in pieces gives the same frames as the whole signal. Frames are 400 samples long
 * and start every 160 samples at 16 kHz, with 128 bands each. Blocks are stored band by band, so
 * frame t of band b sits at b * frames + t. A stream holds back samples until a window fills, and
 * its final push pads what is left; the buffer joins the blocks it returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioLogMel.h"
#include "Dezerezizi/tests/support/PieceSweep.h"

using namespace dezerezizi;

namespace {

// Built once and shared by the tests, since the tables hold 402 x 400 and 128 x 201 values.
const LFM3AudioLogMel& lfm3Mel() {
  static const LFM3AudioLogMel mel;
  return mel;
}

// A 440 Hz tone of amplitude 0.3 with light noise, so every band has some energy. A fixed seed
// makes each failure repeatable.
std::vector<float> lfm3Signal(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] =
        0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(i) / 16000.0f) + noise(random);
  }
  return x;
}

// The Slaney filterbank at 400 points in double precision, written out as
// the textbook does it: mel points evenly spaced, triangles of equal area.
double lfm3SlaneyMel(double f) {
  // The scale is linear up to 1000 Hz, which is 15 mel, and logarithmic above it, with 27 mel for
  // each factor of 6.4. So 500 Hz gives 7.5 and 6400 Hz gives 15 + 27 = 42.
  const double step = 200.0 / 3.0, breakHz = 1000.0, breakMel = breakHz / step, logStep = std::log(6.4) / 27.0;
  return f < breakHz ? f / step : breakMel + std::log(f / breakHz) / logStep;
}
// The inverse of lfm3SlaneyMel with the same constants: 7.5 mel gives back 500 Hz and 42 mel gives
// 6400 Hz. Both must change together.
double lfm3SlaneyHz(double m) {
  const double step = 200.0 / 3.0, breakHz = 1000.0, breakMel = breakHz / step, logStep = std::log(6.4) / 27.0;
  return m < breakMel ? m * step : breakHz * std::exp(logStep * (m - breakMel));
}

}  // namespace

TEST(LFM3AudioLogMel, FrameCountsFollowTheGrid) {
  struct Case {
    std::size_t samples;
    std::int64_t frames;
  };
  // compute() pads up to the next full window: 401 samples grow to 560 and give 2 frames. For
  // 16000 samples, 15600 / 160 = 97.5 rounds up to 98, plus the first frame makes 99. Even an
  // empty signal gives one frame.
  for (const auto& c :
       {Case{0, 1}, Case{1, 1}, Case{400, 1}, Case{401, 2}, Case{560, 2}, Case{561, 3}, Case{16000, 99}}) {
    SCOPED_TRACE(c.samples);
    const auto block = lfm3Mel().compute(lfm3Signal(c.samples, 1));
    EXPECT_EQ(block.frames, c.frames);
    EXPECT_EQ(block.data.size(), static_cast<std::size_t>(128 * c.frames));
  }
  const auto x = lfm3Signal(399, 1);
  // melFrames() does not pad, so one sample short of a window gives no frame, where compute()
  // would give one.
  EXPECT_EQ(lfm3Mel().melFrames(x.data(), 399).frames, 0);
  EXPECT_TRUE(lfm3Mel().melFrames(x.data(), 399).data.empty());
}

TEST(LFM3AudioLogMel, SilenceIsTheFloorEverywhere) {
  for (const std::size_t n : {0u, 400u, 1600u}) {
    // Zero power is clipped to -12 in log10 and then mapped: -12 * 0.25 + 1 = -2. The comparison
    // is exact because no rounding is involved.
    const auto block = lfm3Mel().compute(std::vector<float>(n, 0.0f));
    for (const float v : block.data) ASSERT_EQ(v, -2.0f);
  }
}

TEST(LFM3AudioLogMel, BasisAndFilterbankMatchADoublePrecisionReference) {
  const auto& mel = lfm3Mel();
  ASSERT_EQ(mel.basis.size(), 402u * 400u);
  double worst = 0;
  for (int k = 0; k < 201; ++k) {
    for (int j = 0; j < 400; ++j) {
      // The window divides by 400, not 399, so it is the periodic form of the Hann window.
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * j / 400.0);
      const double phase = 2.0 * std::numbers::pi * k * j / 400.0;
      worst = std::max(worst, std::abs(mel.basis[k * 400 + j] - w * std::cos(phase)));
      // Rows 201 to 401 hold the negated sine, so adding the positive product leaves a difference
      // near zero. Changing the sign in one place only would break this check.
      worst = std::max(worst, std::abs(mel.basis[(201 + k) * 400 + j] + w * std::sin(phase)));
    }
  }
  EXPECT_LT(worst, 1e-6);

  ASSERT_EQ(mel.filters.size(), 128u * 201u);
  const double top = lfm3SlaneyMel(8000.0);
  // 128 triangles need 130 edges: band b rises from edge b to its peak at b + 1 and falls to zero
  // at b + 2.
  std::vector<double> hz(130);
  for (int i = 0; i < 130; ++i) hz[i] = lfm3SlaneyHz(top * i / 129.0);
  worst = 0;
  for (int b = 0; b < 128; ++b) {
    for (int k = 0; k < 201; ++k) {
      const double f = 8000.0 * k / 200.0;
      const double rising = (f - hz[b]) / (hz[b + 1] - hz[b]);
      const double falling = (hz[b + 2] - f) / (hz[b + 2] - hz[b + 1]);
      // Outside the triangle one slope is negative, and the clamp turns that into 0. The factor 2
      // / width gives each triangle the same area, so wide high bands don't outweigh narrow low
      // ones.
      const double expected = std::max(0.0, std::min(rising, falling)) * 2.0 / (hz[b + 2] - hz[b]);
      worst = std::max(worst, std::abs(mel.filters[b * 201 + k] - expected));
    }
  }
  EXPECT_LT(worst, 1e-6);
}

// The frames by the definition: the whole basis times each frame in double
// precision, power, filterbank, log10, clip and map.
TEST(LFM3AudioLogMel, FramesMatchTheBasisProductInDoublePrecision) {
  const auto& mel = lfm3Mel();
  auto x = lfm3Signal(2000, 9);
  for (std::size_t i = 1200; i < 1500; ++i) x[i] = 0.0f;  // quiet frames reach the floor
  x[1700] = 1e-7f;
  const auto block = mel.melFrames(x.data(), static_cast<std::int64_t>(x.size()));
  // (2000 - 400) / 160 + 1 = 11 frames, with no padding.
  ASSERT_EQ(block.frames, 11);
  double worst = 0;
  for (std::int64_t t = 0; t < block.frames; ++t) {
    std::vector<double> power(201);
    for (int k = 0; k < 201; ++k) {
      double re = 0, im = 0;
      for (int j = 0; j < 400; ++j) {
        re += static_cast<double>(mel.basis[k * 400 + j]) * x[t * 160 + j];
        im += static_cast<double>(mel.basis[(201 + k) * 400 + j]) * x[t * 160 + j];
      }
      power[k] = re * re + im * im;
    }
    for (int b = 0; b < 128; ++b) {
      double m = 0;
      for (int k = 0; k < 201; ++k) m += static_cast<double>(mel.filters[b * 201 + k]) * power[k];
      // A power of 1 maps to 1.0 and anything at or below 1e-12 maps to -2.0.
      const double expected = std::max(std::log10(m), -12.0) * 0.25 + 1.0;
      worst = std::max(worst, std::abs(block.data[b * block.frames + t] - expected));
    }
  }
  // Looser than the 1e-6 for the tables, because the frames are computed in single precision and a
  // logarithm magnifies errors in small powers.
  EXPECT_LT(worst, 1e-4);
}

TEST(LFM3AudioLogMel, AToneLightsItsBand) {
  const auto x = lfm3Signal(4000, 2);
  const auto block = lfm3Mel().compute(x);
  // 440 Hz lies in the band whose centre is nearest; frame 5, every band.
  int loudest = 0;
  for (int b = 1; b < 128; ++b) {
    if (block.data[b * block.frames + 5] > block.data[loudest * block.frames + 5]) loudest = b;
  }
  const auto& filters = lfm3Mel().filters;
  // The test asks only that the winning band gives weight to the tone's bin, not for a fixed band
  // number. Bins are 40 Hz apart, and 440 / 40 = 11.
  EXPECT_GT(filters[loudest * 201 + 11], 0.0f);  // bin 11 is 440 Hz
}

TEST(LFM3AudioMelStream, FramesArriveWhenTheWindowFills) {
  LFM3AudioMelStream stream(lfm3Mel());
  const auto x = lfm3Signal(1000, 3);
  std::vector<std::int64_t> counts;
  for (std::size_t at = 0; at < x.size(); at += 100) {
    // Frame n needs 400 + 160 * n samples in total: 400, 560, 720 and 880. They are reached on
    // pushes 4, 6, 8 and 9, while the next limit of 1040 is never met.
    counts.push_back(stream.push(std::span(x).subspan(at, 100), false).frames);
  }
  // The 4th push brings 400 samples; then a frame every 160.
  EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 0, 0, 1, 0, 1, 0, 1, 1, 0}));
  EXPECT_EQ(stream.emittedFrames, 4);
  // Each frame drops 160 samples from the front, not 400, since the other 240 belong to the next
  // window too. That leaves 360 here, which the final push pads to 400.
  EXPECT_EQ(stream.pending.size(), 1000u - 4 * 160);
  // The final push pads to the grid: 1000 samples give frames 0 ... 4.
  EXPECT_EQ(stream.push({}, true).frames, 1);
  EXPECT_TRUE(stream.finished);
  // A finished stream ignores further audio, whether or not the push is marked as final.
  EXPECT_EQ(stream.push(x, true).frames, 0);
  EXPECT_EQ(stream.push(x, false).frames, 0);
}

TEST(LFM3AudioMelStream, AStreamOnTheGridEndsWithNothingToAdd) {
  LFM3AudioMelStream stream(lfm3Mel());
  const auto x = lfm3Signal(560, 4);
  EXPECT_EQ(stream.push(x, false).frames, 2);
  // After two frames 240 samples are still pending, but the second frame already covered them.
  // Padding them again would add a frame that compute() does not give for 560 samples.
  EXPECT_EQ(stream.push({}, true).frames, 0);
  EXPECT_TRUE(stream.finished);
  EXPECT_TRUE(stream.pending.empty());
}

TEST(LFM3AudioMelStream, RandomSplitsMatchTheWholeSignal) {
  std::mt19937 random(7);
  // The first three lengths never fill a window before the end, so their single frame comes from
  // the final push, even for no samples at all.
  for (const std::size_t n : {0u, 150u, 399u, 400u, 4321u, 16000u}) {
    SCOPED_TRACE(n);
    const auto x = lfm3Signal(n, static_cast<unsigned>(n));
    const auto whole = lfm3Mel().compute(x);
    LFM3AudioMelStream stream(lfm3Mel());
    LFM3AudioMelBuffer frames;
    std::size_t at = 0;
    while (at < n) {
      // A piece may be empty, so pushes that bring nothing are tested among the others.
      const std::size_t piece =
          std::min<std::size_t>(n - at, std::uniform_int_distribution<std::size_t>(0, 700)(random));
      const auto block = stream.push(std::span(x).subspan(at, piece), false);
      frames.append(block.data, block.frames);
      at += piece;
    }
    const auto last = stream.push({}, true);
    frames.append(last.data, last.frames);
    ASSERT_EQ(frames.frames, whole.frames);
    for (std::size_t i = 0; i < whole.data.size(); ++i) ASSERT_NEAR(frames.data[i], whole.data[i], 1e-4) << i;
  }
}

// Live audio at a device's rate, in pieces of any size through one live
// resampler, gives the frames of the whole recording converted at once.
TEST(LFM3AudioMelStream, AtADeviceRatePiecesGiveTheWholeConversionsFrames) {
  for (const double rate : dezerezizi::testing::sweepRates()) {
    const auto audio = dezerezizi::testing::sweepSignal(rate, 0.25);
    // The reference converts the whole recording in one call; the live path below must reach the
    // same frames through its own converter.
    const auto whole =
        lfm3Mel().compute(AudioConverter(16000, AudioConverter::ResamplerQuality::balanced).resample(audio, rate));
    for (const auto& cut : dezerezizi::testing::pieceCuts()) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, pieces of " + cut.name);
      StreamingAudioConverter live(16000);
      LFM3AudioMelStream stream(lfm3Mel());
      LFM3AudioMelBuffer frames;
      dezerezizi::testing::forEachPiece(audio, cut, [&](std::span<const float> piece) {
        const auto block = stream.push(live.convert(piece, rate), false);
        frames.append(block.data, block.frames);
      });
      // The live converter still holds a tail after the last piece. It goes in with the final
      // push, because audio pushed after that would be ignored.
      const auto last = stream.push(live.finish(), true);
      frames.append(last.data, last.frames);
      // Every frame; the bands above the device's band limit hold only the
      // resampler's residue, whose logs magnify rounding, and are left out.
      ASSERT_EQ(frames.frames, whole.frames);
      const double topMel = lfm3SlaneyMel(8000);
      for (std::int64_t band = 0; band < 128; ++band) {
        // Edge band + 1 is the band's centre. Centres rise with the band number, so the loop can
        // stop at the first one beyond the limit: 3600 Hz for a rate of 8000.
        if (lfm3SlaneyHz(topMel * static_cast<double>(band + 1) / 129) > 0.45 * rate) break;
        for (std::int64_t t = 0; t < whole.frames; ++t) {
          const auto i = static_cast<std::size_t>(band * whole.frames + t);
          ASSERT_NEAR(frames.data[i], whole.data[i], 1e-4) << "band " << band << " frame " << t;
        }
      }
    }
  }
}

TEST(LFM3AudioMelBuffer, AppendKeepsBandsAndSliceCopiesARange) {
  LFM3AudioMelBuffer buffer;
  const auto band = [](std::int64_t frames, float base) {
    std::vector<float> data(static_cast<std::size_t>(128 * frames));
    for (std::int64_t b = 0; b < 128; ++b) {
      // Each value names its own place: band 3, frame 7 holds 3007. A value moved to the wrong
      // band or frame is seen at once.
      for (std::int64_t t = 0; t < frames; ++t) data[b * frames + t] = base + 1000.0f * b + t;
    }
    return data;
  };
  buffer.append(band(6, 0), 6);
  // Appending has to lay the block out anew: band 1 starts at index 6 while there are 6 frames and
  // at index 10 once there are 10. Adding the new values at the end would mix the bands.
  buffer.append(band(4, 6), 4);
  // The frame count decides, not the size of the data: 0 frames leave the buffer as it was.
  buffer.append(band(3, 0), 0);
  ASSERT_EQ(buffer.frames, 10);
  for (std::int64_t b = 0; b < 128; ++b) {
    for (std::int64_t t = 0; t < 10; ++t) ASSERT_EQ(buffer.data[b * 10 + t], 1000.0f * b + t);
  }
  // The range excludes its end, so frames 2, 3, 4 and 5 are copied.
  const auto slice = buffer.slice(2, 6);
  ASSERT_EQ(slice.frames, 4);
  for (std::int64_t b = 0; b < 128; ++b) {
    for (std::int64_t t = 0; t < 4; ++t) ASSERT_EQ(slice.data[b * 4 + t], 1000.0f * b + 2 + t);
  }
}
