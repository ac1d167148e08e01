// The project window's editor content over the one-hour two-speaker project
// (10,000 words, 360,000 filler frames, 1,000 hesitations) and its recording
// (made at start into a scratch folder, 8 kHz mono), at 1280 × 800,
// offscreen. Each benchmark reports its 95th percentile of this thread's
// processor time ("p95_ms"; "wall_p95_ms" beside it) against its goal
// ("goal_ms"): one mouse-move step of a real sensitivity-slider drag through
// to the repainted window (16 ms), one playing tick with the clock, the
// marked word, the waveform following and their paint (4 ms), the waveform
// bars of 800 points × 4 lanes over the hour (1 ms), and opening the editor
// window (1000 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <memory>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>

#include "Tirlow/Editor/CoralControls.h"
#include "Tirlow/Editor/EditorView.h"
#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Editor/ProjectToolbar.h"
#include "Tirlow/Scripted/FakeAnalysis.h"
#include "Tirlow/Shared/MainExecutor.h"
#include "Tirlow/Transcript/TranscriptView.h"
#include "Tirlow/Waveform/WaveformCanvas.h"
#include "Tirlow/Waveform/WaveformStrip.h"
#include "Tirlow/tests/support/HourProject.h"
#include "TirlowCore/Session/EditSession.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Undo/UndoManager.h"

namespace {

using namespace tirlow;
using Clock = std::chrono::steady_clock;

QApplication& application() {
  static int argc = 1;
  static char name[] = "ProjectWindowBench";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static auto* app = new QApplication(argc, argv);
  return *app;
}

bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

double threadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double p95(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, std::size_t(double(samples.size()) * 0.95))];
}

struct Fixture {
  std::filesystem::path folder;
  std::shared_ptr<platform::UndoManager> undo = std::make_shared<platform::UndoManager>();
  std::shared_ptr<EditSession> session;
  std::unique_ptr<ProjectEditor> editor;
  std::unique_ptr<QMainWindow> window;
  EditorView* view = nullptr;
  QImage image{1280, 800, QImage::Format_ARGB32_Premultiplied};

