// Our meters against Debian's libebur128 on the same signals: speech from
// espeak-ng, music-like noise and tones from sox.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "TirlowEngine/SoundChain/LoudnessMeter.h"
#include "TirlowEngine/SoundChain/TruePeak.h"
#include "TirlowEngine/tests/SignalFixtures.h"

namespace tirlow {
namespace {

using testing::Channels;

struct Reference {
  double loudness;
  double truePeakDB;
};

Reference referenceMeasure(const Channels& channels, double rate) {
  ebur128_state* state =
      ebur128_init(unsigned(channels.size()), static_cast<unsigned long>(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  std::unique_ptr<ebur128_state*, void (*)(ebur128_state**)> owner(&state, ebur128_destroy);
  const std::vector<float> interleaved = testing::interleave(channels);
  EXPECT_EQ(ebur128_add_frames_float(state, interleaved.data(), channels[0].size()), EBUR128_SUCCESS);
  Reference result{};
  EXPECT_EQ(ebur128_loudness_global(state, &result.loudness), EBUR128_SUCCESS);
  double peak = 0;
  for (unsigned c = 0; c < channels.size(); ++c) {
    double p = 0;
    EXPECT_EQ(ebur128_true_peak(state, c, &p), EBUR128_SUCCESS);
    peak = std::max(peak, p);
  }
  result.truePeakDB = 20 * std::log10(peak);
  return result;
}

struct Ours {
  double loudness;
  double truePeakDB;
};

Ours ourMeasure(const Channels& channels, double rate) {
  LoudnessMeter meter(std::int64_t(channels.size()), rate);
  TruePeakMeter peak(std::int64_t(channels.size()), rate);
  // Blocks of an odd length, as a render would hand them over.
  const std::size_t frames = channels[0].size();
  for (std::size_t at = 0; at < frames; at += 4321) {
    Channels block;
    for (const auto& c : channels) block.emplace_back(c.begin() + long(at), c.begin() + long(std::min(frames, at + 4321)));
    meter.add(block);
    peak.add(block);
  }
  return {meter.integratedLoudness(), peak.dbtp};
}

struct SignalCase {
  const char* name;
  double rate;
  std::size_t channels;
  // "speech:<text>" for espeak-ng, otherwise sox effects on a null input.
  std::string source;
  // The two meters interpolate with different filters. The phases of the
  // BS.1770 filter ripple by up to ±0.24 dB across the band and
  // libebur128's by other amounts elsewhere, so a pure tone above a few
  // kHz, or full-band noise, may read up to a few tenths of a dB apart
  // with both within their filters' error. True peaks are compared where
  // both are flat; tones up high are checked against the truth below.
  bool comparePeak = true;
};

class MetersAgreeWithLibebur128 : public ::testing::TestWithParam<SignalCase> {};

TEST_P(MetersAgreeWithLibebur128, LoudnessWithinAHundredthAndTruePeakWithinFiveHundredths) {
  const auto& c = GetParam();
  testing::ToolFolder tools;
  const Channels signal = c.source.rfind("speech:", 0) == 0
                              ? tools.speech(c.source.substr(7), c.rate, c.channels)
                              : tools.sox(c.source, c.rate, c.channels);
  ASSERT_GT(signal[0].size(), std::size_t(c.rate));
  const Reference reference = referenceMeasure(signal, c.rate);
  const Ours ours = ourMeasure(signal, c.rate);
  ASSERT_TRUE(std::isfinite(reference.loudness));
  EXPECT_NEAR(ours.loudness, reference.loudness, 0.01);
  if (c.comparePeak) {
    EXPECT_NEAR(ours.truePeakDB, reference.truePeakDB, 0.05);
  }
}

const char* const sentence =
    "speech:The quick brown fox jumps over the lazy dog, and then, after a short pause, "
    "it tells the whole story once again, a little louder this time.";

INSTANTIATE_TEST_SUITE_P(
    Signals, MetersAgreeWithLibebur128,
    ::testing::Values(
        SignalCase{"speech48kMono", 48000, 1, sentence},
        SignalCase{"speech44kStereo", 44100, 2, sentence},
        SignalCase{"speech16kMono", 16000, 1, sentence, false},
        SignalCase{"pinkNoiseWithTremolo48kStereo", 48000, 2,
                   "synth 12 pinknoise brownnoise tremolo 1.3 70 lowpass 8000 vol -8dB"},
        SignalCase{"fullBandPinkNoise48kStereo", 48000, 2, "synth 12 pinknoise brownnoise tremolo 1.3 70 vol -8dB",
                   false},
        SignalCase{"chordWithNoise44kStereo", 44100, 2,
                   "synth 12 pluck C3 pluck G3 synth 12 pinknoise mix vol -6dB tremolo 0.5 40", false},
        SignalCase{"noiseBursts96kMono", 96000, 1, "synth 10 whitenoise tremolo 0.7 100 vol -12dB"},
        SignalCase{"sine997At48k", 48000, 1, "synth 5 sine 997 vol -9dB"},
        SignalCase{"sine100At44k", 44100, 2, "synth 5 sine 100 vol -3dB"},
        SignalCase{"sine4kAt48k", 48000, 1, "synth 5 sine 4000 vol -1dB", false},
        SignalCase{"sine9kAt48k", 48000, 1, "synth 5 sine 9000 vol -1dB", false},
        SignalCase{"sine15kAt48k", 48000, 1, "synth 5 sine 15000 vol -1dB", false},
        SignalCase{"sine5kAt96k", 96000, 1, "synth 5 sine 5000 vol -6dB"},
        SignalCase{"sweep32k", 32000, 1, "synth 8 sine 40-12000 vol -4dB", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TruePeakOfTones, StaysWithinTheFiltersRippleOfTheTruth) {
  // 4, 9 and 15 kHz at 48 kHz from phase 0: samples land on the crests,
  // so the true peak is −1 dBTP. The interpolated values may exceed it by
  // the ripple of the filter's phases, never by more. (libebur128 reads
  // 9 kHz and 15 kHz about 0.3 and 0.24 dB high.)
  for (double frequency : {4000.0, 9000.0, 15000.0}) {
    const auto x = testing::sine(frequency, std::pow(10, -1.0 / 20), 1, 48000);
    const double dbtp = TruePeak::measure({x}, 48000);
    EXPECT_GE(dbtp, -1.0 - 1e-5) << frequency;
    EXPECT_LE(dbtp, -1.0 + 0.25) << frequency;
  }
}

}  // namespace
}  // namespace tirlow
