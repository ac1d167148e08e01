// The Nemotron encoders' log-mel front end: 16 kHz mono samples to a
// Float32 array [1, bands, frames], band-major, frames contiguous within a
// band. Pre-emphasis 0.97 (nothing carried between calls), centre padding,
// a symmetric 400-sample Hann window in a 512-point DFT, hop 160, 0 to
// 8000 Hz, ln(power + 2^-24). Copies share one spectrogram and its scratch,
// so one owner extracts at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

class NemotronMelExtractor {
 public:
  // Throws MelSpectrogramError for a band count below 1.
  explicit NemotronMelExtractor(std::int64_t nMels = 128);

  // [1, nMels, T] with T = (n + 112) / 160 + 1 for n >= 1 samples; one
  // all-zero frame for no samples. Throws the array's creation error.
  platform::ml::MultiArray extract(std::span<const float> samples) const;

  std::int64_t nMels() const noexcept { return nMels_; }
  std::int64_t hopLength() const noexcept { return hopLength_; }
  const AudioMelSpectrogram& mel() const noexcept { return *mel_; }

  static AudioMelSpectrogram::Configuration configuration(std::int64_t nMels);

 private:
  std::shared_ptr<AudioMelSpectrogram> mel_;
  std::int64_t nMels_;
  std::int64_t hopLength_ = 160;
};

}  // namespace dezerezizi
