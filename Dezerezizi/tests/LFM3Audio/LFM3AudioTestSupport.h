// Helpers the audio language model's tests share.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <utility>
#include <vector>

#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"

namespace dezerezizi::testing {

// Where the generator wrote the scripted and broken files.
inline std::filesystem::path lfm3ModelsDir() { return std::filesystem::path(DEZEREZIZI_LFM3_MODELS_DIR); }

// The LFM3AudioError the work throws; a test failure when it throws none.
template <class F>
LFM3AudioError lfm3FailureOf(F&& work) {
  try {
    work();
  } catch (const LFM3AudioError& e) {
    return e;
  }
  ADD_FAILURE() << "no LFM3AudioError";
  return LFM3AudioError::noLiveSession();
}

// The strongest frequency of 960 samples (25 Hz apart) and its amplitude.
inline std::pair<double, double> lfm3Peak(const float* samples) {
  constexpr int n = 960;
  double bestHz = 0, best = -1;
  for (int bin = 1; bin < n / 2; ++bin) {
    double re = 0, im = 0;
    for (int t = 0; t < n; ++t) {
      const double angle = 2.0 * std::numbers::pi * bin * t / n;
      re += samples[t] * std::cos(angle);
      im -= samples[t] * std::sin(angle);
    }
    const double magnitude = std::hypot(re, im);
    if (magnitude > best) {
      best = magnitude;
      bestHz = bin * 25.0;
    }
  }
  return {bestHz, 2.0 * best / n};
}

// from, from + 1, ... to.
inline std::vector<std::int64_t> lfm3Range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> values;
  for (std::int64_t i = from; i <= to; ++i) values.push_back(i);
  return values;
}

// The visible columns (0) of one mask row of `width` cells; every cell is
// 0 or -30000. cell(i) is the value at flat index i.
template <class Cell>
std::vector<std::int64_t> lfm3VisibleColumns(std::int64_t width, std::int64_t row, Cell&& cell) {
  std::vector<std::int64_t> columns;
  for (std::int64_t c = 0; c < width; ++c) {
    const float value = static_cast<float>(cell(row * width + c));
    EXPECT_TRUE(value == 0.0f || value == -30000.0f);
    if (value == 0.0f) columns.push_back(c);
  }
  return columns;
}

}  // namespace dezerezizi::testing