  Fixture() {
    application();
    folder = platform::folders::temporary() / ("tirlow-window-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ProjectFile project = testing::hourProject();
    testing::writeRecording(folder / "hour.wav", *project.analysis);
    project.sources = {SourceRef::make(folder / "hour.wav")};
    session = EditSession::make(std::move(project), undo, QtMainExecutor::shared(), EditSession::SourceAccess::standard());
    editor = std::make_unique<ProjectEditor>(session, folder / "hour.tirlow", undo, std::chrono::hours(1),
                                             std::chrono::hours(1), BeforeSave{});
    auto opening = editor->openSources(folder / "models", PlaybackEngine::Output::virtualClock(),
                                       [](const auto&, const Analysis& analysis) { return fakeLevelPlan(analysis); },
                                       WaveformCache{folder / "waves"});
    runUntil([&] { return opening.isDone(); }, std::chrono::seconds(120));
    runUntil([&] { return editor->waveform().kind != WaveformState::Kind::building; }, std::chrono::seconds(120));
    open();
  }
  ~Fixture() {
    window.reset();
    editor->close();
    editor.reset();
    session.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void open() {
    window = std::make_unique<QMainWindow>();
    view = new EditorView(editor.get(), std::nullopt, [] {}, [] {}, window.get());
    window->setCentralWidget(view);
    window->resize(1280, 800);
    window->show();
    QCoreApplication::processEvents();
    view->transcript()->refreshNow();
    paintAll();
  }
  void handle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    view->transcript()->refreshNow();
  }
  // The whole window, as after a change that touches most of it.
  void paintAll() {
    QPainter painter(&image);
    window->render(&painter);
  }
  // What a playing tick changes, as the backing store would repaint it:
  // the clock, the waveform strip and the paragraphs that gained or lost
  // the marked word.
  void paintTick() {
    QPainter painter(&image);
    auto* clock = view->toolbar()->findChild<QWidget*>("position");
    clock->render(&painter, clock->mapTo(window.get(), QPoint(0, 0)));
    view->waveform()->render(&painter, view->waveform()->mapTo(window.get(), QPoint(0, 0)));
    for (auto* p : view->transcript()->builtParagraphs())
      if (p->needsPaint()) p->render(&painter, p->mapTo(window.get(), QPoint(0, 0)), p->dirtyRegion());
  }
};

Fixture& shared() {
  static Fixture* fixture = new Fixture;
  return *fixture;
}

void report(benchmark::State& state, double goalMs, const std::vector<double>& samples, const std::vector<double>& wall) {
  const double value = p95(samples);
  state.counters["p95_ms"] = value;
  state.counters["goal_ms"] = goalMs;
  state.counters["p95_over_goal"] = value / goalMs;
  state.counters["wall_p95_ms"] = p95(wall);
}

void OpenEditorWindow(benchmark::State& state) {
  Fixture& f = shared();
  std::vector<double> samples, wall;
  for (auto _ : state) {
    f.window.reset();
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    const double cpu = threadMilliseconds();
    f.open();
    samples.push_back(threadMilliseconds() - cpu);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report(state, 1000, samples, wall);
}
BENCHMARK(OpenEditorWindow)->Iterations(6)->Unit(benchmark::kMillisecond);

void SensitivitySliderDragStep(benchmark::State& state) {
  Fixture& f = shared();
  auto* slider = f.view->findChild<CoralSlider*>("sensitivity");
  if (!slider) {
    state.SkipWithError("no sensitivity slider");
    return;
  }
  const QPointF knob(slider->knobX(), slider->height() / 2.0);
  const auto global = slider->mapToGlobal(knob);
  QMouseEvent press(QEvent::MouseButtonPress, knob, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(slider, &press);
  f.handle();
  f.paintAll();
  double x = knob.x();
  double step = 2;
  const double before = f.session->project().sensitivity;
  std::vector<double> samples, wall;
  for (auto _ : state) {
    x += step;
    if (x > slider->width() - 30 || x < 30) step = -step;
    const auto start = Clock::now();
    const double cpu = threadMilliseconds();
    const QPointF at(x, knob.y());
    QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    f.handle();
    f.paintAll();
    samples.push_back(threadMilliseconds() - cpu);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // The drag really moved the value the transcript and the counts show.
  state.counters["sensitivity_moved"] = f.session->project().sensitivity != before ? 1 : 0;
  state.counters["suggestions"] = double(f.session->suggestions().size());
  const QPointF end(x, knob.y());
  QMouseEvent release(QEvent::MouseButtonRelease, end, slider->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(slider, &release);
  f.handle();
  while (f.undo->canUndo()) f.undo->undo();
  f.handle();
  report(state, 16, samples, wall);
}
BENCHMARK(SensitivitySliderDragStep)->Iterations(60)->Unit(benchmark::kMillisecond);

void PlayingTick(benchmark::State& state) {
  Fixture& f = shared();
  f.editor->seek(600);
  f.handle();
  f.paintAll();
  double t = 600;
  std::vector<double> samples, wall;
  for (auto _ : state) {
    t += std::chrono::duration<double>(PlaybackEngine::tickInterval).count();
    const auto start = Clock::now();
    const double cpu = threadMilliseconds();
    f.editor->followPlayer(t);  // the engine's position report
    f.handle();
    f.paintTick();
    samples.push_back(threadMilliseconds() - cpu);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report(state, 4, samples, wall);
}
BENCHMARK(PlayingTick)->Iterations(600)->Unit(benchmark::kMillisecond);

void WaveformBarsOfTheHour(benchmark::State& state) {
  Fixture& f = shared();
  const auto& waveform = f.editor->waveform();
  if (waveform.kind != WaveformState::Kind::ready || waveform.peaks.empty()) {
    state.SkipWithError("no waveform peaks");
    return;
  }
  const WaveformPeaks* peaks = &waveform.peaks.front();
  // Four lanes: the hour's turns dealt round to four speakers.
  std::vector<std::optional<std::vector<TimeRange>>> turns(4, std::vector<TimeRange>{});
  const auto& all = f.session->project().analysis->transcript.turns;
  for (std::size_t i = 0; i < all.size(); ++i) turns[i % 4]->push_back(all[i].range);
  const auto marks = f.view->waveform()->model()->marks(0, 3600);
  std::vector<double> samples, wall;
  std::size_t count = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu = threadMilliseconds();
    for (std::int64_t lane = 0; lane < 4; ++lane)
      count += WaveformCanvas::bars(peaks, lane, turns[std::size_t(lane)], marks, 0, 3600, 800).size();
    samples.push_back(threadMilliseconds() - cpu);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  benchmark::DoNotOptimize(count);
  state.counters["marks"] = double(marks.size());
  state.counters["bars_per_lane"] = double(count) / double(4 * std::max<std::int64_t>(1, state.iterations()));
  report(state, 1, samples, wall);
}
BENCHMARK(WaveformBarsOfTheHour)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &shared();
  return 0;
}
