// Vector arithmetic over plain arrays of samples: conversions, sums,
// magnitudes, power spectra, maxima, products and correlation with a short
// kernel. Conversion, sums of squares, magnitude maxima and correlation
// use AVX2 where the processor has it; the rest are plain loops the
// compiler vectorises.
#pragma once

#include <complex>
#include <cstddef>

namespace platform::dsp {

// output[i] = input[i], single to double precision.
void convert(const float* input, double* output, std::size_t count);

// Σ input[i]²; 0 for no samples.
double sumOfSquares(const double* input, std::size_t count);

// max |input[i]|; 0 for no samples.
float maxMagnitude(const float* input, std::size_t count);

// accumulator[i] = max(accumulator[i], |input[i]|).
void maxMagnitudeInto(const float* input, float* accumulator, std::size_t count);

// output[n] = Σ_{p < taps} signal[n + p] · kernel[p] for n < count; signal
// holds count + taps − 1 samples. Each output is computed the same way
// wherever a call starts, so results do not depend on how a signal is cut.
void correlate(const float* signal, std::size_t count, const float* kernel, std::size_t taps,
               float* output);

// output[k] = max(input[k … k + window − 1]) for k < count; input holds
// count + window − 1 samples; window ≥ 1. O(1) comparisons per output.
void slidingMaximum(const float* input, std::size_t count, std::size_t window, float* output);

// output[i] = a[i] · b[i]; output may be a or b.
void multiply(const float* a, const float* b, float* output, std::size_t count);

// output[i] = a[i] · scale; output may be a.
void multiply(const float* a, float scale, float* output, std::size_t count);

// output[k] = re(bins[k])² + im(bins[k])²: a power spectrum.
void squaredMagnitudes(const std::complex<float>* bins, float* output, std::size_t count);

// output[i] = ln(input[i]); output may be input. The AVX2 form works in
// double precision and rounds once, so it gives std::log's value but where
// the library itself is not correctly rounded.
void naturalLogs(const float* input, float* output, std::size_t count);

}  // namespace platform::dsp
