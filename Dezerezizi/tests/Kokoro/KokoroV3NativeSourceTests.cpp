// The native harmonic source of the v3 pipeline: its parameters file, the
// checks of both functions, the cases whose result is known in closed form,
// and both functions against a reference that follows the computation step
// by step on seeded random curves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "Dezerezizi/Kokoro/V3/KokoroAneV3Error.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3NativeSource.h"
#include "Dezerezizi/Kokoro/models/KokoroV3Models.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
using Source = KokoroAneV3NativeSource;
// Values the finiteness checks have to refuse. Infinity also serves as the direction for nextafter
// in the comparison with the reference.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

const fs::path scriptedSourceFile = fs::path(KOKORO_MODELS_DIR) / "scripted" / "v3" / "fast" / "native-source.json";

Source scriptedSource() { return Source::load(scriptedSourceFile); }

// Checks the kind and the exact text, which EXPECT_THROW cannot do. An exception of another type
// is not caught here and fails the test.
template <class F>
void expectInvalidInput(F&& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no error, expected " << message;
  } catch (const KokoroAneV3Error& error) {
    EXPECT_EQ(error.kind(), KokoroAneV3Error::Kind::invalidInput);
    EXPECT_STREQ(error.what(), message.c_str());
  }
}

TEST(KokoroV3NativeSource, TheParametersFileIsCheckedAfterDecoding) {
  const auto folder = platform::PrivateTempFolder::create("kokoro-native-");
  const nlohmann::json good = nlohmann::json::parse(platform::files::readWholeFile(scriptedSourceFile));
  // Every call overwrites the same file, so a document has to be loaded before the next one is
  // written.
  const auto write = [&](const nlohmann::json& document) {
    const fs::path file = folder.path() / "native-source.json";
    platform::files::writeFileAtomically(file, document.dump());
    return file;
  };

  // An unknown key is ignored: the parameters equal those of the unchanged file.
  auto extra = good;
  extra["window"] = "hann";
  EXPECT_EQ(Source::load(write(extra)).parameters(), scriptedSource().parameters());

  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
  };
  // The valid sizes are 9 weights, one for each harmonic, and 220 values in each basis, 11 bins of
  // 20 samples. 1e39 decodes as a double but is beyond the largest float, about 3.4e38, so it
  // counts as invalid and is not clamped.
  const std::vector<Case> invalid = {
      {"8 weights", [](nlohmann::json& d) { d["linear_weights"].erase(0); }},
      {"219 real basis values", [](nlohmann::json& d) { d["real_basis"].erase(0); }},
      {"221 imaginary basis values", [](nlohmann::json& d) { d["imag_basis"].push_back(0.5); }},
      {"a weight beyond single precision", [](nlohmann::json& d) { d["linear_weights"][3] = 1e39; }},
  };
  for (const auto& [name, change] : invalid) {
    SCOPED_TRACE(name);
    auto document = good;
    change(document);
    expectInvalidInput([&] { Source::load(write(document)); }, "Invalid native source parameters");
  }
  auto parameters = scriptedSource().parameters();
  // JSON has no way to write NaN, so this value is set directly. The constructor has to make the
  // same check as the loader.
  parameters.linearBias = nan;
  expectInvalidInput([&] { Source{parameters}; }, "Invalid native source parameters");

  // Missing keys and wrong types surface as the JSON library's own exceptions. Only values that
  // decode and then break a rule become invalidInput.
  for (const char* key : {"linear_weights", "linear_bias", "real_basis", "imag_basis"}) {
    auto document = good;
    document.erase(key);
    EXPECT_THROW(Source::load(write(document)), nlohmann::json::exception) << key;
  }
  auto wrongType = good;
  wrongType["linear_bias"] = "0.5";
  EXPECT_THROW(Source::load(write(wrongType)), nlohmann::json::exception);
  EXPECT_ANY_THROW(Source::load(folder.path() / "missing.json"));
}

