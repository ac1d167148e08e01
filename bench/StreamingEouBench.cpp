// The end-of-utterance recogniser step by step:
//   - the framework's own cost per step on the scripted (trivial) 160 ms
//     graphs: the mel of one window, the six encoder inputs, the cache swap
//     and the decode (goal: under 1 ms), with the cache bytes the manager
//     copied (goal: none; the encoder's outputs become its next inputs);
//   - with the bench packs (real widths, random weights; made on first need
//     into build/bench-models/), per chunk size, the step latency (mean,
//     p99) and the real-time factor (shift / mean step time) on every core
//     (goal: at least 3, at least 10 for 1280 ms), and in a child process
//     pinned to one core before the runtime starts (goal: mean <= shift,
//     p99 <= 1.5 x shift). Tokens per frame and the ends seen tell the bench
//     pack's behaviour.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "Dezerezizi/Streaming/StreamingEouAsrManager.h"
#include "bench/BenchSignals.h"

using namespace dezerezizi;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Measures the recogniser by feeding it synthetic speech one shift at a time and timing each
// processBufferedAudio call. The scripted benchmark does this in its own loop and watches the
// encoder's inputs through a hook. The bench packs go through benchRun and timeSteps, either in
// this process or in a child copy of this program that main recognises by an environment variable.
// The child pins itself, prints one line of results and exits before Google Benchmark starts;
// childRun reads that line back. Both ways end in report, which turns a StepTimes into counters.
StreamingChunkSize chunkNamed(const std::string& name) {
  if (name == "320ms") return StreamingChunkSize::ms320;
  if (name == "1280ms") return StreamingChunkSize::ms1280;
  return StreamingChunkSize::ms160;
}

// The index is the benchmark argument, 0 to 2 from DenseRange; any value other than 0 or 1 gives
// 1280 ms.
StreamingChunkSize chunkOf(std::int64_t index) {
  return index == 0 ? StreamingChunkSize::ms160 : index == 1 ? StreamingChunkSize::ms320 : StreamingChunkSize::ms1280;
}

fs::path benchFolder(StreamingChunkSize chunk) {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / ("eou-" + std::string(chunk.subfolderName()));
  // vocab.json stands for the whole pack: while it exists the script is not run, so a change to
  // the script takes effect only after the folder is deleted.
  if (!fs::exists(folder / "vocab.json")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/Streaming/models/make_eou_models.py' --bench '" + folder.string() + "' " +
                                std::string(chunk.subfolderName());
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench folder could not be made: " + command);
  }
  return folder;
}

using tirlow::benchsignals::speechLike;

// mean and p99 are in seconds and cover the timed steps only, as does steps. tokens and ends also
// count what the warm-up steps produced.
struct StepTimes {
  double mean = 0;
  double p99 = 0;
  std::size_t steps = 0;
  std::int64_t tokens = 0;
  std::int64_t ends = 0;
};

// Appends one shift at a time and times each step (the first window's
// steps excluded as warm-up).
StepTimes timeSteps(StreamingEouAsrManager& manager, const std::vector<float>& audio) {
  const StreamingChunkSize chunk = manager.chunkSize();
  const auto shift = static_cast<std::size_t>(chunk.shiftSamples());
  const auto first = static_cast<std::size_t>(chunk.windowSamples());
  StepTimes result;
  std::int64_t ends = 0;
  // Rearming after each end lets the rest of the audio be recognised too, so that later ends are
  // counted and later steps still do their work.
  manager.setEouCallback([&](const std::string&) {
    ++ends;
    manager.rearm(true);
  });
  std::vector<double> times;
  std::size_t at = 0;
  const auto append = [&](std::size_t count) {
    // Clamps to the audio that is left. Only the opening append can be cut short, as the loop
    // below checks that a whole shift remains.
    const std::size_t n = std::min(count, audio.size() - at);
    manager.appendAudio(AudioPCMBuffer::fromChannels(16000, {std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                                                                 audio.begin() + static_cast<std::ptrdiff_t>(at + n))}));
    at += n;
  };
  // Leaves the buffer one shift short of a window, so that the first append in the loop completes
  // it and even the first timed call has a full window to work on.
  append(first - shift);
  // report adds the same 3 back to get the number of steps that produced the tokens, so the two
  // must change together. The audio must reach at least a fourth step, or there would be no times
  // to average or rank.
  std::size_t warmUp = 3;
  while (at + shift <= audio.size()) {
    append(shift);
    // The clock starts after the append, so building and copying the audio buffer is not part of
    // the step time.
    const auto start = Clock::now();
    manager.processBufferedAudio();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (warmUp > 0) {
      --warmUp;
      continue;
    }
    times.push_back(seconds);
  }
  // Read before finish, so the count covers just the steps of the loop, which is what report
  // divides by. The ends are read after finish and include any it raises.
  result.tokens = static_cast<std::int64_t>(manager.accumulatedTokenIds().size());
  manager.finish();
  result.steps = times.size();
  result.mean = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
  std::sort(times.begin(), times.end());
  // Nearest-rank percentile on the sorted times: 250 steps give ceil(247.5) - 1 = index 247, and
  // 10 steps give index 9, the slowest.
  result.p99 = times[std::min(times.size() - 1, static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(times.size()))) - 1)];
  result.ends = ends;
  return result;
}

