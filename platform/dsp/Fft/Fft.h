// FFTs over FFTW (single precision), planned once per object and size. An
// object owns its scratch buffers, so one object is used by one thread at a
// time; make one per thread where work runs in parallel.
#pragma once

#include <complex>
#include <memory>
#include <span>

namespace platform::dsp {

enum class FftPlanning { estimate, measure };

// Real input of n samples, n/2 + 1 complex bins. Neither direction scales:
// inverse(forward(x)) is n times x.
class RealFft {
 public:
  explicit RealFft(int size, FftPlanning planning = FftPlanning::estimate);
  ~RealFft();
  RealFft(RealFft&&) noexcept;
  RealFft& operator=(RealFft&&) noexcept;

  int size() const noexcept;
  int binCount() const noexcept { return size() / 2 + 1; }

  void forward(std::span<const float> input, std::span<std::complex<float>> bins);
  void inverse(std::span<const std::complex<float>> bins, std::span<float> output);

 private:
  struct Plans;
  std::unique_ptr<Plans> plans_;
};

// Complex input and output of n points, unscaled in both directions.
class ComplexFft {
 public:
  explicit ComplexFft(int size, FftPlanning planning = FftPlanning::estimate);
  ~ComplexFft();
  ComplexFft(ComplexFft&&) noexcept;
  ComplexFft& operator=(ComplexFft&&) noexcept;

  int size() const noexcept;
  void forward(std::span<const std::complex<float>> input, std::span<std::complex<float>> output);
  void inverse(std::span<const std::complex<float>> input, std::span<std::complex<float>> output);

 private:
  struct Plans;
  std::unique_ptr<Plans> plans_;
};

}  // namespace platform::dsp
