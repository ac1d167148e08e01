// The LuxTts vocabulary file and phoneme encoding, and the prompt's log-mel
// frames against a direct double-precision transform.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/LuxTts/LuxTtsMelExtractor.h"
#include "Dezerezizi/tests/LuxTts/LuxTtsTestHelpers.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

using namespace luxtts_test;
using Kind = LuxTtsError::Kind;

TEST(LuxTtsTokenizerFile, ParsesLinesAndRefusesMalformedOnes) {
  // The blank line is skipped, a single space counts as a token, and ids may be negative.
  const LuxTtsTokenizer good = LuxTtsTokenizer::parse("_\t0\na\t7\n\n \t-3\n\t9\n");
  EXPECT_EQ(good.id("a"), 7);
  EXPECT_EQ(good.id(" "), -3);
  // Everything before the first TAB is the token, even an empty one.
  EXPECT_EQ(good.id(""), 9);
  EXPECT_EQ(good.padId(), 0);

  // Every row but the last has a valid pad line, so the error comes from the line under test. In
  // "\t\t9" the token is empty and the id text is "\t9", which is refused because it does not
  // start with a number.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"_\t0\na7\n", "malformed tokens.txt line: a7"},
      {"_\t0\na\tx\n", "malformed tokens.txt line: a\tx"},
      {"_\t0\na\t\n", "malformed tokens.txt line: a\t"},
      {"_\t0\na\t7x\n", "malformed tokens.txt line: a\t7x"},
      {"_\t0\n\t\t9\n", "malformed tokens.txt line: \t\t9"},
      {"_\t0\na\t1\na\t2\n", "duplicate token: a"},
      {"a\t1\nb\t2\n", "tokens.txt has no pad token '_'"},
  };
  for (const auto& c : cases) {
    const LuxTtsError error = failure([&] { LuxTtsTokenizer::parse(c.text); });
    EXPECT_EQ(error.kind(), Kind::tokenizerFailed) << c.text;
    EXPECT_EQ(error.text(), c.message) << c.text;
  }
}

TEST(LuxTtsTokenizerFile, ReadsAFileAndNamesOneItCannotRead) {
  const auto temp = platform::PrivateTempFolder::create("luxtts-tokens-");
  const fs::path file = temp.path() / "tokens.txt";
  {
    std::ofstream out(file, std::ios::binary);
    // The bytes C3 A6 are the UTF-8 form of U+00E6. The inner scope closes the stream, so the text
    // is on disk before the tokenizer opens the file.
    out << "_\t0\n\xC3\xA6\t5\n";
  }
  EXPECT_EQ(LuxTtsTokenizer(file).id("\u00E6"), 5);
  {
    std::ofstream out(file, std::ios::binary);
    // C3 announces a second byte, but a TAB follows, so the file is not valid UTF-8. That is
    // reported as a file that cannot be read, not as a malformed line.
    out << "_\t0\n\xC3\t5\n";
  }
  // The braces matter: with parentheses the statement would declare a variable named file instead
  // of building a tokenizer from the path. Searching with rfind from position 0 tests for a prefix
  // and leaves the reason after it open.
  EXPECT_EQ(failure([&] { LuxTtsTokenizer{file}; }).text().rfind("cannot read " + file.string() + ": ", 0), 0u);
  const fs::path missing = temp.path() / "none.txt";
  EXPECT_EQ(failure([&] { LuxTtsTokenizer{missing}; }).text().rfind("cannot read " + missing.string() + ": ", 0), 0u);
}

class LuxTtsTokenizerEncode : public testing::LogCapture {};

TEST_F(LuxTtsTokenizerEncode, DropsUnknownScalarsWithOneSortedWarning) {
  const LuxTtsTokenizer& tokenizer = scriptedTokenizer();
  EXPECT_EQ(tokenizer.encode("h\u0259"), (std::vector<std::int64_t>{idOf("h"), idOf("\u0259")}));
  EXPECT_TRUE(loggedMessages().empty());

  // The unknown x occurs twice but is named once, and q comes before x although it was met later.
  // The known scalars keep their order.
  EXPECT_EQ(tokenizer.encode("xhqxa"), (std::vector<std::int64_t>{idOf("h"), idOf("a")}));
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"Skipped OOV phoneme tokens: q x"}));

  // A combining accent is a scalar of its own: "e" then U+0301 (unknown).
  sink_->clear();
  EXPECT_EQ(tokenizer.encode("e\u0301"), (std::vector<std::int64_t>{idOf("e")}));
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"Skipped OOV phoneme tokens: \u0301"}));

  sink_->clear();
  // ids() looks up whole tokens and drops unknown ones without a warning, unlike encode().
  EXPECT_EQ(tokenizer.ids({"a", "zz", ",", "\u0301"}), (std::vector<std::int64_t>{idOf("a"), idOf(",")}));
  EXPECT_TRUE(loggedMessages().empty());
}