TEST(KokoroV3NativeSource, TheSourceTakesOneTo4000FiniteValues) {
  const Source source = scriptedSource();
  // 4000 is the last accepted length. Each frame gives 300 samples, so the result has 1,200,000.
  EXPECT_EQ(source.harmonicSource(std::vector<float>(4000, 120.0f)).size(), 4000u * 300u);
  for (const auto& f0 : {std::vector<float>(4001, 120.0f), std::vector<float>{}, std::vector<float>{100, nan, 100},
                         std::vector<float>{inf}}) {
    expectInvalidInput([&] { source.harmonicSource(f0); }, "Expected 1...4000 finite F0 frames");
  }
}

// tanh(bias + the unvoiced constant of every harmonic), added as the source
// adds them.
float unvoicedSample(const Source::Parameters& p) {
  float out = p.linearBias;
  // The terms that come to zero are kept so that the rounding is the same, because the test
  // compares for equality. Each harmonic adds its weight times about 0.000333.
  for (const float w : p.linearWeights) out += w * ((0 * 0.003f + (1 - 0.0f) * 0.033333335f) * 0.01f + 0 * 0.0f);
  return std::tanh(out);
}

TEST(KokoroV3NativeSource, UnvoicedFramesGiveTheConstantAndOneValueUsesItsOwnPhase) {
  const Source source = scriptedSource();
  const float expected = unvoicedSample(source.parameters());
  // A pitch of exactly 10 is still unvoiced and gives the same constant as 0. The limit is strict,
  // so 10.001 below is voiced and varies within a frame.
  for (const auto& f0 : {std::vector<float>(7, 0.0f), std::vector<float>(3, 10.0f)}) {
    const auto samples = source.harmonicSource(f0);
    ASSERT_EQ(samples.size(), f0.size() * 300);
    for (const float sample : samples) ASSERT_EQ(sample, expected);
  }
  const auto voiced = source.harmonicSource(std::vector<float>(3, 10.001f));
  EXPECT_NE(voiced[0], expected);
  EXPECT_NE(voiced[0], voiced[150]);

  // One value: every position clamps to 0, so all 300 samples are equal
  // and made from phase[0] of each harmonic.
  const std::vector<float> one = {173.0f};
  const auto samples = source.harmonicSource(one);
  ASSERT_EQ(samples.size(), 300u);
  float out = source.parameters().linearBias;
  for (int h = 1; h <= 9; ++h) {
    const float sine = std::sin(Source::framePhases(one, h)[0]);
    out += source.parameters().linearWeights[h - 1] * ((0.003f + 0 * 0.033333335f) * 0.01f + 1 * (sine * 0.1f));
  }
  for (const float sample : samples) ASSERT_NEAR(sample, std::tanh(out), 1e-6f);
}

TEST(KokoroV3NativeSource, TheSpectrumHasItsFramesRowsAndEdgeBins) {
  const Source source = scriptedSource();
  // A frame starts every 5 samples, so 4 samples give 1 frame, 5 and 6 give 2, and 1800 give 361.
  // The 22 rows are 11 magnitudes followed by 11 phases, which puts the phase of bin k in row 11 +
  // k.
  for (const std::size_t n : {1u, 4u, 5u, 6u, 1800u}) {
    const std::vector<float> waveform(n, 0.25f);
    EXPECT_EQ(source.harmonicSpectrum(waveform).size(), 22 * (n / 5 + 1)) << n;
  }
  // One sample: 21 copies of it, one frame.
  const auto single = source.harmonicSpectrum(std::vector<float>{-0.5f});
  ASSERT_EQ(single.size(), 22u);
  // Bin 0 of a negative constant under a positive window: its phase is pi.
  EXPECT_FLOAT_EQ(single[11], static_cast<float>(M_PI));

  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1, 1);
  // 997 is not a multiple of 5, so the last frame also reaches into the padding: 997 / 5 + 1 is
  // 200 frames.
  std::vector<float> waveform(997);
  for (float& v : waveform) v = uniform(random);
  const auto spectrum = source.harmonicSpectrum(waveform);
  const std::size_t frames = 997 / 5 + 1;
  ASSERT_EQ(spectrum.size(), 22 * frames);
  // The first and last bins have no imaginary part. Their phase is therefore exactly 0 or pi, and
  // a rounding remainder or a negative zero would show up as some other angle or as -pi.
  for (const std::size_t k : {0u, 10u}) {
    for (std::size_t t = 0; t < frames; ++t) {
      const float phase = spectrum[(11 + k) * frames + t];
      ASSERT_TRUE(phase == 0.0f || phase == static_cast<float>(M_PI)) << k << " " << t << " " << phase;
    }
  }
  for (const auto& bad : {std::vector<float>{}, std::vector<float>{0.1f, nan}, std::vector<float>{-inf}}) {
    expectInvalidInput([&] { source.harmonicSpectrum(bad); }, "Expected finite nonempty waveform");
  }
}

