#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AudioTestSupport.h"
#include "TirlowEngine/Audio/Resampler.h"

using namespace tirlow;

namespace {

struct Collected {
  std::vector<std::int64_t> lengths;
  std::vector<float> samples;
  const PcmBuffer* lastBuffer = nullptr;

  Resampler::Consumer consumer() {
    return [this](const PcmBuffer& output) {
      lengths.push_back(output.frameLength());
      samples.insert(samples.end(), output.channel(0), output.channel(0) + output.frameLength());
      lastBuffer = &output;
    };
  }
  std::int64_t total() const { return static_cast<std::int64_t>(samples.size()); }
};

// Feeds `frames` frames of a tone in chunks of `chunk`, then finishes.
Collected run(double from, double to, std::int64_t frames, std::int64_t chunk) {
  Resampler resampler(from, 1, "a.wav", to);
  Collected collected;
  const auto consumer = collected.consumer();
  PcmBuffer input(from, 1, chunk);
  std::int64_t fed = 0;
  while (fed < frames) {
    const std::int64_t n = std::min(chunk, frames - fed);
    for (std::int64_t i = 0; i < n; ++i) input.channel(0)[i] = 0.5f * std::sin(0.05f * static_cast<float>(fed + i));
    input.setFrameLength(n);
    resampler.feed(input, consumer);
    fed += n;
  }
  resampler.finish(consumer);
  EXPECT_EQ(resampler.framesIn(), frames);
  EXPECT_EQ(resampler.framesOut(), collected.total());
  return collected;
}

}  // namespace

TEST(Resampler, EqualRatesPassBuffersThrough) {
  Resampler resampler(44100, 2, "a.wav", 44100);
  PcmBuffer input(44100, 2, 1000);
  input.channel(1)[999] = 0.25f;
  input.setFrameLength(1000);
  Collected collected;
  const auto consumer = collected.consumer();
  resampler.feed(input, consumer);
  EXPECT_EQ(collected.lastBuffer, &input);
  resampler.finish(consumer);
  EXPECT_EQ(collected.lengths, (std::vector<std::int64_t>{1000}));
  EXPECT_EQ(resampler.framesIn(), 1000);
  EXPECT_EQ(resampler.framesOut(), 1000);
}

TEST(Resampler, OutputLengthIsTheRoundedRatio) {
  struct Case {
    double from, to;
    std::int64_t frames, chunk, expected;
  };
  const Case cases[] = {
      {44100, 16000, 44100, 32768, 16000}, {48000, 44100, 1, 1, 1},        {44100, 48000, 1, 1, 1},
      {48000, 16000, 2, 2, 1},             {8000, 48000, 12345, 1000, 74070}, {22050, 16000, 99999, 4096, 72562},
      {16000, 44100, 3, 3, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " frames " + std::to_string(c.frames));
    EXPECT_EQ(run(c.from, c.to, c.frames, c.chunk).total(), c.expected);
  }
}

TEST(Resampler, LargeInputComesOutInFullStepsThenARest) {
  // 20000 frames at 16 kHz are 60000 frames at 48 kHz.
  const auto collected = run(16000, 48000, 20000, 20000);
  EXPECT_EQ(collected.total(), 60000);
  // Three full steps and the rest of the input, then the drained tail.
  ASSERT_GE(collected.lengths.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(collected.lengths[i], Resampler::outputCapacity);
  EXPECT_LT(collected.lengths[3], Resampler::outputCapacity);
}

TEST(Resampler, ConversionKeepsTheSignal) {
  // A 1 kHz tone through 44.1 kHz -> 16 kHz lines up with the same tone
  // computed at 16 kHz, the converter's delay compensated.
  Resampler resampler(44100, 1, "a.wav", 16000);
  PcmBuffer input(44100, 1, 44100);
  for (int i = 0; i < 44100; ++i) input.channel(0)[i] = 0.5f * std::sin(2 * 3.14159265f * 1000 * i / 44100);
  input.setFrameLength(44100);
  Collected collected;
  const auto consumer = collected.consumer();
  resampler.feed(input, consumer);
  resampler.finish(consumer);
  ASSERT_EQ(collected.total(), 16000);
  for (int i = 1000; i < 15000; i += 7) {
    EXPECT_NEAR(collected.samples[static_cast<std::size_t>(i)], 0.5f * std::sin(2 * 3.14159265f * 1000 * i / 16000), 2e-3)
        << i;
  }
}

TEST(Resampler, ConverterThatCannotBeMadeIsDamaged) {
  EXPECT_EQ(tirlow::testing::audioErrorOf([] { Resampler(44100, 0, "talk.wav", 16000); }),
            AudioError::damaged("talk.wav"));
}
