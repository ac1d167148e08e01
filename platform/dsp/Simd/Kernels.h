// Hot loops compiled for AVX2 with FMA in their own file. Call them only
// when hasAvx2Fma() says so; the portable forms live beside their callers.
#pragma once

#include <cstddef>
#include <cstdint>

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
void naturalLogs(const float* input, float* output, std::size_t count) noexcept;

// y = M x over BandedMatrix's lane layout: per group of eight rows, `steps`
// vectors of eight weights and eight columns, lane r holding row r's band in
// order, zero-weighted past its end. Answers false, writing nothing, when x
// holds a value that is not finite (zero times it would not be zero).
bool bandedProduct(const float* weights, const std::int32_t* columns, const std::uint32_t* steps, std::size_t groups,
                   const float* x, std::size_t xCount, float* y, std::size_t rows) noexcept;

}  // namespace platform::dsp::avx2
