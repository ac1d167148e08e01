/*
 * Turns mono audio into log-mel frames. The constructor checks the sizes and builds the window,
 * filterbank and DFT plan; the compute calls then settle the frame count and the output layout.
 * The two flat calls go through analysePadded, which pads and pre-emphasises the signal block by
 * block, while compute hands its audio to analyse directly. For one frame, analyse applies the
 * window, takes the power spectrum, sums it into bands and writes the logs. Those steps pass data
 * through member buffers that the next frame overwrites, so frames must run one after another.
 */
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"

#include <algorithm>
#include <cmath>

#include "platform/dsp/Vector/VectorOps.h"

namespace dezerezizi {

namespace {
// The switch has no default, so a compiler can warn when a new case lacks a text; the last return
// covers a value outside the enum.
const char* describe(MelSpectrogramError::Case which) {
  using Case = MelSpectrogramError::Case;
  switch (which) {
    case Case::invalidSampleRate: return "The mel spectrogram's sample rate must be at least 1 Hz.";
    case Case::invalidFftLength: return "The mel spectrogram's DFT length must be at least 1.";
    case Case::invalidWindowLength: return "The mel spectrogram's window must be from 1 sample to the DFT length.";
    case Case::invalidHopLength: return "The mel spectrogram's hop length must be at least 1.";
    case Case::invalidBandCount: return "The mel spectrogram needs at least one mel band.";
    case Case::windowSizeMismatch: return "The ready window does not have the window length.";
    case Case::filterbankSizeMismatch: return "The ready filterbank does not have one row of bins per mel band.";
  }
  return "The mel spectrogram's configuration is not usable.";
}

// Slaney's scale: linear below 1 kHz, logarithmic above, with the
// single-precision constants 200/3, ln(6.4)/27 and the mel value at 1 kHz.
constexpr float linearHzPerMel = 66.666664f;
constexpr float logStep = 0.068751775f;
constexpr float melAtBreak = 15.000001f;

// Both pieces give about 15 at 1000 Hz, so the scale has no jump there. 500 Hz gives 7.5 and 6400
// Hz gives 15 + 27 = 42.
float hzToMel(float hz) {
  if (hz >= 1000.0f) return melAtBreak + std::log(hz / 1000.0f) / logStep;
  return hz / linearHzPerMel;
}

// Inverse of hzToMel. It must switch at the mel value that hzToMel gives for 1000 Hz, or edges
// near the break would not map back to their frequency.
float melToHz(float mel) {
  if (mel >= melAtBreak) return 1000.0f * std::exp((mel - melAtBreak) * logStep);
  return linearHzPerMel * mel;
}

// Subtracting 1 first keeps exact multiples as they are: with a multiple of 16, 101 becomes 112
// and 112 stays 112. Needs frames and multiple of at least 1, which the callers and the
// constructor ensure.
std::int64_t roundUp(std::int64_t frames, std::int64_t multiple) { return ((frames - 1) / multiple + 1) * multiple; }
}  // namespace

MelSpectrogramError::MelSpectrogramError(Case which) : std::invalid_argument(describe(which)), case_(which) {}

std::vector<float> AudioMelSpectrogram::hannWindow(std::int64_t length, bool periodic) {
  if (length <= 0) return {};
  // A one-point symmetric window would divide by zero; its only point is
  // the window's peak.
  if (length == 1 && !periodic) return {1.0f};
  std::vector<float> window(static_cast<std::size_t>(length));
  // The periodic form leaves out the closing zero: length 4 gives 0, 0.5, 1, 0.5, while the
  // symmetric form needs length 5 to give 0, 0.5, 1, 0.5, 0.
  const float denominator = static_cast<float>(periodic ? length : length - 1);
  for (std::int64_t n = 0; n < length; ++n) {
    window[static_cast<std::size_t>(n)] = (1.0f - std::cos(static_cast<float>(n) * 6.283185f / denominator)) * 0.5f;
  }
  return window;
}

std::vector<std::vector<float>> AudioMelSpectrogram::melFilterbank(std::int64_t nFFT, std::int64_t nMels,
                                                                   std::int64_t sampleRate, float fMin, float fMax) {
  const std::int64_t bins = nFFT / 2 + 1;
  const float melMin = hzToMel(fMin);
  const float melMax = hzToMel(fMax);
  // Neighbouring triangles share edges, so nMels bands need nMels + 2 points evenly spaced in mel:
  // 128 bands take 130 points, 129 steps apart.
  std::vector<float> hz(static_cast<std::size_t>(nMels + 2));
  for (std::int64_t i = 0; i < nMels + 2; ++i) {
    const float mel = melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels + 1);
    hz[static_cast<std::size_t>(i)] = melToHz(mel);
  }
  std::vector<float> frequencies(static_cast<std::size_t>(bins));
  for (std::int64_t j = 0; j < bins; ++j) {
    // Centre frequency of bin j: at 16000 Hz and a DFT length of 512 the bins lie 31.25 Hz apart.
    frequencies[static_cast<std::size_t>(j)] =
        static_cast<float>(sampleRate) * static_cast<float>(j) / static_cast<float>(nFFT);
  }
  std::vector<std::vector<float>> bank(static_cast<std::size_t>(nMels), std::vector<float>(static_cast<std::size_t>(bins)));
  for (std::size_t i = 0; i < bank.size(); ++i) {
    const float left = hz[i], centre = hz[i + 1], right = hz[i + 2];
    // The peak height that gives a triangle an area of 1 in Hz, so wide high bands don't outweigh
    // narrow low ones. Edges at 0, 100 and 200 Hz give a peak of 0.01, and a bin at 50 Hz gets
    // 0.005.
    const float scale = 2.0f / (right - left);
    for (std::size_t j = 0; j < frequencies.size(); ++j) {
      const float f = frequencies[j];
      if (left <= f && f < centre) {
        bank[i][j] = scale * (f - left) / (centre - left);
      } else if (centre <= f && f <= right) {
        bank[i][j] = scale * (right - f) / (right - centre);
      }
    }
  }
  return bank;
}

