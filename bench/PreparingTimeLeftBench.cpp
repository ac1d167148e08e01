// The preparing window's time left against what each step then really took,
// through the real Preparer on the packs built from their makers' files
// ($TIRLOW_REAL_PACKS, by default $XDG_CACHE_HOME/tirlow/built-packs, as the
// real-speech tests leave them) over a natural-voice conversation of the
// shared recordings (workshop-fillers, $TIRLOW_SHARED_SPEECH), cut or
// repeated with sox to 5 and to 20 minutes (--minutes=5,20 by default).
//
// Every event after the first 10 % of a step is one row of the table:
// the step, when it came (seconds since the run began), its fraction, the
// seconds left it said, the seconds the step
// then really took, and their ratio. Per step of 2 s or more, over its rows
// with a second or more really left (below that the window says "About
// 1 s" whatever the estimate), the lowest and highest ratio and how many
// rows lie within 0.7 to 1.3 are counters; the goal is all of them. TIRLOW_TIME_LEFT_TABLE=FILE
// writes the whole table as tab-separated text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TirlowEngine/Preparing/Preparer.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace fs = std::filesystem;
using namespace tirlow;

namespace {

std::vector<double> gMinutes = {5, 20};

fs::path realPacks() {
  if (const char* set = std::getenv("TIRLOW_REAL_PACKS"); set && *set) return set;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const fs::path base = cache && *cache ? fs::path(cache) : fs::path(std::getenv("HOME")) / ".cache";
  return base / "tirlow/built-packs";
}

std::optional<fs::path> sharedSpeech() {
  if (const char* set = std::getenv("TIRLOW_SHARED_SPEECH"); set && *set) return fs::path(set);
#ifdef TIRLOW_SHARED_SPEECH_DIR
  if (fs::is_directory(TIRLOW_SHARED_SPEECH_DIR)) return fs::path(TIRLOW_SHARED_SPEECH_DIR);
#endif
  return std::nullopt;
}

struct Event {
  PrepareStep step;
  double fraction;
  std::optional<double> secondsLeft;
  double at;  // seconds since the run began
};

void timeLeft(benchmark::State& state, double minutes) {
  const auto speech = sharedSpeech();
  const fs::path packs = realPacks();
  if (!speech || !fs::exists(*speech / "workshop-fillers.flac")) {
    state.SkipWithError("no natural-voice recordings (set TIRLOW_SHARED_SPEECH)");
    return;
  }
  for (const char* id : {"asr-parakeet-v3", "align-en", "diarizer"}) {
    if (!fs::is_directory(packs / id)) {
      state.SkipWithError(("no real pack " + std::string(id) + " in " + packs.string()).c_str());
      return;
    }
  }
  auto scratch = platform::PrivateTempFolder::create("tirlow-time-left-");
  const fs::path source = *speech / "workshop-fillers.flac";
  const fs::path recording = scratch.path() / "talk.wav";
  const double seconds = minutes * 60;
  std::ostringstream command;
  command << "sox";
  // 543.8 s a copy: as many copies as the length needs.
  for (int i = 0; i < static_cast<int>(seconds / 540) + 1; ++i) command << " '" << source.string() << "'";
  command << " '" << recording.string() << "' trim 0 " << seconds;
  if (std::system(command.str().c_str()) != 0) {
    state.SkipWithError("sox could not make the recording");
    return;
  }

  std::vector<Event> events;
  for (auto _ : state) {
    events.clear();
    const fs::path cache = scratch.path() / "cache";
    fs::remove_all(cache);
    Preparer preparer({recording}, cache, packs, [] { return std::int64_t{1} << 50; });
    const auto start = std::chrono::steady_clock::now();
    auto stream = preparer.start(std::string("en"), false);
    while (auto event = stream.receive()) {
      events.push_back({event->step, event->fraction, event->secondsLeft,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
    }
    (void)preparer.analysis();
  }

  // Each step's end: the time of its event of fraction 1.
  std::map<PrepareStep, double> begun, ended;
  for (const auto& e : events) {
    if (e.fraction == 0 && !e.secondsLeft) begun[e.step] = e.at;
    if (e.fraction >= 1) ended[e.step] = e.at;
  }
  std::ostringstream table;
  table << "minutes\tstep\tat\tfraction\tsaid\treally\tratio\n";
  std::map<PrepareStep, std::pair<double, double>> worst;  // lowest and highest ratio
  std::map<PrepareStep, std::pair<int, int>> counts;       // rows judged, rows within 30 %
  for (const auto& e : events) {
    if (e.fraction >= 1 || e.fraction < 0.1 || !ended.contains(e.step)) continue;
    const double really = ended[e.step] - e.at;
    table << minutes << '\t' << rawValue(e.step) << '\t' << e.at << '\t' << e.fraction << '\t';
    // No estimate shows nothing; a step of under 2 s shows "About 1 s" or
    // "About 2 s" whatever it estimates: neither is judged.
    const double length = ended[e.step] - (begun.contains(e.step) ? begun[e.step] : 0);
    if (!e.secondsLeft) {
      table << "-\t" << really << "\t-\n";
      continue;
    }
    const double ratio = really > 0.05 ? *e.secondsLeft / really : 1.0;
    table << *e.secondsLeft << '\t' << really << '\t' << ratio << '\n';
    // Under a second left the window says "About 1 s" whatever the estimate.
    if (length < 2 || really < 1) continue;
    auto& [low, high] = worst.try_emplace(e.step, ratio, ratio).first->second;
    low = std::min(low, ratio);
    high = std::max(high, ratio);
    auto& [judged, within] = counts[e.step];
    ++judged;
    if (ratio >= 0.7 && ratio <= 1.3) ++within;
  }
  if (const char* file = std::getenv("TIRLOW_TIME_LEFT_TABLE"); file && *file) {
    std::ofstream(file, std::ios::app) << table.str();
  }
  state.counters["audioSeconds"] = seconds;
  for (const auto& [step, times] : ended) {
    const std::string name(rawValue(step));
    state.counters[name + "Seconds"] = times - (begun.contains(step) ? begun[step] : times);
  }
  bool within = true;
  for (const auto& [step, range] : worst) {
    const std::string name(rawValue(step));
    state.counters[name + "LowestRatio"] = range.first;
    state.counters[name + "HighestRatio"] = range.second;
    state.counters[name + "Judged"] = counts[step].first;
    state.counters[name + "Within30Percent"] = counts[step].second;
    within = within && range.first >= 0.7 && range.second <= 1.3;
  }
  state.counters["allWithin30Percent"] = within ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.starts_with("--minutes=")) {
      gMinutes.clear();
      std::stringstream list(argument.substr(10));
      for (std::string item; std::getline(list, item, ',');) gMinutes.push_back(std::stod(item));
    }
  }
  for (double minutes : gMinutes) {
    benchmark::RegisterBenchmark(("timeLeft/" + std::to_string(static_cast<int>(minutes)) + "min").c_str(),
                                 [minutes](benchmark::State& s) { timeLeft(s, minutes); })
        ->Unit(benchmark::kSecond)
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
