// The CTC keyword spotter and its tokenizer, against their goals:
//   - computeLogProbs on 10 minutes with the bench packs (real widths,
//     random weights, float16 in the files; made on first need into
//     build/bench-models/, never by the build): the real-time factor on
//     every core (ctc110m goal: at least 40) and with the process pinned
//     to one core before the runtime starts (a child process of this
//     program; ctc110m goal: at least 8); ctc06b reported beside them (its
//     one-core run on 2 minutes);
//   - log-softmax, trim, join and spotKeywords with 100 terms over an hour
//     of planted logits, all on the calling thread (goal: at most 0.5 s),
//     and the same hour through the planted model pair as a reference;
//   - BpeTokenizer::encode of a 10-character term with a 1024-piece
//     tokenizer (goal: at most 50 us), against scanning the merge list
//     from its start for every pair of every pass in the same run (goal:
//     at least 10 times faster).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/Vocabulary/BpeTokenizer.h"
#include "Dezerezizi/Vocabulary/CtcKeywordSpotter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "bench/BenchTiming.h"

using namespace dezerezizi;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Matrix = CtcKeywordSpotter::LogProbMatrix;

using tirlow::benchtiming::since;

struct Lcg {
  std::uint32_t state;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
  float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }  // [0, 1)
};

fs::path benchPack(const std::string& variant) {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / ("ctc-" + variant);
  if (!fs::exists(folder / "vocab.json")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/Vocabulary/models/make_ctc_models.py' --bench '" + folder.string() + "' " + variant;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench pack could not be made: " + command);
  }
  return folder;
}

// Quiet noise: the models' cost does not depend on what they hear.
std::vector<float> noise(double seconds) {
  Lcg rng{42};
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (float& s : samples) s = 0.05f * (rng.unit() - 0.5f);
  return samples;
}

double logProbsRtf(const std::string& variant, double seconds) {
  const CtcModelVariant which = *CtcModelVariant::fromRawValue(variant);
  const CtcModels models = CtcModels::loadDirect(benchPack(variant), which);
  const CtcKeywordSpotter spotter(models, static_cast<std::int64_t>(models.vocabulary.size()));
  const auto audio = noise(seconds);
  // The first window plans the runtime's work; it is not part of the run.
  (void)spotter.computeLogProbs(std::span<const float>(audio.data(), 16000));
  const auto start = Clock::now();
  const auto result = spotter.computeLogProbs(audio);
  benchmark::DoNotOptimize(result.logProbs.data());
  return seconds / since(start);
}

// A child process pinned to one core before any runtime thread exists.
double pinnedRtf(const std::string& variant, double seconds) {
  const std::string command = "TIRLOW_CTC_BENCH_CHILD=" + variant + ":" + std::to_string(seconds) + " /proc/" +
                              std::to_string(::getpid()) + "/exe";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  double rtf = 0;
  if (std::fscanf(pipe, "rtf %lf", &rtf) != 1) rtf = 0;
  ::pclose(pipe);
  return rtf;
}

void BM_LogProbsTenMinutes(benchmark::State& state) {
  const std::string variant = state.range(0) == 0 ? "ctc110m" : "ctc06b";
  double allCores = 0, oneCore = 0;
  const double oneCoreSeconds = variant == "ctc110m" ? 600 : 120;
  for (auto _ : state) {
    allCores = logProbsRtf(variant, 600);
    oneCore = pinnedRtf(variant, oneCoreSeconds);
  }
  state.counters["rtf_all_cores"] = allCores;
  state.counters["rtf_one_core"] = oneCore;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.SetLabel(variant == "ctc110m" ? "ctc110m, 10 min; goals: rtf_all_cores >= 40 (8 cores), rtf_one_core >= 8"
                                      : "ctc06b, 10 min on all cores, 2 min on one; reported");
}
BENCHMARK(BM_LogProbsTenMinutes)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// --- An hour of planted logits ----------------------------------------------------

constexpr std::int64_t frames = 188, classes = 1025, blank = 1024;

CustomVocabularyContext hundredTerms() {
  Lcg rng{99};
  CustomVocabularyContext context;
  for (int i = 0; i < 100; ++i) {
    std::vector<std::int64_t> ids(3 + rng.next() % 4);
    for (auto& id : ids) id = rng.next() % 1024;
    context.terms.emplace_back("term" + std::to_string(i), 10.0f, std::nullopt, std::nullopt, ids);
  }
  return context;
}

