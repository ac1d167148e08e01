// Loudness, true peak and limiting over one hour of 48 kHz stereo, against
// libebur128 on the same signal in the same run. Counters:
//   speedup        libebur128's time ÷ ours (goal ≥ 2 for the loudness meter)
//   diffLU / diffDB our result − libebur128's
//   realtime       audio duration ÷ processing time (goal ≥ 50 for meter +
//                  true-peak meter + limiter on one core)
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "TirlowEngine/SoundChain/LoudnessMeter.h"
#include "TirlowEngine/SoundChain/TruePeak.h"
#include "TirlowEngine/SoundChain/TruePeakLimiter.h"

namespace {

using Channels = std::vector<std::vector<float>>;

constexpr double rate = 48000;
constexpr std::size_t blockFrames = 4800;  // 100 ms, as a render hands them over
constexpr int minutes = 60;
constexpr double hourSeconds = 60.0 * minutes;

// One minute of music-like stereo: filtered noise under a slow envelope
// with a few tones, repeated to make the hour (state runs on throughout).
struct Minute {
  std::vector<Channels> blocks;
  std::vector<std::vector<float>> interleaved;  // per block, for libebur128

  Minute() {
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0, 1);
    const std::size_t frames = std::size_t(rate * 60);
    Channels x(2, std::vector<float>(frames));
    float lowL = 0, lowR = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = double(i) / rate;
      const float envelope = float(0.25 + 0.2 * std::sin(2 * M_PI * 0.3 * t));
      lowL = 0.95f * lowL + 0.05f * normal(random);
      lowR = 0.95f * lowR + 0.05f * normal(random);
      const float tone = float(0.1 * std::sin(2 * M_PI * 220 * t) + 0.05 * std::sin(2 * M_PI * 1760 * t));
      x[0][i] = envelope * (3 * lowL + 0.1f * normal(random)) + tone;
      x[1][i] = envelope * (3 * lowR + 0.1f * normal(random)) + 0.8f * tone;
    }
    for (std::size_t at = 0; at < frames; at += blockFrames) {
      Channels block(2);
      std::vector<float> mixed(2 * blockFrames);
      for (std::size_t c = 0; c < 2; ++c) block[c].assign(x[c].begin() + long(at), x[c].begin() + long(at + blockFrames));
      for (std::size_t i = 0; i < blockFrames; ++i) {
        mixed[2 * i] = block[0][i];
        mixed[2 * i + 1] = block[1][i];
      }
      blocks.push_back(std::move(block));
      interleaved.push_back(std::move(mixed));
    }
  }
};

const Minute& minute() {
  static const Minute signal;
  return signal;
}

template <class Work>
double seconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Reference {
  double loudness = 0;
  double truePeakDB = 0;
};

Reference runLibebur128(int mode) {
  ebur128_state* state = ebur128_init(2, static_cast<unsigned long>(rate), mode);
  for (int m = 0; m < minutes; ++m) {
    for (const auto& block : minute().interleaved) ebur128_add_frames_float(state, block.data(), blockFrames);
  }
  Reference result;
  ebur128_loudness_global(state, &result.loudness);
  if (mode & EBUR128_MODE_TRUE_PEAK) {
    double left = 0, right = 0;
    ebur128_true_peak(state, 0, &left);
    ebur128_true_peak(state, 1, &right);
    result.truePeakDB = 20 * std::log10(std::max(left, right));
  }
  ebur128_destroy(&state);
  return result;
}

void LoudnessMeterAgainstLibebur128(benchmark::State& state) {
  minute();
  double ours = 0, reference = 0, ourLUFS = 0, referenceLUFS = 0;
  for (auto _ : state) {
    ours = seconds([&] {
      tirlow::LoudnessMeter meter(2, rate);
      for (int m = 0; m < minutes; ++m) {
        for (const auto& block : minute().blocks) meter.add(block);
      }
      ourLUFS = meter.integratedLoudness();
    });
    reference = seconds([&] { referenceLUFS = runLibebur128(EBUR128_MODE_I).loudness; });
    benchmark::DoNotOptimize(ourLUFS);
  }
  state.counters["ours_s"] = ours;
  state.counters["libebur128_s"] = reference;
  state.counters["speedup"] = reference / ours;
  state.counters["LUFS"] = ourLUFS;
  state.counters["diffLU"] = ourLUFS - referenceLUFS;
  state.counters["realtime"] = hourSeconds / ours;
}

void LoudnessAndTruePeakAgainstLibebur128(benchmark::State& state) {
  minute();
  double ours = 0, reference = 0;
  double ourLUFS = 0, ourDBTP = 0;
  Reference theirs;
  for (auto _ : state) {
    ours = seconds([&] {
      tirlow::LoudnessMeter meter(2, rate);
      tirlow::TruePeakMeter peak(2, rate);
      for (int m = 0; m < minutes; ++m) {
        for (const auto& block : minute().blocks) {
          meter.add(block);
          peak.add(block);
        }
      }
      ourLUFS = meter.integratedLoudness();
      ourDBTP = peak.dbtp;
    });
    reference = seconds([&] { theirs = runLibebur128(EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK); });
  }
  state.counters["ours_s"] = ours;
  state.counters["libebur128_s"] = reference;
  state.counters["speedup"] = reference / ours;
  state.counters["diffLU"] = ourLUFS - theirs.loudness;
  state.counters["dBTP"] = ourDBTP;
  state.counters["diffDB"] = ourDBTP - theirs.truePeakDB;
}

void MeterTruePeakAndLimiter(benchmark::State& state) {
  minute();
  double elapsed = 0, lufs = 0, dbtp = 0;
  for (auto _ : state) {
    elapsed = seconds([&] {
      tirlow::TruePeakLimiter limiter(2, -1.5, rate);
      tirlow::LoudnessMeter meter(2, rate);
      tirlow::TruePeakMeter peak(2, rate);
      Channels block(2, std::vector<float>(blockFrames));
      for (int m = 0; m < minutes; ++m) {
        for (const auto& source : minute().blocks) {
          // +6 dB so the limiter has work to do.
          for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < blockFrames; ++i) block[c][i] = 2 * source[c][i];
          }
          limiter.process(block);
          meter.add(block);
          peak.add(block);
        }
      }
      const auto end = limiter.flush();
      meter.add(end);
      peak.add(end);
      lufs = meter.integratedLoudness();
      dbtp = peak.dbtp;
    });
  }
  state.counters["seconds"] = elapsed;
  state.counters["realtime"] = hourSeconds / elapsed;
  state.counters["LUFS"] = lufs;
  state.counters["dBTP"] = dbtp;
}

}  // namespace

BENCHMARK(LoudnessMeterAgainstLibebur128)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(LoudnessAndTruePeakAgainstLibebur128)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(MeterTruePeakAndLimiter)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
