// One project's window. Its content follows the app model: the preparing
// view while the project prepares, its name once it is ready and until its
// editor exists, then the editor view, and the preparing view again while
// the project is prepared again. It carries the project's name as its title
// and the language, speakers and length as its subtitle (a quiet label in
// the toolbar row and the window's accessible description), hosts the
// export sheet as a window-modal dialog, tells the app model which project
// window is key as it is activated and deactivated, and forgets the project
// when it closes. It owns the undo history its editor's session files its
// steps in, so undo lasts as long as the window.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QPointer>

#include "platform/foundation/Undo/UndoManager.h"

#include "Tirlow/Editor/EditorView.h"
#include "Tirlow/Export/ExportSheet.h"
#include "Tirlow/ProjectWindow/ProjectWindowHost.h"
#include "Tirlow/Shared/ShellWindow.h"

class QLabel;
class QStackedWidget;

namespace tirlow {

class Preparation;
class ProjectEditor;
class FolderChoosing;
class StatusBar;

class ProjectWindow final : public ShellWindow {
  Q_OBJECT
 public:
  enum class Phase { none, preparing, ready, editing, preparingAgain };

  ProjectWindow(ProjectWindowHost& model, std::optional<std::string> projectID, WindowActions actions);
  ~ProjectWindow() override;

  static QString preparingNote();

  Phase phase() const { return phase_; }
  QString subtitle() const;
  EditorView* editorView() const { return editorView_; }
  ExportSheetHost* exportSheet() const { return sheet_; }
  const std::shared_ptr<platform::UndoManager>& undoManager() const { return undoManager_; }
  // Where the export sheet asks for folders (a dialog unless a test says).
  void setFolderChooser(FolderChoosing* chooser) { folders_ = chooser; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void update();
  void watch();
  void refreshTitles();
  void reportKey(bool key);
  void refreshSheet();
  void showWaiting(Preparation* preparation, bool note);
  void showName(const QString& name);
  void showPreparingAgain(Preparation* preparation);
  QWidget* preparingScroll(Preparation* preparation);
  ProjectEditor* editor() const;

  ProjectWindowHost& model_;
  WindowActions actions_;
  std::shared_ptr<platform::UndoManager> undoManager_ = std::make_shared<platform::UndoManager>();
  Phase phase_ = Phase::none;
  QStackedWidget* stack_ = nullptr;
  QWidget* waiting_ = nullptr;
  QWidget* waitingSlot_ = nullptr;
  StatusBar* waitingStatus_ = nullptr;
  QWidget* preparingAgain_ = nullptr;
  QPointer<EditorView> editorView_;
  QPointer<ProjectEditor> shownEditor_;
  QPointer<Preparation> shownPreparation_;
  QPointer<ExportSheetHost> sheet_;
  std::unique_ptr<FolderChoosing> ownFolders_;
  FolderChoosing* folders_ = nullptr;
  QPointer<Preparation> watchedPreparation_;
  QPointer<ProjectEditor> watchedEditor_;
  bool closed_ = false;
  bool opening_ = false;
};

}  // namespace tirlow
