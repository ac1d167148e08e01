// The sliding-window streaming recogniser over 10 minutes of espeak-ng
// speech fed in 100 ms buffers, with the 24-layer bench pack (real widths,
// random weights; made on first need into build/bench-models/, never by the
// build) and the default configuration:
//   - time per window (mean, p99) against the batch recogniser's one-window
//     transcribe measured in the same run (goal: mean within 1.1x) and the
//     real-time factor on all cores (goal: at least 4);
//   - the same with vocabulary boosting on, 100 terms on the ctc110m bench
//     pack (goal: real-time factor at least 3);
//   - the real-time factor on one core, in a child process pinned before
//     any runtime thread starts (2 minutes; goal: at least 1.5);
//   - the manager's own work per window (everything but the window decode)
//     with the scripted pack, in wall time and in the loop's processor time
//     between decodes (goal: under 2 ms);
//   - the memory queued while decoding is behind: the 10 minutes are queued
//     before the recognition loop starts, the worst backlog there can be.
// The audio is queued before `start`, so the run measures the recogniser's
// throughput, never the feeder.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/Streaming/SlidingWindowAsrManager.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/Vocabulary/CtcTokenizer.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "bench/BenchTiming.h"

using namespace dezerezizi;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using tirlow::benchtiming::since;

fs::path benchFolder() { return fs::path(TIRLOW_BINARY_DIR) / "bench-models"; }

fs::path makeBenchPack(const std::string& script, const std::string& folderName, const std::string& argument,
                       const std::string& marker) {
  const fs::path folder = benchFolder() / folderName;
  if (!fs::exists(folder / marker)) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) + "/Dezerezizi/" + script +
                                "' --bench '" + folder.string() + "' " + argument;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench pack could not be made: " + command);
  }
  return folder;
}

const AsrModels& benchModels() {
  static const AsrModels models = AsrModels::loadFromFolder(
      makeBenchPack("ASR/models/make_asr_models.py", "asr-24-layers", "24", "parakeet_vocab.json"), AsrModelVersion::v3);
  return models;
}

const AsrModels& scriptedModels() {
  static const AsrModels models = AsrModels::loadFromFolder(
      fs::path(TIRLOW_BINARY_DIR) / "Dezerezizi" / "asr-models" / "scripted" / "v3", AsrModelVersion::v3);
  return models;
}

const fs::path ctcModelsFolder = fs::path(TIRLOW_BINARY_DIR) / "Dezerezizi" / "ctc-models";

const CtcTokenizer& toneTokenizer() {
  static const CtcTokenizer tokenizer = CtcTokenizer::load(ctcModelsFolder / "tone" / "ctc110m");
  return tokenizer;
}

// The ctc110m bench pack with a tokenizer beside it (the bench profile has
// none): the tone packs' tokenizer, whose ids all lie within its classes.
const CtcModels& ctcBenchModels() {
  static const CtcModels models = [] {
    const fs::path pack = makeBenchPack("Vocabulary/models/make_ctc_models.py", "ctc-ctc110m", "ctc110m", "vocab.json");
    const fs::path folder = benchFolder() / "ctc-ctc110m-with-tokenizer";
    fs::create_directories(folder);
    for (const char* entry : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "vocab.json"}) {
      if (!fs::exists(folder / entry)) fs::create_directory_symlink(pack / entry, folder / entry);
    }
    fs::copy_file(ctcModelsFolder / "tone" / "ctc110m" / "tokenizer.json", folder / "tokenizer.json",
                  fs::copy_options::overwrite_existing);
    return CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
  }();
  return models;
}

// 100 made-up names of 5 to 9 letters.
CustomVocabularyContext hundredTerms() {
  static const std::string consonants = "bcdfgklmnprstvz";
  static const std::string vowels = "aeiou";
  std::mt19937 random(31);
  CustomVocabularyContext vocabulary;
  for (int i = 0; i < 100; ++i) {
    std::string text;
    const int syllables = 2 + static_cast<int>(random() % 3);
    for (int s = 0; s < syllables; ++s) {
      text += consonants[random() % consonants.size()];
      text += vowels[random() % vowels.size()];
      if (random() % 3 == 0) text += consonants[random() % consonants.size()];
    }
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    vocabulary.terms.emplace_back(text, 10.0f, std::nullopt, std::nullopt, toneTokenizer().encode(text));
  }
  return vocabulary;
}