void BM_FrameworkStepScripted(benchmark::State& state) {
  const StreamingChunkSize chunk = StreamingChunkSize::ms160;
  StreamingEouAsrManager manager({}, chunk);
  manager.loadModelsFrom(fs::path(DEZEREZIZI_EOU_MODELS_DIR) / "scripted" / "160ms");
  // The arrays the encoder reads against those the manager holds: a copy
  // would hand the encoder another array.
  std::int64_t copiedBytes = 0;
  std::int64_t steps = 0;
  StreamingEouAsrManager::Hooks hooks;
  // The check has to happen before the prediction, while the manager still holds the caches this
  // call is given; afterwards the encoder's outputs take their place. A cache that is another
  // array counts with its full byte length.
  hooks.beforePrediction = [&](std::string_view model, const platform::ml::FeatureProvider& inputs) {
    if (model != "streaming_encoder") return;
    const StreamingEouAsrManager::EncoderState held = manager.encoderState();
    const std::pair<const char*, const std::optional<platform::ml::MultiArray>*> caches[] = {
        {"pre_cache", &held.preCache},
        {"cache_last_channel", &held.cacheLastChannel},
        {"cache_last_time", &held.cacheLastTime},
        {"cache_last_channel_len", &held.cacheLastChannelLen}};
    for (const auto& [name, array] : caches) {
      const platform::ml::MultiArray given = inputs.featureValue(name)->multiArrayValue();
      if (!given.isSameArray(**array)) copiedBytes += static_cast<std::int64_t>(given.byteLength());
    }
    ++steps;
  };
  manager.setHooks(hooks);
  const std::vector<float> audio = speechLike(60 * 16000);
  const auto shift = static_cast<std::size_t>(chunk.shiftSamples());
  manager.appendAudio(AudioPCMBuffer::fromChannels(16000, {std::vector<float>(audio.begin(), audio.begin() + 1280)}));
  std::size_t at = 1280;
  double stepSeconds = 0;
  for (auto _ : state) {
    // When the minute of audio runs out, the stream starts again from the same opening 1280
    // samples with the clock paused, so any number of iterations can run.
    if (at + shift > audio.size()) {
      state.PauseTiming();
      manager.reset();
      manager.appendAudio(AudioPCMBuffer::fromChannels(16000, {std::vector<float>(audio.begin(), audio.begin() + 1280)}));
      at = 1280;
      state.ResumeTiming();
    }
    manager.appendAudio(AudioPCMBuffer::fromChannels(
        16000, {std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                   audio.begin() + static_cast<std::ptrdiff_t>(at + shift))}));
    at += shift;
    const auto start = Clock::now();
    manager.processBufferedAudio();
    // Sums the processing alone. The time Google Benchmark itself reports also includes the append
    // above, so step_us is the figure to hold against the goal.
    stepSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  // The parts: the mel of one window alone.
  AudioMelSpectrogram::Configuration melConfiguration;
  AudioMelSpectrogram mel(melConfiguration);
  const auto melStart = Clock::now();
  // 2560 samples are 160 ms at 16 kHz. The total in microseconds over 1,000 calls, divided by
  // 1,000, gives the cost of one call.
  for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(mel.computeFlatTransposed(std::span(audio).first(2560)));
  const double melUs = std::chrono::duration<double, std::micro>(Clock::now() - melStart).count() / 1000;
  state.counters["step_us"] = stepSeconds / static_cast<double>(state.iterations()) * 1e6;
  state.counters["mel_us"] = melUs;
  state.counters["cache_bytes_copied"] = static_cast<double>(copiedBytes);
  // Should stay close to the iteration count; far fewer calls would mean that many timed steps
  // never reached the encoder and step_us is too low.
  state.counters["encoder_calls"] = static_cast<double>(steps);
  state.SetLabel("scripted 160 ms graphs; goals: step_us < 1000, cache_bytes_copied = 0");
}
BENCHMARK(BM_FrameworkStepScripted)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3);