// The computation as written out, one step at a time: single precision
// except the running sum, and sin and tanh in double precision.
struct Reference {
  // Held by reference, so the parameters have to outlive this struct.
  const Source::Parameters& p;

  // Accumulates the phase in radians at the end of each frame. For 240 Hz and h = 1 the step is
  // 240 / 24000 = 0.01 turns a sample, so the first frame ends at 0.01 * 2 pi * 300, about 18.85,
  // which is three full turns.
  std::vector<float> phases(const std::vector<float>& f0, int h) const {
    std::vector<float> phase(f0.size());
    double running = 0;
    for (std::size_t j = 0; j < f0.size(); ++j) {
      const float inc = f0[j] * static_cast<float>(h) / 24000.0f;
      float acc = 0;
      // Adding 300 times rounds differently from one multiplication. The phases are compared to
      // within one float step, so the loop must not be shortened.
      for (int i = 0; i < 300; ++i) acc += inc;
      running += static_cast<double>(acc / 300.0f);
      phase[j] = static_cast<float>(running) * 6.283185f * 300.0f;
    }
    return phase;
  }

  std::vector<double> source(const std::vector<float>& f0) const {
    const std::size_t n = f0.size();
    std::vector<float> out(300 * n, p.linearBias);
    for (int h = 1; h <= 9; ++h) {
      const auto phase = phases(f0, h);
      for (std::size_t k = 0; k < out.size(); ++k) {
        // Maps the middle of a sample to a position between frames. Sample 0 gives about -0.498
        // and is clamped to 0, while sample 450 gives about 1.0017, just past frame 1.
        float pos = (static_cast<float>(k) + 0.5f) * 0.0033333334f - 0.5f;
        // With one frame the upper limit is 0, so every position becomes 0. Both limits are
        // applied before the conversion to an unsigned index, which a negative position would not
        // survive.
        if (pos >= static_cast<float>(n - 1)) pos = static_cast<float>(n - 1);
        if (pos < 0) pos = 0;
        const auto i0 = static_cast<std::size_t>(pos);
        const std::size_t i1 = std::min(i0 + 1, n - 1);
        const float frac = pos - static_cast<float>(i0);
        const float up = (1 - frac) * phase[i0] + frac * phase[i1];
        const float sine = static_cast<float>(std::sin(static_cast<double>(up)));
        // Voicing is taken from the sample's own frame and is not interpolated, so it switches
        // sharply at a multiple of 300 while the phase glides between frames.
        const float v = f0[k / 300] > 10 ? 1.0f : 0.0f;
        out[k] += p.linearWeights[h - 1] * ((v * 0.003f + (1 - v) * 0.033333335f) * 0.01f + v * (sine * 0.1f));
      }
    }
    std::vector<double> samples(out.size());
    for (std::size_t k = 0; k < out.size(); ++k) samples[k] = std::tanh(static_cast<double>(out[k]));
    return samples;
  }

