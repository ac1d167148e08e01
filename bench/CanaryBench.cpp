// The Canary recogniser with bench folders of real widths and random weights
// (made here on first need into build/bench-models/, never by the build):
//   - one 15 s window with a 40-token script, float and int8 weights: the
//     preprocessor, the 32-layer encoder, each decoder step (decoder and
//     projection over the whole sequence) and the window, on all cores
//     (goal: at most 4 s) and on one pinned core;
//   - 10 minutes of espeak-ng speech with pauses through transcribe, as a
//     real-time factor on all cores (goal: at least 3), float and int8, and
//     on one pinned core with int8;
//   - the booster's text work with 100 terms heard over a 200-word text,
//     the spotter excluded (goal: at most 5 ms).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <pthread.h>
#include <sched.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dezerezizi/Canary/CanaryKeywordBooster.h"
#include "Dezerezizi/Canary/CanaryManager.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "bench/BenchTiming.h"

using namespace dezerezizi;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using tirlow::benchtiming::since;

constexpr int encoderLayers = 32;

fs::path benchFolder(CanaryPrecision precision) {
  const bool quantized = precision == CanaryPrecision::int8;
  const auto folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" /
                      ("canary-" + std::to_string(encoderLayers) + "-layers" + (quantized ? "-int8" : ""));
  if (!fs::exists(folder / "vocab.json")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/Canary/models/make_canary_models.py' --bench '" + folder.string() + "' " +
                                std::to_string(encoderLayers) + (quantized ? " int8" : "");
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench folder could not be made: " + command);
  }
  return folder;
}

CanaryManager& manager(CanaryPrecision precision) {
  // Loaded once per precision; the int8 names hold the quantized weights.
  static std::unique_ptr<CanaryManager> managers[2];
  auto& slot = managers[precision == CanaryPrecision::int8 ? 1 : 0];
  if (!slot) {
    slot = std::make_unique<CanaryManager>(CanaryModels::load(benchFolder(precision), precision),
                                           CanaryLanguage::english, CanaryLanguage::english, true);
  }
  return *slot;
}

// One sentence from espeak-ng as 16 kHz mono floats (sox converts).
std::vector<float> speak(const std::string& text) {
  auto folder = platform::PrivateTempFolder::create("canary-bench-speech-");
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

// The runtime's pools held to `threads`; with one, the calling thread is
// also pinned to the core it is on, and unpinned after.
class ThreadLimit {
 public:
  explicit ThreadLimit(int threads)
      : control_(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads)) {
    openblas_set_num_threads(threads);
    if (threads == 1) {
      pthread_getaffinity_np(pthread_self(), sizeof(previous_), &previous_);
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(sched_getcpu(), &one);
      pinned_ = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
    }
  }
  ~ThreadLimit() {
    if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof(previous_), &previous_);
    openblas_set_num_threads(8);
  }
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  tbb::global_control control_;
  cpu_set_t previous_{};
  bool pinned_ = false;
};

