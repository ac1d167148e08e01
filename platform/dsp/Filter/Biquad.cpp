#include "platform/dsp/Filter/Biquad.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/dsp/Simd/CpuFeatures.h"
#include "platform/dsp/Simd/Denormals.h"
#include "platform/dsp/Simd/Kernels.h"

namespace platform::dsp {

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "BiquadCascade: %s\n", what);
  std::abort();
}

// One step of the transposed direct form II cascade on an explicit state.
double stepSections(const std::vector<BiquadCoefficients>& sections, double* state, double x) {
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const BiquadCoefficients& s = sections[i];
    double& z1 = state[2 * i];
    double& z2 = state[2 * i + 1];
    const double y = s.b0 * x + z1;
    z1 = s.b1 * x - s.a1 * y + z2;
    z2 = s.b2 * x - s.a2 * y;
    x = y;
  }
  return x;
}

// The block matrices, found by running the recursion itself on unit
// states and unit impulses: the map from (state, inputs) to (state,
// outputs) is linear, so its columns are the responses to unit vectors.
BiquadCascade::BlockForm makeBlockForm(const std::vector<BiquadCoefficients>& sections) {
  constexpr std::size_t order = BiquadCascade::blockOrder;
  constexpr std::size_t length = BiquadCascade::blockLength;
  BiquadCascade::BlockForm form{};
  const std::size_t used = 2 * sections.size();
  for (std::size_t column = 0; column < order + length; ++column) {
    double state[order] = {};
    if (column < order) {
      if (column >= used) continue;  // padding states stay zero
      state[column] = 1;
    }
    for (std::size_t k = 0; k < length; ++k) {
      const double x = (column >= order && column - order == k) ? 1.0 : 0.0;
      const double y = stepSections(sections, state, x);
      if (column < order) {
        form.c[k / 4][column][k % 4] = y;
      } else {
        form.d[k / 4][column - order][k % 4] = y;
      }
    }
    for (std::size_t i = 0; i < order; ++i) {
      if (column < order) {
        form.a[column][i] = state[i];
      } else {
        form.b[column - order][i] = state[i];
      }
    }
  }
  return form;
}

}  // namespace

BiquadCascade::BiquadCascade(std::vector<BiquadCoefficients> sections)
    : sections_(std::move(sections)), state_(2 * sections_.size(), 0.0) {
  if (sections_.empty()) fail("a cascade needs at least one section");
  for (const auto& s : sections_) {
    if (!std::isfinite(s.b0) || !std::isfinite(s.b1) || !std::isfinite(s.b2) ||
        !std::isfinite(s.a1) || !std::isfinite(s.a2)) {
      fail("coefficients must be finite");
    }
  }
  if (2 * sections_.size() <= blockOrder && hasAvx2Fma()) {
    blocked_ = true;
    form_ = makeBlockForm(sections_);
  }
}

void BiquadCascade::reset() {
  for (double& value : state_) value = 0;
}

double BiquadCascade::step(double x) noexcept { return stepSections(sections_, state_.data(), x); }

void BiquadCascade::processPlain(const double* input, double* output, std::size_t count) noexcept {
  if (sections_.size() == 2) {
    // The common K-weighting shape, with both sections in registers.
    const BiquadCoefficients p = sections_[0];
    const BiquadCoefficients q = sections_[1];
    double z1 = state_[0], z2 = state_[1], w1 = state_[2], w2 = state_[3];
    for (std::size_t i = 0; i < count; ++i) {
      const double x = input[i];
      const double u = p.b0 * x + z1;
      z1 = p.b1 * x - p.a1 * u + z2;
      z2 = p.b2 * x - p.a2 * u;
      const double y = q.b0 * u + w1;
      w1 = q.b1 * u - q.a1 * y + w2;
      w2 = q.b2 * u - q.a2 * y;
      output[i] = y;
    }
    state_[0] = z1, state_[1] = z2, state_[2] = w1, state_[3] = w2;
    return;
  }
  for (std::size_t i = 0; i < count; ++i) output[i] = step(input[i]);
}

void BiquadCascade::process(const double* input, double* output, std::size_t count) {
  if (count == 0) return;
  ScopedNoDenormals noDenormals;
  std::size_t done = 0;
  if (blocked_) {
    double state[blockOrder] = {};
    for (std::size_t i = 0; i < state_.size(); ++i) state[i] = state_[i];
    done = avx2::biquadBlocks(form_, state, input, output, count);
    for (std::size_t i = 0; i < state_.size(); ++i) state_[i] = state[i];
  }
  processPlain(input + done, output + done, count - done);
}

}  // namespace platform::dsp
