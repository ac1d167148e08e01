// The export sheet of a one-hour project (a 44.1 kHz mono recording on disk,
// its sources opened as a project window opens them), offscreen:
//   reestimate        a re-estimate from the cached job (goal < 50 µs)
//   reestimateShown   the same when the size changes, the sheet redrawn
//   spaceCheck        the free-space check on the folder's volume (< 50 µs)
//   progressReports   100,000 progress reports from a worker while the sheet
//                     shows its progress face: the longest lateness of a 4 ms
//                     main-loop timer (goal < 16 ms) and the fraction shown
//                     at the end (goal 1)
//   openSheet         showing a new sheet until its size estimate is in
//                     (goal < 1 s), on a project that has finished loading
//                     (loadingS: how long its playback took to get ready)
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "Tirlow/AppServices/PathHelpers.h"
#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Export/ExportModel.h"
#include "Tirlow/Export/ExportSheet.h"
#include "Tirlow/Shared/MainExecutor.h"
#include "Tirlow/tests/support/HourAnalysis.h"
#include "TirlowCore/Session/EditSession.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Undo/UndoManager.h"

namespace {

using namespace tirlow;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr double kSeconds = 3600;

QApplication& application() {
  static int argc = 1;
  static char name[] = "ExportSheetBench";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static auto* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop until `done` holds; false after `limit`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

// A 16-bit mono sine tone, written in blocks.
void writeTone(const std::filesystem::path& file, double seconds, int rate) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate) * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  std::vector<std::int16_t> block(1 << 16);
  const double step = 2 * std::numbers::pi * 220 / rate;
  for (std::uint32_t done = 0; done < frames;) {
    const auto count = std::min<std::uint32_t>(frames - done, static_cast<std::uint32_t>(block.size()));
    for (std::uint32_t i = 0; i < count; ++i)
      block[i] = static_cast<std::int16_t>(std::lround(std::sin(step * (done + i)) * 32767 * 0.3));
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(count) * 2);
    done += count;
  }
}

// The one-hour project, its sources opened, as a project window holds it.
struct Hour {
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("export-sheet-bench-", TIRLOW_BINARY_DIR);
  std::shared_ptr<platform::UndoManager> undo = std::make_shared<platform::UndoManager>();
  std::shared_ptr<EditSession> session;
  std::unique_ptr<ProjectEditor> editor;
  std::filesystem::path exports = folder.path() / "exports";