// One sentence from espeak-ng as 16 kHz mono floats (sox converts).
std::vector<float> speak(const std::string& text) {
  auto folder = platform::PrivateTempFolder::create("sliding-bench-speech-");
  const auto wav = folder.path() / "speech.wav";
  const auto raw = folder.path() / "speech.f32";
  const std::string command = "espeak-ng -w '" + wav.string() + "' '" + text + "' && sox -R '" + wav.string() +
                              "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng or sox failed");
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
      "But first, a short story about a mill that still turns every morning at six.",
      "Stay with us, and send your questions to the address on our website.",
  };
  static std::vector<std::vector<float>> spoken;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* s : sentences) spoken.push_back(speak(s));
  });
  const auto total = static_cast<std::size_t>(seconds * 16000);
  std::vector<float> out;
  out.reserve(total);
  for (std::size_t i = 0; out.size() < total; ++i) {
    const auto& s = spoken[i % spoken.size()];
    out.insert(out.end(), s.begin(), s.end());
    out.resize(out.size() + 4800 + (i * 7919) % 19200, 0.0f);
  }
  out.resize(total);
  return out;
}

double cpuClock(clockid_t clock) {
  timespec cpu{};
  clock_gettime(clock, &cpu);
  return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
}
double threadCpu() { return cpuClock(CLOCK_THREAD_CPUTIME_ID); }
double processCpu() { return cpuClock(CLOCK_PROCESS_CPUTIME_ID); }

// The recogniser over the batch recogniser, timing each window's decode and
// the recognition loop's processor time between two decodes (its own work
// for the window, load-independent where the decode runs on the loop's
// thread, as on one core).
class TimedRecognizer final : public AsrManagerRecognizer {
 public:
  using AsrManagerRecognizer::AsrManagerRecognizer;
  AsrManager::StreamingWindowResult decodeStreamingWindow(const std::vector<float>& samples, TdtDecoderState& state,
                                                          const std::vector<std::int64_t>& previousIds,
                                                          const std::vector<std::int64_t>& previousFrames,
                                                          std::int64_t frameOffset, bool isLastChunk,
                                                          std::optional<Language> language, std::size_t stableCount,
                                                          std::size_t lastWindowTokenStart,
                                                          std::stop_token stop) override {
    const double cpuIn = threadCpu();
    const auto start = Clock::now();
    auto result = AsrManagerRecognizer::decodeStreamingWindow(samples, state, previousIds, previousFrames, frameOffset,
                                                              isLastChunk, language, stableCount,
                                                              lastWindowTokenStart, std::move(stop));
    const double took = since(start);
    const double cpuOut = threadCpu();
    std::lock_guard lock(mutex_);
    decodes_.push_back(took);
    decodeCpu_.push_back(cpuOut - cpuIn);
    if (lastCpuOut_ >= 0) between_.push_back(cpuIn - lastCpuOut_);
    lastCpuOut_ = cpuOut;
    return result;
  }
  std::vector<double> decodes() const {
    std::lock_guard lock(mutex_);
    return decodes_;
  }
  std::vector<double> cpuBetweenDecodes() const {
    std::lock_guard lock(mutex_);
    return between_;
  }
  std::vector<double> decodeCpu() const {
    std::lock_guard lock(mutex_);
    return decodeCpu_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> decodes_;
  std::vector<double> decodeCpu_;
  std::vector<double> between_;
  double lastCpuOut_ = -1;
};

struct Run {
  double seconds = 0;                // start to the end of finish
  std::vector<double> windows;       // time between consecutive updates
  std::vector<double> decodes;       // each window's decode
  std::vector<double> cpuBetween;    // loop processor time between decodes
  std::vector<double> decodeCpu;     // loop processor time in each decode
  double processCpu = 0;             // the process's processor time, start to finish
  std::int64_t queuedBytes = 0;      // queued before the loop starts
  std::int64_t failedWindows = 0;
};

Run streamRecording(const AsrModels& models, const std::vector<float>& audio, bool boosted) {
  const SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig();
  SlidingWindowAsrManager manager(config);
  auto asr = std::make_shared<AsrManager>(config.asrConfig());
  asr->initialize(models);
  auto recognizer = std::make_shared<TimedRecognizer>(asr);
  manager.useRecognizer(recognizer);
  if (boosted) manager.configureVocabularyBoosting(hundredTerms(), ctcBenchModels(), std::nullopt, {});

  // The updates' arrival times: with the input queued, the gap between two
  // updates is one window's whole processing.
  auto updates = manager.transcriptionUpdates();
  std::vector<Clock::time_point> arrivals;
  std::jthread reader([&] {
    while (updates.receive()) arrivals.push_back(Clock::now());
  });
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    const std::size_t count = std::min<std::size_t>(1600, audio.size() - at);
    manager.streamAudio(AudioPCMBuffer::fromChannels(16000, {std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                                                                audio.begin() + static_cast<std::ptrdiff_t>(at + count))}));
  }
  Run run;
  run.queuedBytes = manager.queuedInputBytes();
  const double cpuStart = processCpu();
  const auto start = Clock::now();
  manager.start(AudioSource::microphone);
  benchmark::DoNotOptimize(manager.finish());
  run.seconds = since(start);
  run.processCpu = processCpu() - cpuStart;
  run.failedWindows = manager.failedWindowCount();
  manager.cancel();  // ends the update stream
  reader.join();
  Clock::time_point previous = start;
  for (const auto& arrival : arrivals) {
    run.windows.push_back(std::chrono::duration<double>(arrival - previous).count());
    previous = arrival;
  }
  run.decodes = recognizer->decodes();
  run.cpuBetween = recognizer->cpuBetweenDecodes();
  run.decodeCpu = recognizer->decodeCpu();
  return run;
}

