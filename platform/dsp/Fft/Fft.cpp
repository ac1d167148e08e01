#include "platform/dsp/Fft/Fft.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fftw3.h>

namespace platform::dsp {

namespace {
// FFTW's planner is not thread-safe; only execution is.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

unsigned flagsFor(FftPlanning planning) {
  return planning == FftPlanning::measure ? FFTW_MEASURE : FFTW_ESTIMATE;
}

void checkSize(int size, bool even) {
  if (size < 1 || (even && size % 2 != 0)) throw std::invalid_argument("FFT size " + std::to_string(size) + " is not usable");
}

void checkSpan(std::size_t have, std::size_t need, const char* what) {
  if (have < need) throw std::invalid_argument(std::string("FFT ") + what + " is too short");
}
}  // namespace

struct RealFft::Plans {
  int size = 0;
  float* real = nullptr;
  fftwf_complex* bins = nullptr;
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;

  Plans(int n, FftPlanning planning) : size(n) {
    real = fftwf_alloc_real(static_cast<std::size_t>(n));
    bins = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    std::lock_guard lock(plannerMutex());
    forward = fftwf_plan_dft_r2c_1d(n, real, bins, flagsFor(planning));
    inverse = fftwf_plan_dft_c2r_1d(n, bins, real, flagsFor(planning));
    if (!real || !bins || !forward || !inverse) {
      release();
      throw std::runtime_error("cannot plan an FFT of size " + std::to_string(n));
    }
  }
  ~Plans() { release(); }
  void release() {
    std::lock_guard lock(plannerMutex());
    if (forward) fftwf_destroy_plan(forward);
    if (inverse) fftwf_destroy_plan(inverse);
    fftwf_free(real);
    fftwf_free(bins);
    forward = inverse = nullptr;
    real = nullptr;
    bins = nullptr;
  }
};

RealFft::RealFft(int size, FftPlanning planning) {
  checkSize(size, true);
  plans_ = std::make_unique<Plans>(size, planning);
}
RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

int RealFft::size() const noexcept { return plans_->size; }

void RealFft::forward(std::span<const float> input, std::span<std::complex<float>> bins) {
  const auto n = static_cast<std::size_t>(plans_->size);
  checkSpan(input.size(), n, "input");
  checkSpan(bins.size(), n / 2 + 1, "output");
  std::memcpy(plans_->real, input.data(), n * sizeof(float));
  fftwf_execute(plans_->forward);
  std::memcpy(static_cast<void*>(bins.data()), plans_->bins, (n / 2 + 1) * sizeof(fftwf_complex));
}

void RealFft::inverse(std::span<const std::complex<float>> bins, std::span<float> output) {
  const auto n = static_cast<std::size_t>(plans_->size);
  checkSpan(bins.size(), n / 2 + 1, "input");
  checkSpan(output.size(), n, "output");
  // c2r destroys its input, so it always works on the private copy.
  std::memcpy(plans_->bins, bins.data(), (n / 2 + 1) * sizeof(fftwf_complex));
  fftwf_execute(plans_->inverse);
  std::memcpy(output.data(), plans_->real, n * sizeof(float));
}

struct ComplexFft::Plans {
  int size = 0;
  fftwf_complex* in = nullptr;
  fftwf_complex* out = nullptr;
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;

  Plans(int n, FftPlanning planning) : size(n) {
    in = fftwf_alloc_complex(static_cast<std::size_t>(n));
    out = fftwf_alloc_complex(static_cast<std::size_t>(n));
    std::lock_guard lock(plannerMutex());
    forward = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, flagsFor(planning));
    inverse = fftwf_plan_dft_1d(n, in, out, FFTW_BACKWARD, flagsFor(planning));
    if (!in || !out || !forward || !inverse) {
      release();
      throw std::runtime_error("cannot plan an FFT of size " + std::to_string(n));
    }
  }
  ~Plans() { release(); }
  void release() {
    std::lock_guard lock(plannerMutex());
    if (forward) fftwf_destroy_plan(forward);
    if (inverse) fftwf_destroy_plan(inverse);
    fftwf_free(in);
    fftwf_free(out);
    forward = inverse = nullptr;
    in = out = nullptr;
  }
};

ComplexFft::ComplexFft(int size, FftPlanning planning) {
  checkSize(size, false);
  plans_ = std::make_unique<Plans>(size, planning);
}
ComplexFft::~ComplexFft() = default;
ComplexFft::ComplexFft(ComplexFft&&) noexcept = default;
ComplexFft& ComplexFft::operator=(ComplexFft&&) noexcept = default;

int ComplexFft::size() const noexcept { return plans_->size; }

void ComplexFft::forward(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) {
  const auto n = static_cast<std::size_t>(plans_->size);
  checkSpan(input.size(), n, "input");
  checkSpan(output.size(), n, "output");
  std::memcpy(plans_->in, input.data(), n * sizeof(fftwf_complex));
  fftwf_execute(plans_->forward);
  std::memcpy(static_cast<void*>(output.data()), plans_->out, n * sizeof(fftwf_complex));
}

void ComplexFft::inverse(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) {
  const auto n = static_cast<std::size_t>(plans_->size);
  checkSpan(input.size(), n, "input");
  checkSpan(output.size(), n, "output");
  std::memcpy(plans_->in, input.data(), n * sizeof(fftwf_complex));
  fftwf_execute(plans_->inverse);
  std::memcpy(static_cast<void*>(output.data()), plans_->out, n * sizeof(fftwf_complex));
}

}  // namespace platform::dsp