TEST(LuxTtsMel, FrameCountsAndSilence) {
  LuxTtsMelExtractor extractor;
  ASSERT_TRUE(extractor.hasTransform());
  // The count is (samples + 128) / 256 rounded down, so the first frame appears at 128 samples:
  // 255 gives 383 / 256 = 1 and 24000 gives 24128 / 256 = 94.
  for (const auto& [samples, frames] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {127, 0}, {128, 1},
                                                                                        {255, 1}, {24000, 94}}) {
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(samples), frames) << samples;
    std::vector<float> signal(samples);
    for (std::size_t i = 0; i < samples; ++i) signal[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    EXPECT_EQ(extractor.extract(signal).size(), frames) << samples;
  }
  // Silence lands on the floor of the logarithm, ln(1e-7) = -16.118095, in every band, so the
  // output stays finite.
  const auto silent = extractor.extract(std::vector<float>(2000, 0.0f));
  ASSERT_EQ(silent.size(), 8u);
  for (const auto& frame : silent) {
    ASSERT_EQ(frame.size(), 100u);
    for (const float v : frame) EXPECT_FLOAT_EQ(v, -16.118095f);
  }
}

TEST(LuxTtsMel, WindowAndFilterbankFollowTheirFormulas) {
  const auto& window = LuxTtsMelExtractor::hannWindow();
  ASSERT_EQ(window.size(), 1024u);
  // The divisor is 1024 and not 1023, which makes the window periodic. The comparison is exact, so
  // the formula has to stay in float with the same short constant for 2π.
  for (int i = 0; i < 1024; ++i) {
    EXPECT_EQ(window[static_cast<std::size_t>(i)],
              0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(i) / 1024.0f))) << i;
  }
  const auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  // A hundred triangles need 102 points, evenly spaced in mel from 0 to 12000 Hz. Band b rises
  // from point b to b + 1 and falls to b + 2, so neighbours overlap.
  std::vector<double> points(102);
  for (int i = 0; i < 102; ++i) {
    points[static_cast<std::size_t>(i)] = 700.0 * (std::pow(10.0, mel(12000.0) * i / 101.0 / 2595.0) - 1.0);
  }
  const auto& filterbank = LuxTtsMelExtractor::melFilterbankFlat();
  ASSERT_EQ(filterbank.size(), 100u * 513);
  for (int b = 0; b < 100; ++b) {
    for (int k = 0; k <= 512; ++k) {
      const double f = 12000.0 * k / 512.0;
      const double lo = points[static_cast<std::size_t>(b)], mid = points[static_cast<std::size_t>(b + 1)],
                   hi = points[static_cast<std::size_t>(b + 2)];
      // The smaller of the rising and falling slopes forms the triangle, and the outer maximum
      // cuts it to zero outside. The peak is 1, with no scaling by band width.
      const double weight = std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid)));
      ASSERT_EQ(filterbank[static_cast<std::size_t>(b * 513 + k)], static_cast<float>(weight)) << b << " " << k;
    }
  }
}

