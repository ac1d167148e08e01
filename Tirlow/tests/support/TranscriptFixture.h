// A project window's transcript on a real edit session and package: the
// speech fixture (Ana and Ben, three turns, five suggestions) saved as a
// package, opened again, its editor and a transcript view on screen.
#pragma once

#include <memory>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Shared/MainExecutor.h"
#include "Tirlow/Transcript/TranscriptView.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "TirlowCore/Project/ProjectPackage.h"
#include "TirlowCore/tests/Fixtures.h"
#include "platform/foundation/Undo/UndoManager.h"

namespace tirlow::testing {

class TranscriptFixture : public ::testing::Test {
 public:
  static EditSession::SourceAccess quietAccess() {
    EditSession::SourceAccess access;
    access.open = [](std::vector<SourceRef> sources, auto reply) {
      reply(std::vector<EditSession::OpenAnswer>(sources.size()));
    };
    access.stop = [](const std::filesystem::path&) {};
    return access;
  }

  void open(ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis()), QSize size = {760, 520}) {
    const auto package = folder / "talk.tirlow";
    ProjectPackage::write(project, package);
    session = EditSession::make(ProjectPackage::read(package), undo, QtMainExecutor::shared(), quietAccess());
    editor = std::make_unique<ProjectEditor>(session, package, undo, std::chrono::hours(1), std::chrono::hours(1),
                                             BeforeSave{});
    window = std::make_unique<QWidget>();
    window->resize(size);
    view = new TranscriptView(editor.get(), window.get());
    view->setReducesMotion(true);
    view->setGeometry(QRect(QPoint(0, 0), size));
    window->show();
    settle();
  }

  void settle() {
    QCoreApplication::processEvents();
    view->refreshNow();
    QCoreApplication::processEvents();
  }

  ParagraphView* paragraph(std::int64_t block) const { return view->paragraphView(block); }

  // The index of the token with `id` in a paragraph.
  std::size_t tokenIndex(std::int64_t block, const std::string& id) const {
    const auto& tokens = paragraph(block)->input().tokens;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].id == id) return i;
    }
    ADD_FAILURE() << "no token " << id << " in paragraph " << block;
    return 0;
  }

  // A token's frame in the viewport's coordinates.
  QRectF tokenRect(std::int64_t block, const std::string& id) const {
    ParagraphView* view = paragraph(block);
    const QRectF frame = view->placedFrames().at(tokenIndex(block, id));
    return frame.translated(view->pos());
  }

  QPoint centreOf(std::int64_t block, const std::string& id) const {
    return tokenRect(block, id).center().toPoint();
  }

  void click(QPoint at, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, at);
    settle();
  }

  void press(int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {}, bool repeat = false) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text, repeat);
    QApplication::sendEvent(view, &event);
    settle();
  }

  // Whether the window would let the view have the key before its shortcuts.
  bool overrides(int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {}) {
    QKeyEvent event(QEvent::ShortcutOverride, key, modifiers, text);
    event.ignore();
    QApplication::sendEvent(view, &event);
    return event.isAccepted();
  }

  const TranscriptToken& token(std::int64_t block, const std::string& id) const {
    return paragraph(block)->input().tokens.at(tokenIndex(block, id));
  }

  ScratchFolder folder;
  std::shared_ptr<platform::UndoManager> undo = std::make_shared<platform::UndoManager>();
  std::shared_ptr<EditSession> session;
  std::unique_ptr<ProjectEditor> editor;
  std::unique_ptr<QWidget> window;
  TranscriptView* view = nullptr;
};

}  // namespace tirlow::testing
