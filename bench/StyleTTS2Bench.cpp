// The StyleTTS2 helpers on one core, each against its goal:
// - the normalised log-mel of 10 s of 24 kHz audio, against the bare
//   2048-point transforms of the same 801 windowed frames in the same run
//   (<= 3x, thread CPU time);
// - one million Gaussians of the diffusion noise (<= 40 ms);
// - the pipeline's two alignment products for T = 256 tokens, F = 2,000
//   frames and 512 channels (text frames, and the prosody features
//   transposed), against the same products by plain triple loops in the
//   same run (>= 5x faster).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

#include "Dezerezizi/StyleTTS2/StyleTTS2GlueOps.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2MelExtractor.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2NoiseSource.h"
#include "platform/dsp/Fft/Fft.h"

extern "C" void openblas_set_num_threads(int);

namespace {

namespace G = dezerezizi::StyleTTS2GlueOps;

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::vector<float> tenSeconds() {
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> samples(240000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * 3.14159265358979 * 220.0 * double(i) / 24000.0)) + noise(random);
  }
  return samples;
}

void BM_MelAgainstBareTransforms(benchmark::State& state) {
  const dezerezizi::StyleTTS2MelExtractor extractor;
  const auto samples = tenSeconds();
  const auto padded = dezerezizi::StyleTTS2MelExtractor::reflectPad(samples, 1024);
  const std::size_t frames = (padded.size() - 2048) / 300 + 1;
  platform::dsp::RealFft fft(2048);
  std::vector<float> frame(2048);
  std::vector<std::complex<float>> bins(1025);
  double mel = 0, bare = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    const auto result = extractor.extract(samples);
    benchmark::DoNotOptimize(result.mel.data());
    const double middle = threadSeconds();
    for (std::size_t j = 0; j < frames; ++j) {
      std::copy_n(padded.data() + j * 300, 2048, frame.data());
      fft.forward(frame, bins);
      benchmark::DoNotOptimize(bins.data());
    }
    const double end = threadSeconds();
    mel += middle - start;
    bare += end - middle;
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["mel_cpu_ms"] = 1000 * mel / calls;
  state.counters["transforms_cpu_ms"] = 1000 * bare / calls;
  state.counters["ratio"] = mel / bare;
  state.counters["goal_ratio"] = 3.0;
}
BENCHMARK(BM_MelAgainstBareTransforms)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_MillionGaussians(benchmark::State& state) {
  std::uint64_t seed = 1;
  double cpu = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    dezerezizi::StyleTTS2NoiseSource noise(seed++);
    const auto values = noise.gaussians(1'000'000);
    benchmark::DoNotOptimize(values.data());
    cpu += threadSeconds() - start;
  }
  state.counters["cpu_ms"] = 1000 * cpu / static_cast<double>(state.iterations());
  state.counters["goal_ms"] = 40;
}
BENCHMARK(BM_MillionGaussians)->Unit(benchmark::kMillisecond);

// out[M x N] = a[M x K] b[K x N], the textbook loop order.
std::vector<float> plainProduct(const std::vector<float>& a, std::size_t m, std::size_t k, const std::vector<float>& b,
                                std::size_t n) {
  std::vector<float> out(m * n);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      float sum = 0.0f;
      for (std::size_t p = 0; p < k; ++p) sum += a[i * k + p] * b[p * n + j];
      out[i * n + j] = sum;
    }
  }
  return out;
}

void BM_AlignmentProductsAgainstPlainLoops(benchmark::State& state) {
  constexpr std::size_t tokens = 256, channels = 512, frames = 2000;
  std::vector<std::int64_t> durations(tokens);
  for (std::size_t i = 0; i < tokens; ++i) durations[i] = static_cast<std::int64_t>(frames / tokens + (i < frames % tokens));
  const auto alignment = G::alignmentMatrix(durations);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> text(channels * tokens), prosody(tokens * channels);
  for (auto& v : text) v = uniform(random);
  for (auto& v : prosody) v = uniform(random);
  double fast = 0, plain = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    const auto textFrames = G::matmul(text, channels, tokens, alignment.matrix, alignment.frames);
    const auto prosodyFrames =
        G::matmul(G::transpose(prosody, tokens, channels), channels, tokens, alignment.matrix, alignment.frames);
    benchmark::DoNotOptimize(textFrames.data());
    benchmark::DoNotOptimize(prosodyFrames.data());
    const double middle = threadSeconds();
    const auto plainText = plainProduct(text, channels, tokens, alignment.matrix, frames);
    std::vector<float> transposed(tokens * channels);
    for (std::size_t r = 0; r < tokens; ++r) {
      for (std::size_t c = 0; c < channels; ++c) transposed[c * tokens + r] = prosody[r * channels + c];
    }
    const auto plainProsody = plainProduct(transposed, channels, tokens, alignment.matrix, frames);
    benchmark::DoNotOptimize(plainText.data());
    benchmark::DoNotOptimize(plainProsody.data());
    const double end = threadSeconds();
    fast += middle - start;
    plain += end - middle;
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["products_cpu_ms"] = 1000 * fast / calls;
  state.counters["plain_cpu_ms"] = 1000 * plain / calls;
  state.counters["speedup"] = plain / fast;
  state.counters["goal_speedup"] = 5.0;
}
BENCHMARK(BM_AlignmentProductsAgainstPlainLoops)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // One core: the first processor this process may use, and one BLAS thread.
  cpu_set_t allowed, one;
  sched_getaffinity(0, sizeof allowed, &allowed);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);
  openblas_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