// A window in its steps: range(0) threads, range(1) 1 for int8 weights.
void BM_Window(benchmark::State& state) {
  const auto precision = state.range(1) == 1 ? CanaryPrecision::int8 : CanaryPrecision::fp16;
  auto& canary = manager(precision);
  const ThreadLimit limit(static_cast<int>(state.range(0)));
  const auto audio = speech(15);
  // The first window plans the runtime's work; it is not part of the run.
  if (state.range(0) != 1) (void)canary.decodeChunked(audio);
  double preprocess = 0, encode = 0, decode = 0, total = 0;
  std::size_t tokens = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto [processed, processedLength] = canary.preprocess(audio);
    const auto t1 = Clock::now();
    const auto [encoder, encoderLength] = canary.encode(processed, processedLength);
    const auto [embeddings, mask] = canary::makeEncoderInputs(encoder, encoderLength);
    const auto t2 = Clock::now();
    const auto ids = canary.decode(embeddings, mask);
    preprocess = std::chrono::duration<double>(t1 - t0).count();
    encode = std::chrono::duration<double>(t2 - t1).count();
    decode = since(t2);
    total = since(t0);
    tokens = ids.size();
    benchmark::DoNotOptimize(ids.data());
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["preprocess_s"] = preprocess;
  state.counters["encoder_s"] = encode;
  // One step per token and one for the end token.
  state.counters["decoder_step_ms"] = decode / static_cast<double>(tokens + 1) * 1000.0;
  state.counters["window_s"] = total;
  if (state.range(0) != 1) state.counters["goal_s"] = 4;
}
BENCHMARK(BM_Window)
    ->ArgsProduct({{8, 1}, {0, 1}})
    ->ArgNames({"threads", "int8"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// range(0) threads, range(1) 1 for int8 weights.
void BM_TenMinutes(benchmark::State& state) {
  const auto precision = state.range(1) == 1 ? CanaryPrecision::int8 : CanaryPrecision::fp16;
  auto& canary = manager(precision);
  const ThreadLimit limit(static_cast<int>(state.range(0)));
  const auto audio = speech(600);
  (void)canary.decodeChunked(std::span<const float>(audio.data(), 240000));
  double seconds = 0;
  std::string text;
  for (auto _ : state) {
    const auto start = Clock::now();
    text = canary.transcribe(audio);
    seconds = since(start);
  }
  state.counters["windows"] = static_cast<double>(canary::windowRanges(static_cast<std::int64_t>(audio.size())).size());
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["rtf"] = 600.0 / seconds;
  if (state.range(0) != 1) state.counters["goal_rtf"] = 3;
}
BENCHMARK(BM_TenMinutes)
    ->Args({8, 1})
    ->Args({8, 0})
    ->Args({1, 1})
    ->ArgNames({"threads", "int8"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Made-up names the text never holds, so every term is scored against every
// run and then replaced or inserted: one in four has two words.
std::vector<CtcKeywordSpotter::KeywordDetection> hundredDetections() {
  static const char* syllables[] = {"ka", "zo", "vi", "re", "lin", "tu", "mo", "ra", "bel", "xa",
                                    "no", "ny", "sto", "wel", "dra", "qui", "fen", "gor", "hal", "pex"};
  std::vector<CtcKeywordSpotter::KeywordDetection> detections;
  std::uint32_t state = 17;
  auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };
  auto word = [&] {
    std::string w;
    for (int i = 0; i < 3; ++i) w += syllables[next() % 20];
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  };
  for (int i = 0; i < 100; ++i) {
    const std::string text = i % 4 == 0 ? word() + " " + word() : word();
    const float score = -0.5f - static_cast<float>(next() % 200) / 100.0f;
    const double start = static_cast<double>(next() % 80000) / 1000.0;
    detections.push_back({CustomVocabularyTerm(text), score, 1000, 0, 1, start, start + 0.5});
  }
  return detections;
}

std::string twoHundredWords() {
  static const char* words[] = {"the", "river", "carried", "grain", "timber", "and", "stone", "to",
                                "coast", "kavire", "settlers", "came", "for", "water", "zolin", "mill"};
  std::string text;
  std::uint32_t state = 5;
  for (int i = 0; i < 200; ++i) {
    state = state * 1664525u + 1013904223u;
    if (i) text += ' ';
    text += words[(state >> 8) % 16];
  }
  return text;
}

void BM_BoostText(benchmark::State& state) {
  const auto pack = fs::path(TIRLOW_BINARY_DIR) / "Dezerezizi" / "ctc-models" / "tone" / "ctc110m";
  const CanaryKeywordBooster booster{CtcKeywordSpotter(CtcModels::loadDirect(pack, CtcModelVariant::ctc110m), 1024),
                                     CtcTokenizer::load(pack),
                                     -4.0f,
                                     0.5f,
                                     0.97f,
                                     true,
                                     -3.0f};
  const auto detections = hundredDetections();
  const auto text = twoHundredWords();
  CanaryKeywordBooster::Result result;
  for (auto _ : state) {
    result = booster.apply(text, detections, 80 * 16000);
    benchmark::DoNotOptimize(result.text.data());
  }
  state.counters["detected"] = static_cast<double>(result.detected.size());
  state.counters["applied"] = static_cast<double>(result.applied.size());
  state.counters["goal_ms"] = 5;
}
BENCHMARK(BM_BoostText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