AudioMelSpectrogram::AudioMelSpectrogram(Configuration c)
    : sampleRate_(c.sampleRate),
      nFFT_(c.nFFT),
      hopLength_(c.hopLength),
      winLength_(c.winLength),
      fMin_(0),
      fMax_(static_cast<float>(c.sampleRate) * 0.5f),
      preemph_(c.preemph),
      logFloor_(c.logFloor),
      logFloorMode_(c.logFloorMode),
      nMels_(c.nMels),
      padTo_(c.padTo < 2 ? 1 : c.padTo),
      windowPeriodic_(c.windowPeriodic) {
  using Case = MelSpectrogramError::Case;
  // These checks come before the tables are built because the code below divides by these sizes
  // and allocates from them. The window must fit in the DFT, or its offset inside the frame would
  // be negative.
  if (sampleRate_ < 1) throw MelSpectrogramError(Case::invalidSampleRate);
  if (nFFT_ < 1) throw MelSpectrogramError(Case::invalidFftLength);
  if (winLength_ < 1 || winLength_ > nFFT_) throw MelSpectrogramError(Case::invalidWindowLength);
  if (hopLength_ < 1) throw MelSpectrogramError(Case::invalidHopLength);
  if (nMels_ < 1) throw MelSpectrogramError(Case::invalidBandCount);
  const auto bins = static_cast<std::size_t>(binCount());
  const auto bands = static_cast<std::size_t>(nMels_);

  if (c.window) {
    if (c.window->size() != static_cast<std::size_t>(winLength_)) throw MelSpectrogramError(Case::windowSizeMismatch);
    hannWindow_ = std::move(*c.window);
  } else {
    hannWindow_ = hannWindow(winLength_, windowPeriodic_);
  }

  std::vector<float> flat;
  if (c.filterbank) {
    if (c.filterbank->size() != bands * bins) throw MelSpectrogramError(Case::filterbankSizeMismatch);
    flat = std::move(*c.filterbank);
    melFilterbank_.resize(bands);
    // The rows are copied out here because `flat` is moved into the banded matrix below. Both
    // forms hold the same weights: the nested one serves filterbank(), the flat one the per-frame
    // product.
    for (std::size_t m = 0; m < bands; ++m) {
      melFilterbank_[m].assign(flat.begin() + static_cast<std::ptrdiff_t>(m * bins),
                               flat.begin() + static_cast<std::ptrdiff_t>((m + 1) * bins));
    }
  } else {
    melFilterbank_ = melFilterbank(nFFT_, nMels_, sampleRate_, fMin_, fMax_);
    flat.reserve(bands * bins);
    for (const auto& row : melFilterbank_) flat.insert(flat.end(), row.begin(), row.end());
  }
  melFilterbankFlat_ = platform::dsp::BandedMatrix(std::move(flat), bands, bins);

  try {
    if (nFFT_ % 2 == 0) {
      realFft_ = std::make_unique<platform::dsp::RealFft>(static_cast<int>(nFFT_));
    } else {
      complexFft_ = std::make_unique<platform::dsp::ComplexFft>(static_cast<int>(nFFT_));
    }
  } catch (const std::exception&) {
    // No plan for this length: spectra stay zero, features ln(logFloor).
  }

  const auto n = static_cast<std::size_t>(nFFT_);
  frame_.assign(n, 0);
  if (complexFft_) complexIn_.assign(n, {});
  // The complex DFT yields all nFFT bins and the real one only the lower nFFT/2 + 1. An odd length
  // of 401 needs 401 entries here but 201 in `powerSpec_`.
  spectrum_.assign(complexFft_ ? n : bins, {});
  powerSpec_.assign(bins, 0);
  bands_.assign(bands, 0);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

// One frame of zeros with frameCount 0, so the array is not empty even without audio.
// paddedFrameCount is 1 here whatever padTo is.
AudioMelSpectrogram::FlatFeatures AudioMelSpectrogram::emptyFeatures() const {
  return FlatFeatures{std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};
}

void AudioMelSpectrogram::prepareSignal(std::span<const float> audio, std::int64_t pad, float lastAudioSample,
                                        std::int64_t from, std::int64_t to, float* out) const {
  const auto n = static_cast<std::int64_t>(audio.size());
  // i counts in the padded signal and t in the audio itself. Positions outside the audio stay
  // exactly 0, including the one right after the last sample.
  for (std::int64_t i = from; i < to; ++i) {
    const std::int64_t t = i - pad;
    float value = 0;
    if (t >= 0 && t < n) {
      if (preemph_ == 0) {
        value = audio[static_cast<std::size_t>(t)];
      } else {
        // The previous value is read from the untouched audio, not from `out`, so the result does
        // not depend on where a block begins. With 0.97 and a last sample of 0, the input 1, 1
        // becomes 1, 0.03.
        const float previous = t == 0 ? lastAudioSample : audio[static_cast<std::size_t>(t - 1)];
        value = audio[static_cast<std::size_t>(t)] - preemph_ * previous;
      }
    }
    out[i - from] = value;
  }
}

void AudioMelSpectrogram::analysePadded(std::span<const float> audio, std::int64_t pad, float lastAudioSample,
                                        std::int64_t frames, float* out, std::int64_t frameStep,
                                        std::int64_t bandStride) {
  // The padded signal is made a block of frames at a time in one buffer:
  // a whole copy of an hour would be 230 MB of fresh memory touched once.
  constexpr std::int64_t framesPerBlock = 1024;
  const std::int64_t length = static_cast<std::int64_t>(audio.size()) + 2 * pad;
  // Centres the window in the DFT frame: 512 and 400 give 56.
  const std::int64_t offset = (nFFT_ - winLength_) / 2;
  std::vector<float> block;
  for (std::int64_t first = 0; first < frames; first += framesPerBlock) {
    const std::int64_t last = std::min(frames, first + framesPerBlock);
    // The block covers just what its windows read. With the defaults the first block spans 56 to
    // 164136 and the second starts at 163896, so 240 samples are made twice. Clamping to the
    // length leaves an empty block when the requested frames lie past the signal.
    const std::int64_t from = std::min(length, first * hopLength_ + offset);
    const std::int64_t to = std::min(length, (last - 1) * hopLength_ + offset + winLength_);
    block.resize(static_cast<std::size_t>(std::max<std::int64_t>(to - from, 0)));
    prepareSignal(audio, pad, lastAudioSample, from, to, block.data());
    for (std::int64_t f = first; f < last; ++f) {
      analyse(block.data(), from, length, f * hopLength_, offset, out + f * frameStep, bandStride);
    }
  }
}

// Changes `bands_` in place, so it can run only once per filterbank product. With the default
// floor, zero energy gives about -16.64 in both modes; an energy of 1e-8 gives about -16.48 when
// added and -16.64 when clamped.
void AudioMelSpectrogram::logBands(float* out, std::int64_t stride) {
  float* energies = bands_.data();
  const auto count = static_cast<std::size_t>(nMels_);
  if (logFloorMode_ == LogFloorMode::additive) {
    for (std::size_t m = 0; m < count; ++m) energies[m] = energies[m] + logFloor_;
  } else {
    for (std::size_t m = 0; m < count; ++m) energies[m] = std::max(energies[m], logFloor_);
  }
  // The whole row at once: one vector logarithm instead of a call per band.
  if (stride == 1) {
    platform::dsp::naturalLogs(energies, out, count);
    return;
  }
  // The vector logarithm writes adjacent values, so for other strides the logs go back into
  // `bands_` first and are then spread out.
  platform::dsp::naturalLogs(energies, energies, count);
  for (std::size_t m = 0; m < count; ++m) out[static_cast<std::int64_t>(m) * stride] = energies[m];
}

void AudioMelSpectrogram::powerSpectrum() {
  if (realFft_) {
    realFft_->forward(frame_, spectrum_);
    // The count is that of `powerSpec_`, so for the complex DFT the upper bins are left out; for
    // real input they only mirror the lower ones.
    platform::dsp::squaredMagnitudes(spectrum_.data(), powerSpec_.data(), powerSpec_.size());
  } else if (complexFft_) {
    std::copy(frame_.begin(), frame_.end(), complexIn_.begin());
    complexFft_->forward(complexIn_, spectrum_);
    platform::dsp::squaredMagnitudes(spectrum_.data(), powerSpec_.data(), powerSpec_.size());
  }
}

void AudioMelSpectrogram::analyse(const float* block, std::int64_t blockStart, std::int64_t length,
                                  std::int64_t frameStart, std::int64_t offset, float* out, std::int64_t stride) {
  // Only the window's span of `frame_` is ever written; the rest stays zero
  // from construction.
  const std::int64_t start = frameStart + offset;
  // Window samples that the signal still has. With 16512 padded samples and the default sizes,
  // frame 102 starts its window at 16376 and has 136 left; a start past the end gives 0, and
  // `block` is not read.
  const std::int64_t available = std::clamp<std::int64_t>(length - start, 0, winLength_);
  if (available > 0) {
    platform::dsp::multiply(block + (start - blockStart), hannWindow_.data(), frame_.data() + offset,
                            static_cast<std::size_t>(available));
  }
  // Clears what an earlier frame left in the rest of the window span, which would otherwise leak
  // into this spectrum.
  if (available < winLength_) {
    std::fill(frame_.begin() + offset + available, frame_.begin() + offset + winLength_, 0.0f);
  }
  powerSpectrum();
  melFilterbankFlat_.multiply(powerSpec_, bands_);
  logBands(out, stride);
}

AudioMelSpectrogram::FlatFeatures AudioMelSpectrogram::computeFlat(std::span<const float> audio,
                                                                   PaddingMode paddingMode,
                                                                   std::optional<std::int64_t> expectedFrameCount,
                                                                   float lastAudioSample) {
  const auto n = static_cast<std::int64_t>(audio.size());
  if (n == 0) return emptyFeatures();
  const bool center = paddingMode == PaddingMode::center;
  // 16000 samples with the defaults give 16112 / 160 + 1 = 101 centred frames, or 15488 / 160 + 1
  // = 97 when already padded. The pad is written 2 * (nFFT / 2) because an odd DFT length pads one
  // sample less than nFFT in total.
  std::int64_t frames = center ? (n + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1
                               : std::max<std::int64_t>(0, (n - nFFT_) / hopLength_ + 1);
  // The caller's count replaces the computed one: extra frames past the signal come out as silence
  // at the log floor, and a count below 1 gives the empty result.
  if (expectedFrameCount) frames = *expectedFrameCount;
  if (frames < 1) return emptyFeatures();

  const std::int64_t padded = roundUp(frames, padTo_);
  // Frames added by the rounding keep 0.0, which is not the value of silence, so readers need
  // frameCount to tell them apart.
  FlatFeatures result{std::vector<float>(static_cast<std::size_t>(padded * nMels_), 0.0f), frames, padded};
  analysePadded(audio, center ? nFFT_ / 2 : 0, lastAudioSample, frames, result.features.data(), nMels_, 1);
  return result;
}

AudioMelSpectrogram::FlatFeatures AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                             float lastAudioSample) {
  const auto n = static_cast<std::int64_t>(audio.size());
  if (n == 0) return emptyFeatures();
  const std::int64_t frames = (n + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1;
  if (frames < 1) return emptyFeatures();

  const std::int64_t padded = roundUp(frames, padTo_);
  FlatFeatures result{std::vector<float>(static_cast<std::size_t>(padded * nMels_), 0.0f), frames, padded};
  // The band stride is the padded count, not `frames`, so a band's padding sits at the end of its
  // own row.
  analysePadded(audio, nFFT_ / 2, lastAudioSample, frames, result.features.data(), 1, padded);
  return result;
}

AudioMelSpectrogram::Features AudioMelSpectrogram::compute(std::span<const float> audio) {
  const auto n = static_cast<std::int64_t>(audio.size());
  // No audio, no frames (the truncating count alone would give one frame
  // of silence when the window is shorter than the hop).
  if (n == 0) return {};
  // 16000 samples with the defaults give 15600 / 160 + 1 = 98 frames. Audio short of the window by
  // less than a hop still gives one frame, with zeros filling the rest.
  const std::int64_t frames = (n - winLength_) / hopLength_ + 1;
  if (frames < 1) return {};

  std::vector<float> bandMajor(static_cast<std::size_t>(frames * nMels_));
  for (std::int64_t f = 0; f < frames; ++f) {
    // The audio serves as the block itself, starting at 0, so nothing is copied. Frame f writes to
    // column f of every band row, hence the stride of `frames`.
    analyse(audio.data(), 0, n, f * hopLength_, 0, bandMajor.data() + f, frames);
  }

  Features result;
  result.frameCount = frames;
  result.features.resize(1);
  auto& rows = result.features[0];
  rows.resize(static_cast<std::size_t>(nMels_));
  for (std::int64_t m = 0; m < nMels_; ++m) {
    const auto begin = bandMajor.begin() + static_cast<std::ptrdiff_t>(m * frames);
    rows[static_cast<std::size_t>(m)].assign(begin, begin + static_cast<std::ptrdiff_t>(frames));
  }
  return result;
}

}  // namespace dezerezizi
