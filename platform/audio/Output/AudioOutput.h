// The audio output: one renderer that fills non-interleaved 32-bit float
// channel buffers, and three back ends that call it. The device plays on the
// system's output through PortAudio (DeviceAudioOutput); offline rendering
// pulls frames into a preallocated buffer on the caller's thread
// (OfflineAudioOutput); the virtual clock pulls as many frames as an
// injected clock owes and drops them (VirtualAudioOutput).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace platform::audio {

// Called on the back end's render thread: real time for the device. It must
// not allocate, lock or block.
class AudioRenderer {
 public:
  virtual ~AudioRenderer() = default;
  virtual void render(std::size_t frames, float* const* buffers, std::size_t bufferCount) noexcept = 0;
};

class AudioOutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AudioOutputFormat {
  double sampleRate = 0;
  int channels = 0;
};

class AudioOutput {
 public:
  enum class Kind { device, manual, virtualClock };

  virtual ~AudioOutput() = default;

  virtual Kind kind() const noexcept = 0;
  // Connects the renderer (which outlives the output or its close) with the
  // format the renderer writes. Throws AudioOutputError.
  virtual void open(AudioOutputFormat format, AudioRenderer* renderer) = 0;
  // Starts calling the renderer; nothing when running. Throws
  // AudioOutputError.
  virtual void start() = 0;
  // Stops calling the renderer at once; never waits for queued sound.
  virtual void pause() = 0;
  virtual bool isRunning() const noexcept = 0;
  // Stops for good; the renderer is never called after it returns.
  virtual void close() = 0;
  // True once after the back end stopped on its own (for a device: its
  // stream finished without being paused); the owner restarts it.
  virtual bool takeStoppedOnItsOwn() noexcept { return false; }
};

}  // namespace platform::audio
