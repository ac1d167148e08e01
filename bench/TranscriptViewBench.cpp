// The transcript of a one-hour two-speaker project (10,000 words, 360,000
// filler frames, 1,000 hesitations) at 1000 × 800 and 17 pt, offscreen. A
// frame is handling the change and painting the viewport into an image.
// Each benchmark reports its 95th percentile of this thread's processor time
// ("p95_ms"; "wall_p95_ms" beside it) against its goal ("goal_ms"): scrolling one viewport, one sensitivity drag step through the
// editor, one strike-through of five words with Delete (16 ms each), a
// playhead tick (2 ms), opening the transcript (500 ms), and the layout of
// 100,000 words (50 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWindow>

#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Shared/MainExecutor.h"
#include "Tirlow/Transcript/TranscriptLayout.h"
#include "Tirlow/Transcript/TranscriptView.h"
#include "Tirlow/tests/support/HourAnalysis.h"
#include "TirlowCore/Session/EditSession.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Undo/UndoManager.h"

namespace {

using namespace tirlow;
using Clock = std::chrono::steady_clock;

QApplication& application() {
  static int argc = 1;
  static char name[] = "TranscriptViewBench";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static auto* app = new QApplication(argc, argv);
  return *app;
}

// Words of two speakers, 360,000 filler frames per hour with bursts, a
// hesitation every ten words.
Analysis makeHour(std::size_t wordCount = 10000, double duration = 3600) {
  return tirlow::testing::hourAnalysis(wordCount, duration);
}

EditSession::SourceAccess quietAccess() {
  EditSession::SourceAccess access;
  access.open = [](std::vector<SourceRef> sources, auto reply) {
    reply(std::vector<EditSession::OpenAnswer>(sources.size()));
  };
  access.stop = [](const std::filesystem::path&) {};
  return access;
}

struct Fixture {
  std::shared_ptr<platform::UndoManager> undo = std::make_shared<platform::UndoManager>();
  std::shared_ptr<EditSession> session;
  std::unique_ptr<ProjectEditor> editor;
  std::unique_ptr<TranscriptView> view;
  QImage image{1000, 800, QImage::Format_ARGB32_Premultiplied};

  Fixture() {
    application();
    ProjectFile project;
    project.speakers = {SpeakerInfo{"Ana"}, SpeakerInfo{"Ben"}};
    project.analysis = makeHour();
    project.sensitivity = 0.5;
    session = EditSession::make(std::move(project), undo, QtMainExecutor::shared(), quietAccess());
    const auto package = platform::folders::temporary() / "tirlow-transcript-bench.tirlow";
    editor = std::make_unique<ProjectEditor>(session, package, undo, std::chrono::hours(1), std::chrono::hours(1),
                                             BeforeSave{});
  }

  void open() {
    view = std::make_unique<TranscriptView>(editor.get());
    view->resize(1000, 800);
    view->show();
    frame();
  }

  // Handles what is queued and paints the viewport.
  void frame() {
    handle();
    paint();
  }
  void handle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    view->refreshNow();
  }
  // What changed is painted into the window's backing store, an image on
  // the offscreen platform, as a display frame would.
  void paint() {
    // The paragraphs that changed or came on screen, as the window's
    // backing store would repaint them; the whole viewport when all did.
    QPainter painter(&image);
    const auto built = view->builtParagraphs();
    const bool all = std::all_of(built.begin(), built.end(), [](auto* p) { return p->needsPaint(); });
    if (all) {
      view->viewport()->render(&painter);
      return;
    }
    for (auto* p : built) {
      if (p->needsPaint()) p->render(&painter, p->pos(), p->dirtyRegion());
    }
  }
  std::int64_t paints() const {
    std::int64_t sum = 0;
    for (auto* p : view->builtParagraphs()) sum += p->paints();
    return sum;
  }
};

Fixture& shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    f->open();
    return f;
  }();
  return *fixture;
}

double p95(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, std::size_t(double(samples.size()) * 0.95))];
}

// The machine is shared: samples are this thread's processor time, the work
// done on one core, not the time others' work kept it waiting.
double threadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void report(benchmark::State& state, double goalMs, const std::vector<double>& samples) {
  const double value = p95(samples);
  state.counters["p95_ms"] = value;
  state.counters["goal_ms"] = goalMs;
  state.counters["p95_over_goal"] = value / goalMs;
}