// The hour's windows as an encoder gives them: raw logits peaked on the
// blank, a spoken token on one frame in four, and now and then (about 500
// times in the hour) one of the terms spoken token by token.
std::vector<Matrix> plantedWindows(std::int64_t samples) {
  Lcg rng{7};
  const auto terms = hundredTerms();
  std::vector<Matrix> windows;
  for (std::int64_t start = 0;; start += 208000) {
    Matrix window(frames, std::vector<float>(classes));
    for (std::size_t t = 0; t < window.size(); ++t) {
      auto& row = window[t];
      for (float& v : row) v = 4.0f * rng.unit();
      row[blank] = 20.0f;
      if (rng.unit() < 0.25f) row[rng.next() % 1024] = 22.0f;
    }
    if (rng.unit() < 0.55f) {
      const auto& ids = *terms.terms[rng.next() % terms.terms.size()].ctcTokenIds();
      std::size_t t = rng.next() % (frames - 2 * ids.size());
      for (const auto id : ids) {
        window[t][static_cast<std::size_t>(id)] = 22.0f;
        t += 2;
      }
    }
    windows.push_back(std::move(window));
    if (start + 240000 >= samples) break;
  }
  return windows;
}

void BM_SpotAnHourOfPlantedLogits(benchmark::State& state) {
  const std::int64_t samples = 3600LL * 16000;
  const auto raw = plantedWindows(samples);
  const auto context = hundredTerms();
  const CtcModels models = CtcModels::loadDirect(fs::path(TIRLOW_BINARY_DIR) / "Dezerezizi" / "ctc-models" / "planted" /
                                                     "full-window",
                                                 CtcModelVariant::ctc110m);
  const CtcKeywordSpotter spotter(models, blank);
  double softmax = 0, trimAndJoin = 0, spot = 0, best = 1e9;
  std::size_t detections = 0, joinedFrames = 0;
  for (auto _ : state) {
    auto windows = raw;
    const auto t0 = Clock::now();
    for (auto& window : windows) {
      for (auto& row : window) CtcKeywordSpotter::logSoftmaxRow(row, blank, 1.0f, 0.0f);
    }
    const auto t1 = Clock::now();
    // The last window holds the hour's last samples only.
    const std::int64_t lastStart = static_cast<std::int64_t>(windows.size() - 1) * 208000;
    windows.back().resize(static_cast<std::size_t>(CtcKeywordSpotter::keptFrames(frames, samples - lastStart, 240000)));
    auto joined = CtcKeywordSpotter::joinWindows(std::move(windows), 25);
    const auto t2 = Clock::now();
    joinedFrames = joined.size();
    const auto result = spotter.spotKeywords(std::move(joined), 240000.0 / 188 / 16000, context);
    const auto t3 = Clock::now();
    const double total = std::chrono::duration<double>(t3 - t0).count();
    if (total < best) {
      best = total;
      softmax = std::chrono::duration<double>(t1 - t0).count();
      trimAndJoin = std::chrono::duration<double>(t2 - t1).count();
      spot = std::chrono::duration<double>(t3 - t2).count();
    }
    detections = result.detections.size();
  }
  state.counters["total_s"] = best;
  state.counters["log_softmax_s"] = softmax;
  state.counters["trim_join_s"] = trimAndJoin;
  state.counters["spot_100_terms_s"] = spot;
  state.counters["frames"] = static_cast<double>(joinedFrames);
  state.counters["detections"] = static_cast<double>(detections);
  state.SetLabel("one hour, 100 terms, calling thread only; goal: total_s <= 0.5");
}
BENCHMARK(BM_SpotAnHourOfPlantedLogits)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlantedHourThroughThePlantedPair(benchmark::State& state) {
  const std::int64_t samples = 3600LL * 16000;
  const CtcModels models = CtcModels::loadDirect(fs::path(TIRLOW_BINARY_DIR) / "Dezerezizi" / "ctc-models" / "planted" /
                                                     "full-window",
                                                 CtcModelVariant::ctc110m);
  const CtcKeywordSpotter spotter(models, blank);
  // Each window's matrix at the window's start.
  std::vector<float> audio(static_cast<std::size_t>(samples), 0.0f);
  const auto windows = plantedWindows(samples);
  for (std::size_t w = 0; w < windows.size(); ++w) {
    std::size_t at = w * 208000;
    for (const auto& row : windows[w]) {
      for (const float v : row) {
        if (at < audio.size()) audio[at++] = v;
      }
    }
  }
  const auto context = hundredTerms();
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto result = spotter.spotKeywords(audio, context);
    benchmark::DoNotOptimize(result.detections.data());
    best = std::min(best, since(start));
  }
  state.counters["total_s"] = best;
  state.SetLabel("one hour through the planted pair (model runs included); reference");
}
BENCHMARK(BM_PlantedHourThroughThePlantedPair)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// --- Encoding one term ---------------------------------------------------------------

