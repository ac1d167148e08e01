#include "platform/audio/Output/DeviceAudioOutput.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/audio/Convert/SampleRateConverter.h"

namespace platform::audio {

namespace {

constexpr std::size_t convertedPieceFrames = 512;

void check(PaError error, const char* what) {
  if (error != paNoError) throw AudioOutputError(std::string(what) + ": " + Pa_GetErrorText(error));
}

// PortAudio is initialised once per process and left running: terminating
// it while another output still plays would tear that one down.
void initialiseOnce() {
  static std::once_flag once;
  static PaError result = paNoError;
  std::call_once(once, [] { result = Pa_Initialize(); });
  check(result, "PortAudio could not start");
}

PaDeviceIndex chooseDevice(const std::string& hostApi) {
  if (hostApi.empty()) return Pa_GetDefaultOutputDevice();
  for (PaHostApiIndex i = 0; i < Pa_GetHostApiCount(); ++i) {
    const PaHostApiInfo* info = Pa_GetHostApiInfo(i);
    if (info != nullptr && hostApi == info->name) return info->defaultOutputDevice;
  }
  return paNoDevice;
}

}  // namespace

DeviceAudioOutput::DeviceAudioOutput() = default;
DeviceAudioOutput::DeviceAudioOutput(Options options) : options_(std::move(options)) {}
DeviceAudioOutput::~DeviceAudioOutput() { close(); }

void DeviceAudioOutput::open(AudioOutputFormat format, AudioRenderer* renderer) {
  if (renderer == nullptr) throw AudioOutputError("no renderer");
  if (format.channels < 1 || format.channels > maximumChannels || !(format.sampleRate > 0) ||
      !std::isfinite(format.sampleRate)) {
    throw AudioOutputError("unusable format");
  }
  close();
  initialiseOnce();
  const PaDeviceIndex device = chooseDevice(options_.hostApi);
  if (device == paNoDevice) throw AudioOutputError("no output device");
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (info == nullptr || info->maxOutputChannels < 1) throw AudioOutputError("the device has no outputs");

  PaStreamParameters parameters{};
  parameters.device = device;
  parameters.channelCount = std::min(format.channels, info->maxOutputChannels);
  parameters.sampleFormat = paFloat32 | paNonInterleaved;
  parameters.suggestedLatency = info->defaultLowOutputLatency;

  double rate = format.sampleRate;
  if (Pa_IsFormatSupported(nullptr, &parameters, rate) != paFormatIsSupported) rate = info->defaultSampleRate;
  format_ = format;
  channels_ = parameters.channelCount;
  deviceRate_ = rate;
  converter_.reset();
  if (rate != format.sampleRate) {
    // Made here, before the stream starts: the callback only converts.
    converter_ = std::make_unique<SampleRateConverter>(format.sampleRate, rate, format.channels);
    inFrames_ = convertedPieceFrames;
    waitingCapacity_ = std::size_t(std::ceil(double(inFrames_) * rate / format.sampleRate)) * 2 + 8192;
    inStorage_.assign(inFrames_ * std::size_t(format.channels), 0.0f);
    outStorage_.assign(waitingCapacity_ * std::size_t(format.channels), 0.0f);
    inPointers_.resize(std::size_t(format.channels));
    outPointers_.resize(std::size_t(format.channels));
    for (std::size_t c = 0; c < inPointers_.size(); ++c) {
      inPointers_[c] = inStorage_.data() + c * inFrames_;
      outPointers_[c] = outStorage_.data() + c * waitingCapacity_;
    }
    waiting_ = 0;
  }
  if (!durations_) durations_ = std::make_unique<std::array<std::atomic<std::int32_t>, keptDurations>>();
  renderer_ = renderer;
  PaStream* stream = nullptr;
  const PaError error =
      Pa_OpenStream(&stream, nullptr, &parameters, rate, paFramesPerBufferUnspecified, paNoFlag,
                    [](const void* in, void* out, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                       PaStreamCallbackFlags flags, void* self) {
                      return DeviceAudioOutput::callback(in, out, frames, time, flags, self);
                    },
                    this);
  if (error != paNoError) {
    renderer_ = nullptr;
    converter_.reset();
    check(error, "the output stream could not open");
  }
  stream_ = stream;
  check(Pa_SetStreamFinishedCallback(stream, &DeviceAudioOutput::finished), "the output stream could not open");
}

void DeviceAudioOutput::start() {
  if (stream_ == nullptr) throw AudioOutputError("no output stream");
  if (Pa_IsStreamActive(stream_) == 1) return;
  // A stream that finished on its own is stopped but not yet reset.
  if (Pa_IsStreamStopped(stream_) == 0) Pa_AbortStream(stream_);
  pausing_.store(false);
  finishRequested_.store(false);
  check(Pa_StartStream(stream_), "the output stream could not start");
  starts_.fetch_add(1);
}

void DeviceAudioOutput::pause() {
  if (stream_ == nullptr) return;
  pausing_.store(true);
  if (Pa_IsStreamStopped(stream_) == 0) Pa_AbortStream(stream_);
}

bool DeviceAudioOutput::isRunning() const noexcept { return stream_ != nullptr && Pa_IsStreamActive(stream_) == 1; }

void DeviceAudioOutput::close() {
  if (stream_ == nullptr) return;
  pausing_.store(true);
  Pa_AbortStream(stream_);
  Pa_CloseStream(stream_);
  stream_ = nullptr;
  renderer_ = nullptr;
}

DeviceAudioOutput::Statistics DeviceAudioOutput::statistics() const {
  Statistics s;
  s.callbacks = callbacks_.load(std::memory_order_relaxed);
  s.frames = frames_.load(std::memory_order_relaxed);
  s.underflows = underflows_.load(std::memory_order_relaxed);
  s.starts = starts_.load(std::memory_order_relaxed);
  s.deviceSampleRate = deviceRate_;
  s.channels = channels_;
  if (stream_ != nullptr) {
    if (const PaStreamInfo* info = Pa_GetStreamInfo(stream_)) s.outputLatencySeconds = info->outputLatency;
  }
  return s;
}

std::vector<std::int32_t> DeviceAudioOutput::callbackMicroseconds() const {
  std::vector<std::int32_t> out;
  if (!durations_) return out;
  const std::int64_t count = callbacks_.load(std::memory_order_acquire);
  const std::int64_t first = std::max<std::int64_t>(0, count - std::int64_t(keptDurations));
  for (std::int64_t i = first; i < count; ++i) out.push_back((*durations_)[std::size_t(i) % keptDurations].load());
  return out;
}

int DeviceAudioOutput::callback(const void*, void* output, unsigned long frames, const void*,
                                unsigned long statusFlags, void* self) {
  auto& me = *static_cast<DeviceAudioOutput*>(self);
  const auto began = std::chrono::steady_clock::now();
  auto** buffers = static_cast<float**>(output);
  if ((statusFlags & paOutputUnderflow) != 0) me.underflows_.fetch_add(1, std::memory_order_relaxed);
  if (me.converter_) {
    me.renderConverted(frames, buffers);
  } else {
    me.renderer_->render(frames, buffers, std::size_t(me.channels_));
  }
  me.frames_.fetch_add(std::int64_t(frames), std::memory_order_relaxed);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  const std::int64_t n = me.callbacks_.load(std::memory_order_relaxed);
  (*me.durations_)[std::size_t(n) % keptDurations].store(std::int32_t(micros.count()), std::memory_order_relaxed);
  me.callbacks_.store(n + 1, std::memory_order_release);
  return me.finishRequested_.load(std::memory_order_relaxed) ? paComplete : paContinue;
}

void DeviceAudioOutput::finished(void* self) {
  auto& me = *static_cast<DeviceAudioOutput*>(self);
  if (!me.pausing_.load()) me.stoppedOnItsOwn_.store(true);
}

void DeviceAudioOutput::renderConverted(std::size_t frames, float* const* out) noexcept {
  const std::size_t channels = inPointers_.size();
  std::size_t written = 0;
  while (written < frames) {
    if (waiting_ == 0) {
      renderer_->render(inFrames_, inPointers_.data(), channels);
      std::size_t consumed = 0;
      try {
        while (consumed < inFrames_) {
          const float* from[maximumChannels];
          float* to[maximumChannels];
          for (std::size_t c = 0; c < channels; ++c) {
            from[c] = inPointers_[c] + consumed;
            to[c] = outPointers_[c] + waiting_;
          }
          const auto step = converter_->process(std::span<const float* const>(from, channels), inFrames_ - consumed,
                                                std::span<float* const>(to, channels), waitingCapacity_ - waiting_);
          consumed += step.consumed;
          waiting_ += step.produced;
          if (step.consumed == 0 && step.produced == 0) break;
        }
      } catch (...) {
        waiting_ = 0;  // a failing converter gives silence, never a stuck callback
        break;
      }
      if (waiting_ == 0) continue;  // the converter's delay: feed it more
    }
    const std::size_t take = std::min(frames - written, waiting_);
    for (int c = 0; c < channels_; ++c) {
      const std::size_t from = std::min<std::size_t>(std::size_t(c), channels - 1);
      std::memcpy(out[c] + written, outPointers_[from], take * sizeof(float));
    }
    for (std::size_t c = 0; c < channels; ++c) {
      std::memmove(outPointers_[c], outPointers_[c] + take, (waiting_ - take) * sizeof(float));
    }
    waiting_ -= take;
    written += take;
  }
  for (int c = 0; c < channels_ && written < frames; ++c) std::memset(out[c] + written, 0, (frames - written) * sizeof(float));
}

}  // namespace platform::audio
