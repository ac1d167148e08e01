// The Nemotron 3.5 Transcribe Lite recogniser on its bench pack (real
// widths, random weights: an encoder of 24 conformer layers of 1280 and a
// CTC head to 23,863 classes, made on first need into build/bench-models/)
// over a 10-minute espeak-ng recording:
//   - transcribe on all cores (eight where the machine has them): real-time
//     factor (goal: at least 15), with the process's CPU seconds, the stage
//     times and the peak resident memory over the loaded models (reported;
//     features and states grow with the length by design, about 184 MB and
//     230 MB per hour);
//   - transcribe of its first 2 minutes in a child process pinned to one
//     core before the runtime starts: real-time factor (goal: at least 3;
//     the work per second of audio is the same as over 10 minutes, every
//     48 s encoder window contributing 40 s);
//   - transcribeWithSpeakers with the Nemotron 3 diarizer's bench model
//     (made by make_nemotron3_models into build/bench-models/nemotron3):
//     wall time against the longer of a transcription and a diarization of
//     the same recording run alone (goal: at most 1.1).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/SystemInfo.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteManager.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/onnxrt/Exec/Parallel.h"
#include "bench/BenchTiming.h"

using namespace dezerezizi;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::ml::ComputeUnits;

constexpr double kSeconds = 600;

using tirlow::benchtiming::since;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

fs::path benchModels() { return fs::path(TIRLOW_BINARY_DIR) / "bench-models"; }

fs::path litePack() {
  const fs::path folder = benchModels() / "transcribe-lite";
  if (!fs::exists(folder / "assets/vocab.json")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/TranscribeLite/models/make_transcribe_lite_models.py' --bench '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench pack could not be made: " + command);
  }
  return folder;
}

// A models root whose Nemotron 3 repository folder is the diarizer's bench
// folder, marked current so the cache takes it as it is.
fs::path diarizerRoot() {
  const fs::path bench = benchModels() / "nemotron3";
  if (!fs::exists(bench / "monolithic/v2/Nemotron3Diarizer_offline.mlmodelc/coremldata.bin")) {
    const std::string command = std::string(TIRLOW_BINARY_DIR) + "/Dezerezizi/make_nemotron3_models bench '" +
                                bench.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the diarizer's bench models could not be made");
  }
  ModelHub::writeRevisionMarker(bench, ModelNames::Nemotron3::releaseTag, ModelNames::Nemotron3::weightsMarkerFile);
  const fs::path root = benchModels() / "transcribe-lite-root";
  const fs::path link = root / "nemotron-3-diarization";
  if (!fs::is_symlink(link)) {
    fs::create_directories(root);
    fs::create_directory_symlink(bench, link);
  }
  return root;
}

