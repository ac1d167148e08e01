// What the diarizer benchmarks share: clocks, speaker turns of three
// harmonic voices, and the bare matrix products of the real-width models.
#pragma once

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <utility>
#include <random>
#include <vector>

#include "bench/BenchTiming.h"

namespace bench {

using Clock = std::chrono::steady_clock;
using tirlow::benchtiming::since;

// CPU seconds of the whole process: the figures of one core stay those of
// the work itself when other programs share the core.
inline double cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Three harmonic voices (110, 200 and 320 Hz) in turns of 3 to 6 s with
// 0.5 s pauses, over a faint noise floor, at 16 kHz. The same seed gives
// the same samples.
inline std::vector<float> harmonicVoices(double seconds, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.001f);
  std::uniform_real_distribution<double> length(3.0, 6.0);
  std::vector<float> out(static_cast<std::size_t>(16000 * seconds));
  for (auto& v : out) v = noise(random);
  const double pitches[3] = {110, 200, 320};
  double at = 0.3;
  for (int turn = 0; at < seconds - 1; ++turn) {
    const double end = std::min(seconds - 0.5, at + length(random));
    const double f = pitches[turn % 3];
    for (auto i = static_cast<std::size_t>(at * 16000); i < static_cast<std::size_t>(end * 16000); ++i) {
      const double x = 2 * M_PI * f * static_cast<double>(i) / 16000.0;
      out[i] += static_cast<float>(0.2 * (std::sin(x) + 0.4 * std::sin(2 * x) + 0.2 * std::sin(3 * x)));
    }
    at = end + 0.5;
  }
  return out;
}

struct Gemm {
  std::int64_t batch, m, n, k;
  bool transB;
};

// The real-width backbone at N positions, in the order it runs: 17
// conformer layers of 512 (8 heads, feed-forward 2048), the step to 192 and
// 18 transformer layers of 192.
inline std::vector<Gemm> backboneProducts(std::int64_t N) {
  std::vector<Gemm> out;
  for (int l = 0; l < 17; ++l) {
    const Gemm block[] = {{1, N, 2048, 512, false}, {1, N, 512, 2048, false}, {1, N, 512, 512, false},
                          {1, N, 512, 512, false},  {1, N, 512, 512, false},  {8, N, N, 64, true},
                          {8, N, 64, N, false},     {1, N, 512, 512, false},  {1, N, 1024, 512, false},
                          {1, N, 512, 512, false},  {1, N, 2048, 512, false}, {1, N, 512, 2048, false}};
    out.insert(out.end(), std::begin(block), std::end(block));
  }
  out.push_back({1, N, 192, 512, false});
  for (int l = 0; l < 18; ++l) {
    const Gemm layer[] = {{1, N, 192, 192, false}, {1, N, 192, 192, false}, {1, N, 192, 192, false},
                          {8, N, N, 24, true},     {8, N, 24, N, false},    {1, N, 192, 192, false},
                          {1, N, 768, 192, false}, {1, N, 192, 768, false}};
    out.insert(out.end(), std::begin(layer), std::end(layer));
  }
  return out;
}

// The products on their own, on OpenBLAS's current threads.
class Products {
 public:
  explicit Products(std::vector<Gemm> products) : products_(std::move(products)) {
    for (const Gemm& p : products_) {
      a_.emplace_back(static_cast<std::size_t>(p.batch * p.m * p.k), 0.01f);
      b_.emplace_back(static_cast<std::size_t>(p.batch * p.k * p.n), 0.01f);
      c_.emplace_back(static_cast<std::size_t>(p.batch * p.m * p.n), 0.0f);
    }
  }
  double run() {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < products_.size(); ++i) {
      const Gemm& p = products_[i];
      for (std::int64_t j = 0; j < p.batch; ++j)
        cblas_sgemm(CblasRowMajor, CblasNoTrans, p.transB ? CblasTrans : CblasNoTrans, int(p.m), int(p.n), int(p.k),
                    1.0f, a_[i].data() + j * p.m * p.k, int(p.k), b_[i].data() + j * p.k * p.n,
                    int(p.transB ? p.k : p.n), 0.0f, c_[i].data() + j * p.m * p.n, int(p.n));
    }
    return since(start);
  }

 private:
  std::vector<Gemm> products_;
  std::vector<std::vector<float>> a_, b_, c_;
};

}  // namespace bench
