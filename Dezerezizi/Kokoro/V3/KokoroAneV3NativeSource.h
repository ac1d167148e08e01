// The harmonic excitation of the v3 Kokoro decoder, computed on the CPU: an
// F0 curve (Hz, 300 samples per value at 24 kHz) to a waveform of nine
// mixed harmonics, and that waveform to 11 magnitude and 11 phase rows with
// a hop of 5 samples. The parameters come from "native-source.json"; the
// spectrum's analysis window is already multiplied into its two bases.
// Immutable after loading; both functions are pure.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace dezerezizi {

class KokoroAneV3NativeSource {
 public:
  static constexpr int harmonics = 9;
  static constexpr int bins = 11;
  static constexpr int taps = 20;
  static constexpr int hop = 5;
  static constexpr int samplesPerFrame = 300;
  static constexpr int maxFrames = 4000;

  struct Parameters {
    std::vector<float> linearWeights;  // 9, harmonic h at h - 1
    float linearBias = 0;
    std::vector<float> realBasis;  // 11 x 20, row-major
    std::vector<float> imagBasis;  // 11 x 20, row-major
    bool operator==(const Parameters&) const = default;
  };

  // Reads and decodes the file ("linear_weights", "linear_bias",
  // "real_basis", "imag_basis"; other keys ignored). A read or decoding
  // error propagates; bad counts or a non-finite value throw
  // KokoroAneV3Error::invalidInput("Invalid native source parameters").
  static KokoroAneV3NativeSource load(const std::filesystem::path& file);
  // The same check without a file.
  explicit KokoroAneV3NativeSource(Parameters parameters);

  const Parameters& parameters() const noexcept { return parameters_; }

  // 300 samples per F0 value; 1 to 4000 finite values, else invalidInput
  // ("Expected 1...4000 finite F0 frames").
  std::vector<float> harmonicSource(std::span<const float> f0) const;
  // 22 x T row-major, T = n / 5 + 1: rows 0-10 the magnitudes of bins 0-10,
  // rows 11-21 their phases. A nonempty, finite waveform, else invalidInput
  // ("Expected finite nonempty waveform").
  std::vector<float> harmonicSpectrum(std::span<const float> waveform) const;

  // The phase at each F0 frame's end for harmonic h (1 to 9): the running
  // sum of the frames' mean increments (each added 300 times in single
  // precision), times 2 pi (6.283185) and 300. No input check.
  static std::vector<float> framePhases(std::span<const float> f0, int harmonic);

  static constexpr std::size_t spectrumFrames(std::size_t samples) noexcept { return samples / hop + 1; }

 private:
  Parameters parameters_;
};

}  // namespace dezerezizi
