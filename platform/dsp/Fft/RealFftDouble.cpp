#include "platform/dsp/Fft/RealFftDouble.h"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fftw3.h>

namespace platform::dsp {

namespace {
// The double-precision planner is a separate FFTW library with its own
// global state, so it gets its own lock.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

void checkSpan(std::size_t have, std::size_t need, const char* what) {
  if (have < need) throw std::invalid_argument(std::string("FFT ") + what + " is too short");
}
}  // namespace

struct RealFftDouble::Plans {
  int size = 0;
  double* samples = nullptr;
  fftw_complex* bins = nullptr;
  fftw_plan forward = nullptr;
  fftw_plan inverse = nullptr;

  explicit Plans(int n) : size(n) {
    samples = static_cast<double*>(fftw_malloc(static_cast<std::size_t>(n) * sizeof(double)));
    bins = static_cast<fftw_complex*>(fftw_malloc(static_cast<std::size_t>(n / 2 + 1) * sizeof(fftw_complex)));
    if (samples && bins) {
      std::lock_guard lock(plannerMutex());
      forward = fftw_plan_dft_r2c_1d(n, samples, bins, FFTW_ESTIMATE);
      inverse = fftw_plan_dft_c2r_1d(n, bins, samples, FFTW_ESTIMATE);
    }
    if (!samples || !bins || !forward || !inverse) {
      release();
      throw std::runtime_error("cannot plan a double-precision FFT of size " + std::to_string(n));
    }
  }
  ~Plans() { release(); }
  Plans(const Plans&) = delete;
  Plans& operator=(const Plans&) = delete;

  void release() {
    {
      std::lock_guard lock(plannerMutex());
      if (forward) fftw_destroy_plan(forward);
      if (inverse) fftw_destroy_plan(inverse);
    }
    fftw_free(samples);
    fftw_free(bins);
    forward = inverse = nullptr;
    samples = nullptr;
    bins = nullptr;
  }
};

RealFftDouble::RealFftDouble(int size) {
  if (size < 2 || size % 2 != 0) throw std::invalid_argument("FFT size " + std::to_string(size) + " is not usable");
  plans_ = std::make_unique<Plans>(size);
}
RealFftDouble::~RealFftDouble() = default;
RealFftDouble::RealFftDouble(RealFftDouble&&) noexcept = default;
RealFftDouble& RealFftDouble::operator=(RealFftDouble&&) noexcept = default;

int RealFftDouble::size() const noexcept { return plans_->size; }

void RealFftDouble::forward(std::span<const double> input, std::span<std::complex<double>> bins) {
  const auto n = static_cast<std::size_t>(plans_->size);
  checkSpan(input.size(), n, "input");
  checkSpan(bins.size(), n / 2 + 1, "output");
  std::memcpy(plans_->samples, input.data(), n * sizeof(double));
  fftw_execute(plans_->forward);
  std::memcpy(static_cast<void*>(bins.data()), plans_->bins, (n / 2 + 1) * sizeof(fftw_complex));
}

void RealFftDouble::inverse(std::span<const std::complex<double>> bins, std::span<double> output) {
  const auto n = static_cast<std::size_t>(plans_->size);
  checkSpan(bins.size(), n / 2 + 1, "input");
  checkSpan(output.size(), n, "output");
  // c2r destroys its input, so it works on the private copy.
  std::memcpy(static_cast<void*>(plans_->bins), bins.data(), (n / 2 + 1) * sizeof(fftw_complex));
  fftw_execute(plans_->inverse);
  std::memcpy(output.data(), plans_->samples, n * sizeof(double));
}

}  // namespace platform::dsp
