/*
 * Checks CohereMelSpectrogram in two ways: against filterbank and feature arrays stored as raw
 * floats, and against properties that can be worked out by hand. The hand-worked tests cover
 * window placement, frame counts, normalisation, pre-emphasis, rejected configurations and the
 * fitting of features to a fixed width. Features are indexed by mel row and then by frame, and
 * validFrames tells how many leading frames come from audio; the frames after them must be zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Dezerezizi/Cohere/CohereAsrError.h"
#include "Dezerezizi/Cohere/CohereMelSpectrogram.h"
#include "Dezerezizi/tests/Cohere/CohereTestSupport.h"

namespace dezerezizi {
namespace {

using testing::cohereModels;
using testing::readFloats;

TEST(CohereMel, FilterbankMatchesNumPy) {
  const auto reference = readFloats(cohereModels() / "mel-reference" / "filterbank.f32");
  const auto bank = CohereMelSpectrogram::melFilterbank(16000, 512, 128, 0, 8000);
  ASSERT_EQ(bank.size(), 128u);
  // The reference is one flat array in row order, so band m and bin k lie at m * 257 + k. A
  // 512-point FFT of real input has 512 / 2 + 1 = 257 bins.
  ASSERT_EQ(reference.size(), 128u * 257u);
  for (std::size_t m = 0; m < 128; ++m) {
    ASSERT_EQ(bank[m].size(), 257u);
    for (std::size_t k = 0; k < 257; ++k) ASSERT_NEAR(bank[m][k], reference[m * 257 + k], 1e-5) << m << " " << k;
  }
}

TEST(CohereMel, FeaturesMatchNumPy) {
  const auto signal = readFloats(cohereModels() / "mel-reference" / "signal.f32");
  const auto reference = readFloats(cohereModels() / "mel-reference" / "features.f32");
  const CohereMelSpectrogram mel;
  const auto out = mel.compute(signal);
  ASSERT_EQ(out.mel.size(), 128u);
  ASSERT_EQ(out.mel[0].size(), 101u);
  ASSERT_EQ(reference.size(), 128u * 101u);
  // Each row has one frame more than the valid count; that last frame is zero in the reference
  // comparison as well.
  EXPECT_EQ(out.validFrames, 100);
  for (std::size_t m = 0; m < 128; ++m) {
    for (std::size_t t = 0; t < 101; ++t) ASSERT_NEAR(out.mel[m][t], reference[m * 101 + t], 1e-4) << m << " " << t;
  }
}

TEST(CohereMel, WindowSitsInTheMiddleOfTheFrame) {
  const CohereMelSpectrogram mel;
  EXPECT_EQ(mel.nFFT(), 512);
  const auto& w = mel.paddedWindow();
  ASSERT_EQ(w.size(), 512u);
  // The 400-sample window is centred in the 512-point frame, which leaves (512 - 400) / 2 = 56
  // zeros on either side.
  for (int i = 0; i < 56; ++i) {
    EXPECT_EQ(w[static_cast<std::size_t>(i)], 0.0f);
    EXPECT_EQ(w[static_cast<std::size_t>(511 - i)], 0.0f);
  }
  EXPECT_EQ(w[56], 0.0f);  // the symmetric window's own ends
  // The divisor is 399 because the window is symmetric, with both end samples at zero; a periodic
  // window would divide by 400.
  EXPECT_NEAR(w[56 + 200], 0.5f * (1 - std::cos(6.283185f * 200 / 399)), 1e-7);
  CohereMelSpectrogram::Config full;
  full.winLength = 512;
  const CohereMelSpectrogram wide(full);
  EXPECT_EQ(wide.nFFT(), 512);
  // A window as long as the FFT needs no padding, so the sample right after the first is already
  // above zero.
  EXPECT_GT(wide.paddedWindow()[1], 0.0f);
  CohereMelSpectrogram::Config odd;
  odd.winLength = 300;
  // The FFT size is the window length rounded up to a power of two: 300 gives 512, as 400 does.
  EXPECT_EQ(CohereMelSpectrogram(odd).nFFT(), 512);
}

TEST(CohereMel, FrameCountsAndValidFrames) {
  const CohereMelSpectrogram mel;
  const struct {
    std::size_t samples;
    std::size_t frames;
    // Valid frames are samples / 160 rounded down, and one more frame is always produced: 560000
    // gives 3500 and 3501, 161 gives 1 and 2, and no samples at all still give one frame.
    int valid;
  } cases[] = {{560000, 3501, 3500}, {0, 1, 0}, {160, 2, 1}, {100, 1, 0}, {161, 2, 1}};
  for (const auto& c : cases) {
    std::vector<float> x(c.samples);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.1f * std::sin(0.01f * static_cast<float>(i));
    const auto out = mel.compute(x);
    ASSERT_EQ(out.mel.size(), 128u);
    EXPECT_EQ(out.mel[0].size(), c.frames) << c.samples;
    EXPECT_EQ(out.validFrames, c.valid) << c.samples;
    EXPECT_EQ(mel.validFrameCount(static_cast<long long>(c.samples)), c.valid);
    for (const auto& row : out.mel) {
      // Frames past the valid count must be exactly zero, not merely small.
      for (std::size_t t = static_cast<std::size_t>(c.valid); t < row.size(); ++t) ASSERT_EQ(row[t], 0.0f);
    }
  }
  // A negative sample count is clamped to zero frames.
  EXPECT_EQ(mel.validFrameCount(-5), 0);
}

TEST(CohereMel, OneValidFrameIsNotNormalised) {
  CohereMelSpectrogram::Config config;
  config.preemph = 0;
  const CohereMelSpectrogram mel(config);
  const std::vector<float> silence(160, 0.0f);
  const auto out = mel.compute(silence);
  // ln(guard) in every bin: the plain log-mel of silence.
  for (const auto& row : out.mel) {
    // Subtracting the mean of a single frame would turn each row into 0 and lose the content.
    // Seeing ln(2^-24), about -16.64, shows that normalisation was left out.
    EXPECT_FLOAT_EQ(row[0], std::log(0x1p-24f));
    EXPECT_EQ(row[1], 0.0f);
  }
}

TEST(CohereMel, ConstantRowNormalisesToZero) {
  const CohereMelSpectrogram mel;
  const std::vector<float> silence(16000, 0.0f);
  const auto out = mel.compute(silence);
  for (const auto& row : out.mel) {
    // All valid frames of a row are equal, so its deviation is zero. The comparison also fails on
    // NaN, which a plain division by that deviation would give.
    for (float v : row) ASSERT_EQ(v, 0.0f);
  }
}

TEST(CohereMel, PreemphasisZeroLeavesTheSamples) {
  // Pre-emphasis of the integrated signal gives back the signal, so the
  // front end without pre-emphasis must hear x as the default one hears it.
  const auto x = readFloats(cohereModels() / "mel-reference" / "signal.f32");
  std::vector<float> integrated(x.size());
  double previous = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Computes y[i] = x[i] + 0.97 * y[i-1], which pre-emphasis undoes as y[i] - 0.97 * y[i-1] =
    // x[i]. The running value is a double so that rounding does not build up over the signal.
    previous = x[i] + (i == 0 ? 0.0 : 0.97 * previous);
    integrated[i] = static_cast<float>(previous);
  }
  CohereMelSpectrogram::Config off;
  off.preemph = 0;
  const auto plain = CohereMelSpectrogram(off).compute(x);
  const auto emphasised = CohereMelSpectrogram().compute(integrated);
  for (std::size_t m = 0; m < 128; ++m) {
    for (std::size_t t = 0; t < 100; ++t) ASSERT_NEAR(plain.mel[m][t], emphasised.mel[m][t], 2e-3) << m << " " << t;
  }
  // Without this check the comparison above would also pass if pre-emphasis did nothing; on the
  // same input the two settings must differ.
  EXPECT_GT(std::fabs(plain.mel[3][50] - CohereMelSpectrogram().compute(x).mel[3][50]), 1e-3);
}

TEST(CohereMel, BadConfigurationsFailConstruction) {
  CohereMelSpectrogram::Config noHop;
  // The hop divides the sample count when frames are counted, so zero has to be refused at
  // construction.
  noHop.hopLength = 0;
  EXPECT_THROW(CohereMelSpectrogram{noHop}, CohereAsrError);
  CohereMelSpectrogram::Config tiny;
  tiny.winLength = 1;  // an FFT of one point cannot be set up
  try {
    CohereMelSpectrogram mel(tiny);
    FAIL() << "constructed";
  } catch (const CohereAsrError& e) {
    EXPECT_EQ(e.kind(), CohereAsrError::Kind::invalidInput);
    EXPECT_EQ(e.detail(), "FFT setup failed for n=1");
  }
}

TEST(CohereMel, FitFramesCutsOrPads) {
  CohereMelSpectrogram::Output wide;
  wide.mel.assign(128, std::vector<float>(3501, 1.0f));
  wide.validFrames = 3500;
  // Cuts the extra 3501st frame; the valid count already fits and stays as it is.
  auto fitted = CohereMelSpectrogram::fitFrames(wide, 3500);
  EXPECT_EQ(fitted.validFrames, 3500);
  for (const auto& row : fitted.mel) EXPECT_EQ(row.size(), 3500u);

  CohereMelSpectrogram::Output narrow;
  narrow.mel.assign(128, std::vector<float>(100, 1.0f));
  narrow.validFrames = 100;
  fitted = CohereMelSpectrogram::fitFrames(narrow, 3500);
  // Padding adds zero frames on the right and does not make them valid.
  EXPECT_EQ(fitted.validFrames, 100);
  for (const auto& row : fitted.mel) {
    ASSERT_EQ(row.size(), 3500u);
    EXPECT_EQ(row[99], 1.0f);
    EXPECT_EQ(row[100], 0.0f);
    EXPECT_EQ(row[3499], 0.0f);
  }
  CohereMelSpectrogram::Output overlong = wide;
  overlong.validFrames = 5000;
  // The valid count is limited to the target width, so it can never point past the end of a row.
  EXPECT_EQ(CohereMelSpectrogram::fitFrames(overlong, 3500).validFrames, 3500);
  CohereMelSpectrogram::Output empty;
  // With no rows there is nothing to pad: the result stays empty and the claimed 9 valid frames
  // become 0.
  empty.validFrames = 9;
  const auto none = CohereMelSpectrogram::fitFrames(empty, 3500);
  EXPECT_TRUE(none.mel.empty());
  EXPECT_EQ(none.validFrames, 0);
}

}  // namespace
}  // namespace dezerezizi
