// The new-project flow's checks of recordings.
//
// ImportCheckThreeHours: the import check of three one-hour recordings (WAV
// and FLAC at 16 kHz mono, MP3 at 128 kbps), each opened once and released,
// on one core. Goal: under 100 ms.
//
// GuiGapWhileChecking: the GUI thread's longest gap between ticks of a 1 ms
// timer while a check slowed to 300 ms runs through the New project model
// and a Preparation learns the three recordings' durations. Goal: under
// 16 ms.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <chrono>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "Tirlow/NewProject/Preparation.h"
#include "Tirlow/NewProject/RecordingImport.h"
#include "bench/AudioBenchInputs.h"

namespace fs = std::filesystem;

namespace {

constexpr double kCheckGoalMs = 100;
constexpr double kGapGoalMs = 16;

// Three one-hour recordings, made once per run.
const std::vector<fs::path>& hours() {
  static const std::vector<fs::path> files = [] {
    auto& inputs = bench::AudioBenchInputs::shared();
    const auto wav = inputs.folder() / "hour.wav";
    const auto flac = inputs.folder() / "hour.flac";
    bench::runTool({"sox", "-q", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "synth", "3600", "sine",
                    "300", "vol", "0.3"});
    bench::runTool({"sox", "-q", wav.string(), flac.string()});
    return std::vector<fs::path>{wav, flac, inputs.hourMp3()};
  }();
  return files;
}

// Never answers: the preparing run is not what is measured here.
class IdlePreparer final : public tirlow::RecordingPreparer {
 public:
  tirlow::PrepareStream start(std::optional<std::string>, bool) override {
    return tirlow::PrepareStream(platform::Channel<tirlow::PrepareProgress>::make());
  }
  tirlow::PrepareStream restartFromAligning(std::optional<std::string> l, bool w) override { return start(l, w); }
  void cancel() override {}
  std::future<void> discard() override {
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
  std::optional<std::string> language() const override { return std::nullopt; }
  tirlow::Analysis analysis() const override { throw tirlow::AnalysisNotReady(); }
};

void ImportCheckThreeHours(benchmark::State& state) {
  const auto& files = hours();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);
  double worst = 0, total = 0;
  // The first reading of the files is not the check's cost.
  (void)tirlow::checkRecordings(files);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = tirlow::checkRecordings(files);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worst = std::max(worst, ms);
    total += ms;
    if (!std::holds_alternative<std::vector<fs::path>>(result)) state.SkipWithError("a recording was refused");
    benchmark::DoNotOptimize(result);
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["mean_ms"] = mean;
  state.counters["worst_ms"] = worst;
  state.counters["goal_ms"] = kCheckGoalMs;
  state.counters["meets_goal"] = mean < kCheckGoalMs ? 1 : 0;
}
BENCHMARK(ImportCheckThreeHours)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void GuiGapWhileChecking(benchmark::State& state) {
  const auto& files = hours();
  std::vector<double> gaps;
  for (auto _ : state) {
    tirlow::NewProjectModel model([](std::vector<fs::path> urls) -> tirlow::Task<tirlow::RecordingCheck> {
      auto slowed = [urls] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return tirlow::checkRecordings(urls);
      };
      auto result = co_await tirlow::onBackground(std::move(slowed));
      co_return result;
    });
    std::vector<tirlow::ProjectTrack> tracks;
    for (const auto& file : files) tracks.push_back({file, file.stem().string()});

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    double gap = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      gap = std::max(gap, (now - last) / 1e6);
      last = now;
    });
    timer.start(1);
    last = clock.nsecsElapsed();
    auto opened = model.open(files);
    tirlow::Preparation preparation(tracks, std::make_shared<IdlePreparer>());
    while (!opened.isDone() || !preparation.duration()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      if (clock.elapsed() > 30'000) {
        state.SkipWithError("the check or the durations did not end");
        break;
      }
    }
    timer.stop();
    gaps.push_back(gap);
  }
  std::sort(gaps.begin(), gaps.end());
  const double median = gaps.empty() ? 0 : gaps[gaps.size() / 2];
  state.counters["median_longest_gap_ms"] = median;
  state.counters["worst_longest_gap_ms"] = gaps.empty() ? 0 : gaps.back();
  state.counters["goal_ms"] = kGapGoalMs;
  state.counters["meets_goal"] = median < kGapGoalMs ? 1 : 0;
}
BENCHMARK(GuiGapWhileChecking)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
