#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/audio/Convert/SampleRateConverter.h"

using platform::audio::SampleRateConverter;
using platform::audio::SampleRateConverterError;

namespace {

// Converts a mono signal, feeding `chunk` frames at a time into an output
// room of `room` frames, then drains.
std::vector<float> convert(const std::vector<float>& input, double from, double to, std::size_t chunk = 1000,
                           std::size_t room = 700) {
  SampleRateConverter converter(from, to, 1);
  std::vector<float> output, buffer(room);
  float* out[] = {buffer.data()};
  std::size_t at = 0;
  while (at < input.size()) {
    const float* in[] = {input.data() + at};
    auto step = converter.process(in, std::min(chunk, input.size() - at), out, room);
    at += step.consumed;
    output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(step.produced));
  }
  while (auto produced = converter.drain(out, room)) {
    output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));
  }
  return output;
}

std::size_t peak(const std::vector<float>& signal) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    if (std::abs(signal[i]) > std::abs(signal[best])) best = i;
  }
  return best;
}

}  // namespace

TEST(SampleRateConverter, ImpulseKeepsItsInstantAndLengthFollowsTheRatio) {
  struct Case {
    double from, to;
  };
  for (Case c : {Case{44100, 48000}, Case{48000, 44100}, Case{48000, 16000}, Case{16000, 48000},
                 Case{22050, 44100}, Case{44100, 16000}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    std::vector<float> input(static_cast<std::size_t>(c.from), 0.0f);
    const std::size_t at = input.size() / 3;
    input[at] = 1.0f;
    auto up = convert(input, c.from, c.to);
    EXPECT_EQ(up.size(), static_cast<std::size_t>(std::llround(input.size() * c.to / c.from)));
    EXPECT_NEAR(static_cast<double>(peak(up)), at * c.to / c.from, 0.5);
    auto back = convert(up, c.to, c.from);
    EXPECT_EQ(back.size(), input.size());
    if (c.to > c.from) {
      EXPECT_EQ(peak(back), at);  // nothing was lost on the way
    }
  }
}

TEST(SampleRateConverter, ChunkingDoesNotChangeTheOutput) {
  std::vector<float> input(30000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.01f * static_cast<float>(i * i % 7919));
  const auto whole = convert(input, 44100, 16000, input.size(), 20000);
  EXPECT_EQ(convert(input, 44100, 16000, 333, 97), whole);
  EXPECT_EQ(convert(input, 44100, 16000, 1, 5), whole);
}

TEST(SampleRateConverter, PassbandToneKeepsItsLevelOnEveryChannel) {
  SampleRateConverter converter(48000, 16000, 2);
  std::vector<float> left(48000), right(48000);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = 0.5f * std::sin(2 * std::numbers::pi_v<float> * 1000 * i / 48000);
    right[i] = -left[i];
  }
  std::vector<float> outLeft(20000), outRight(20000);
  const float* in[] = {left.data(), right.data()};
  float* out[] = {outLeft.data(), outRight.data()};
  auto step = converter.process(in, left.size(), out, outLeft.size());
  EXPECT_EQ(step.consumed, left.size());
  double energy = 0;
  for (std::size_t i = 2000; i < 14000; ++i) {
    energy += outLeft[i] * outLeft[i];
    EXPECT_EQ(outRight[i], -outLeft[i]);
  }
  EXPECT_NEAR(std::sqrt(energy / 12000), 0.5 / std::sqrt(2.0), 1e-3);
}

TEST(SampleRateConverter, RejectsRatesAndChannelsOutsideItsRange) {
  EXPECT_THROW(SampleRateConverter(0, 16000, 1), SampleRateConverterError);
  EXPECT_THROW(SampleRateConverter(44100, -1, 1), SampleRateConverterError);
  EXPECT_THROW(SampleRateConverter(44100, NAN, 1), SampleRateConverterError);
  EXPECT_THROW(SampleRateConverter(44100, 16000, 0), SampleRateConverterError);
}
