// The unified recognisers with bench packs of real widths and random weights
// (24 conformer layers of 1,024, a 2 x 640 LSTM decoder, a 640-wide joint;
// made on first need into build/bench-models/, never by the build):
//   - a 10-minute espeak-ng recording through the offline recogniser:
//     real-time factor on one pinned core (goal: at least 3, a child process
//     pinned before the runtime starts) and on 8 cores (goal: at least 10),
//     and the share of the transcription spent outside model predictions,
//     timed stage by stage (features, merge, text and timings; goal: under
//     2 %);
//   - one streaming step per variant on 8 cores against the chunk it
//     commits, over 40 s of speech (goal: the 2080 and 1120 ms variants
//     within half their chunk; 640 and 320 ms reported), and per core over
//     15 s;
//   - one 15 s window's features with their normalisation on one core
//     (goal: at most 20 ms);
//   - one minute through the Nemotron pack (joint over 4,096 classes),
//     reported.
// Wall times swing on a shared machine: CPU seconds are reported beside them.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/ASR/ChunkProcessor.h"
#include "Dezerezizi/StreamingVariants/StreamingModelVariant.h"
#include "Dezerezizi/Unified/StreamingUnifiedAsrManager.h"
#include "Dezerezizi/Unified/UnifiedAsrManager.h"
#include "bench/OneUtteranceBenchSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "bench/BenchTiming.h"

using namespace dezerezizi;
using V = StreamingModelVariant;

