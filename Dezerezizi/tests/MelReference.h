// A double-precision reference of the package's log-mel front end: the
// window, the Slaney-scale filterbank and a plain DFT, for the tests of
// every front end built on it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"

namespace dezerezizi::testing {

// Everything again in double precision with the exact constants, and a
// plain DFT.
inline std::vector<double> referenceWindow(std::int64_t length, bool periodic) {
  std::vector<double> w(static_cast<std::size_t>(length));
  // The periodic form divides by the full length, so the closing zero falls one sample past the
  // end. Length 4 gives 0, 0.5, 1, 0.5 when periodic and 0, 0.75, 0.75, 0 when symmetric.
  const double d = static_cast<double>(periodic ? length : length - 1);
  for (std::int64_t n = 0; n < length; ++n) w[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / d);
  return w;
}

inline double melOf(double hz) {
  // Linear below 1000 Hz and logarithmic above, and both branches give 15 at the joint. 6400 Hz is
  // 15 + 27 = 42.
  return hz >= 1000 ? 15 + std::log(hz / 1000) / (std::log(6.4) / 27) : hz / (200.0 / 3);
}
// Exact inverse of melOf, with the same joint at mel 15; a constant changed in one must change in
// the other.
inline double hzOf(double mel) {
  return mel >= 15 ? 1000 * std::exp((mel - 15) * (std::log(6.4) / 27)) : mel * (200.0 / 3);
}

inline std::vector<std::vector<double>> referenceFilterbank(std::int64_t nFFT, std::int64_t nMels, double rate,
                                                            double fMax) {
  const std::int64_t bins = nFFT / 2 + 1;
  std::vector<double> hz(nMels + 2);
  // The points are evenly spaced in mel, not in Hz. Two more than the number of bands are needed
  // because band m uses points m, m + 1 and m + 2 as its left edge, centre and right edge.
  for (std::int64_t i = 0; i < nMels + 2; ++i) hz[i] = hzOf(melOf(0) + (melOf(fMax) - melOf(0)) * i / (nMels + 1));
  std::vector<std::vector<double>> bank(nMels, std::vector<double>(bins, 0));
  for (std::int64_t m = 0; m < nMels; ++m) {
    const double l = hz[m], c = hz[m + 1], r = hz[m + 2];
    for (std::int64_t j = 0; j < bins; ++j) {
      const double f = rate * j / nFFT;
      // Rising and falling side of a triangle whose height 2 / (r - l) gives it unit area in Hz.
      // The first range excludes c, so a bin on the centre takes the second branch and gets the
      // full height. With edges 0, 100 and 200, 50 Hz weighs 0.005 and 100 Hz weighs 0.01.
      if (l <= f && f < c)
        bank[m][j] = 2 / (r - l) * (f - l) / (c - l);
      else if (c <= f && f <= r)
        bank[m][j] = 2 / (r - l) * (r - f) / (r - c);
    }
  }
  return bank;
}

// A supplied bank is indexed as [band][bin], so it needs nMels rows of nFFT / 2 + 1 weights.
struct ReferenceSetup {
  AudioMelSpectrogram::Configuration configuration;
  std::vector<std::vector<double>> bank;  // empty: the reference filterbank
};

// [frame][band] log energies. `windowAtStart` places the window at the
// start of each DFT frame (compute) instead of its centre.
inline std::vector<std::vector<double>> referenceFeatures(const std::vector<float>& x, const ReferenceSetup& setup,
                                                          std::int64_t frames, std::int64_t pad, double preemph,
                                                          double last, bool windowAtStart) {
  const auto& c = setup.configuration;
  const auto bank =
      setup.bank.empty() ? referenceFilterbank(c.nFFT, c.nMels, double(c.sampleRate), c.sampleRate * 0.5) : setup.bank;
  const auto window = referenceWindow(c.winLength, c.windowPeriodic);
  std::vector<double> y(x.size() + 2 * pad, 0);
  // `last` stands in for the sample before x[0], so a signal can continue from an earlier piece.
  // With preemph 0.97, last 0 and x = {1, 1}, y holds 1 and 0.03. The padding on both sides stays
  // zero.
  for (std::size_t t = 0; t < x.size(); ++t) y[pad + t] = x[t] - preemph * (t == 0 ? last : x[t - 1]);
  const std::int64_t offset = windowAtStart ? 0 : (c.nFFT - c.winLength) / 2;
  const std::int64_t bins = c.nFFT / 2 + 1;
  std::vector<std::vector<double>> out;
  for (std::int64_t f = 0; f < frames; ++f) {
    std::vector<double> frame(c.nFFT, 0);
    for (std::int64_t k = 0; k < c.winLength; ++k) {
      // The offset moves both the samples read and their place in the frame. For nFFT 512 and
      // winLength 400 a centred window covers positions 56 to 455. Samples past the end of y stay
      // zero.
      const std::int64_t at = f * c.hopLength + offset + k;
      if (at < std::int64_t(y.size())) frame[offset + k] = y[at] * window[k];
    }
    std::vector<double> power(bins);
    for (std::int64_t k = 0; k < bins; ++k) {
      double re = 0, im = 0;
      for (std::int64_t t = 0; t < c.nFFT; ++t) {
        // Reducing k * t as an integer keeps the angle within one turn, so large products cost no
        // precision in cos and sin.
        const double angle = -2 * std::numbers::pi * double((k * t) % c.nFFT) / double(c.nFFT);
        re += frame[t] * std::cos(angle);
        im += frame[t] * std::sin(angle);
      }
      power[k] = re * re + im * im;
    }
    std::vector<double> row(c.nMels);
    for (std::int64_t m = 0; m < c.nMels; ++m) {
      double e = 0;
      for (std::int64_t k = 0; k < bins; ++k) e += bank[m][k] * power[k];
      // The additive mode shifts every energy by the floor, while the other mode changes just
      // those below it. Both give log(logFloor) for silence.
      row[m] = c.logFloorMode == AudioMelSpectrogram::LogFloorMode::additive
                   ? std::log(e + c.logFloor)
                   : std::log(std::max(e, double(c.logFloor)));
    }
    out.push_back(row);
  }
  return out;
}

}  // namespace dezerezizi::testing
