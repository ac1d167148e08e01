// The hot loops of the keyword spotter's normalisation and window join,
// compiled for AVX2 with FMA (call them only when the processor has both).
// exp and log are polynomial approximations within a few units in the last
// place; exp of 0 is exactly 1, and below -87.3 exp is 0.
#pragma once

#include <cstddef>

namespace dezerezizi::logprob::avx2 {

float maximum(const float* values, std::size_t count) noexcept;
// The sum of exp(values[i] - shift).
float sumOfExp(const float* values, std::size_t count, float shift) noexcept;
// values[i] -= amount.
void subtract(float* values, std::size_t count, float amount) noexcept;
// a[i] = the log of the mean of exp(a[i]) and exp(b[i]); -infinity where
// both are.
void logMeanExp(float* a, const float* b, std::size_t count) noexcept;

}  // namespace dezerezizi::logprob::avx2
