#include "TirlowEngine/Audio/Resampler.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "TirlowEngine/Audio/AudioError.h"

namespace tirlow {

Resampler::Resampler(double inputRate, int channelCount, std::string sourceName, double outputRate)
    : inputRate_(inputRate), outputRate_(outputRate), sourceName_(std::move(sourceName)) {
  if (outputRate == inputRate) return;
  try {
    converter_.emplace(inputRate, outputRate, channelCount, platform::audio::SampleRateConverter::Quality::high);
    output_.emplace(outputRate, channelCount, outputCapacity);
  } catch (const platform::audio::SampleRateConverterError&) {
    throw AudioError::damaged(sourceName_);
  } catch (const std::bad_alloc&) {
    throw AudioError::damaged(sourceName_);
  }
}

void Resampler::feed(const PcmBuffer& input, const Consumer& consumer) {
  framesIn_ += input.frameLength();
  if (!converter_) {
    framesOut_ += input.frameLength();
    consumer(input);
    return;
  }
  convert(&input, 0, true, consumer);
}

void Resampler::convert(const PcmBuffer* input, std::int64_t cap, bool uncapped, const Consumer& consumer) {
  PcmBuffer& output = *output_;
  const int channels = output.channelCount();
  std::vector<const float*> from;
  std::int64_t left = 0;
  if (input != nullptr) {
    from.assign(input->channels().begin(), input->channels().begin() + channels);
    left = input->frameLength();
  }
  std::vector<float*> to(static_cast<std::size_t>(channels));
  try {
    for (;;) {
      // Fill the output step as far as the input (or the tail) goes.
      std::int64_t filled = 0;
      for (;;) {
        for (int c = 0; c < channels; ++c) to[static_cast<std::size_t>(c)] = output.channel(c) + filled;
        const auto room = static_cast<std::size_t>(outputCapacity - filled);
        std::int64_t produced = 0;
        if (input != nullptr) {
          const auto step = converter_->process(from, static_cast<std::size_t>(left), to, room);
          for (auto& pointer : from) pointer += step.consumed;
          left -= static_cast<std::int64_t>(step.consumed);
          produced = static_cast<std::int64_t>(step.produced);
          if (step.consumed == 0 && produced == 0 && left > 0) throw AudioError::damaged(sourceName_);  // stalled
        } else {
          produced = static_cast<std::int64_t>(converter_->drain(to, room));
        }
        filled += produced;
        if (filled == outputCapacity) break;
        if (input != nullptr ? left == 0 : produced == 0) break;
      }
      const bool full = filled == outputCapacity;
      if (!uncapped) filled = std::min(filled, std::max<std::int64_t>(cap - framesOut_, 0));
      if (filled > 0) {
        output.setFrameLength(filled);
        framesOut_ += filled;
        consumer(output);
      }
      if (!full) return;
    }
  } catch (const platform::audio::SampleRateConverterError&) {
    throw AudioError::damaged(sourceName_);
  }
}

void Resampler::finish(const Consumer& consumer) {
  if (!converter_) return;
  const auto expected = static_cast<std::int64_t>(std::round(outputRate_ * static_cast<double>(framesIn_) / inputRate_));
  convert(nullptr, expected, false, consumer);
  PcmBuffer& output = *output_;
  while (framesOut_ < expected) {
    const std::int64_t length = std::min(expected - framesOut_, outputCapacity);
    for (int c = 0; c < output.channelCount(); ++c) std::fill_n(output.channel(c), length, 0.0f);
    output.setFrameLength(length);
    framesOut_ += length;
    consumer(output);
  }
}

}  // namespace tirlow
