// The application's start and its main loop.
//
// StartToFirstPaint: exec of a fresh process (this program in its child
// role, which runs the same application code as `tirlow`) until the first
// paint of its first window, offscreen, without language packs (the welcome
// window) and with them (the new-project window), on all cores and pinned
// to one. Goal: under 400 ms.
//
// FinishingLoopDelay: the main loop's worst timer delay while a new project
// of a 1 GiB source is finished (its source reference reads and hashes the
// whole file, off the GUI thread). A 1 ms timer runs throughout; goal: no
// tick later than 50 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "Tirlow/App/AppModel.h"
#include "Tirlow/App/TirlowApp.h"
#include "Tirlow/Scripted/FakeModelStore.h"
#include "TirlowEngine/LanguagePacks/Layout.h"

namespace fs = std::filesystem;

namespace {

constexpr double kStartGoalMs = 400;
constexpr double kDelayGoalMs = 50;
const char* kChildFlag = "--first-paint-child";
std::string selfPath;

fs::path benchFolder() { return fs::path(TIRLOW_BINARY_DIR) / "bench-data" / "AppStartBench"; }

// A data folder with or without the packs the new-project window needs.
fs::path dataHome(bool packs) {
  auto home = benchFolder() / (packs ? "with-packs" : "without-packs");
  auto models = home / "data" / "Tirlow" / "Models";
  fs::create_directories(models);
  if (packs)
    for (const char* id : {tirlow::PackKinds::recogniserID, "diarizer", "align-en"}) {
      fs::create_directories(models / id);
      tirlow::Layout::writeMarker(models / id, tirlow::Layout::Marker{"1"});
    }
  return home;
}

// Tells the parent, through `fd`, when the first window first paints.
class FirstPaint final : public QObject {
 public:
  explicit FirstPaint(int fd) : fd_(fd) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && widget->isWindow()) {
        done_ = true;
        const char byte = 1;
        ssize_t ignored = ::write(fd_, &byte, 1);
        (void)ignored;
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
      }
    }
    return false;
  }

 private:
  int fd_;
  bool done_ = false;
};

int runChild(int argc, char** argv, int fd) {
  QApplication application(argc, argv);
  FirstPaint probe(fd);
  application.installEventFilter(&probe);
  tirlow::TirlowApp app{tirlow::LaunchOptions{}};
  app.delegate().terminate = [] { QCoreApplication::exit(0); };
  app.start();
  application.exec();
  return 0;
}

// Milliseconds from the exec of a child until it reports its first paint.
double startOnce(bool packs, bool pinned) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const auto home = dataHome(packs);
  const auto began = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    if (pinned) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(0, &set);
      ::sched_setaffinity(0, sizeof set, &set);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    const std::string fd = std::to_string(pipeFds[1]);
    ::execl(selfPath.c_str(), selfPath.c_str(), kChildFlag, fd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  char byte = 0;
  const bool painted = ::read(pipeFds[0], &byte, 1) == 1;
  const auto ended = std::chrono::steady_clock::now();
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!painted) return -1;
  return std::chrono::duration<double, std::milli>(ended - began).count();
}

void StartToFirstPaint(benchmark::State& state) {
  const bool packs = state.range(0) != 0;
  const bool pinned = state.range(1) != 0;
  startOnce(packs, pinned);  // warms the page cache
  double worst = 0, total = 0;
  int runs = 0;
  for (auto _ : state) {
    const double ms = startOnce(packs, pinned);
    if (ms < 0) {
      state.SkipWithError("the child never painted");
      return;
    }
    state.SetIterationTime(ms / 1000);
    worst = std::max(worst, ms);
    total += ms;
    ++runs;
  }
  state.SetLabel(std::string(packs ? "new-project window" : "welcome window") + (pinned ? ", one core" : ", all cores"));
  state.counters["mean_ms"] = total / runs;
  state.counters["worst_ms"] = worst;
  state.counters["goal_ms"] = kStartGoalMs;
  state.counters["worst_over_goal"] = worst / kStartGoalMs;
}
BENCHMARK(StartToFirstPaint)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"packs", "pinned"})
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

fs::path gibSource() {
  const auto file = benchFolder() / "source-1GiB.wav";
  constexpr std::int64_t kBytes = std::int64_t(1) << 30;
  std::error_code error;
  if (fs::exists(file, error) && fs::file_size(file, error) == static_cast<std::uintmax_t>(kBytes)) return file;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  std::uint32_t seed = 7;
  for (std::int64_t written = 0; written < kBytes; written += static_cast<std::int64_t>(block.size())) {
    for (std::size_t i = 0; i < block.size(); i += 64) {
      seed = seed * 1664525u + 1013904223u;
      block[i] = static_cast<char>(seed >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return file;
}

void FinishingLoopDelay(benchmark::State& state) {
  const auto source = gibSource();
  int argc = 1;
  char name[] = "AppStartBench";
  char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
  double worst = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    double iterationWorst = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      iterationWorst = std::max(iterationWorst, static_cast<double>(now - last - 1));
      last = now;
    });
    ticker.start();
    auto task = tirlow::AppModel::makeProjectFile(tirlow::Analysis{}, {{source, "Host"}}, std::nullopt);
    while (!task.isDone()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    ticker.stop();
    benchmark::DoNotOptimize(task.result().sources.size());
    worst = std::max(worst, iterationWorst);
  }
  state.counters["worst_delay_ms"] = worst;
  state.counters["goal_ms"] = kDelayGoalMs;
  state.counters["worst_over_goal"] = worst / kDelayGoalMs;
}
BENCHMARK(FinishingLoopDelay)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kChildFlag) return runChild(1, argv, std::atoi(argv[2]));
  char buffer[4096];
  const auto length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return 1;
  selfPath.assign(buffer, static_cast<std::size_t>(length));
  std::printf("AppStartBench: %ld cores online\n", ::sysconf(_SC_NPROCESSORS_ONLN));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
