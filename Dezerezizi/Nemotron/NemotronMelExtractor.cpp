/*
 * Computes log-mel features through a shared spectrogram with fixed settings and hands its output
 * on as a rank-3 array without copying the floats.
 */
#include "Dezerezizi/Nemotron/NemotronMelExtractor.h"

#include <utility>
#include <vector>

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

AudioMelSpectrogram::Configuration NemotronMelExtractor::configuration(std::int64_t nMels) {
  AudioMelSpectrogram::Configuration c;
  c.sampleRate = 16000;
  c.nFFT = 512;
  c.hopLength = 160;
  c.winLength = 400;
  c.nMels = nMels;
  c.padTo = 1;
  c.preemph = 0.97f;
  c.logFloor = 5.9604645e-8f;
  c.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
  c.windowPeriodic = false;
  return c;
}

NemotronMelExtractor::NemotronMelExtractor(std::int64_t nMels)
    : mel_(std::make_shared<AudioMelSpectrogram>(configuration(nMels))), nMels_(nMels) {}

MultiArray NemotronMelExtractor::extract(std::span<const float> samples) const {
  AudioMelSpectrogram::FlatFeatures flat = mel_->computeFlatTransposed(samples);
  const std::int64_t frames = flat.paddedFrameCount;
  // The band-major table becomes the array's storage as it is.
  auto owner = std::make_shared<std::vector<float>>(std::move(flat.features));
  float* data = owner->data();
  // The deleter holds the owner, so the vector's buffer lives as long as the array needs it.
  // Strides count elements: with 128 bands and 10 frames they are 1280, 10 and 1, which puts band
  // 2, frame 3 at index 23.
  return MultiArray(data, {1, nMels_, frames}, MultiArrayDataType::float32, {nMels_ * frames, frames, 1},
                    [owner](void*) mutable { owner.reset(); });
}

}  // namespace dezerezizi