  Hour() {
    application();
    std::filesystem::create_directories(exports);
    const auto wav = folder.path() / "talk.wav";
    writeTone(wav, kSeconds, kRate);
    ProjectFile project;
    project.speakers = {SpeakerInfo{"Ana"}, SpeakerInfo{"Ben"}};
    project.analysis = testing::hourAnalysis();
    project.sensitivity = 0.5;
    project.sources = {SourceRef::make(wav)};
    session = EditSession::make(std::move(project), undo, QtMainExecutor::shared());
    editor = std::make_unique<ProjectEditor>(session, folder.path() / "p.tirlow", undo, std::chrono::hours(1),
                                             std::chrono::hours(1), BeforeSave{});
    auto opening = editor->openSources(folder.path() / "models", PlaybackEngine::Output::virtualClock(), {},
                                       std::nullopt);
    if (!pumpUntil([&] { return opening.isDone(); }, std::chrono::seconds(300)) || !editor->graphs()) {
      std::fprintf(stderr, "The one-hour project's sources did not open.\n");
      std::exit(1);
    }
    // Ready as a project window is once it has loaded: the playback graphs
    // built and the voices' levels measured.
    const auto start = Clock::now();
    const auto& engine = editor->playback();
    if (!engine || !pumpUntil([&] { return !engine->isLoading() && engine->levels().has_value(); },
                              std::chrono::seconds(300))) {
      std::fprintf(stderr, "The one-hour project's playback did not get ready.\n");
      std::exit(1);
    }
    readySeconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  double readySeconds = 0;
  ~Hour() {
    editor->close();
    editor.reset();
    session.reset();
    pumpUntil([] { return false; }, std::chrono::seconds(0));
  }

  std::unique_ptr<ExportModel> model() {
    ExportModel::Setup setup;
    setup.formats = {ExportFormat::wav, ExportFormat::m4a, ExportFormat::flac};
    setup.projectName = "Talk";
    setup.folder = exports;
    setup.freeSpace = [](const std::filesystem::path& folder) { return volumeFreeSpace(folder); };
    return std::make_unique<ExportModel>(editor.get(), std::make_shared<EngineExportMaker>(),
                                         std::make_shared<RecordingRevealer>(), std::move(setup));
  }
};

Hour* theHour = nullptr;
Hour& hour() {
  if (!theHour) theHour = new Hour;
  return *theHour;
}

class NoFolders final : public FolderChoosing {
 public:
  Task<std::optional<std::filesystem::path>> chooseFolder(const std::filesystem::path&, const QString&, QWidget*,
                                                          Qt::WindowModality) override {
    co_return std::nullopt;
  }
};

// A sheet shown over a model of the hour.
struct ShownSheet {
  NoFolders folders;
  std::unique_ptr<ExportModel> model = hour().model();
  std::unique_ptr<ExportSheetHost> host =
      std::make_unique<ExportSheetHost>([this] { return model.get(); }, [] {}, folders);
  ShownSheet() { host->show(); }
  ~ShownSheet() {
    host.reset();
    model.reset();
    QCoreApplication::processEvents();
  }
  bool estimated() {
    return pumpUntil([&] { return model->estimatedBytes().has_value(); });
  }
};

void reestimate(benchmark::State& state) {
  ShownSheet sheet;
  if (!sheet.estimated()) return state.SkipWithError("no estimate");
  for (auto _ : state) {
    sheet.model->reestimate();
    benchmark::DoNotOptimize(sheet.model->estimatedBytes());
  }
  state.counters["bytes"] = double(*sheet.model->estimatedBytes());
}

// The size changes before each re-estimate, so the sheet shows the new one.
void reestimateShown(benchmark::State& state) {
  ShownSheet sheet;
  if (!sheet.estimated()) return state.SkipWithError("no estimate");
  const auto bytes = *sheet.model->estimatedBytes();
  for (auto _ : state) {
    state.PauseTiming();
    sheet.model->setEstimatedBytes(bytes + 1);
    state.ResumeTiming();
    sheet.model->reestimate();
  }
  if (sheet.model->estimatedBytes() != bytes) state.SkipWithError("the estimate was not renewed");
}

void spaceCheck(benchmark::State& state) {
  ShownSheet sheet;
  if (!sheet.estimated()) return state.SkipWithError("no estimate");
  for (auto _ : state) benchmark::DoNotOptimize(sheet.model->spaceWarning());
  state.counters["warns"] = sheet.model->spaceWarning() ? 1 : 0;
}

void progressReports(benchmark::State& state) {
  constexpr int kReports = 100000;
  constexpr auto kTick = std::chrono::milliseconds(4);
  double worstLateness = 0;
  double endFraction = 0;
  int updates = 0;
  for (auto _ : state) {
    ShownSheet sheet;
    sheet.model->adoptForTesting(ExportModel::Phase::exporting(0), std::nullopt);
    QCoreApplication::processEvents();
    int changes = 0;
    QObject::connect(sheet.model.get(), &ExportModel::phaseChanged, [&] { ++changes; });
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(kTick);
    auto last = Clock::now();
    double lateness = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      lateness = std::max(lateness, std::chrono::duration<double, std::milli>(now - last - kTick).count());
      last = now;
    });
    timer.start();
    std::atomic<bool> sent{false};
    const auto start = Clock::now();
    last = start;
    std::thread worker([&] {
      for (int i = 1; i <= kReports; ++i) sheet.model->progressed(double(i) / kReports);
      sent = true;
    });
    const bool ended =
        pumpUntil([&] { return sent.load() && sheet.model->phase() == ExportModel::Phase::exporting(1); });
    // A few more ticks, so that the lateness after the last report counts.
    const auto settle = Clock::now() + 4 * kTick;
    pumpUntil([&] { return Clock::now() > settle; });
    worker.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ended) return state.SkipWithError("the sheet did not reach exporting(1)");
    worstLateness = std::max(worstLateness, lateness);
    endFraction = sheet.model->phase().fraction;
    updates = changes;
  }
  state.counters["latenessMs"] = worstLateness;
  state.counters["endFraction"] = endFraction;
  state.counters["shownUpdates"] = updates;
}

void openSheet(benchmark::State& state) {
  double worst = 0;
  for (auto _ : state) {
    hour();  // made (and loaded) before the clock starts
    const auto start = Clock::now();
    ShownSheet sheet;
    const bool estimated = sheet.estimated();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!estimated) return state.SkipWithError("no estimate");
    worst = std::max(worst, seconds);
  }
  state.counters["worstMs"] = worst * 1000;
  state.counters["lengthS"] = hour().session->plan().duration();
  state.counters["loadingS"] = hour().readySeconds;
}

}  // namespace

// First, so that its first sheet is the first one the project opens.
BENCHMARK(openSheet)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(reestimate)->Unit(benchmark::kMicrosecond);
BENCHMARK(reestimateShown)->Unit(benchmark::kMicrosecond);
BENCHMARK(spaceCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(progressReports)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete theHour;  // the recording and the exports go with their folder
  return 0;
}
