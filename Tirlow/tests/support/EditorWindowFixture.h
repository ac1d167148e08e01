// An editor window's content on a real editor and edit session: the speech
// fixture over a 14-second recording on the engine's virtual output, shown
// as the central widget of a main window.
#pragma once

#include <memory>

#include <QApplication>
#include <QMainWindow>
#include <QTest>

#include "Tirlow/Editor/EditorView.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/tests/support/EditorFixture.h"

namespace tirlow::testing {

struct EditorWindowFixture : EditorFixture {
  std::unique_ptr<QMainWindow> window;
  EditorView* view = nullptr;
  int locates = 0;
  int preparesAgain = 0;

  // The speech project over a real recording, its sources open.
  void openPlaying() {
    writeWav(folder / "talk.wav", 14.0);
    auto project = fixtures::projectWith(fixtures::speechAnalysis());
    project.sources = {SourceRef::make(folder / "talk.wav")};
    open(project, EditSession::SourceAccess::standard());
    openSources(WaveformCache{folder / "waves"});
    ASSERT_NE(editor->playback(), nullptr);
  }

  EditorView& show(QSize size = {1280, 800}, std::optional<std::filesystem::path> frameLog = std::nullopt) {
    window = std::make_unique<QMainWindow>();
    window->setPalette(Palette::lightPalette());
    view = new EditorView(
        editor.get(), std::move(frameLog), [this] { ++locates; }, [this] { ++preparesAgain; }, window.get());
    window->setCentralWidget(view);
    window->resize(size);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    return *view;
  }

  template <class W = QWidget>
  W* find(const char* name) const {
    return window->findChild<W*>(name);
  }
  bool visible(const char* name) const {
    auto* widget = find(name);
    return widget && widget->isVisibleTo(window.get());
  }

  // Moves the playback clock in ticks until `done` holds.
  bool playUntil(const std::function<bool()>& done) {
    // Bounded by real time, not by ticks: on a busy machine the renderer
    // falls behind the ticks and playback takes more of them.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > guard) return false;
      playbackClock->advance(PlaybackEngine::tickInterval);
      spin(std::chrono::milliseconds(1));
    }
    return true;
  }


  ~EditorWindowFixture() override { window.reset(); }
};

}  // namespace tirlow::testing
