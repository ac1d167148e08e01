// Long recordings through AsrManager::transcribe with the 24-layer bench
// pack (real widths, random weights; made on first need into
// build/bench-models/) and the default configuration:
//   - a 10-minute recording of espeak-ng speech with pauses on all cores:
//     real-time factor (goal: at least 15);
//   - a 2-minute recording with the process pinned to one core before the
//     runtime starts (a child process of this program): real-time factor per
//     core (goal: at least 2.5); where only two cores exist, the two-core
//     figure beside it;
//   - the share of the 10-minute transcription spent outside model
//     predictions: planning, merge, seam-gap repair planning and the result
//     (goal: under 1 %), with the number of seam-gap probes;
//   - planning one hour read from a disk-backed WAV file (goal: under 1 s).
#include <benchmark/benchmark.h>
#include <sched.h>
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
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/ASR/ChunkProcessor.h"
#include "Dezerezizi/Foundation/AudioSourceFactory.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "bench/BenchTiming.h"

using namespace dezerezizi;

namespace {

using Clock = std::chrono::steady_clock;

using tirlow::benchtiming::since;

std::filesystem::path benchFolder() { return std::filesystem::path(TIRLOW_BINARY_DIR) / "bench-models"; }

// The folder name carries the layer count, so packs of different depth live side by side. The
// presence of the vocabulary file decides whether the pack is made, so a pack that exists is used
// again as it is, and a change to the script's output shows only after the folder is removed.
std::filesystem::path benchPack(int layers) {
  const std::filesystem::path folder = benchFolder() / ("asr-" + std::to_string(layers) + "-layers");
  if (!std::filesystem::exists(folder / "parakeet_vocab.json")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) + "/Dezerezizi/ASR/models/make_asr_models.py' --bench '" +
                                folder.string() + "' " + std::to_string(layers);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench pack could not be made: " + command);
  }
  return folder;
}

// One sentence from espeak-ng as 16 kHz mono floats (sox converts).
std::vector<float> speak(const std::string& text) {
  auto folder = platform::PrivateTempFolder::create("asr-bench-speech-");
  const auto wav = folder.path() / "speech.wav";
  const auto raw = folder.path() / "speech.f32";
  // The text stands in single quotes for the shell, so a sentence must not contain an apostrophe.
  // Because of `&&` sox runs only after espeak-ng succeeds, and the status checked below covers
  // both. `-R` keeps sox's dithering repeatable, so that runs work on the same samples.
  const std::string command = "espeak-ng -w '" + wav.string() + "' '" + text + "' && sox -R '" + wav.string() +
                              "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng or sox failed");
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The division drops a trailing partial float, and the copy takes its length from the samples,
  // not the bytes: 10 bytes would give 2 floats and copy 8 bytes.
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
  // Speech synthesis starts external programs, so each sentence is spoken once per process, and
  // later calls only copy from here.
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
    // Appends the pause as zeros: 4,800 samples (0.3 s) plus a pseudo-random part below 19,200
    // (1.2 s). For i = 0, 1, 2 that is 4,800, 12,719 and 20,638 samples, or 0.3, 0.79 and 1.29 s.
    // The lengths depend on i alone, so equal durations give equal recordings.
    out.resize(out.size() + 4800 + (i * 7919) % 19200, 0.0f);
  }
  // The loop ends past the target, in a sentence or a pause, so the surplus is cut to make the
  // length exact.
  out.resize(total);
  return out;
}

// Writes 16-bit mono PCM at 16 kHz, with the samples repeated back to back. The sizes in the
// header are 32-bit, so samples × 2 × repeats must stay below 4 GiB; the one-hour file needs
// 115,200,000 bytes.
void writeWav16(const std::filesystem::path& path, const std::vector<float>& samples, int repeats) {
  std::ofstream out(path, std::ios::binary);
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2 * static_cast<std::size_t>(repeats));
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte preamble: 4 bytes of "WAVE", 24 of the format chunk
  // and 8 of the data chunk's header make 36.
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  // In order: format chunk length, PCM, one channel, sample rate, bytes per second (16,000 × 2),
  // bytes per frame, bits per sample. The field widths matter as much as the values.
  u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
  out.write("data", 4);
  u32(dataBytes);
  std::vector<std::int16_t> pcm(samples.size());
  // Clamping comes before scaling, since a sample beyond ±1 would otherwise not fit 16 bits; 1.0
  // becomes 32,767 and -1.0 becomes -32,767.
  for (std::size_t i = 0; i < samples.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
  // The converted block is written again for each repeat, so an hour of audio needs only ten
  // minutes of it in memory.
  for (int r = 0; r < repeats; ++r)
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
}