  // Magnitude and phase of bin k, frame t, by the direct product.
  std::pair<double, double> bin(const std::vector<float>& waveform, std::size_t k, std::size_t t) const {
    // Repeats the first and last sample 10 times on either side. A frame of 20 starting at 5 * t
    // then stays inside the n + 20 padded values up to t = n / 5.
    const auto padded = [&](std::size_t i) {
      if (i < 10) return waveform.front();
      if (i >= waveform.size() + 10) return waveform.back();
      return waveform[i - 10];
    };
    double re = 0, im = 0;
    for (std::size_t j = 0; j < 20; ++j) {
      re += static_cast<double>(p.realBasis[k * 20 + j]) * padded(5 * t + j);
      im += static_cast<double>(p.imagBasis[k * 20 + j]) * padded(5 * t + j);
    }
    // Clears what rounding leaves in the two edge bins, whose phase could otherwise fall just
    // beside 0 or pi. The small term under the root keeps the magnitude of silence at 1e-7 and not
    // 0.
    if (k == 0 || k == 10) im = 0;
    return {std::sqrt(re * re + im * im + 1e-14), std::atan2(im, re)};
  }
};

TEST(KokoroV3NativeSource, BothFunctionsFollowTheReferenceOnRandomCurves) {
  const Source source = scriptedSource();
  const Reference reference{source.parameters()};
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> length(1, 24);
  // The range lies well above the voicing limit of 10, so the separate draw alone decides which
  // frames are unvoiced. The fixed seed keeps the curves the same from run to run.
  std::uniform_real_distribution<float> pitch(40, 450);
  std::bernoulli_distribution unvoiced(0.2);
  double worstSample = 0, worstSpectrum = 0;
  for (int curve = 0; curve < 200; ++curve) {
    std::vector<float> f0(static_cast<std::size_t>(length(random)));
    for (float& value : f0) value = unvoiced(random) ? 0.0f : pitch(random);
    for (int h = 1; h <= 9; ++h) {
      const auto expected = reference.phases(f0, h);
      const auto phases = Source::framePhases(f0, h);
      for (std::size_t j = 0; j < f0.size(); ++j) {
        // Allows one step to the next float. For an expected 0, as in leading unvoiced frames,
        // that step is so small that the phase has to be zero in practice.
        ASSERT_LE(std::abs(phases[j] - expected[j]), std::abs(std::nextafter(expected[j], inf) - expected[j]))
            << curve << " " << h << " " << j;
      }
    }
    const auto samples = source.harmonicSource(f0);
    const auto expected = reference.source(f0);
    ASSERT_EQ(samples.size(), expected.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
      worstSample = std::max(worstSample, std::abs(samples[k] - expected[k]));
    }
    // Both spectra are computed from the same samples, so a deviation of the source does not count
    // again here.
    const auto spectrum = source.harmonicSpectrum(samples);
    const std::size_t frames = samples.size() / 5 + 1;
    ASSERT_EQ(spectrum.size(), 22 * frames);
    for (std::size_t k = 0; k < 11; ++k) {
      for (std::size_t t = 0; t < frames; ++t) {
        const auto [magnitude, phase] = reference.bin(samples, k, t);
        worstSpectrum = std::max(worstSpectrum, std::abs(spectrum[k * frames + t] - magnitude));
        // A phase is only defined as well as its bin stands above rounding;
        // -pi and pi are one phase.
        if (magnitude > 1e-2) {
          // Brings the difference into the range from -pi to pi. Phases of 3.1415 and -3.1415
          // differ by 6.2830, which becomes about -0.0002.
          const double difference = std::remainder(spectrum[(11 + k) * frames + t] - phase, 2 * M_PI);
          worstSpectrum = std::max(worstSpectrum, std::abs(difference));
        }
      }
    }
  }
  // The limits apply to the largest absolute difference over all 200 curves, not to an average.
  EXPECT_LE(worstSample, 1e-5);
  EXPECT_LE(worstSpectrum, 1e-4);
}

}  // namespace
}  // namespace dezerezizi::testing