namespace {

using Clock = std::chrono::steady_clock;

using tirlow::benchtiming::since;

// CPU time summed over all threads of this process, so with eight busy threads it can advance up
// to eight times as fast as the wall clock. Time spent in child processes is not in it.
double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Goes into both the pack's folder name and the generator's arguments, so another value leads to
// another folder instead of picking up a pack of the old depth.
constexpr int layers = 24;

// build/bench-models/unified-<family>-24-layers; metadata.json is written last.
std::filesystem::path benchPack(const std::string& family, const std::string& encoders = "") {
  const auto folder = std::filesystem::path(TIRLOW_BINARY_DIR) / "bench-models" /
                      ("unified-" + family + "-" + std::to_string(layers) + "-layers");
  // Because this file comes last, its presence marks a finished pack; a run that was interrupted
  // leaves none and the generator starts again. A pack that is found is used as it stands, so
  // `encoders` only matters when one is made.
  if (!std::filesystem::exists(folder / "metadata.json")) {
    // The quotes keep a path with spaces as one shell argument. `encoders` stays unquoted, so an
    // empty one adds no argument at all.
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/Unified/models/make_unified_models.py' --bench '" + folder.string() + "' " +
                                family + " " + std::to_string(layers) + " " + encoders;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench pack could not be made: " + command);
  }
  return folder;
}

platform::ml::ModelConfiguration cpu() {
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = platform::ml::ComputeUnits::cpuOnly;
  return configuration;
}

// One sentence from espeak-ng as 16 kHz mono floats (sox converts).
std::vector<float> speak(const std::string& text) {
  auto folder = platform::PrivateTempFolder::create("unified-bench-speech-");
  const auto wav = folder.path() / "speech.wav";
  const auto raw = folder.path() / "speech.f32";
  // The shell wraps the text in single quotes, so it must hold none itself; the sentences in
  // speech() have none. With -R sox uses a fixed random seed, and the raw type writes no header,
  // so the file is nothing but samples.
  const std::string command = "espeak-ng -w '" + wav.string() + "' '" + text + "' && sox -R '" + wav.string() +
                              "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng or sox failed");
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The integer division drops a trailing partial sample, and the copy below takes its length from
  // the floats, not the bytes.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// `seconds` of sentences with pauses of 0.3 to 1.5 s between them.
std::vector<float> speech(double seconds) {
  static const char* sentences[] = {
      "Welcome back to the show, today we talk about rivers and the towns that grew along them.",
      "The first settlers came for the water, and they stayed for the fish and the trade.",
      "By the eighteenth century the river carried grain, timber and stone to the coast.",
      "My guest has spent twenty years walking its banks with a notebook and a camera.",
      "She says the river changes its mind every spring, and the maps never keep up.",
      "We will hear about floods, about bridges, and about a ferry that ran for two hundred years.",
  };
  static std::vector<std::vector<float>> spoken;
  static std::once_flag once;
  // The sentences are synthesised on the first call only; later calls reuse them and start no
  // espeak-ng.
  std::call_once(once, [] {
    for (const char* s : sentences) spoken.push_back(speak(s));
  });
  // 600 s gives 9,600,000 samples. Nothing below is random, so a shorter request is exactly the
  // beginning of a longer one.
  const auto total = static_cast<std::size_t>(seconds * 16000);
  std::vector<float> out;
  out.reserve(total);
  for (std::size_t i = 0; out.size() < total; ++i) {
    const auto& s = spoken[i % spoken.size()];
    out.insert(out.end(), s.begin(), s.end());
    // The pause depends on i alone: 4,800 samples (0.3 s) for i = 0, 12,719 (0.79 s) for i = 1,
    // 20,638 (1.29 s) for i = 2. The remainder stays below 19,200, so the longest is 23,999, just
    // under 1.5 s. The pauses differ even where the six sentences come round again.
    out.resize(out.size() + 4800 + (i * 7919) % 19200, 0.0f);
  }
  // The loop overshoots by part of a sentence or pause; this cuts back to the exact length that
  // the real-time factors divide by.
  out.resize(total);
  return out;
}

// Builds the manager and loads its models on the first call, making the pack if need be, and keeps
// it until the process ends. Callers fetch it before they start a clock, so that none of this is
// timed.
UnifiedAsrManager& offline() {
  static UnifiedAsrManager* manager = [] {
    auto* m = new UnifiedAsrManager(cpu(), *V(V::parakeetUnifiedOffline15s).unifiedManagerConfig(),
                                    UnifiedEncoderPrecision::int8);
    m->loadModels(benchPack("parakeet"));
    return m;
  }();
  return *manager;
}

// What a transcription does outside model predictions, timed stage by stage
// on the same recording: every window's features, the seam merge of the
// window tokens, and the text, timings and confidence.
struct Outside {
  // Seconds of wall time; the counters turn them into milliseconds.
  double features = 0, merge = 0, result = 0;
  std::int64_t windows = 0, tokens = 0;
};

// Repeats the steps of a transcription one by one. The predictions themselves run in decodeWindow,
// between the first and the second timed stretch, so they are needed for the tokens but counted in
// no stage.
Outside outsidePredictions(UnifiedAsrManager& manager, const std::vector<float>& samples) {
  Outside outside;
  const auto n = static_cast<std::int64_t>(samples.size());
  const UnifiedBatchLayout& layout = manager.layout();
  const auto starts = layout.windowStarts(n);
  outside.windows = static_cast<std::int64_t>(starts.size());
  // Made before the clock starts: the extractor's setup is not part of the features' time.
  const UnifiedMelExtractor mel = UnifiedMelExtractor::make(128, layout.paddedWindowSamples());
  auto t = Clock::now();
  for (const std::int64_t s : starts) {
    const std::int64_t end = std::min(n, s + layout.windowSamples());
    // Every window gets a buffer of the full padded length, zero beyond its samples. The last
    // window may be shorter, so extract is also told how many samples are real. Filling the buffer
    // counts as feature time.
    std::vector<float> buffer(static_cast<std::size_t>(layout.paddedWindowSamples()), 0.0f);
    std::copy(samples.begin() + s, samples.begin() + end, buffer.begin());
    benchmark::DoNotOptimize(mel.extract(buffer, end - s).mel.data<float>());
  }
  outside.features = since(t);

  std::vector<std::vector<WindowToken>> windows;
  for (const std::int64_t s : starts) windows.push_back(manager.decodeWindow(samples, s, std::min(n, s + layout.windowSamples())));
  const streaming::Tokenizer tokenizer(benchPack("parakeet") / "vocab.json");
  // The clock restarts after the windows are decoded and the vocabulary is read. The merge time
  // does include building the merger and the two token tables.
  t = Clock::now();
  const ChunkProcessor merger(std::make_shared<const ArrayAudioSampleSource>(samples), n, AppLogger("ChunkProcessor"),
                              2.0, 1280, 0);
  const auto boundary = ChunkProcessor::wordBoundaryTokenIds(tokenizer.idToToken());
  const auto fold = ChunkProcessor::caseFoldCanonicalIds(tokenizer.idToToken());
  // Needs at least one window. The result grows from the left: each later window is merged into
  // everything merged so far.
  std::vector<WindowToken> merged = windows.front();
  for (std::size_t i = 1; i < windows.size(); ++i) {
    // Frames are sample positions divided by 1,280, which is 80 ms at 16 kHz: sample 128,000 is
    // frame 100, at 8 s. The end is capped at n because the last window can reach past the
    // recording.
    const ChunkProcessor::WindowFrames previous{starts[i - 1] / 1280, std::min(n, starts[i - 1] + layout.windowSamples()) / 1280};
    const ChunkProcessor::WindowFrames current{starts[i] / 1280, std::min(n, starts[i] + layout.windowSamples()) / 1280};
    merged = merger.mergeOverlappingTokens(merged, windows[i], boundary, fold, std::nullopt,
                                           std::make_pair(previous, current));
  }
  // The sort is stable, so tokens with equal timestamps keep the order the merge gave them before
  // the seam pass reads the list.
  std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  merged = merger.removeSeamDuplicates(merged, tokenizer.idToToken());
  outside.merge = since(t);
  outside.tokens = static_cast<std::int64_t>(merged.size());

  t = Clock::now();
  std::vector<std::int64_t> ids;
  float sum = 0;
  for (const auto& w : merged) ids.push_back(w.token), sum += w.confidence;
  benchmark::DoNotOptimize(tokenizer.decode(ids).data());
  // 0.08 is the length in seconds of one 1,280-sample frame, the unit used for the window frames
  // above.
  benchmark::DoNotOptimize(
      UnifiedAsrManager::makeTokenTimings(merged, tokenizer.idToToken(), static_cast<double>(n) / 16000, 0.08).data());
  benchmark::DoNotOptimize(sum);
  outside.result = since(t);
  return outside;
}

void BM_OfflineTenMinutesEightCores(benchmark::State& state) {
  const auto guard = onebench::limitThreads(8);
  const double seconds = 600;
  const auto samples = speech(seconds);
  // Speech and models are ready before the loop, so neither enters the transcription time.
  auto& manager = offline();
  double best = 1e9, cpuSeconds = 0;
  for (auto _ : state) {
    const double cpuStart = processCpuSeconds();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(manager.transcribeWithResult(samples).text.data());
    best = std::min(best, since(start));
    cpuSeconds = processCpuSeconds() - cpuStart;
  }
  // Runs after the timed loop and decodes every window a second time, which lengthens the run but
  // not transcribe_s.
  const Outside outside = outsidePredictions(manager, samples);
  const double outsideTotal = outside.features + outside.merge + outside.result;
  state.counters["rtf"] = seconds / best;
  state.counters["transcribe_s"] = best;
  state.counters["cpu_s"] = cpuSeconds;
  state.counters["windows"] = static_cast<double>(outside.windows);
  state.counters["tokens"] = static_cast<double>(outside.tokens);
  state.counters["features_ms"] = outside.features * 1e3;
  state.counters["merge_ms"] = outside.merge * 1e3;
  state.counters["result_ms"] = outside.result * 1e3;
  // The stages come from their own pass and are set against the transcription's wall time: 0.6 s
  // of stages beside a 60 s transcription gives 0.01.
  state.counters["outside_share"] = outsideTotal / best;
  state.SetLabel("10 min, 8 cores; goals: rtf >= 10, outside_share < 0.02");
}
// One iteration keeps the library from repeating a long run to fill its minimum time. Real time is
// reported because the main thread's CPU time would miss the work of other threads.
BENCHMARK(BM_OfflineTenMinutesEightCores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A child of this program pinned to one core before the runtime starts.
std::string child(const std::string& task) {
  // The path names this process by number because a shell runs the command, and /proc/self would
  // then mean the shell or what it starts. The variable is set for the child alone and sends its
  // main() into the task branch.
  const std::string command =
      "TIRLOW_UNIFIED_BENCH_CHILD='" + task + "' /proc/" + std::to_string(::getpid()) + "/exe";
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty answer does not parse, so the calling benchmark is marked as skipped with an error.
  if (!pipe) return {};
  char line[256] = {};
  std::string out;
  while (std::fgets(line, sizeof line, pipe)) out += line;
  ::pclose(pipe);
  // Only standard output is collected and the exit status is not looked at: a child that fails
  // shows by the missing result line.
  return out;
}

// The benchmark's own time covers the whole child, with speech synthesis and model loading; the
// figures to read are the counters, which the child measures around the transcription alone.
void BM_OfflineTenMinutesOneCore(benchmark::State& state) {
  double rtf = 0, cpuRtf = 0;
  for (auto _ : state) {
    const std::string out = child("offline");
    // The pattern must stay in step with the printf in main(). Both numbers have to be read, or
    // the child's output becomes the error message.
    if (std::sscanf(out.c_str(), "rtf %lf cpu_rtf %lf", &rtf, &cpuRtf) != 2) state.SkipWithError(out.c_str());
  }
  state.counters["rtf_per_core"] = rtf;
  state.counters["cpu_rtf_per_core"] = cpuRtf;
  state.SetLabel("10 min, pinned to one core; goal: rtf_per_core >= 3");
}
BENCHMARK(BM_OfflineTenMinutesOneCore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The position in this array is the benchmark argument and also the number sent to the child, so
// the four entries and DenseRange(0, 3) must change together.
const V::Case variants[] = {V::parakeetUnified2080ms, V::parakeetUnified1120ms, V::parakeetUnified640ms,
                            V::parakeetUnified320ms};

// The first three are processing times per step; chunkMs is the length of the audio that a step
// takes in.
struct StepTimes {
  double meanMs = 0, p95Ms = 0, cpuMeanMs = 0, chunkMs = 0;
};

// `seconds` of speech a chunk at a time; the steps once the window is
// full, each one window.
StepTimes streamingSteps(V::Case variant, double seconds) {
  const UnifiedConfig config = *V(variant).unifiedConfig();
  StreamingUnifiedAsrManager manager(cpu(), config, UnifiedEncoderPrecision::int8);
  manager.loadModels(benchPack("parakeet"));
  const auto samples = speech(seconds);
  const std::int64_t chunk = config.chunkSamples();
  // The first feed is one chunk plus the right context and is processed untimed; each later feed
  // is exactly one chunk.
  const std::int64_t first = config.chunkSamples() + config.rightContextSamples();
  manager.appendAudio(AudioPCMBuffer::fromChannels(16000, {{samples.begin(), samples.begin() + first}}));
  manager.processBufferedAudio();
  std::vector<double> wall, cpuTimes;
  // `at` counts the samples already fed. A remainder shorter than a chunk at the end is left out,
  // so no step is timed on partial input.
  for (std::int64_t at = first; at + chunk <= static_cast<std::int64_t>(samples.size()); at += chunk) {
    manager.appendAudio(AudioPCMBuffer::fromChannels(16000, {{samples.begin() + at, samples.begin() + at + chunk}}));
    const double c = processCpuSeconds();
    const auto start = Clock::now();
    manager.processBufferedAudio();
    // Earlier steps still have to run, since they fill the window, but with less audio behind them
    // they would distort the mean.
    if (at >= config.streamingWindowSamples()) {
      wall.push_back(since(start) * 1e3);
      cpuTimes.push_back((processCpuSeconds() - c) * 1e3);
    }
  }
  StepTimes times;
  times.chunkMs = static_cast<double>(chunk) * 1000.0 / 16000.0;
  // Speech too short to fill the window leaves no steps. Returning here avoids a division by zero
  // and the wrap-around of size() - 1 below.
  if (wall.empty()) return times;
  times.meanMs = std::accumulate(wall.begin(), wall.end(), 0.0) / static_cast<double>(wall.size());
  times.cpuMeanMs = std::accumulate(cpuTimes.begin(), cpuTimes.end(), 0.0) / static_cast<double>(cpuTimes.size());
  std::sort(wall.begin(), wall.end());
  // The index is rounded down: with 20 steps 0.95 * 19 = 18.05 picks entry 18, the second slowest.
  times.p95Ms = wall[static_cast<std::size_t>(0.95 * static_cast<double>(wall.size() - 1))];
  return times;
}

void BM_StreamingStepEightCores(benchmark::State& state) {
  const auto guard = onebench::limitThreads(8);
  const V::Case variant = variants[state.range(0)];
  StepTimes times;
  for (auto _ : state) times = streamingSteps(variant, 40);
  state.counters["step_ms"] = times.meanMs;
  state.counters["step_p95_ms"] = times.p95Ms;
  state.counters["step_cpu_ms"] = times.cpuMeanMs;
  state.counters["chunk_ms"] = times.chunkMs;
  state.counters["step_per_chunk"] = times.meanMs / times.chunkMs;
  // Only chooses the label; a step over the goal does not fail the benchmark.
  const bool goal = variant == V::parakeetUnified2080ms || variant == V::parakeetUnified1120ms;
  state.SetLabel(std::string(V(variant).rawValue()) + (goal ? "; goal: step_per_chunk <= 0.5" : "; reported"));
}
BENCHMARK(BM_StreamingStepEightCores)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_StreamingStepOneCore(benchmark::State& state) {
  const V::Case variant = variants[state.range(0)];
  double step = 0, chunk = 0;
  for (auto _ : state) {
    // For argument 2 the child gets "step 2" and looks up the same entry of `variants`.
    const std::string out = child("step " + std::to_string(state.range(0)));
    if (std::sscanf(out.c_str(), "step_ms %lf chunk_ms %lf", &step, &chunk) != 2) state.SkipWithError(out.c_str());
  }
  state.counters["step_ms_per_core"] = step;
  state.counters["chunk_ms"] = chunk;
  // `chunk` stays 0 when the child's line could not be read.
  state.counters["step_per_chunk"] = chunk > 0 ? step / chunk : 0;
  state.SetLabel(std::string(V(variant).rawValue()) + ", pinned to one core; reported");
}
BENCHMARK(BM_StreamingStepOneCore)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WindowFeatures(benchmark::State& state) {
  const auto guard = onebench::limitThreads(1);
  // 240,000 samples are 15 s at 16 kHz, exactly what speech(15) returns, so the window is full and
  // has no padding.
  const UnifiedMelExtractor mel = UnifiedMelExtractor::make(128, 240000);
  const auto samples = speech(15);
  for (auto _ : state) benchmark::DoNotOptimize(mel.extract(samples, 240000).mel.data<float>());
  state.counters["goal_ms"] = 20;
  state.SetLabel("15 s window, features and normalisation, one thread; goal: at most 20 ms");
}
BENCHMARK(BM_WindowFeatures)->Unit(benchmark::kMillisecond);

void BM_NemotronOneMinuteEightCores(benchmark::State& state) {
  const auto guard = onebench::limitThreads(8);
  const UnifiedConfig config = UnifiedConfig::make(
      70, 13, 13, 16000, 1280, 128, 2, 640, std::nullopt, 10, true,
      UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::de));
  UnifiedAsrManager manager(cpu(), config, UnifiedEncoderPrecision::int8);
  // The second argument is handed to the pack generator and has no effect once the pack exists.
  manager.loadModels(benchPack("nemotron", "offline"));
  const auto samples = speech(60);
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(manager.transcribeWithResult(samples).text.data());
    best = std::min(best, since(start));
  }
  state.counters["rtf"] = 60 / best;
  state.SetLabel("1 min, Nemotron (4,096 classes), 8 cores; reported");
}
BENCHMARK(BM_NemotronOneMinuteEightCores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Takes the lowest-numbered core the process may use, not simply core 0, which a container or
// taskset may have ruled out: with cores 4 to 6 allowed it pins to 4.
void pinToOneCore() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &pinned);
      break;
    }
  }
  // Pid 0 means the calling thread. Threads started later inherit the mask, while those already
  // running would keep theirs, so this has to come before anything starts a thread.
  sched_setaffinity(0, sizeof pinned, &pinned);
}

}  // namespace

