// The speech package's converter from 44.1 kHz stereo to 16 kHz mono: a
// 10 s buffer in memory, and a 10 s 16-bit WAV file read and converted.
// Goal: at least 200x real time; the counter gives seconds of audio per
// second of work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace {
constexpr double rate = 44100;
constexpr int frames = 441000;

std::vector<float> tone(double frequency) {
  std::vector<float> values(frames);
  for (int i = 0; i < frames; ++i) values[i] = 0.4f * static_cast<float>(std::sin(2 * 3.141592653589793 * frequency * i / rate));
  return values;
}

void reportRealTime(benchmark::State& state) {
  state.counters["realtime_x"] = benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void convertStereoBuffer(benchmark::State& state) {
  const auto buffer = dezerezizi::AudioPCMBuffer::fromChannels(rate, {tone(440), tone(660)});
  const dezerezizi::AudioConverter converter;
  for (auto _ : state) {
    auto samples = converter.resampleBuffer(buffer);
    benchmark::DoNotOptimize(samples.data());
  }
  reportRealTime(state);
}

void convertStereoFile(benchmark::State& state) {
  auto folder = platform::PrivateTempFolder::create("dezerezizi-bench-");
  const auto path = folder.path() / "stereo.wav";
  {
    const auto left = tone(440), right = tone(660);
    std::ofstream out(path, std::ios::binary);
    const auto u16 = [&](unsigned v) { out.put(char(v & 0xFF)).put(char(v >> 8)); };
    const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    out << "RIFF";
    u32(36 + frames * 4);
    out << "WAVEfmt ";
    u32(16), u16(1), u16(2), u32(44100), u32(44100 * 4), u16(4), u16(16);
    out << "data";
    u32(frames * 4);
    for (int i = 0; i < frames; ++i) {
      u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(left[i] * 32767)));
      u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(right[i] * 32767)));
    }
  }
  const dezerezizi::AudioConverter converter;
  for (auto _ : state) {
    auto samples = converter.resampleAudioFile(path);
    benchmark::DoNotOptimize(samples.data());
  }
  reportRealTime(state);
}
}  // namespace

BENCHMARK(convertStereoBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(convertStereoFile)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
