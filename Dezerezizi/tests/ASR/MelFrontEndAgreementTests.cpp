// The packs' preprocessor graph against the package's own log-mel front end
// with its default settings, on the same 240000 samples.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Dezerezizi/tests/AsrTestSupport.h"
#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"

using namespace dezerezizi;
using dezerezizi::testing::scriptedPack;

namespace {

struct Signal {
  std::string name;
  std::vector<float> samples;  // the counted samples; zeros follow to 240000
};

// Builds the inputs of the comparison, each at its own length so that both full and padded windows
// occur. Noise and sine repeat exactly on each run, because the seed is fixed. The clip takes at
// most 4800 samples, and the minimum keeps its end iterator inside a shorter recording.
std::vector<Signal> signals() {
  std::vector<Signal> out;
  const auto speech = dezerezizi::testing::espeakSpeech("Speech becomes text with a time and a confidence per token.");
  out.push_back({"speech", speech});
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> noise(200000);
  for (float& v : noise) v = uniform(random);
  out.push_back({"noise", noise});
  std::vector<float> sine(240000);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 16000.0));
  out.push_back({"full-scale sine", sine});
  out.push_back({"silence", std::vector<float>(240000, 0.0f)});
  std::vector<float> clip(speech.begin(), speech.begin() + std::min<std::size_t>(speech.size(), 4800));
  out.push_back({"0.3 s clip", clip});
  return out;
}

TEST(MelFrontEndAgreement, PreprocessorMatchesTheDefaultMelSpectrogram) {
  const auto preprocessor = platform::ml::Model::load(scriptedPack("v3") / "Preprocessor.mlmodelc");
  AudioMelSpectrogram reference({});
  ASSERT_EQ(reference.nMels(), 128);
  AsrManager manager;
  for (const Signal& signal : signals()) {
    SCOPED_TRACE(signal.name);
    ASSERT_GT(signal.samples.size(), 0u) << "espeak-ng or sox did not run";
    std::vector<float> window = signal.samples;
    window.resize(240000, 0.0f);
    // The length the one-window road tells the preprocessor.
    const std::int64_t n = static_cast<std::int64_t>(signal.samples.size());
    // Rounds the length up to a whole number of 1280 samples when the result still fits the
    // window, and otherwise keeps it. 200000 becomes 157 * 1280 = 200960 and 4800 becomes 5120,
    // but 240000 would become 240640 and so stays as it is.
    const std::int64_t valid = std::min<std::int64_t>((n + 1279) / 1280 * 1280, 240000) > n &&
                                       (n + 1279) / 1280 * 1280 <= 240000
                                   ? (n + 1279) / 1280 * 1280
                                   : n;
    const auto output = preprocessor.prediction(manager.preparePreprocessorInput(window, valid));
    const auto mel = *output.multiArray("mel");
    const auto melLength = static_cast<std::int64_t>(output.multiArray("mel_length")->value(0));
    // For 240000 samples this is 240112 / 160 + 1 = 1501 frames, the whole window; for 200960 it
    // is 1257.
    EXPECT_EQ(melLength, (valid + 512 - 400) / 160 + 1);
    ASSERT_EQ(mel.shape(), (platform::ml::Shape{1, 128, 1501}));

    const auto expected = reference.computeFlatTransposed(window);
    ASSERT_EQ(expected.paddedFrameCount, 1501);
    const float* got = mel.data<float>();
    double worst = 0;
    std::int64_t compared = 0;
    for (std::int64_t f = 0; f < 1501; ++f) {
      if (f >= melLength) {
        for (std::int64_t m = 0; m < 128; ++m) ASSERT_EQ(got[m * 1501 + f], 0.0f) << f;
        continue;
      }
      // Bands far below the frame's peak are left out, as the logarithm turns a tiny absolute
      // difference there into a large one. ln(1e-4) is about -9.2, so a peak of 2 leaves out bands
      // under -7.2.
      float strongest = -INFINITY;
      for (std::int64_t m = 0; m < 128; ++m) strongest = std::max(strongest, expected.features[m * 1501 + f]);
      for (std::int64_t m = 0; m < 128; ++m) {
        const float want = expected.features[static_cast<std::size_t>(m * 1501 + f)];
        if (want < strongest + std::log(1e-4f)) continue;  // below 1e-4 of the frame's strongest band
        worst = std::max(worst, std::abs(double(got[m * 1501 + f]) - want));
        ++compared;
      }
    }
    EXPECT_LE(worst, 1e-3);
    ::testing::Test::RecordProperty(signal.name + " worst", std::to_string(worst));
    // With no band compared, `worst` would stay 0 and pass, so more than one band per counted
    // frame is required on average.
    EXPECT_GT(compared, melLength);
  }
}

}  // namespace
