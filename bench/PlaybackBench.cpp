// The playback engine against its goals:
//  - render/steady: one render call of 512 stereo frames from a bank's two
//    rings (goal: 2 µs); "ofPeriod" is the share of the 10.7 ms period of
//    512 frames at 48 kHz (goal: under 0.05 %).
//  - render/crossFading: the same while every frame cross-fades from one
//    bank to the next and the sound fades between original and cleaned,
//    four multiply-adds a channel (goal: 4 µs).
//  - seekToSound: the wall time from a seek while playing to the first
//    rendered frame of the new bank, over an edit of two 44.1 kHz stereo
//    tracks of three minutes; noise reduction off (goal: 30 ms) and on with
//    the shipped gate archive (goal: 150 ms: the bank waits for both rings).
//  - buildPair: the original and cleaned graphs of a one-hour two-track
//    project with 500 kept segments, the measurements already cached
//    (goal: 300 ms).
//  - device: 30 s of cleaned playback on a JACK dummy server (48 kHz,
//    periods of 256 frames) with a seek every 0.5 s and an edit every 2 s:
//    underruns, missed swaps, the callback's 99th percentile against the
//    period (goal: under 10 %) and the output latency.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "AudioBenchInputs.h"
#include "Tirlow/Playback/PlaybackEngine.h"
#include "Tirlow/Playback/PlaybackGraphs.h"
#include "Tirlow/Playback/PlaybackThreads.h"
#include "platform/audio/tests/JackServer.h"

namespace {

using namespace tirlow;
using Clock = std::chrono::steady_clock;

const std::filesystem::path resources = std::filesystem::path(TIRLOW_BINARY_DIR) / "share/tirlow";

// A bank whose rings hold `frames` of a steady stereo signal.
std::unique_ptr<PlaybackBank> bankOf(int id, std::int64_t capacity) {
  auto original = std::make_shared<PlaybackRing>(2, capacity, 0);
  auto cleaned = std::make_shared<PlaybackRing>(2, capacity, 0);
  return std::make_unique<PlaybackBank>(id, 0, original, cleaned);
}

void fill(PlaybackBank& bank, const AudioBlock& block) {
  while (bank.original().freeFrames() >= block.frames()) {
    bank.original().write(block);
    bank.cleaned().write(block);
  }
}

void render(benchmark::State& state, bool crossFading) {
  // A fade longer than the run keeps every call inside the cross-fade.
  PlaybackCore core(2, crossFading ? std::int64_t(1) << 40 : 441);
  const AudioBlock block(0, {std::vector<float>(4096, 0.25f), std::vector<float>(4096, -0.25f)});
  auto active = bankOf(1, 1 << 17);
  auto next = bankOf(2, 1 << 17);
  fill(*active, block);
  fill(*next, block);
  core.post({active.get(), 1, std::nullopt, true, 0, false});
  core.playing = true;
  std::vector<float> left(512), right(512);
  float* out[] = {left.data(), right.data()};
  core.render(512, out, 2);
  if (crossFading) {
    next->original().markDone();  // ready at once, however long the fade
    next->cleaned().markDone();
    core.post({next.get(), 2, std::nullopt, false, 0, false});
    core.wantsCleaned = false;
    core.render(512, out, 2);
    if (!core.isSwapping()) state.SkipWithError("the cross-fade did not start");
  }
  std::int64_t calls = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    core.render(512, out, 2);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    seconds += took;
    benchmark::DoNotOptimize(left.data());
    if (++calls % 64 == 0) {
      fill(*active, block);
      fill(*next, block);
    }
  }
  if (core.underruns != 0) state.SkipWithError("the rings ran dry");
  const double us = calls ? seconds / double(calls) * 1e6 : 0;
  state.counters["us"] = us;
  state.counters["ofGoal"] = us / (crossFading ? 4 : 2);
  state.counters["ofPeriodPercent"] = us / (512.0 / 48000 * 1e6) * 100;
  state.SetLabel("one call of 512 stereo frames; ofPeriodPercent: share of 10.7 ms (goal under 0.05)");
}

void renderSteady(benchmark::State& state) { render(state, false); }
void renderCrossFading(benchmark::State& state) { render(state, true); }

struct Talk {
  PlaybackGraphs::Tracks tracks;
  EditPlan plan;
  static Talk& shared() {
    static Talk talk;
    return talk;
  }

 private:
  Talk() {
    auto& inputs = bench::AudioBenchInputs::shared();
    tracks = {AudioSource::open(inputs.file("wav")), AudioSource::open(inputs.file("flac"))};
    for (double t = 0.3; t + 2.5 < bench::AudioBenchInputs::seconds; t += 3.0) plan.kept.push_back({{t, t + 2.5}, 0.4});
  }
};

std::shared_ptr<PlaybackGraphs> talkBuilder() {
  return std::make_shared<PlaybackGraphs>(Talk::shared().tracks, Analysis(), resources, PlaybackGraphs::chainLevels(),
                                          PlaybackGraphs::chainRoomTone(Analysis()));
}