// The reflection, the extractor's own window and filterbank and a direct
// transform, in double precision.
std::vector<std::vector<double>> directMel(const std::vector<float>& x) {
  const auto n = static_cast<std::int64_t>(x.size());
  std::vector<double> padded(static_cast<std::size_t>(n + 1024));
  for (std::int64_t i = 0; i < n; ++i) padded[static_cast<std::size_t>(512 + i)] = x[static_cast<std::size_t>(i)];
  // The left padding mirrors the signal without repeating its first sample: k = 0 takes x[512] and
  // k = 511 takes x[1]. Signals shorter than 513 samples are clamped to their last one. The input
  // must not be empty.
  for (std::int64_t k = 0; k < 512; ++k) padded[static_cast<std::size_t>(k)] = x[static_cast<std::size_t>(std::min(n - 1, 512 - k))];
  // The right side mirrors in the same way, starting at x[n - 2], and is clamped to the first
  // sample.
  for (std::int64_t j = 0; j < 512; ++j) {
    padded[static_cast<std::size_t>(n + 512 + j)] = x[static_cast<std::size_t>(std::max<std::int64_t>(n - 2 - j, 0))];
  }
  const auto& window = LuxTtsMelExtractor::hannWindow();
  const auto& filterbank = LuxTtsMelExtractor::melFilterbankFlat();
  const std::int64_t frames = (n + 128) / 256;
  std::vector<std::vector<double>> out;
  for (std::int64_t m = 0; m < frames; ++m) {
    // Skipped frames are stored as empty vectors, so that indices and the total count still match
    // the extractor's. Callers must step by the same 15, or they would read from an empty frame.
    if (m % 15 != 0) {
      out.emplace_back();
      continue;
    }
    std::vector<double> magnitude(513);
    for (int k = 0; k <= 512; ++k) {
      std::complex<double> sum = 0;
      for (int i = 0; i < 1024; ++i) {
        sum += padded[static_cast<std::size_t>(256 * m + i)] * window[static_cast<std::size_t>(i)] *
               std::polar(1.0, -2.0 * std::numbers::pi * k * i / 1024.0);
      }
      // The bands are sums of magnitudes, not of squared magnitudes.
      magnitude[static_cast<std::size_t>(k)] = std::abs(sum);
    }
    std::vector<double> bands(100);
    for (int b = 0; b < 100; ++b) {
      double value = 0;
      for (int k = 0; k <= 512; ++k) {
        value += filterbank[static_cast<std::size_t>(b * 513 + k)] * magnitude[static_cast<std::size_t>(k)];
      }
      bands[static_cast<std::size_t>(b)] = std::log(std::max(value, 1e-7));
    }
    out.push_back(bands);
  }
  return out;
}

TEST(LuxTtsMel, MatchesADirectTransformOnThreeSecondsOfSpeech) {
  const AudioConverter reader(AudioFormat{AudioCommonFormat::float32, 24000, 1, false});
  const std::vector<float> recording = reader.resampleAudioFile(prompt("prompt-4s.wav"));
  // The slice below ends at sample 78000, so a shorter recording has to stop the test here.
  ASSERT_GE(recording.size(), 78000u);
  // 3 s from 0.25 s on.
  const std::vector<float> speech(recording.begin() + 6000, recording.begin() + 78000);
  LuxTtsMelExtractor extractor;
  const auto frames = extractor.extract(speech);
  // Every fifteenth frame keeps the direct transform's cost small.
  const auto expected = directMel(speech);
  ASSERT_EQ(frames.size(), expected.size());
  // The recording is 22.05 kHz speech resampled: bands 97 to 99 reach past
  // its 11.025 kHz edge and hold only resampler residue, down at the
  // single-precision transform's noise floor, so they get a looser bound.
  for (std::size_t m = 0; m < frames.size(); m += 15) {
    for (std::size_t b = 0; b < 100; ++b) {
      EXPECT_NEAR(frames[m][b], expected[m][b], b < 97 ? 1e-4 : 5e-3) << m << " " << b;
    }
  }
}

// Speech under low white noise at the extractor's own rate: every band up to
// 12 kHz holds real energy, so all hundred must meet the tight bound.
TEST(LuxTtsMel, MatchesADirectTransformInEveryBandOfBroadbandAudio) {
  const AudioConverter reader(AudioFormat{AudioCommonFormat::float32, 24000, 1, false});
  const std::vector<float> recording = reader.resampleAudioFile(prompt("prompt-4s.wav"));
  ASSERT_GE(recording.size(), 54000u);
  std::vector<float> audio(recording.begin() + 6000, recording.begin() + 54000);
  // The generator's sequence is fixed by the C++ standard, so a constant seed gives the same noise
  // on every platform.
  std::mt19937 bits(20261218);
  // Dividing by 2^32 and subtracting 0.5 centres the noise on zero, with a peak of 0.005.
  for (float& s : audio) s += 0.01f * (static_cast<float>(bits()) / 4294967296.0f - 0.5f);
  LuxTtsMelExtractor extractor;
  const auto frames = extractor.extract(audio);
  const auto expected = directMel(audio);
  ASSERT_EQ(frames.size(), expected.size());
  for (std::size_t m = 0; m < frames.size(); m += 15) {
    for (std::size_t b = 0; b < 100; ++b) EXPECT_NEAR(frames[m][b], expected[m][b], 1e-4) << m << " " << b;
  }
}

}  // namespace
}  // namespace dezerezizi