// A tokenizer of 1024 pieces: the letters and the mark, then merges that
// grow pieces from pieces already made, as learned merges do; the pieces
// of the benchmark's term come late in the list.
fs::path thousandPieceTokenizer(const fs::path& folder) {
  std::vector<std::string> pieces = {"<unk>", "\u2581"};
  for (char c = 'a'; c <= 'z'; ++c) pieces.emplace_back(1, c);
  std::vector<std::string> merges;
  Lcg rng{2024};
  const auto add = [&](const std::string& left, const std::string& right) {
    const std::string merged = left + right;
    if (std::find(pieces.begin(), pieces.end(), merged) != pieces.end()) return;
    merges.push_back(left + " " + right);
    pieces.push_back(merged);
  };
  // The term's own pieces, spread through the second half of the list.
  const std::vector<std::pair<std::string, std::string>> term = {
      {"\u2581", "k"}, {"a", "r"}, {"o", "l"}, {"i", "n"}, {"s", "k"}, {"\u2581k", "ar"},
      {"ol", "in"},    {"sk", "a"}, {"\u2581kar", "olin"}};
  std::size_t next = 0;
  while (pieces.size() < 1024) {
    if (next < term.size() && merges.size() >= 500 + 50 * next) {
      add(term[next].first, term[next].second);
      ++next;
      continue;
    }
    const std::string& left = pieces[2 + rng.next() % (pieces.size() - 2)];
    const std::string& right = pieces[2 + rng.next() % (pieces.size() - 2)];
    if (left.size() + right.size() <= 6 && right.rfind("\u2581", 0) != 0) add(left, right);
  }
  platform::json::Value vocab = platform::json::Value::object();
  for (std::size_t i = 0; i < pieces.size(); ++i) vocab[pieces[i]] = static_cast<std::int64_t>(i);
  platform::json::Value document = platform::json::Value::object();
  document["model"] = platform::json::Value::object();
  document["model"]["type"] = "BPE";
  document["model"]["vocab"] = vocab;
  document["model"]["merges"] = merges;
  std::ofstream(folder / "tokenizer.json") << platform::json::dump(document);
  return folder;
}

// The rules read plainly: every pair of every pass looked up from the start
// of the merge list (the same ASCII preparation as the tokenizer's).
std::vector<std::int64_t> scanningEncode(const BpeTokenizer& bpe, const std::string& text) {
  std::vector<std::string> symbols = {"\u2581"};
  for (const char c : text) symbols.emplace_back(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  const auto& merges = bpe.merges();
  while (symbols.size() >= 2) {
    std::size_t bestRank = std::numeric_limits<std::size_t>::max();
    std::size_t bestAt = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      for (std::size_t rank = 0; rank < merges.size() && rank < bestRank; ++rank) {
        if (merges[rank].first == symbols[i] && merges[rank].second == symbols[i + 1]) {
          bestRank = rank;
          bestAt = i;
          break;
        }
      }
    }
    if (bestRank == std::numeric_limits<std::size_t>::max()) break;
    const std::string left = symbols[bestAt], right = symbols[bestAt + 1];
    std::vector<std::string> next;
    for (std::size_t i = 0; i < symbols.size();) {
      if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
        next.push_back(left + right);
        i += 2;
      } else {
        next.push_back(symbols[i++]);
      }
    }
    symbols = std::move(next);
  }
  std::vector<std::int64_t> ids;
  for (const auto& symbol : symbols) {
    const auto found = bpe.vocab().find(symbol);
    ids.push_back(found != bpe.vocab().end() ? found->second : 0);
  }
  return ids;
}

void BM_EncodeOneTerm(benchmark::State& state) {
  auto folder = platform::PrivateTempFolder::create("ctc-bench-tokenizer-");
  const BpeTokenizer bpe = BpeTokenizer::load(thousandPieceTokenizer(folder.path()));
  const std::string term = "Karolinska";
  if (bpe.encode(term, true) != scanningEncode(bpe, term)) {
    state.SkipWithError("the two encodings differ");
    return;
  }
  constexpr int rounds = 2000;
  double fast = 1e9, scanning = 1e9;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(bpe.encode(term, true).data());
    fast = std::min(fast, since(start) / rounds);
    start = Clock::now();
    for (int i = 0; i < rounds / 10; ++i) benchmark::DoNotOptimize(scanningEncode(bpe, term).data());
    scanning = std::min(scanning, since(start) / (rounds / 10));
  }
  state.counters["pieces"] = static_cast<double>(bpe.vocab().size());
  state.counters["merges"] = static_cast<double>(bpe.merges().size());
  state.counters["encode_us"] = fast * 1e6;
  state.counters["scanning_us"] = scanning * 1e6;
  state.counters["speedup"] = scanning / fast;
  state.SetLabel("10 characters, 1024 pieces; goals: encode_us <= 50, speedup >= 10");
}
BENCHMARK(BM_EncodeOneTerm)->Iterations(5)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* child = std::getenv("TIRLOW_CTC_BENCH_CHILD")) {
    const std::string request(child);
    const std::string variant = request.substr(0, request.find(':'));
    const double seconds = std::atof(request.substr(request.find(':') + 1).c_str());
    // Pinned before any runtime thread exists.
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
    sched_setaffinity(0, sizeof pinned, &pinned);
    std::printf("rtf %f\n", logProbsRtf(variant, seconds));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
