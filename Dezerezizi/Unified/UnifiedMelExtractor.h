// The unified models' log-mel front end on the CPU: one window of 16 kHz
// samples (real audio first, zeros after it) becomes the encoder's "mel"
// [1, bins, frames] and "mel_length" [1] inputs, every bin normalised over
// the window's valid frames. Copies share one spectrogram and its scratch,
// so one owner extracts at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

struct UnifiedMelExtractor {
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr float normalisationFloor = 0.00001f;

  struct Inputs {
    platform::ml::MultiArray mel;        // float32 [1, nMels, totalFrames]
    platform::ml::MultiArray melLength;  // int32 [1]: the valid frames
  };

  std::shared_ptr<AudioMelSpectrogram> mel;
  std::int64_t nMels = 128;
  std::int64_t hopLength = 160;
  std::int64_t windowSamples = 0;
  std::int64_t totalFrames = 1;  // windowSamples / hopLength + 1

  // The engine settings: FFT 512, hop 160, a symmetric 400-sample Hann
  // window, 0 to 8000 Hz, pre-emphasis 0.97, ln(power + 2^-24), Slaney bins.
  static AudioMelSpectrogram::Configuration configuration(std::int64_t nMels);
  // Throws MelSpectrogramError for fewer than one bin or a window shorter
  // than one sample.
  static UnifiedMelExtractor make(std::int64_t nMels, std::int64_t windowSamples);

  // `samples` must hold exactly windowSamples values and `validSampleCount`
  // lie within 0 ... windowSamples (ASRError::processingFailed otherwise).
  // Valid frames are validSampleCount / 160; those from there on, and all
  // of them when none is valid, are 0. Throws the arrays' creation errors.
  Inputs extract(std::span<const float> samples, std::int64_t validSampleCount) const;
};

}  // namespace dezerezizi