double mean(const std::vector<double>& values) {
  return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

// The batch recogniser on 15 s windows of the same audio, one after
// another: wall and calling-thread processor time of each.
struct Transcribes {
  std::vector<double> wall, cpu;
};
void oneWindowTranscribes(const AsrModels& models, const std::vector<float>& audio, int count, Transcribes& out) {
  AsrManager manager(ASRConfig::defaultConfig(), models);
  for (int i = 0; i < count; ++i) {
    const auto from = audio.begin() + 16000 * 11 * (i + 1);
    const std::vector<float> window(from, from + 240000);
    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    const double cpu = threadCpu();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(manager.transcribe(window, state).text.data());
    out.wall.push_back(since(start));
    out.cpu.push_back(threadCpu() - cpu);
  }
}

void BM_TenMinutesAllCores(benchmark::State& state) {
  const bool boosted = state.range(0) != 0;
  const double seconds = 600;
  const auto audio = speech(seconds);
  const AsrModels& models = benchModels();
  if (boosted) ctcBenchModels();
  Run run;
  Transcribes transcribes;
  for (auto _ : state) {
    // Before and after the stream, so that a load that swings meets both.
    oneWindowTranscribes(models, audio, 5, transcribes);
    run = streamRecording(models, audio, boosted);
    oneWindowTranscribes(models, audio, 5, transcribes);
  }
  const double transcribe = mean(transcribes.wall);
  state.counters["rtf"] = seconds / run.seconds;
  state.counters["windows"] = static_cast<double>(run.windows.size());
  state.counters["window_mean_ms"] = mean(run.windows) * 1e3;
  state.counters["window_p99_ms"] = percentile(run.windows, 0.99) * 1e3;
  state.counters["window_median_ms"] = percentile(run.windows, 0.5) * 1e3;
  state.counters["transcribe_median_ms"] = percentile(transcribes.wall, 0.5) * 1e3;
  state.counters["decode_mean_ms"] = mean(run.decodes) * 1e3;
  state.counters["transcribe_mean_ms"] = transcribe * 1e3;
  state.counters["window_to_transcribe"] = mean(run.windows) / transcribe;
  state.counters["failed_windows"] = static_cast<double>(run.failedWindows);
  state.counters["queued_MB"] = static_cast<double>(run.queuedBytes) / 1e6;
  state.counters["queued_kB_per_s_behind"] = static_cast<double>(run.queuedBytes) / 1e3 / seconds;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.SetLabel(boosted ? "10 min, all cores, 100 terms; goal: rtf >= 3"
                         : "10 min, all cores; goals: window_to_transcribe <= 1.1, rtf >= 4");
}
BENCHMARK(BM_TenMinutesAllCores)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The 2-minute recording in a child process pinned to one core: there
// every stage runs on the calling thread, so processor times are the
// stages' costs even on a shared, loaded machine.
struct OneCore {
  double rtf = 0, rtfCpu = 0, windowCpu = 0, windowCpuP99 = 0, transcribeCpu = 0;
};

OneCore childFigures() {
  const std::string command = "TIRLOW_SLIDING_BENCH_CHILD=1 /proc/" + std::to_string(::getpid()) + "/exe";
  FILE* pipe = ::popen(command.c_str(), "r");
  OneCore figures;
  if (!pipe) return figures;
  if (std::fscanf(pipe, "rtf %lf rtf_cpu %lf window_cpu %lf window_cpu_p99 %lf transcribe_cpu %lf", &figures.rtf,
                  &figures.rtfCpu, &figures.windowCpu, &figures.windowCpuP99, &figures.transcribeCpu) != 5)
    figures = {};
  ::pclose(pipe);
  return figures;
}

int runChild() {
  // Pinned before any runtime thread exists.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &pinned);
      break;
    }
  sched_setaffinity(0, sizeof pinned, &pinned);
  const double seconds = 120;
  const auto audio = speech(seconds);
  const Run run = streamRecording(benchModels(), audio, false);
  // A window's processor time: its decode and the loop's work before it.
  std::vector<double> windows;
  for (std::size_t i = 0; i < run.decodeCpu.size(); ++i)
    windows.push_back(run.decodeCpu[i] + (i > 0 && i - 1 < run.cpuBetween.size() ? run.cpuBetween[i - 1] : 0.0));
  Transcribes transcribes;
  oneWindowTranscribes(benchModels(), audio, 3, transcribes);
  std::printf("rtf %f rtf_cpu %f window_cpu %f window_cpu_p99 %f transcribe_cpu %f\n", seconds / run.seconds,
              seconds / run.processCpu, mean(windows), percentile(windows, 0.99), mean(transcribes.cpu));
  return 0;
}

