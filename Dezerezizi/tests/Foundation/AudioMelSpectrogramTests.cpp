/*
 * Checks a log mel front end against a double-precision reference and against itself: windows,
 * filterbank, frame counts, pre-emphasis, log floors, output layouts and refused configurations.
 * Seeded noise goes through computeFlat, computeFlatTransposed or compute, and the result is
 * compared frame by frame. Comparisons with the reference allow a tolerance because float and
 * double round differently, while float paths that do the same arithmetic must agree exactly.
 * computeFlat stores its values frame by frame and computeFlatTransposed band by band, so the
 * index formulas differ from test to test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "Dezerezizi/tests/MelReference.h"

using dezerezizi::AudioMelSpectrogram;
using dezerezizi::MelSpectrogramError;
using Mode = AudioMelSpectrogram::PaddingMode;
using Floor = AudioMelSpectrogram::LogFloorMode;
using dezerezizi::testing::ReferenceSetup;
using dezerezizi::testing::referenceFeatures;
using dezerezizi::testing::referenceFilterbank;
using dezerezizi::testing::referenceWindow;

namespace {
// A fixed seed repeats the samples on each run. The standard leaves the distribution's algorithm
// to the library, so another standard library may give other values; expectations are therefore
// computed from the same samples and not stored as numbers.
std::vector<float> noise(std::size_t n, unsigned seed, float amplitude = 0.5f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> x(n);
  for (auto& v : x) v = uniform(random);
  return x;
}

// The numbers in the tests are worked from the defaults kept here: a 512-point transform, a
// 400-sample window, a hop of 160 and 128 bands at 16 kHz. A padTo of 1 leaves the frame count
// unrounded.
AudioMelSpectrogram::Configuration recogniser(std::int64_t padTo = 1) {
  AudioMelSpectrogram::Configuration c;
  c.padTo = padTo;
  return c;
}

// A failed ASSERT only leaves this helper, so the calling test carries on. The largest error is
// gathered first, which gives one message per comparison instead of one per value. Padding rows
// behind frameCount are not looked at.
void expectFramesNear(const AudioMelSpectrogram::FlatFeatures& got, const std::vector<std::vector<double>>& want,
                      std::int64_t nMels, double tolerance) {
  ASSERT_EQ(got.frameCount, std::int64_t(want.size()));
  double worst = 0;
  for (std::size_t f = 0; f < want.size(); ++f) {
    // Frames lie one after another in the flat array: with 128 bands, band 5 of frame 2 is at 2 *
    // 128 + 5 = 261.
    for (std::int64_t m = 0; m < nMels; ++m) worst = std::max(worst, std::abs(got.features[f * nMels + m] - want[f][m]));
  }
  EXPECT_LT(worst, tolerance);
}
}  // namespace

TEST(MelSpectrogram, WindowsMatchTheDoubleReferenceAndTheirEndPoints) {
  for (bool periodic : {false, true}) {
    for (std::int64_t length : {2, 5, 400, 512}) {
      const auto w = AudioMelSpectrogram::hannWindow(length, periodic);
      const auto ref = referenceWindow(length, periodic);
      ASSERT_EQ(w.size(), ref.size());
      for (std::size_t n = 0; n < w.size(); ++n) EXPECT_NEAR(w[n], ref[n], 1e-5) << length << " " << n;
    }
  }
  // The symmetric window divides by length - 1, so both ends reach zero; the periodic one divides
  // by length, and its last value is sin²(399π/400), about 6e-5. These checks ask for exact zeros,
  // where the loop above allows 1e-5.
  const auto symmetric = AudioMelSpectrogram::hannWindow(400, false);
  EXPECT_EQ(symmetric.front(), 0.0f);
  EXPECT_EQ(symmetric.back(), 0.0f);
  const auto periodic = AudioMelSpectrogram::hannWindow(400, true);
  EXPECT_EQ(periodic.front(), 0.0f);
  EXPECT_GT(periodic.back(), 0.0f);
  EXPECT_TRUE(AudioMelSpectrogram::hannWindow(0, false).empty());
  // With one sample the symmetric divisor length - 1 would be zero, so the result has to be a
  // fixed 1.
  EXPECT_EQ(AudioMelSpectrogram::hannWindow(1, false), std::vector<float>{1.0f});
}

TEST(MelSpectrogram, FilterbankMatchesTheDoubleReference) {
  struct Case {
    std::int64_t nFFT, nMels, rate;
  };
  for (const auto& c : {Case{512, 128, 16000}, Case{512, 80, 16000}, Case{400, 23, 8000}, Case{1024, 64, 44100}}) {
    const auto bank = AudioMelSpectrogram::melFilterbank(c.nFFT, c.nMels, c.rate, 0, c.rate * 0.5f);
    const auto ref = referenceFilterbank(c.nFFT, c.nMels, double(c.rate), c.rate * 0.5);
    ASSERT_EQ(bank.size(), std::size_t(c.nMels));
    double worst = 0;
    for (std::int64_t m = 0; m < c.nMels; ++m) {
      // A real transform of n points has n / 2 + 1 distinct bins: 257 for 512 and 201 for 400.
      ASSERT_EQ(bank[m].size(), std::size_t(c.nFFT / 2 + 1));
      for (std::size_t j = 0; j < bank[m].size(); ++j) worst = std::max(worst, std::abs(bank[m][j] - ref[m][j]));
    }
    EXPECT_LT(worst, 1e-5) << c.nFFT << "/" << c.nMels;
    EXPECT_EQ(bank[0][0], 0.0f);  // 0 Hz lies on band 0's left edge
  }
  // No upper frequency is set here, so fMax must come out as half the sample rate, 16000 / 2 =
  // 8000.
  AudioMelSpectrogram mel(recogniser());
  EXPECT_EQ(mel.fMin(), 0.0f);
  EXPECT_EQ(mel.fMax(), 8000.0f);
  EXPECT_EQ(mel.padValue(), 0.0f);
  ASSERT_EQ(mel.filterbankFlat().size(), std::size_t(128 * 257));
  // The flat table holds one row of 257 bins per band, so band 5, bin 3 is at index 1288.
  EXPECT_EQ(mel.filterbankFlat()[5 * 257 + 3], mel.filterbank()[5][3]);
}

TEST(MelSpectrogram, FrameCountsAndPadding) {
  AudioMelSpectrogram padded(recogniser(8));
  // 16000 / 160 + 1 gives 101 frames, which padTo = 8 rounds up to 104.
  const auto second = padded.computeFlat(noise(16000, 1));
  EXPECT_EQ(second.frameCount, 101);
  EXPECT_EQ(second.paddedFrameCount, 104);
  ASSERT_EQ(second.features.size(), std::size_t(104 * 128));
  // Padding rows hold plain 0, not the logarithm of the floor that silent frames get.
  for (std::size_t i = 101 * 128; i < second.features.size(); ++i) ASSERT_EQ(second.features[i], 0.0f);

  AudioMelSpectrogram mel(recogniser());
  struct Case {
    std::size_t samples;
    std::int64_t frames;
  };
  // The count is (samples - 512) / 160 + 1 with division that truncates toward zero. 353 samples
  // give -159 / 160 = 0 and so one frame although the transform is not filled; 352 give -1 + 1 =
  // 0. The second frame needs 512 + 160 = 672.
  for (const auto& c : {Case{352, 0}, Case{353, 1}, Case{511, 1}, Case{512, 1}, Case{671, 1}, Case{672, 2}}) {
    const auto result = mel.computeFlat(noise(c.samples, 2), Mode::prePadded);
    EXPECT_EQ(result.frameCount, c.frames) << c.samples;
    // Without frames the caller still gets one row of zeros, so the feature array is not empty.
    if (c.frames == 0) {
      EXPECT_EQ(result.paddedFrameCount, 1);
      EXPECT_EQ(result.features, std::vector<float>(128, 0.0f));
    }
  }
  // An expected count of 50 does not turn empty audio into frames; the result is the same as
  // without one.
  for (auto expected : {std::optional<std::int64_t>(), std::optional<std::int64_t>(50)}) {
    const auto empty = mel.computeFlat({}, Mode::center, expected);
    EXPECT_EQ(empty.frameCount, 0);
    EXPECT_EQ(empty.paddedFrameCount, 1);
    EXPECT_EQ(empty.features, std::vector<float>(128, 0.0f));
  }
  // With real audio the expected count wins, even when it is 0.
  EXPECT_EQ(mel.computeFlat(noise(400, 3), Mode::center, 0).frameCount, 0);
}

TEST(MelSpectrogram, ExtraExpectedFramesAreSilence) {
  AudioMelSpectrogram mel(recogniser());
  const auto audio = noise(1600, 4);
  const auto normal = mel.computeFlat(audio);
  ASSERT_EQ(normal.frameCount, 11);
  const auto longer = mel.computeFlat(audio, Mode::center, 20);
  EXPECT_EQ(longer.frameCount, 20);
  // Asking for more frames must not disturb the ones the audio yields by itself, hence exact
  // equality.
  for (std::size_t i = 0; i < 11 * 128; ++i) ASSERT_EQ(longer.features[i], normal.features[i]);
  // Frames 11 and 12 still overlap the padded signal; later ones see none.
  const float silence = std::log(mel.logFloor());
  // The centred signal is 1600 + 2 * 256 = 2112 samples long and frame 14 starts at 14 * 160 =
  // 2240, past its end. Its energy is exactly zero, which leaves the logarithm of the floor.
  for (std::size_t i = 14 * 128; i < 20 * 128; ++i) ASSERT_EQ(longer.features[i], silence);
}

TEST(MelSpectrogram, FeaturesMatchTheDoubleReference) {
  const auto audio = noise(3200, 5);
  {
    AudioMelSpectrogram mel(recogniser());
    ReferenceSetup setup{recogniser(), {}};
    const auto got = mel.computeFlat(audio, Mode::center, std::nullopt, 0.3f);
    // The reference pads by 256, half the transform, and must get the same previous sample, 0.3,
    // as the call above; otherwise the first sample after pre-emphasis differs.
    expectFramesNear(got, referenceFeatures(audio, setup, got.frameCount, 256, 0.97, 0.3, false), 128, 2e-3);
  }
  {
    auto c = recogniser();
    c.preemph = 0;
    c.windowPeriodic = true;
    c.logFloorMode = Floor::clamped;
    c.logFloor = 1e-10f;
    AudioMelSpectrogram mel(c);
    ReferenceSetup setup{c, {}};
    // Here the caller supplies any padding, so the reference pads by 0. The count is (3200 - 512)
    // / 160 + 1 = 17.
    const auto got = mel.computeFlat(audio, Mode::prePadded);
    EXPECT_EQ(got.frameCount, 17);
    expectFramesNear(got, referenceFeatures(audio, setup, got.frameCount, 0, 0, 0, false), 128, 2e-3);
  }
  {
    // An odd DFT length takes the complex transform.
    AudioMelSpectrogram::Configuration c;
    c.nFFT = 401;
    c.winLength = 401;
    c.nMels = 40;
    AudioMelSpectrogram mel(c);
    ReferenceSetup setup{c, {}};
    // Half of 401 truncates to 200, which is the padding handed to the reference. The negative
    // previous sample checks that its sign is kept.
    const auto got = mel.computeFlat(audio, Mode::center, std::nullopt, -0.25f);
    expectFramesNear(got, referenceFeatures(audio, setup, got.frameCount, 200, 0.97, -0.25, false), 40, 2e-3);
  }
}

TEST(MelSpectrogram, PreEmphasisCarriesAcrossBlocks) {
  AudioMelSpectrogram mel(recogniser());
  const auto audio = noise(1000, 6);
  const auto withZero = mel.computeFlat(audio, Mode::center, std::nullopt, 0);
  auto shifted = audio;
  // Only the first sample depends on the previous block; later ones use their neighbour inside
  // this block.
  shifted[0] -= 0.97f * 0.5f;  // x[0] - 0.97 * last with last = 0.5
  auto c = recogniser();
  c.preemph = 0;
  AudioMelSpectrogram noEmphasis(c);
  const auto withLast = mel.computeFlat(audio, Mode::center, std::nullopt, 0.5f);
  // Pre-emphasising by hand and then running without it gives the same.
  std::vector<float> emphasised(audio.size());
  emphasised[0] = shifted[0];
  for (std::size_t t = 1; t < audio.size(); ++t) emphasised[t] = audio[t] - 0.97f * audio[t - 1];
  const auto byHand = noEmphasis.computeFlat(emphasised, Mode::center);
  ASSERT_EQ(withLast.features.size(), byHand.features.size());
  // Both paths apply the same float operations in the same order, so no tolerance is needed.
  for (std::size_t i = 0; i < byHand.features.size(); ++i) ASSERT_EQ(withLast.features[i], byHand.features[i]);
  EXPECT_NE(withLast.features, withZero.features);
}

TEST(MelSpectrogram, LogFloorModes) {
  // Ready tables: band 0 weighs only the DC bin by 1e-30 (energy below the
  // floor), band 1 weighs the DC bin by 1.
  const std::int64_t bins = 257;
  // A ready filterbank is flat, one row of bins per band, so band 1 starts at index 257.
  std::vector<float> bank(2 * bins, 0);
  bank[0] = 1e-30f;
  bank[bins] = 1;
  const std::vector<float> constant(512, 0.25f);
  for (auto mode : {Floor::clamped, Floor::additive}) {
    auto c = recogniser();
    c.nMels = 2;
    c.preemph = 0;
    c.logFloor = 1e-10f;
    c.logFloorMode = mode;
    c.filterbank = bank;
    AudioMelSpectrogram mel(c);
    const auto result = mel.computeFlat(constant, Mode::prePadded);
    ASSERT_EQ(result.frameCount, 1);
    double dc = 0;
    // The symmetric window of 400 sums to 199.5, so dc is 0.25 * 199.5 = 49.875 and the energy
    // about 2487.5. Band 0 scales that to about 2.5e-27, far below the floor of 1e-10, while band
    // 1 stays far above it.
    for (double w : referenceWindow(400, false)) dc += 0.25 * w;
    const double energy = dc * dc;
    if (mode == Floor::clamped) {
      EXPECT_EQ(result.features[0], std::log(1e-10f));
      EXPECT_NEAR(result.features[1], std::log(energy), 1e-4);
    } else {
      EXPECT_NEAR(result.features[0], std::log(1e-10 + 1e-30 * energy), 1e-4);
      EXPECT_NEAR(result.features[1], std::log(energy + 1e-10), 1e-4);
    }
    // Silence gives ln(floor) in both modes.
    const auto quiet = mel.computeFlat(std::vector<float>(512, 0.0f), Mode::prePadded);
    EXPECT_EQ(quiet.features[0], std::log(1e-10f));
    EXPECT_EQ(quiet.features[1], std::log(1e-10f));
  }
}

// Long audio is analysed in blocks of frames: thousands of frames, padded
// and pre-emphasised on the way, equal the unpadded path over the signal
// padded and emphasised by hand, in both layouts.
TEST(MelSpectrogram, LongAudioEqualsTheSignalPaddedAndEmphasisedByHand) {
  const auto audio = noise(160 * 2600 + 37, 9);
  AudioMelSpectrogram mel(recogniser());
  const auto rows = mel.computeFlat(audio, Mode::center, std::nullopt, 0.25f);
  const auto columns = mel.computeFlatTransposed(audio, 0.25f);
  // The window sits (512 - 400) / 2 = 56 samples into a centred frame, but compute starts it at
  // the frame's first sample. Putting 256 - 56 = 200 zeros in front instead of 256 makes both
  // windows cover the same samples.
  const std::int64_t offset = (mel.nFFT() - mel.winLength()) / 2;
  std::vector<float> byHand(static_cast<std::size_t>(mel.nFFT() / 2 - offset), 0.0f);
  for (std::size_t t = 0; t < audio.size(); ++t) byHand.push_back(audio[t] - 0.97f * (t ? audio[t - 1] : 0.25f));
  byHand.resize(byHand.size() + static_cast<std::size_t>(mel.nFFT() / 2), 0.0f);
  auto c = recogniser();
  c.preemph = 0;
  const auto plain = AudioMelSpectrogram(c).compute(byHand);
  // The signal by hand has 416037 + 200 + 256 samples, so (416493 - 400) / 160 + 1 = 2601 frames
  // are compared.
  ASSERT_GT(plain.frameCount, 2048);
  ASSERT_LE(plain.frameCount, rows.frameCount);
  // The unpadded path lays the window at the start of the transform's
  // frame, not in its middle: the same spectrum to rounding.
  for (std::int64_t f = 0; f < plain.frameCount; ++f) {
    for (std::int64_t m = 0; m < 128; ++m) {
      const float want = plain.features[0][static_cast<std::size_t>(m)][static_cast<std::size_t>(f)];
      const float got = rows.features[static_cast<std::size_t>(f * 128 + m)];
      ASSERT_NEAR(got, want, 2e-3) << f << " " << m;
      // A band's row is paddedFrameCount long, so that is the stride and not frameCount. Both
      // layouts must hold identical values.
      ASSERT_EQ(columns.features[static_cast<std::size_t>(m * columns.paddedFrameCount + f)], got) << f << " " << m;
    }
  }
}

TEST(MelSpectrogram, TransposedIsTheBandMajorFormOfCentreFeatures) {
  AudioMelSpectrogram mel(recogniser(4));
  const auto audio = noise(2500, 7);
  const auto rows = mel.computeFlat(audio, Mode::center, std::nullopt, 0.1f);
  const auto columns = mel.computeFlatTransposed(audio, 0.1f);
  ASSERT_EQ(columns.frameCount, rows.frameCount);
  ASSERT_EQ(columns.paddedFrameCount, rows.paddedFrameCount);
  const auto padded = columns.paddedFrameCount;
  EXPECT_EQ(rows.frameCount, 17);
  EXPECT_EQ(padded, 20);
  AudioMelSpectrogram mel5(recogniser(5));
  // 17 frames round up to 20 for a padTo of 5 as well as 4, so the stride below is 20 and frames
  // 17 to 19 are zeros in each band.
  const auto five = mel5.computeFlatTransposed(audio, 0.1f);
  EXPECT_EQ(five.paddedFrameCount, 20);
  for (std::int64_t f = 0; f < 20; ++f) {
    for (std::int64_t m = 0; m < 128; ++m) {
      const float want = f < 17 ? rows.features[f * 128 + m] : 0.0f;
      ASSERT_EQ(five.features[m * 20 + f], want) << f << " " << m;
    }
  }
  // Empty audio gives one padded frame even though padTo is 4; it is not rounded up.
  EXPECT_EQ(mel.computeFlatTransposed({}).paddedFrameCount, 1);
}

TEST(MelSpectrogram, ComputeWindowsFromTheFrameStartWithoutPadding) {
  auto c = recogniser();
  AudioMelSpectrogram mel(c);
  const auto audio = noise(1200, 8);
  const auto result = mel.compute(audio);
  EXPECT_EQ(result.frameCount, (1200 - 400) / 160 + 1);
  ASSERT_EQ(result.features.size(), 1u);
  ASSERT_EQ(result.features[0].size(), 128u);
  ASSERT_EQ(result.features[0][0].size(), std::size_t(result.frameCount));
  ReferenceSetup setup{c, {}};
  // The reference gets no padding and no pre-emphasis, although the configuration keeps its
  // default coefficient: compute applies neither.
  const auto ref = referenceFeatures(audio, setup, result.frameCount, 0, 0, 0, true);
  double worst = 0;
  for (std::int64_t f = 0; f < result.frameCount; ++f) {
    for (int m = 0; m < 128; ++m) worst = std::max(worst, std::abs(result.features[0][m][f] - ref[f][m]));
  }
  EXPECT_LT(worst, 2e-3);
  // Shorter than the window: the truncating count still gives one frame.
  EXPECT_EQ(mel.compute(noise(300, 9)).frameCount, 1);
  const auto none = mel.compute({});
  EXPECT_EQ(none.frameCount, 0);
  EXPECT_TRUE(none.features.empty());
  auto shortHop = recogniser();
  shortHop.hopLength = 100;
  shortHop.winLength = 400;
  // (100 - 400) / 100 + 1 is -2, which must come out as 0 frames and not as a negative count.
  EXPECT_EQ(AudioMelSpectrogram(shortHop).compute(noise(100, 10)).frameCount, 0);
}

TEST(MelSpectrogram, RefusesUnusableConfigurations) {
  using Case = MelSpectrogramError::Case;
  // Each call must get a configuration with one bad value, which is why c is rebuilt before each
  // change: with two, the reported case would depend on the order of the checks.
  const auto expectRefusal = [](AudioMelSpectrogram::Configuration c, Case which) {
    try {
      AudioMelSpectrogram mel(std::move(c));
      ADD_FAILURE() << "accepted";
    } catch (const MelSpectrogramError& error) {
      EXPECT_EQ(error.which(), which);
      EXPECT_GT(std::string(error.what()).size(), 10u);
    }
  };
  auto c = recogniser();
  c.winLength = 513;
  expectRefusal(c, Case::invalidWindowLength);
  c = recogniser();
  c.hopLength = 0;
  expectRefusal(c, Case::invalidHopLength);
  c = recogniser();
  c.nMels = 0;
  expectRefusal(c, Case::invalidBandCount);
  c = recogniser();
  c.nFFT = 0;
  expectRefusal(c, Case::invalidFftLength);
  c = recogniser();
  c.sampleRate = 0;
  expectRefusal(c, Case::invalidSampleRate);
  c = recogniser();
  // Ready tables must fit the configuration exactly: the window has one entry too few, and the
  // filterbank below has 256 bins per band instead of 257.
  c.window = std::vector<float>(399, 1);
  expectRefusal(c, Case::windowSizeMismatch);
  c = recogniser();
  c.filterbank = std::vector<float>(128 * 256, 0);
  expectRefusal(c, Case::filterbankSizeMismatch);

  // A padTo of 0 is accepted and raised to 1, so rounding up to a multiple does not divide by
  // zero.
  c = recogniser(0);
  c.window = std::vector<float>(400, 1);
  AudioMelSpectrogram ready(c);
  EXPECT_EQ(ready.padTo(), 1);
  EXPECT_EQ(ready.window(), std::vector<float>(400, 1));
  EXPECT_TRUE(ready.hasFftSetup());
}