// One sentence from espeak-ng in one of its voices, as 16 kHz mono floats.
std::vector<float> speak(const std::string& text, const std::string& voice) {
  auto folder = platform::PrivateTempFolder::create("lite-bench-speech-");
  const auto wav = folder.path() / "speech.wav";
  const auto raw = folder.path() / "speech.f32";
  const std::string command = "espeak-ng -v " + voice + " -w '" + wav.string() + "' '" + text + "' && sox -R '" +
                              wav.string() + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng or sox failed");
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// `seconds` of two voices taking turns, with pauses of 0.3 to 1.5 s.
const std::vector<float>& recording(double seconds) {
  static const char* sentences[] = {
      "Welcome back to the show, today we talk about rivers and the towns that grew along them.",
      "The first settlers came for the water, and they stayed for the fish and the trade.",
      "By the eighteenth century the river carried grain, timber and stone to the coast.",
      "My guest has spent twenty years walking its banks with a notebook and a camera.",
      "She says the river changes its mind every spring, and the maps never keep up.",
      "We will hear about floods, about bridges, and about a ferry that ran for two hundred years.",
  };
  static std::vector<std::vector<float>> spoken;
  static std::vector<float> out;
  static std::once_flag once;
  std::call_once(once, [seconds] {
    for (std::size_t i = 0; i < std::size(sentences); ++i) spoken.push_back(speak(sentences[i], i % 2 ? "en+f3" : "en"));
    const auto total = static_cast<std::size_t>(seconds * 16000);
    out.reserve(total);
    for (std::size_t i = 0; out.size() < total; ++i) {
      const auto& s = spoken[i % spoken.size()];
      out.insert(out.end(), s.begin(), s.end());
      out.resize(out.size() + 4800 + (i * 7919) % 19200, 0.0f);
    }
    out.resize(total);
  });
  return out;
}

std::int64_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Writing 5 to clear_refs starts the peak resident set again from now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

NemotronTranscribeLiteManager& manager() {
  static NemotronTranscribeLiteManager lite(NemotronTranscribeLiteModels::load(litePack(), ComputeUnits::all));
  return lite;
}

void BM_TenMinutesAllCores(benchmark::State& state) {
  const auto& audio = recording(kSeconds);
  auto& lite = manager();
  lite.warmUp();
  NemotronTranscribeLiteResult result;
  double wall = 0, cpu = 0, overModels = 0;
  for (auto _ : state) {
    resetPeak();
    const auto resident = statusBytes("VmRSS");
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    result = lite.transcribe(audio);
    wall = since(start);
    cpu = cpuSeconds() - cpu0;
    overModels = static_cast<double>(SystemInfo::peakResidentMemoryBytes().value_or(0)) -
                 static_cast<double>(resident);
  }
  state.counters["rtfx"] = result.rtfx();
  state.counters["wall_s"] = wall;
  state.counters["cpu_s"] = cpu;
  state.counters["encoder_s"] = result.timings.encoderSeconds;
  state.counters["ctc_s"] = result.timings.ctcSeconds;
  state.counters["words"] = static_cast<double>(result.words.size());
  state.counters["peak_over_models_MB"] = overModels / 1e6;
  state.counters["resident_MB"] = static_cast<double>(statusBytes("VmRSS")) / 1e6;
  state.counters["cores"] = static_cast<double>(platform::onnxrt::processCores());
  state.SetLabel("10 min, all cores; goal: rtfx >= 15");
}

// The recording's first 2 minutes in a child process pinned to one core.
double childRtfx() {
  const std::string command = "TIRLOW_LITE_BENCH_CHILD=1 /proc/" + std::to_string(::getpid()) + "/exe";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  double rtfx = 0;
  if (std::fscanf(pipe, "rtfx %lf", &rtfx) != 1) rtfx = 0;
  ::pclose(pipe);
  return rtfx;
}

void BM_TenMinutesOneCore(benchmark::State& state) {
  double rtfx = 0;
  for (auto _ : state) rtfx = childRtfx();
  state.counters["rtfx"] = rtfx;
  state.SetLabel("2 of the 10 min, pinned to one core; goal: rtfx >= 3");
}

void BM_TenMinutesWithSpeakers(benchmark::State& state) {
  const auto& audio = recording(kSeconds);
  const fs::path root = diarizerRoot();
  auto& lite = manager();
  lite.warmUp();
  // Each alone first (the diarization loads its model, as in the call).
  double cpu0 = cpuSeconds();
  auto start = Clock::now();
  const auto alone = lite.transcribe(audio);
  const double transcription = since(start);
  const double transcriptionCpu = cpuSeconds() - cpu0;
  cpu0 = cpuSeconds();
  start = Clock::now();
  const auto diarized = NemotronTranscribeLiteManager::diarize(audio, ComputeUnits::all, root);
  const double diarization = since(start);
  const double diarizationCpu = cpuSeconds() - cpu0;
  NemotronTranscribeLiteResult result;
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    cpu0 = cpuSeconds();
    start = Clock::now();
    result = lite.transcribeWithSpeakers(audio, ComputeUnits::all, root);
    wall = since(start);
    cpu = cpuSeconds() - cpu0;
  }
  state.counters["wall_s"] = wall;
  state.counters["cpu_s"] = cpu;
  state.counters["transcription_s"] = transcription;
  state.counters["transcription_cpu_s"] = transcriptionCpu;
  state.counters["diarization_s"] = diarization;
  state.counters["diarization_cpu_s"] = diarizationCpu;
  state.counters["over_longer"] = wall / std::max(transcription, diarization);
  state.counters["diarizer_s"] = result.timings.diarizerSeconds.value_or(0);
  state.counters["diarizer_frames"] = static_cast<double>(diarized.frameCount);
  state.counters["words"] = static_cast<double>(alone.words.size());
  state.SetLabel("10 min, all cores; goal: over_longer <= 1.1");
}

}  // namespace

BENCHMARK(BM_TenMinutesAllCores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TenMinutesOneCore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TenMinutesWithSpeakers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
  AppLogger::setMinimumLevel(AppLogger::Level::warning);
  if (std::getenv("TIRLOW_LITE_BENCH_CHILD")) {
    // Pinned before any runtime thread exists: the first core allowed.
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
    const auto& audio = recording(kSeconds);
    auto& lite = manager();
    lite.warmUp();
    std::printf("rtfx %f\n", lite.transcribe(std::span(audio).first(120 * 16000)).rtfx());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
