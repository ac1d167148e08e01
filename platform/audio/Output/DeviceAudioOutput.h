// The device back end: the renderer runs in PortAudio's callback on its
// real-time thread, non-interleaved 32-bit float, on the default output
// device (or the default device of a named host API) at its default low
// latency. Channels: the format's count within the device's maximum. A
// device that refuses the format's rate is opened at its own default rate
// and the sound is converted after the renderer, by a converter made before
// the stream starts. Pausing aborts the stream: stopping would drain it and
// block the caller.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/Output/AudioOutput.h"

namespace platform::audio {

class SampleRateConverter;

class DeviceAudioOutput final : public AudioOutput {
 public:
  struct Options {
    // The host API whose default output device plays ("JACK Audio
    // Connection Kit", "ALSA"); empty for the system's default device.
    std::string hostApi;
  };

  // Counters kept by the callback, read from any thread.
  struct Statistics {
    std::int64_t callbacks = 0;
    std::int64_t frames = 0;          // device frames pulled
    std::int64_t underflows = 0;      // callbacks the host flagged late
    std::int64_t starts = 0;          // times the stream was started
    double outputLatencySeconds = 0;  // as the stream reports it
    double deviceSampleRate = 0;
    int channels = 0;
  };

  static constexpr int maximumChannels = 64;
  // Callback durations in microseconds, the most recent ones.
  static constexpr std::size_t keptDurations = 1 << 14;

  DeviceAudioOutput();
  explicit DeviceAudioOutput(Options options);
  ~DeviceAudioOutput() override;

  Kind kind() const noexcept override { return Kind::device; }
  // Initialises PortAudio once per process and opens the stream (not yet
  // started). Throws AudioOutputError with PortAudio's text.
  void open(AudioOutputFormat format, AudioRenderer* renderer) override;
  void start() override;
  void pause() override;
  bool isRunning() const noexcept override;
  void close() override;
  bool takeStoppedOnItsOwn() noexcept override { return stoppedOnItsOwn_.exchange(false); }

  Statistics statistics() const;
  // The kept callback durations, oldest first.
  std::vector<std::int32_t> callbackMicroseconds() const;

  // Test hook: makes the stream finish from its callback, as a device that
  // goes away would.
  void finishFromCallbackForTesting() { finishRequested_.store(true); }

 private:
  static int callback(const void* input, void* output, unsigned long frames, const void* timeInfo,
                      unsigned long statusFlags, void* self);
  static void finished(void* self);
  void renderConverted(std::size_t frames, float* const* out) noexcept;

  Options options_;
  AudioRenderer* renderer_ = nullptr;
  void* stream_ = nullptr;
  AudioOutputFormat format_;
  int channels_ = 0;
  double deviceRate_ = 0;
  std::unique_ptr<SampleRateConverter> converter_;
  // Conversion buffers: renderer frames in, device frames waiting.
  std::vector<float> inStorage_, outStorage_;
  std::vector<float*> inPointers_, outPointers_;
  std::size_t inFrames_ = 0, waitingCapacity_ = 0, waiting_ = 0;

  std::atomic<bool> pausing_{false};
  std::atomic<bool> stoppedOnItsOwn_{false};
  std::atomic<bool> finishRequested_{false};
  std::atomic<std::int64_t> callbacks_{0}, frames_{0}, underflows_{0}, starts_{0};
  std::unique_ptr<std::array<std::atomic<std::int32_t>, keptDurations>> durations_;
};

}  // namespace platform::audio
