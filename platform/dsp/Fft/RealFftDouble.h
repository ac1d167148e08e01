// A real FFT in double precision over FFTW, planned once per object. The
// object owns its buffers, so one object serves one thread at a time.
#pragma once

#include <complex>
#include <memory>
#include <span>

namespace platform::dsp {

// Real input of n samples (n even), n/2 + 1 complex bins. Neither direction
// scales: forward gives the plain discrete Fourier transform, and
// inverse(forward(x)) is n times x.
class RealFftDouble {
 public:
  explicit RealFftDouble(int size);
  ~RealFftDouble();
  RealFftDouble(RealFftDouble&&) noexcept;
  RealFftDouble& operator=(RealFftDouble&&) noexcept;

  int size() const noexcept;
  int binCount() const noexcept { return size() / 2 + 1; }

  void forward(std::span<const double> input, std::span<std::complex<double>> bins);
  void inverse(std::span<const std::complex<double>> bins, std::span<double> output);

 private:
  struct Plans;
  std::unique_ptr<Plans> plans_;
};

}  // namespace platform::dsp