void BM_TwoMinutesOneCore(benchmark::State& state) {
  OneCore figures;
  for (auto _ : state) figures = childFigures();
  state.counters["rtf_one_core"] = figures.rtf;
  state.counters["rtf_one_core_cpu"] = figures.rtfCpu;
  state.counters["window_cpu_mean_ms"] = figures.windowCpu * 1e3;
  state.counters["window_cpu_p99_ms"] = figures.windowCpuP99 * 1e3;
  state.counters["transcribe_cpu_ms"] = figures.transcribeCpu * 1e3;
  state.counters["window_to_transcribe_cpu"] = figures.windowCpu / figures.transcribeCpu;
  state.SetLabel("2 min, pinned to one core; goals: rtf_one_core >= 1.5 (rtf_one_core_cpu: audio over processor time)");
}
BENCHMARK(BM_TwoMinutesOneCore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Everything but the decode, per window, with the scripted pack (whose
// decode is small): conversion, buffering, retraction, confirmation,
// publication and the token stream.
void BM_ManagerWorkScripted(benchmark::State& state) {
  const double seconds = 600;
  const auto audio = speech(seconds);
  Run run;
  for (auto _ : state) run = streamRecording(scriptedModels(), audio, false);
  const double decodes = std::accumulate(run.decodes.begin(), run.decodes.end(), 0.0);
  const auto windows = static_cast<double>(run.decodes.size());
  state.counters["windows"] = windows;
  state.counters["decode_mean_ms"] = decodes / windows * 1e3;
  state.counters["own_work_per_window_ms"] = (run.seconds - decodes) / windows * 1e3;
  state.counters["own_cpu_mean_ms"] = mean(run.cpuBetween) * 1e3;
  state.counters["own_cpu_p99_ms"] = percentile(run.cpuBetween, 0.99) * 1e3;
  state.SetLabel("10 min, scripted pack (pin to one core for the processor times); goal: own work < 2 ms");
}
BENCHMARK(BM_ManagerWorkScripted)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("TIRLOW_SLIDING_BENCH_CHILD")) return runChild();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
