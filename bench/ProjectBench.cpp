// The project document's hot paths on a synthetic one-hour project (10,000
// words, 360,000 filler frames, speaker turns, decisions on every suggestion,
// crossed-out words and overrides):
// - one step of a sensitivity drag through the edit session (suggestion
//   builder, filler regions, planner and every derived value), against one
//   60 Hz frame (16 ms);
// - encoding the project to its document text (goal 50 ms) and decoding it
//   back (goal 150 ms);
// - adopting a re-prepared analysis of 10,000 words, with the decisions,
//   crossed-out ranges and overrides carried over (goal 50 ms).
// "ofGoal" is the share of the goal one run takes: below 1 meets it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "TirlowCore/Project/ProjectPackage.h"
#include "TirlowCore/Session/EditSession.h"
#include "TirlowEngine/Model/Sensitivity.h"
#include "TirlowEngine/Model/SuggestionBuilder.h"
#include "platform/foundation/Concurrency/Executor.h"

namespace {

using namespace tirlow;

constexpr double frameSeconds = 0.016;
constexpr double encodeGoalSeconds = 0.050;
constexpr double decodeGoalSeconds = 0.150;
constexpr double adoptGoalSeconds = 0.050;

Analysis makeHour(unsigned seed, double shift = 0) {
  std::mt19937_64 random(seed);
  const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  const auto chance = [&](double p) { return uniform(0, 1) < p; };
  const double duration = 3600;
  const std::size_t wordCount = 10000;

  Analysis analysis;
  analysis.transcript.language = "en";
  std::vector<Word>& words = analysis.transcript.words;
  words.reserve(wordCount);
  const double slot = duration / static_cast<double>(wordCount);
  double t = 0.5;
  std::int64_t speaker = 0;
  double turnStart = t;
  for (std::size_t i = 0; i < wordCount; ++i) {
    if (i % 40 == 0 && i > 0) {
      analysis.transcript.turns.emplace_back(speaker, TimeRange(turnStart + shift, words.back().end + shift));
      speaker = (speaker + 1) % 3;
      turnStart = t;
    }
    const double length = uniform(0.12, 0.3);
    const bool filler = chance(0.03);
    words.emplace_back(filler ? "um" : "word", t + shift, t + length + shift, static_cast<float>(uniform(0.5, 1)),
                       filler, speaker);
    const double gap = chance(0.06) ? uniform(0.8, 2.5) : uniform(0.02, 0.12);
    t = std::min(t + length + gap, slot * static_cast<double>(i + 1) + 0.5);
  }
  analysis.transcript.turns.emplace_back(speaker, TimeRange(turnStart + shift, words.back().end + shift));

  analysis.fillerProbabilities.resize(360000);
  for (auto& p : analysis.fillerProbabilities) p = static_cast<float>(uniform(0, 0.2));
  for (int burst = 0; burst < 1500; ++burst) {
    const std::size_t start = random() % (analysis.fillerProbabilities.size() - 80);
    const std::size_t length = 10 + random() % 60;
    const float level = static_cast<float>(uniform(0.35, 0.95));
    for (std::size_t i = start; i < start + length; ++i) analysis.fillerProbabilities[i] = level;
  }
  for (int i = 0; i < 1000; ++i) {
    const double start = uniform(0, duration - 1);
    analysis.hesitations.emplace_back(start, start + uniform(0.2, 0.6));
  }
  std::sort(analysis.hesitations.begin(), analysis.hesitations.end(), TimeRangeNanLastLess{});
  for (int i = 0; i < 200; ++i) {
    const double start = uniform(0, duration - 2);
    analysis.sounds.emplace_back(start, start + uniform(0.3, 1.5));
  }
  std::sort(analysis.sounds.begin(), analysis.sounds.end(), TimeRangeNanLastLess{});
  analysis.music = {TimeRange(100, 120), TimeRange(2000, 2030)};
  analysis.fillerModel = "trees-2";
  analysis.duration = duration;
  analysis.trackCount = 2;
  return analysis;
}

// A project somebody has worked on: every suggestion decided, one word in
// fifty crossed out, one turn in four given to another speaker.
ProjectFile makeProject() {
  ProjectFile project;
  Analysis analysis = makeHour(7);
  std::mt19937_64 random(11);
  for (const auto& suggestion : SuggestionBuilder::build(analysis, Sensitivity::threshold(0.5), 0.75)) {
    project.decisions[suggestion.id] = random() % 3 == 0 ? Decision::keep : Decision::remove;
  }
  for (std::size_t i = 0; i < analysis.transcript.words.size(); i += 50) {
    const Word& word = analysis.transcript.words[i];
    project.deleted.emplace_back(word.start, word.end);
  }
  for (std::size_t i = 0; i < analysis.transcript.turns.size(); i += 4) {
    const SpeakerTurn& turn = analysis.transcript.turns[i];
    project.speakerOverrides[turn.range] = (turn.speaker + 1) % 3;
  }
  SourceRef source;
  source.bookmark = platform::Bytes{std::vector<std::uint8_t>(180, 42)};
  source.name = "interview.wav";
  source.bytes = 635040044;
  source.modified = platform::Date{730000000.5};
  source.fingerprint = "sha256:" + std::string(64, 'a');
  source.contentHash = "sha256:" + std::string(64, 'b');
  project.sources = {source, source};
  project.speakers = {SpeakerInfo{"Ana"}, SpeakerInfo{"Ben"}, SpeakerInfo{"Cleo"}};
  project.analysis = std::move(analysis);
  project.sensitivity = 0.5;
  return project;
}

EditSession::SourceAccess noAccess() {
  EditSession::SourceAccess access;
  access.open = [](std::vector<SourceRef> sources, auto reply) {
    reply(std::vector<EditSession::OpenAnswer>(sources.size()));
  };
  access.stop = [](const std::filesystem::path&) {};
  return access;
}

// Times the measured part of each run by hand, so that set-up the loop
// pauses for stays out of the share of the goal.
class GoalClock {
 public:
  void start() { begun_ = std::chrono::steady_clock::now(); }
  void stop() { total_ += std::chrono::steady_clock::now() - begun_; }
  void report(benchmark::State& state, double goalSeconds) const {
    const double perRun = std::chrono::duration<double>(total_).count() / static_cast<double>(state.iterations());
    state.counters["ms"] = perRun * 1000;
    state.counters["ofGoal"] = perRun / goalSeconds;
  }

