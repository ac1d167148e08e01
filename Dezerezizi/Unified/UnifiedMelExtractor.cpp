/*
 * Turns one fixed-length window of samples into log-mel features normalised bin by bin. make fixes
 * the window length and derives the frame count from it; extract holds each window to those
 * numbers, computes the spectrogram, works out how many frames hold real audio, and writes only
 * those. The spectrogram comes out frame after frame, while the model input is laid out bin after
 * bin, so the normalising loops also transpose.
 */
#include "Dezerezizi/Unified/UnifiedMelExtractor.h"

#include <cmath>

#include "Dezerezizi/ASR/ASRError.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

AudioMelSpectrogram::Configuration UnifiedMelExtractor::configuration(std::int64_t nMels) {
  AudioMelSpectrogram::Configuration c;
  c.sampleRate = sampleRate;
  c.nMels = nMels;
  c.nFFT = 512;
  c.hopLength = 160;
  c.winLength = 400;
  c.padTo = 1;
  c.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
  c.windowPeriodic = false;
  c.preemph = 0.97f;
  c.logFloor = 5.9604645e-8f;
  return c;
}

UnifiedMelExtractor UnifiedMelExtractor::make(std::int64_t nMels, std::int64_t windowSamples) {
  if (windowSamples < 1) throw MelSpectrogramError(MelSpectrogramError::Case::invalidWindowLength);
  UnifiedMelExtractor extractor;
  extractor.mel = std::make_shared<AudioMelSpectrogram>(configuration(nMels));
  extractor.nMels = nMels;
  extractor.hopLength = 160;
  extractor.windowSamples = windowSamples;
  // Centred framing gives one frame more than the whole hops: 16000 samples make 16000 / 160 + 1 =
  // 101 frames.
  extractor.totalFrames = windowSamples / extractor.hopLength + 1;
  return extractor;
}

UnifiedMelExtractor::Inputs UnifiedMelExtractor::extract(std::span<const float> samples,
                                                         std::int64_t validSampleCount) const {
  if (static_cast<std::int64_t>(samples.size()) != windowSamples || validSampleCount < 0 ||
      validSampleCount > windowSamples) {
    throw ASRError::processingFailed("Unified mel window of " + std::to_string(samples.size()) + " samples (" +
                                     std::to_string(validSampleCount) + " valid), expected " +
                                     std::to_string(windowSamples));
  }
  const AudioMelSpectrogram::FlatFeatures block =
      mel->computeFlat(samples, AudioMelSpectrogram::PaddingMode::center, totalFrames, 0.0f);
  // Counts whole hops only, without the extra centred frame: a full 16000-sample window has 101
  // frames but 100 valid ones, and 159 valid samples give none.
  const std::int64_t valid = std::min(totalFrames, validSampleCount / hopLength);

  Inputs inputs{MultiArray({1, nMels, totalFrames}, MultiArrayDataType::float32),
                MultiArray({1}, MultiArrayDataType::int32)};
  inputs.melLength.data<std::int32_t>()[0] = static_cast<std::int32_t>(valid);
  // Keeps the mean below from dividing by zero and the loops from reading past the frames that
  // were computed.
  if (valid < 1 || block.frameCount < valid) return inputs;  // new arrays are zero

  float* out = inputs.mel.data<float>();
  const float* features = block.features.data();
  // The n - 1 divisor of a sample deviation. A single valid frame divides by 1 instead of 0, and
  // its bins come out as 0.
  const auto divisor = static_cast<double>(valid > 1 ? valid - 1 : 1);
  for (std::int64_t b = 0; b < nMels; ++b) {
    // Sums in double, so a constant bin gives its own value back as the
    // mean and normalises to exactly 0.
    double sum = 0;
    // Bin b of frame t lies at t * nMels + b: with 128 bins, bin 2 of frame 3 is element 386. With
    // 101 frames it goes to 2 * 101 + 3 = 205 in the output.
    for (std::int64_t t = 0; t < valid; ++t) sum += features[t * nMels + b];
    const double mean = sum / static_cast<double>(valid);
    double squares = 0;
    for (std::int64_t t = 0; t < valid; ++t) {
      const double d = features[t * nMels + b] - mean;
      squares += d * d;
    }
    // The floor keeps a constant bin from dividing 0 by 0. Values 1 and 3 have mean 2 and
    // deviation about 1.414, so they become about -0.707 and 0.707.
    const double scale = std::sqrt(squares / divisor) + normalisationFloor;
    float* row = out + b * totalFrames;
    for (std::int64_t t = 0; t < valid; ++t) row[t] = static_cast<float>((features[t * nMels + b] - mean) / scale);
  }
  return inputs;
}

}  // namespace dezerezizi