template <class F>
void measure(benchmark::State& state, double goalMs, F&& step) {
  std::vector<double> samples, wall;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu = threadMilliseconds();
    step();
    samples.push_back(threadMilliseconds() - cpu);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report(state, goalMs, samples);
  state.counters["wall_p95_ms"] = p95(wall);
}

// A change, then the frame: the handling and the painting also on their own.
template <class F>
void measureFrames(benchmark::State& state, Fixture& f, double goalMs, F&& change) {
  std::vector<double> samples, handling, painting, wall;
  std::int64_t painted = 0;
  for (auto _ : state) {
    const auto wallStart = Clock::now();
    const double start = threadMilliseconds();
    change();
    f.handle();
    const double handled = threadMilliseconds();
    const auto before = f.paints();
    f.paint();
    const double end = threadMilliseconds();
    samples.push_back(end - start);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wallStart).count());
    painted += f.paints() - before;
    handling.push_back(handled - start);
    painting.push_back(end - handled);
  }
  state.counters["wall_p95_ms"] = p95(wall);
  report(state, goalMs, samples);
  state.counters["handle_p95_ms"] = p95(handling);
  state.counters["paint_p95_ms"] = p95(painting);
  state.counters["paragraph_paints_per_frame"] = double(painted) / double(std::max<std::size_t>(1, samples.size()));
}

void OpenTranscript(benchmark::State& state) {
  Fixture& f = shared();
  measure(state, 500, [&] {
    f.view.reset();
    f.open();
  });
}
BENCHMARK(OpenTranscript)->Iterations(8)->Unit(benchmark::kMillisecond);

void ScrollOneViewport(benchmark::State& state) {
  Fixture& f = shared();
  QScrollBar* bar = f.view->verticalScrollBar();
  bar->setValue(0);
  measureFrames(state, f, 16, [&] {
    const int next = bar->value() + f.view->viewport()->height();
    bar->setValue(next > bar->maximum() ? 0 : next);
  });
}
BENCHMARK(ScrollOneViewport)->Iterations(200)->Unit(benchmark::kMillisecond);

void SensitivityDragStep(benchmark::State& state) {
  Fixture& f = shared();
  f.view->verticalScrollBar()->setValue(f.view->verticalScrollBar()->maximum() / 2);
  f.frame();
  double value = 0.5;
  double step = 0.01;
  f.editor->setDraggingSensitivity(true);
  measureFrames(state, f, 16, [&] {
    value += step;
    if (value > 0.9 || value < 0.1) step = -step;
    f.session->dragSensitivity(value);
  });
  f.editor->endDrags();
  f.frame();
}
BENCHMARK(SensitivityDragStep)->Iterations(60)->Unit(benchmark::kMillisecond);

void StrikeThroughFiveWords(benchmark::State& state) {
  Fixture& f = shared();
  f.view->verticalScrollBar()->setValue(f.view->verticalScrollBar()->maximum() / 3);
  f.frame();
  // Five visible words, then five further on, each crossed out with Delete.
  const auto views = f.view->builtParagraphs();
  std::vector<std::int64_t> starts;
  for (auto* paragraph : views) {
    const auto& words = paragraph->input().block.words;
    for (std::size_t i = 0; i + 5 <= words.size(); i += 6) starts.push_back(words[i]);
  }
  std::size_t next = 0;
  measureFrames(state, f, 16, [&] {
    const std::int64_t first = starts[next++ % starts.size()];
    f.editor->selectWords(first, first + 4);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    f.view->handleKey(press);
  });
  while (f.undo->canUndo()) f.undo->undo();
  f.frame();
}
BENCHMARK(StrikeThroughFiveWords)->Iterations(60)->Unit(benchmark::kMillisecond);

void PlayheadTick(benchmark::State& state) {
  Fixture& f = shared();
  f.view->verticalScrollBar()->setValue(0);
  f.frame();
  double t = 0;
  measureFrames(state, f, 2, [&] {
    t += 1.0 / 60.0 * 6;  // a tick that crosses a word now and then
    f.editor->seek(t);
  });
}
BENCHMARK(PlayheadTick)->Iterations(400)->Unit(benchmark::kMillisecond);

void LayoutOfHundredThousandWords(benchmark::State& state) {
  const Analysis analysis = makeHour(100000, 36000);
  measure(state, 50, [&] { benchmark::DoNotOptimize(TranscriptLayout::build(analysis.transcript).blocks.size()); });
}
BENCHMARK(LayoutOfHundredThousandWords)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