// Plays two parts: with the variable set it is the pinned child that does one task and prints one
// line, otherwise it runs the benchmarks.
int main(int argc, char** argv) {
  if (const char* task = std::getenv("TIRLOW_UNIFIED_BENCH_CHILD")) {
    pinToOneCore();
    const auto guard = onebench::limitThreads(1);
    const std::string what(task);
    if (what == "offline") {
      const double seconds = 600;
      const auto samples = speech(seconds);
      auto& manager = offline();
      // Both clocks start after the speech and the models are ready, so the factors describe the
      // transcription alone.
      const double cpuStart = processCpuSeconds();
      const auto start = Clock::now();
      manager.transcribeWithResult(samples);
      std::printf("rtf %f cpu_rtf %f\n", seconds / since(start), seconds / (processCpuSeconds() - cpuStart));
    } else if (what.rfind("step ", 0) == 0) {
      // Skips the five characters of "step " and reads the index behind them.
      const StepTimes times = streamingSteps(variants[std::atoi(what.c_str() + 5)], 15);
      std::printf("step_ms %f chunk_ms %f\n", times.meanMs, times.chunkMs);
    }
    // Returns before the benchmark library is initialised, so a child never runs benchmarks or
    // starts children of its own. An unknown task prints nothing, which the parent reports as an
    // error.
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