 private:
  std::chrono::steady_clock::time_point begun_;
  std::chrono::steady_clock::duration total_{};
};

void dragSensitivityStep(benchmark::State& state) {
  platform::ManualExecutor main;
  auto session = EditSession::make(makeProject(), std::make_shared<platform::UndoManager>(), main, noAccess());
  double value = 0.6;
  GoalClock clock;
  for (auto _ : state) {
    clock.start();
    session->dragSensitivity(value);
    clock.stop();
    value = value == 0.6 ? 0.7 : 0.6;
    benchmark::DoNotOptimize(session->plan());
  }
  state.counters["suggestions"] = static_cast<double>(session->suggestions().size());
  clock.report(state, frameSeconds);
}
BENCHMARK(dragSensitivityStep)->Unit(benchmark::kMillisecond);

// The first save of a session encodes the analysis too.
void encodeProjectFirstSave(benchmark::State& state) {
  ProjectFile project = makeProject();
  std::size_t bytes = 0;
  GoalClock clock;
  for (auto _ : state) {
    state.PauseTiming();
    project.analysis.mutate();  // a fresh analysis, never encoded before
    state.ResumeTiming();
    clock.start();
    const std::string text = ProjectPackage::encode(project);
    clock.stop();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["documentBytes"] = static_cast<double>(bytes);
  clock.report(state, encodeGoalSeconds);
}
BENCHMARK(encodeProjectFirstSave)->Unit(benchmark::kMillisecond);

// Later saves of the session (autosave) reuse the analysis text.
void encodeProjectAutosave(benchmark::State& state) {
  ProjectFile project = makeProject();
  (void)ProjectPackage::encode(project);
  std::size_t bytes = 0;
  GoalClock clock;
  int step = 0;
  for (auto _ : state) {
    project.decisions["pause-1"] = ++step % 2 ? Decision::keep : Decision::remove;  // an edit between saves
    clock.start();
    const std::string text = ProjectPackage::encode(project);
    clock.stop();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["documentBytes"] = static_cast<double>(bytes);
  clock.report(state, encodeGoalSeconds);
}
BENCHMARK(encodeProjectAutosave)->Unit(benchmark::kMillisecond);

void decodeProject(benchmark::State& state) {
  const std::string text = ProjectPackage::encode(makeProject());
  GoalClock clock;
  for (auto _ : state) {
    clock.start();
    ProjectFile project;
    {
      // The parsed document goes before reading ends, as it does in a read.
      const auto value = platform::json::parse(text);
      project = ProjectFile::fromJson(platform::json::Decoder(value, ProjectPackage::codingOptions()), nullptr);
    }
    clock.stop();
    benchmark::DoNotOptimize(project.decisions.size());
  }
  state.counters["documentBytes"] = static_cast<double>(text.size());
  clock.report(state, decodeGoalSeconds);
}
BENCHMARK(decodeProject)->Unit(benchmark::kMillisecond);

void adoptAnalysis(benchmark::State& state) {
  platform::ManualExecutor main;
  const ProjectFile project = makeProject();
  // The re-prepared recording: word edges moved a little, fillers rescored.
  const Analysis next = makeHour(7, 0.015);
  std::size_t decisions = 0;
  GoalClock clock;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = EditSession::make(project, std::make_shared<platform::UndoManager>(), main, noAccess());
    Analysis copy = next;
    state.ResumeTiming();
    clock.start();
    session->replaceAnalysis(project.sources, std::move(copy));
    clock.stop();
    decisions = session->project().decisions.size();
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
  }
  state.counters["words"] = static_cast<double>(next.transcript.words.size());
  state.counters["decisions"] = static_cast<double>(decisions);
  state.counters["crossedOut"] = static_cast<double>(project.deleted.size());
  clock.report(state, adoptGoalSeconds);
}
BENCHMARK(adoptAnalysis)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
