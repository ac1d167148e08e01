// Hot loops compiled for AVX2 with FMA in their own file. Call them only
// when hasAvx2Fma() says so; the portable forms live beside their callers.
#pragma once

#include <cstddef>

#include "platform/dsp/Filter/Biquad.h"

namespace platform::dsp::avx2 {

// Runs whole blocks of BiquadCascade::blockLength samples through the
// block form and returns how many samples it filtered (a multiple of the
// block length); state holds the cascade's blockOrder delays.
std::size_t biquadBlocks(const BiquadCascade::BlockForm& form, double* state, const double* input,
                         double* output, std::size_t count) noexcept;

void convert(const float* input, double* output, std::size_t count) noexcept;
double sumOfSquares(const double* input, std::size_t count) noexcept;
float maxMagnitude(const float* input, std::size_t count) noexcept;
void maxMagnitudeInto(const float* input, float* accumulator, std::size_t count) noexcept;
void correlate(const float* signal, std::size_t count, const float* kernel, std::size_t taps,
               float* output) noexcept;

}  // namespace platform::dsp::avx2