// Loaded on the first call and shared by the benchmarks of this process. The child process must
// set its core mask before it gets here.
const AsrModels& models() {
  static const AsrModels loaded = AsrModels::loadFromFolder(benchPack(24), AsrModelVersion::v3);
  return loaded;
}

// Real-time factor of one transcription of `seconds` of speech.
double transcribeRtf(double seconds) {
  // The models, the speech and the decoder state are all ready before the clock starts, so only
  // the transcription counts. 120 s of audio transcribed in 40 s gives 3.0.
  AsrManager manager(ASRConfig::defaultConfig(), models());
  const auto samples = speech(seconds);
  auto state = TdtDecoderState::make(2);
  const auto start = Clock::now();
  manager.transcribe(samples, state);
  return seconds / since(start);
}

// What a transcription does outside model predictions, timed stage by stage
// on the same recording and the same window tokens.
struct Outside {
  // The stage times are in seconds. Each iteration overwrites them, while the transcription time
  // is kept as a minimum, so the share computed from both belongs to one run only with a single
  // iteration.
  double planning = 0, merge = 0, repair = 0, result = 0;
  std::int64_t probes = 0, windows = 0;
};

// Times one whole transcription while a wrapped decoder records the tokens of the windows, then
// replays planning, merging, gap search and result building on those tokens, each under its own
// clock. The replay gives the cost of these stages without any model call in it.
void BM_TenMinutesAllCores(benchmark::State& state) {
  const double seconds = 600;
  const auto samples = speech(seconds);
  AsrManager manager(ASRConfig::defaultConfig(), models());
  const auto count = static_cast<std::int64_t>(samples.size());
  const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(samples), count,
                                 AppLogger("ChunkProcessor"), 2.0, 1280, 0);
  double best = 1e9;
  Outside outside;
  for (auto _ : state) {
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::vector<WindowToken>>> windows;
    // Passes the decoder's result through unchanged and keeps a copy of its tokens. The lock is
    // taken only after decoding, so it guards the shared list without making concurrent decodes
    // wait for each other.
    const ChunkProcessor::WindowDecoder capture = [&](ChunkProcessor::WindowTask task, std::stop_token stop) {
      auto result = ChunkProcessor::decodeWindow(std::move(task), stop);
      std::lock_guard lock(mutex);
      windows.emplace_back(result.index, result.tokens);
      return result;
    };
    const auto start = Clock::now();
    const ASRResult result = processor.process(manager, start, {}, std::nullopt, {}, capture);
    best = std::min(best, since(start));
    benchmark::DoNotOptimize(result.text.data());
    outside.probes = processor.seamGapProbeCount();

    // The replay below is measurement work and must not enter the time the benchmark library
    // reports.
    state.PauseTiming();
    // Windows are recorded in the order they finish. The merge below needs them in recording
    // order, because it joins neighbours and pairs windows[i] with plan[i].
    std::sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    outside.windows = static_cast<std::int64_t>(windows.size());
    auto t = Clock::now();
    const auto g = processor.windowGeometry(false, AsrModelVersion::v3);
    const auto starts = processor.planChunkStarts(g.chunk, g.step, false, false);
    const std::int64_t trimmedEnd = processor.trailingSpeechEnd();
    const float threshold = processor.pauseRmsThreshold();
    const auto plan = processor.planWindows(starts, g.chunk, g.step, 0, 0, true, trimmedEnd, false);
    outside.planning = since(t);
    t = Clock::now();
    const auto vocabulary = manager.vocabulary();
    const auto boundary = ChunkProcessor::wordBoundaryTokenIds(*vocabulary);
    const auto fold = ChunkProcessor::caseFoldCanonicalIds(*vocabulary);
    const auto punctuation = ChunkProcessor::punctuationOnlyTokenIds(*vocabulary);
    // The merge is a left fold: it starts from the first window's tokens and adds one window at a
    // time. With three windows, window 1 joins at the seam of plan[0] and plan[1], then window 2
    // joins the merged result at the seam of plan[1] and plan[2].
    std::vector<WindowToken> merged = windows.front().second;
    for (std::size_t i = 1; i < windows.size(); ++i) {
      const auto seam = std::make_pair(ChunkProcessor::windowFrames(plan[i - 1]), ChunkProcessor::windowFrames(plan[i]));
      merged = processor.mergeOverlappingTokens(merged, windows[i].second, boundary, fold, punctuation, seam);
    }
    // Timestamps are put in order before seam duplicates are removed. The inner call takes over
    // the list, which is then assigned anew.
    merged = processor.removeSeamDuplicates(ChunkProcessor::enforceMonotonicTimestamps(std::move(merged)), *vocabulary);
    outside.merge = since(t);
    // The repair's planning: its gap search and energy tests over the
    // merged tokens (the probes themselves are decodes; their number is
    // reported).
    t = Clock::now();
    std::int64_t gaps = 0;
    // Written as k + 1 < size because size() - 1 would wrap around for an empty list.
    for (std::size_t k = 0; k + 1 < merged.size(); ++k) {
      // A token covers at least one frame, even with duration 0. A token at frame 10 with duration
      // 0 ends at 11; if the next starts at 18, the gap is 7 frames and samples 14,080 to 23,040
      // are tested for speech.
      const std::int64_t gapStart = merged[k].timestamp + std::max<std::int64_t>(1, merged[k].duration);
      // Gaps under 6 frames (6 × 1,280 samples, 0.48 s) skip the energy test. The end is capped at
      // the sample count, so the last gap cannot reach past the recording.
      if (merged[k + 1].timestamp - gapStart >= 6)
        gaps += processor.activeSpeechSeconds(gapStart * 1280, std::min(merged[k + 1].timestamp * 1280, count),
                                              threshold) >= 0.5f;
    }
    benchmark::DoNotOptimize(gaps);
    outside.repair = since(t);
    t = Clock::now();
    // The four lists are parallel: one index means the same token in each, so they must grow
    // together.
    AsrManager::TokenLists lists;
    for (const auto& w : merged) {
      lists.tokenIds.push_back(w.token);
      lists.frames.push_back(w.timestamp);
      lists.confidences.push_back(w.confidence);
      lists.durations.push_back(w.duration);
    }
    const auto kept = manager.removeUnknownTokens(lists);
    const auto text = manager.convertTokenIdsToText(kept.tokenIds);
    const auto timings = manager.createTokenTimings(kept);
    benchmark::DoNotOptimize(timings.data());
    benchmark::DoNotOptimize(manager.calculateConfidence(kept.tokenIds.size(), text.empty(), kept.confidences));
    outside.result = since(t);
    state.ResumeTiming();
  }
  // Compares the replayed stages with the wall time of the full transcription: 0.05 s against 20 s
  // gives a share of 0.0025.
  const double outsideTotal = outside.planning + outside.merge + outside.repair + outside.result;
  state.counters["rtf"] = seconds / best;
  state.counters["transcribe_s"] = best;
  state.counters["windows"] = static_cast<double>(outside.windows);
  state.counters["probes"] = static_cast<double>(outside.probes);
  state.counters["planning_ms"] = outside.planning * 1e3;
  state.counters["merge_ms"] = outside.merge * 1e3;
  state.counters["repair_planning_ms"] = outside.repair * 1e3;
  state.counters["result_ms"] = outside.result * 1e3;
  state.counters["outside_share"] = outsideTotal / best;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.SetLabel("10 min, all cores; goals: rtf >= 15, outside_share < 0.01");
}
// Real time is needed because decoding may run on other threads, whose work the calling thread's
// CPU time would not show.
BENCHMARK(BM_TenMinutesAllCores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The 2-minute recording in a child process pinned to one core (and, where
// only two cores exist, on two).
double childRtf(int cores) {
  // The path names this process by its number, because the command runs through a shell, where
  // /proc/self/exe would be the shell itself. The variable is set for the child alone and selects
  // its role in main.
  const std::string command = "TIRLOW_ASR_BENCH_CHILD=" + std::to_string(cores) + " /proc/" +
                              std::to_string(::getpid()) + "/exe";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  double rtf = 0;
  // The pattern must match the line main prints in the child role, and that line must be the first
  // output. Without it the result is 0.
  if (std::fscanf(pipe, "rtf %lf", &rtf) != 1) rtf = 0;
  ::pclose(pipe);
  return rtf;
}

// The measurement needs a fresh process, because threads take over the core mask when they are
// created, and this process may already have some running.
void BM_TwoMinutesPerCore(benchmark::State& state) {
  double rtf = 0;
  double twoCores = 0;
  for (auto _ : state) {
    rtf = childRtf(1);
    if (std::thread::hardware_concurrency() <= 2) twoCores = childRtf(2);
  }
  state.counters["rtf_per_core"] = rtf;
  // Zero means the two-core run was not made or gave no figure, so the counter is left out.
  if (twoCores > 0) state.counters["rtf_two_cores"] = twoCores;
  state.SetLabel("2 min, pinned to one core; goal: rtf_per_core >= 2.5");
}
BENCHMARK(BM_TwoMinutesPerCore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PlanOneHourDiskBacked(benchmark::State& state) {
  const auto wav = benchFolder() / "speech-3600s.wav";
  if (!std::filesystem::exists(wav)) {
    std::filesystem::create_directories(benchFolder());
    // Six copies of a 600 s recording make the 3,600 s. The file is made and opened before the
    // timed loop, so neither step counts towards planning.
    writeWav16(wav, speech(600), 6);
  }
  const AudioSourceFactory factory;
  auto made = factory.makeDiskBackedSource(wav, 16000, AudioConverter::ResamplerQuality::balanced);
  auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.first));
  const ChunkProcessor processor(source, source->sampleCount(), AppLogger("ChunkProcessor"), 2.0, 1280, 0);
  std::size_t windows = 0;
  for (auto _ : state) {
    const auto g = processor.windowGeometry(false, AsrModelVersion::v3);
    const auto starts = processor.planChunkStarts(g.chunk, g.step, false, false);
    const std::int64_t trimmedEnd = processor.trailingSpeechEnd();
    // planWindows does not take the threshold, but a transcription's planning includes this pass
    // over the audio, so it is computed here for its cost.
    benchmark::DoNotOptimize(processor.pauseRmsThreshold());
    windows = processor.planWindows(starts, g.chunk, g.step, 0, 0, true, trimmedEnd, false).size();
  }
  // Comes after the loop, since every iteration reads the audio through this source.
  source->cleanup();
  state.counters["windows"] = static_cast<double>(windows);
  state.SetLabel("one hour, disk-backed; goal: under 1 s");
}
BENCHMARK(BM_PlanOneHourDiskBacked)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The child role returns before the benchmark library starts, so its output holds just the one
// result line for the parent.
int main(int argc, char** argv) {
  if (const char* child = std::getenv("TIRLOW_ASR_BENCH_CHILD")) {
    // Pinned before any runtime thread exists.
    const int cores = std::max(1, std::atoi(child));
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    // Picks the first cores from those the process is allowed to use, as the system may have
    // restricted it to a subset. With cores 2, 3 and 5 allowed and two wanted, it takes 2 and 3.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &pinned);
        ++taken;
      }
    // Process number 0 means the calling thread. Threads created later inherit the mask, so this
    // must precede the call below, which loads the models.
    sched_setaffinity(0, sizeof pinned, &pinned);
    std::printf("rtf %f\n", transcribeRtf(120));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