void report(benchmark::State& state, StreamingChunkSize chunk, const StepTimes& t, const std::string& label) {
  const double shift = static_cast<double>(chunk.shiftSamples()) / 16000;
  state.counters["mean_ms"] = t.mean * 1e3;
  state.counters["p99_ms"] = t.p99 * 1e3;
  state.counters["shift_ms"] = shift * 1e3;
  // Audio time over processing time: a shift of 0.16 s handled in 0.04 s gives 4.
  state.counters["rtf"] = shift / t.mean;
  state.counters["p99_over_shift"] = t.p99 / shift;
  state.counters["steps"] = static_cast<double>(t.steps);
  // For example, 50 tokens from 97 timed and 3 warm-up steps of 2 frames each give 50 / 200 =
  // 0.25.
  state.counters["tokens_per_frame"] =
      static_cast<double>(t.tokens) / (static_cast<double>(t.steps + 3) * static_cast<double>(chunk.encoderFramesPerChunk()));
  state.counters["ends"] = static_cast<double>(t.ends);
  state.SetLabel(label);
}

StepTimes benchRun(StreamingChunkSize chunk, double seconds) {
  // A new manager for each run. Loading the models and making the audio count in the benchmark's
  // wall time but not in the step times.
  StreamingEouAsrManager manager({}, chunk);
  manager.loadModelsFrom(benchFolder(chunk));
  return timeSteps(manager, speechLike(static_cast<std::size_t>(seconds * 16000)));
}

void BM_BenchPackAllCores(benchmark::State& state) {
  const StreamingChunkSize chunk = chunkOf(state.range(0));
  // Makes the pack before the loop, so that a first run does not time the script.
  benchFolder(chunk);
  StepTimes t;
  for (auto _ : state) t = benchRun(chunk, 60);
  const std::string goal = chunk == StreamingChunkSize::ms1280 ? "rtf >= 10" : "rtf >= 3";
  report(state, chunk, t, std::string(chunk.subfolderName()) + ", every core; goal: " + goal);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_BenchPackAllCores)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same in a child process pinned to one core.
StepTimes childRun(StreamingChunkSize chunk) {
  // The variable is set for the child alone. The path spells out this process's id because popen
  // runs a shell, where /proc/self/exe would name the shell.
  const std::string command = "TIRLOW_EOU_BENCH_CHILD=" + std::string(chunk.subfolderName()) + " /proc/" +
                              std::to_string(::getpid()) + "/exe";
  StepTimes t;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return t;
  long steps = 0, tokens = 0, ends = 0;
  // The format must match the printf in main field by field. Anything else the child printed first
  // would stop the match and leave the times at 0.
  if (std::fscanf(pipe, "mean %lf p99 %lf steps %ld tokens %ld ends %ld", &t.mean, &t.p99, &steps, &tokens, &ends) != 5) {
    t = {};
  }
  t.steps = static_cast<std::size_t>(steps);
  t.tokens = tokens;
  t.ends = ends;
  ::pclose(pipe);
  return t;
}

void BM_BenchPackOneCore(benchmark::State& state) {
  const StreamingChunkSize chunk = chunkOf(state.range(0));
  // Here the pack must also exist before the child starts: the script shares the child's standard
  // output, and its messages would come ahead of the result line.
  benchFolder(chunk);
  StepTimes t;
  for (auto _ : state) t = childRun(chunk);
  report(state, chunk, t, std::string(chunk.subfolderName()) + ", one core; goals: mean_ms <= shift_ms, p99_over_shift <= 1.5");
}
BENCHMARK(BM_BenchPackOneCore)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* child = std::getenv("TIRLOW_EOU_BENCH_CHILD")) {
    // Pinned before any runtime thread exists.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    // Takes the first processor this process may use rather than processor 0, which a container or
    // taskset may have excluded: from 4, 5 and 6 it picks 4.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &pinned);
        break;
      }
    }
    sched_setaffinity(0, sizeof pinned, &pinned);
    const StepTimes t = benchRun(chunkNamed(child), 60);
    // Times go out in seconds with six decimals, so the parent sees them to the microsecond.
    std::printf("mean %f p99 %f steps %zu tokens %ld ends %ld\n", t.mean, t.p99, t.steps, static_cast<long>(t.tokens),
                static_cast<long>(t.ends));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