bool drain(platform::ManualExecutor& main, const std::function<bool()>& done, double limitSeconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(limitSeconds);
  while (!done()) {
    main.runPending();
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

void seekToSound(benchmark::State& state) {
  const bool noiseReduction = state.range(0) != 0;
  platform::ManualExecutor main;
  auto clock = std::make_shared<SystemPlaybackClock>();
  const RenderSettings settings{noiseReduction, 0.5, false, false, 0.75};
  auto engine = PlaybackEngine::make(talkBuilder(), Talk::shared().plan, settings, PlaybackEngine::Output::manual(512),
                                     0, {&main, clock});
  if (!drain(main, [&] { return engine->hasGraphs(); }, 60)) state.SkipWithError("no graphs");
  engine->play();
  std::mt19937 random(3);
  double worst = 0, total = 0;
  int seeks = 0;
  for (auto _ : state) {
    const double to = double(random() % 1400) / 10.0;
    const auto start = Clock::now();
    engine->seek(to);
    const int generation = engine->seekGeneration();
    // Render as a device would ask, until a frame of the new bank is out.
    if (!drain(main, [&] {
          engine->renderManual(512);
          return engine->core().appliedSeek >= generation;
        }, 10)) {
      state.SkipWithError("the seek never sounded");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000);
    worst = std::max(worst, ms);
    total += ms;
    ++seeks;
  }
  const double goal = noiseReduction ? 150 : 30;
  state.counters["meanMs"] = seeks ? total / seeks : 0;
  state.counters["worstMs"] = worst;
  state.counters["ofGoal"] = seeks ? total / seeks / goal : 0;
  state.SetLabel(noiseReduction ? "noise reduction on (gate); goal 150 ms" : "noise reduction off; goal 30 ms");
  engine->close();
  playbackThreads::waitUntilNoneRunning(std::chrono::seconds(30));
}

void buildPair(benchmark::State& state) {
  auto& inputs = bench::AudioBenchInputs::shared();
  const auto hour = inputs.hourMp3();
  const auto second = inputs.folder() / "hour-2.mp3";
  if (!std::filesystem::exists(second)) std::filesystem::copy_file(hour, second);
  PlaybackGraphs::Tracks tracks{AudioSource::open(hour), AudioSource::open(second)};
  EditPlan plan;
  const double step = 3600.0 / 500;
  for (int i = 0; i < 500; ++i) plan.kept.push_back({{i * step + 0.2, i * step + step - 0.6}, 0.3});
  // The measurements are made once per builder and cached: the first build
  // makes them, the timed ones reuse them.
  PlaybackGraphs graphs(
      tracks, Analysis(), resources, [](const PlaybackGraphs::Tracks&, const Analysis&) { return LevelPlan(); },
      [](const std::shared_ptr<const AudioSource>&, double) -> std::optional<RoomTone> { return std::nullopt; });
  const RenderSettings settings{true, 0.5, false, true, 0.75};
  graphs.buildPair(plan, settings);
  for (auto _ : state) benchmark::DoNotOptimize(graphs.buildPair(plan, settings));
  state.SetLabel("one-hour two-track project, 500 kept segments; goal 300 ms");
}

void device(benchmark::State& state) {
  platform::audio::testing::JackServer server;
  if (const auto failure = server.start(); !failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  for (auto _ : state) {
    platform::ManualExecutor main;
    auto clock = std::make_shared<SystemPlaybackClock>();
    const RenderSettings settings{true, 0.5, false, false, 0.75};
    auto engine = PlaybackEngine::make(talkBuilder(), Talk::shared().plan, settings,
                                       PlaybackEngine::Output::device({"JACK Audio Connection Kit"}), 0,
                                       {&main, clock});
    drain(main, [&] { return engine->hasGraphs(); }, 60);
    engine->play();
    std::mt19937 random(5);
    const auto start = Clock::now();
    auto nextSeek = start + std::chrono::milliseconds(500);
    auto nextEdit = start + std::chrono::seconds(2);
    bool shorter = false;
    while (Clock::now() - start < std::chrono::seconds(30)) {
      main.runPending();
      if (Clock::now() >= nextSeek) {
        engine->seek(double(random() % 1400) / 10.0);
        nextSeek += std::chrono::milliseconds(500);
      }
      if (Clock::now() >= nextEdit) {
        EditPlan plan = Talk::shared().plan;
        if (shorter) plan.kept.erase(plan.kept.begin() + 5);
        shorter = !shorter;
        engine->update(plan, settings);
        nextEdit += std::chrono::seconds(2);
      }
      if (!engine->isPlaying()) engine->play();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto& output = static_cast<platform::audio::DeviceAudioOutput&>(*engine->backEnd());
    auto durations = output.callbackMicroseconds();
    std::sort(durations.begin(), durations.end());
    const auto stats = output.statistics();
    const double periodUs = 256.0 / stats.deviceSampleRate * 1e6;
    const double p99 = durations.empty() ? 0 : durations[durations.size() * 99 / 100];
    state.counters["underruns"] = double(engine->core().underruns);
    state.counters["missedSwaps"] = double(engine->core().missedSwaps);
    state.counters["deviceUnderflows"] = double(stats.underflows);
    state.counters["callbackP99Us"] = p99;
    state.counters["p99OfPeriod"] = p99 / periodUs;
    state.counters["latencyMs"] = stats.outputLatencySeconds * 1000;
    state.counters["callbacks"] = double(stats.callbacks);
    engine->close();
    playbackThreads::waitUntilNoneRunning(std::chrono::seconds(30));
  }
  state.SetLabel("30 s cleaned on the JACK dummy, a seek every 0.5 s, an edit every 2 s; p99 goal under 10 % of the period");
}

}  // namespace

BENCHMARK(renderSteady)->Name("render/steady")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(renderCrossFading)->Name("render/crossFading")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(seekToSound)->Name("seekToSound")->Arg(0)->Arg(1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(buildPair)->Name("buildPair")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(device)->Name("device")->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
