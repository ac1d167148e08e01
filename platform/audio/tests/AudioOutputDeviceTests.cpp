#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cmath>

#include "JackServer.h"
#include "platform/audio/Output/DeviceAudioOutput.h"

using namespace platform::audio;

namespace {

constexpr const char* jackHost = "JACK Audio Connection Kit";

class Sine final : public AudioRenderer {
 public:
  std::atomic<std::int64_t> frames{0};
  std::atomic<std::int64_t> calls{0};
  void render(std::size_t n, float* const* buffers, std::size_t count) noexcept override {
    const std::int64_t first = frames.load(std::memory_order_relaxed);
    for (std::size_t c = 0; c < count; ++c) {
      for (std::size_t i = 0; i < n; ++i) buffers[c][i] = 0.1f * float(std::sin(0.05 * double(first + std::int64_t(i))));
    }
    frames.fetch_add(std::int64_t(n));
    calls.fetch_add(1);
  }
};

class AudioOutputDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { failure = new std::string(server.start()); }
  static void TearDownTestSuite() {
    server.stop();
    delete failure;
  }
  void SetUp() override { ASSERT_EQ(*failure, "") << "the JACK dummy server is needed"; }

  static bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  static inline platform::audio::testing::JackServer server;
  static inline std::string* failure = nullptr;
};

}  // namespace

TEST_F(AudioOutputDeviceTest, PlaysInTheServersPeriodsAndPausesAtOnce) {
  Sine sine;
  DeviceAudioOutput output({jackHost});
  output.open({48000, 2}, &sine);
  output.start();
  ASSERT_TRUE(waitFor([&] { return sine.calls >= 20; }));
  output.pause();
  EXPECT_FALSE(output.isRunning());
  const auto stats = output.statistics();
  EXPECT_EQ(stats.deviceSampleRate, 48000);
  EXPECT_EQ(stats.channels, 2);
  EXPECT_EQ(stats.frames % platform::audio::testing::JackServer::period, 0) << "whole periods";
  EXPECT_EQ(sine.frames.load(), stats.frames);
  const std::int64_t after = sine.frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sine.frames.load(), after) << "nothing is rendered after pause";
  output.start();
  ASSERT_TRUE(waitFor([&] { return sine.frames > after; }));
  output.close();
}

TEST_F(AudioOutputDeviceTest, ARateTheDeviceRefusesIsConvertedAfterTheRenderer) {
  Sine sine;
  DeviceAudioOutput output({jackHost});
  output.open({22050, 1}, &sine);
  output.start();
  ASSERT_TRUE(waitFor([&] { return output.statistics().frames >= 48000; }));
  output.pause();
  const auto stats = output.statistics();
  EXPECT_EQ(stats.deviceSampleRate, 48000) << "opened at the device's own rate";
  EXPECT_EQ(stats.channels, 1);
  // The renderer is pulled at its own rate: 22050 frames per 48000 played,
  // give or take what the converter holds.
  const double ratio = double(sine.frames.load()) / double(stats.frames);
  EXPECT_NEAR(ratio, 22050.0 / 48000.0, 0.03);
  output.close();
}

TEST_F(AudioOutputDeviceTest, AStreamThatFinishesOnItsOwnIsReportedOnce) {
  Sine sine;
  DeviceAudioOutput output({jackHost});
  output.open({48000, 2}, &sine);
  output.start();
  ASSERT_TRUE(waitFor([&] { return sine.calls >= 2; }));
  output.finishFromCallbackForTesting();
  ASSERT_TRUE(waitFor([&] { return !output.isRunning(); }));
  ASSERT_TRUE(waitFor([&] { return output.takeStoppedOnItsOwn(); }));
  EXPECT_FALSE(output.takeStoppedOnItsOwn());
  output.start();
  const std::int64_t calls = sine.calls;
  EXPECT_TRUE(waitFor([&] { return sine.calls > calls; })) << "it restarts";
  output.pause();
  EXPECT_FALSE(output.takeStoppedOnItsOwn()) << "a pause is not a stop on its own";
  output.close();
}

TEST_F(AudioOutputDeviceTest, AHostWithoutADeviceFailsToOpenWithAnError) {
  Sine sine;
  DeviceAudioOutput output({"No Such Host"});
  EXPECT_THROW(output.open({48000, 2}, &sine), AudioOutputError);
}
