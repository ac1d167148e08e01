// A project window's side panel beside its transcript, on a real editor and
// edit session: the speech fixture (Ana and Ben, five suggestions), either
// without sources or with a recording opened on the engine's virtual output
// (then playback works and the scripted levels are measured).
#pragma once

#include <memory>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "Tirlow/Editor/CleanUpPanel.h"
#include "Tirlow/Editor/SidePanel.h"
#include "Tirlow/Editor/SoundPanel.h"
#include "Tirlow/Transcript/TranscriptView.h"
#include "Tirlow/tests/support/EditorFixture.h"

namespace tirlow::testing {

struct SidePanelFixture : EditorFixture {
  std::unique_ptr<QWidget> window;
  TranscriptView* transcript = nullptr;
  SidePanel* side = nullptr;

  // The speech fixture with its recording opened: playback and levels.
  // `withNoiseModel`: the models folder holds the shipped noise model.
  void openWithSound(ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis()),
                     bool withNoiseModel = false) {
    writeWav(folder / "talk.wav", 14.0);
    project.sources = {SourceRef::make(folder / "talk.wav")};
    if (withNoiseModel) {
      std::filesystem::create_directories(folder / "models");
      std::filesystem::copy_file(std::filesystem::path(TIRLOW_BINARY_DIR) / "share/tirlow/NoiseModel3_onnx.tar.gz",
                                 folder / "models/NoiseModel3_onnx.tar.gz");
    }
    open(std::move(project), EditSession::SourceAccess::standard());
    openSources();
    ASSERT_NE(editor->playback(), nullptr);
    show();
  }
  // No sources open: no playback engine, levels never measured.
  void openQuiet(ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis())) {
    open(std::move(project));
    show();
  }

  void show(QSize size = {760, 640}) {
    window = std::make_unique<QWidget>();
    auto* row = new QHBoxLayout(window.get());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    transcript = new TranscriptView(editor.get(), window.get());
    transcript->setReducesMotion(true);
    row->addWidget(transcript, 1);
    side = new SidePanel(editor.get(), window.get());
    row->addWidget(side);
    window->resize(size);
    window->show();
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    refresh();
  }

  // Lets queued updates land, then shows the editor's state in the panels.
  void refresh() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (auto* panel = cleanUp()) panel->refreshNow();
    if (auto* panel = sound()) panel->refreshNow();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  }

  CleanUpPanel* cleanUp() const { return side ? side->cleanUpPanel() : nullptr; }
  SoundPanel* sound() const { return side ? side->soundPanel() : nullptr; }

  template <typename T = QWidget>
  T* find(const char* name) const {
    return side->findChild<T*>(name);
  }

  // A key as a person types it on the focused widget: shortcut override
  // first, then the press (a held key repeats the press only).
  void type(int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = {}, bool repeat = false) {
    QPointer<QWidget> target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
    if (repeat) {
      QKeyEvent event(QEvent::KeyPress, key, modifiers, text, true);
      QApplication::sendEvent(target, &event);
    } else {
      QTest::sendKeyEvent(QTest::Press, target, Qt::Key(key), text, modifiers);
      // A shortcut may have taken the focused widget away.
      if (target) QTest::sendKeyEvent(QTest::Release, target, Qt::Key(key), text, modifiers);
    }
    refresh();
  }

  // Whether the focused widget's chain takes the key before the window's
  // shortcuts.
  bool overrides(int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {}) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
    QKeyEvent event(QEvent::ShortcutOverride, key, modifiers, text);
    event.ignore();
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
  }

  ~SidePanelFixture() override { window.reset(); }
};

}  // namespace tirlow::testing
