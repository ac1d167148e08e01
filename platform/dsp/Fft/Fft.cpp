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

namespace detail {

// A pair of FFTW plans over their own aligned buffers, made and destroyed
// under the planner lock.
template <class In, class Out>
struct PlannedBuffers {
  int size = 0;
  In* in = nullptr;
  Out* out = nullptr;
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;

  template <class Make>
  PlannedBuffers(int n, std::size_t inCount, std::size_t outCount, Make make) : size(n) {
    in = static_cast<In*>(fftwf_malloc(inCount * sizeof(In)));
    out = static_cast<Out*>(fftwf_malloc(outCount * sizeof(Out)));
    if (in && out) {
      std::lock_guard lock(plannerMutex());
      make(*this);
    }
    if (!in || !out || !forward || !inverse) {
      release();
      throw std::runtime_error("cannot plan an FFT of size " + std::to_string(n));
    }
  }
  ~PlannedBuffers() { release(); }
  PlannedBuffers(const PlannedBuffers&) = delete;
  PlannedBuffers& operator=(const PlannedBuffers&) = delete;

  void release() {
    {
      std::lock_guard lock(plannerMutex());
      if (forward) fftwf_destroy_plan(forward);
      if (inverse) fftwf_destroy_plan(inverse);
    }
    fftwf_free(in);
    fftwf_free(out);
    forward = inverse = nullptr;
    in = nullptr;
    out = nullptr;
  }
};

}  // namespace detail

// in: the samples; out: n/2 + 1 complex bins.
struct RealFft::Plans : detail::PlannedBuffers<float, fftwf_complex> {
  Plans(int n, FftPlanning planning)
      : PlannedBuffers(n, static_cast<std::size_t>(n), static_cast<std::size_t>(n / 2 + 1), [&](auto& p) {
          p.forward = fftwf_plan_dft_r2c_1d(n, p.in, p.out, flagsFor(planning));
          p.inverse = fftwf_plan_dft_c2r_1d(n, p.out, p.in, flagsFor(planning));
        }) {}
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
  std::memcpy(plans_->in, input.data(), n * sizeof(float));
  fftwf_execute(plans_->forward);
  std::memcpy(static_cast<void*>(bins.data()), plans_->out, (n / 2 + 1) * sizeof(fftwf_complex));
}

void RealFft::inverse(std::span<const std::complex<float>> bins, std::span<float> output) {
  const auto n = static_cast<std::size_t>(plans_->size);
  checkSpan(bins.size(), n / 2 + 1, "input");
  checkSpan(output.size(), n, "output");
  // c2r destroys its input, so it always works on the private copy.
  std::memcpy(plans_->out, bins.data(), (n / 2 + 1) * sizeof(fftwf_complex));
  fftwf_execute(plans_->inverse);
  std::memcpy(output.data(), plans_->in, n * sizeof(float));
}

struct ComplexFft::Plans : detail::PlannedBuffers<fftwf_complex, fftwf_complex> {
  Plans(int n, FftPlanning planning)
      : PlannedBuffers(n, static_cast<std::size_t>(n), static_cast<std::size_t>(n), [&](auto& p) {
          p.forward = fftwf_plan_dft_1d(n, p.in, p.out, FFTW_FORWARD, flagsFor(planning));
          p.inverse = fftwf_plan_dft_1d(n, p.in, p.out, FFTW_BACKWARD, flagsFor(planning));
        }) {}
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
