#include <gtest/gtest.h>

#include <vector>

#include "platform/audio/Output/OfflineAudioOutput.h"
#include "platform/audio/Output/VirtualAudioOutput.h"

using namespace platform::audio;
using namespace std::chrono_literals;

namespace {

// Writes a running frame count into every channel and notes each call.
class CountingRenderer final : public AudioRenderer {
 public:
  std::vector<std::size_t> calls;
  float next = 0;
  void render(std::size_t frames, float* const* buffers, std::size_t count) noexcept override {
    calls.push_back(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      for (std::size_t c = 0; c < count; ++c) buffers[c][i] = next + float(c) * 0.5f;
      next += 1;
    }
  }
};

}  // namespace

TEST(AudioOutputTest, OfflineRenderingPullsIntoItsOwnBuffersUpToItsLimit) {
  CountingRenderer renderer;
  OfflineAudioOutput output(256);
  EXPECT_EQ(output.pull(16), 0u) << "nothing before it is open";
  output.open({48000, 2}, &renderer);
  EXPECT_EQ(output.pull(100), 100u);
  EXPECT_EQ(output.channel(0)[99], 99.0f);
  EXPECT_EQ(output.channel(1)[0], 0.5f);
  EXPECT_EQ(output.pull(257), 0u) << "beyond the frame limit nothing is rendered";
  EXPECT_EQ(renderer.calls, (std::vector<std::size_t>{100}));
  output.close();
  EXPECT_EQ(output.pull(10), 0u);
}

TEST(AudioOutputTest, OfflineRenderingRefusesUnusableFormats) {
  CountingRenderer renderer;
  struct Case {
    AudioOutputFormat format;
    AudioRenderer* renderer;
    std::size_t frames;
  };
  for (const Case& c : {Case{{48000, 0}, &renderer, 64}, Case{{0, 2}, &renderer, 64}, Case{{48000, 2}, nullptr, 64},
                        Case{{48000, 2}, &renderer, 0}}) {
    OfflineAudioOutput output(c.frames);
    EXPECT_THROW(output.open(c.format, c.renderer), AudioOutputError);
  }
}

TEST(AudioOutputTest, TheVirtualClockRendersWhatTimeOwesCarryingTheFraction) {
  CountingRenderer renderer;
  VirtualAudioOutput output;
  output.open({44100, 2}, &renderer);
  const VirtualAudioOutput::Instant start{};
  EXPECT_EQ(output.pullUntil(start), 0) << "the first pull only starts the clock";
  std::vector<std::int64_t> perTick;
  for (int tick = 1; tick <= 10; ++tick) perTick.push_back(output.pullUntil(start + tick * 33ms));
  // 44100 × 0.033 = 1455.3 frames a tick.
  EXPECT_EQ(perTick, (std::vector<std::int64_t>{1455, 1455, 1455, 1456, 1455, 1455, 1456, 1455, 1455, 1456}));
}

TEST(AudioOutputTest, TheVirtualClockRendersAtMostAQuarterSecondPerPullInPieces) {
  CountingRenderer renderer;
  VirtualAudioOutput output;
  output.open({44100, 2}, &renderer);
  const VirtualAudioOutput::Instant start{};
  output.resetClock(start);
  EXPECT_EQ(output.pullUntil(start + 1s), 11025);
  EXPECT_EQ(output.pullUntil(start + 2s), 11025);
  EXPECT_EQ(renderer.calls, (std::vector<std::size_t>{4096, 4096, 2833, 4096, 4096, 2833}));
  EXPECT_EQ(output.pullUntil(start + 1s), 0) << "a clock going back owes nothing";
}
