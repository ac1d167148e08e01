// The menu bar of every window: File, Edit, View, Playback, Suggestions and
// Help, with the application's own items (New Project, Open…, Open Recent,
// Close, Settings…, Quit, About Tirlow), Cut, Copy and Paste for the focused
// text field (Copy also for the transcript's selected words) and the editing commands, whose titles and
// enabled flags follow the key project window's editor as its state changes.
#pragma once

#include <filesystem>
#include <map>

#include <QMenuBar>
#include <QPointer>

class QMessageBox;

#include "Tirlow/AppServices/EditorCommand.h"

class QAction;
class QMenu;

namespace tirlow {

class ProjectEditor;
class WindowManager;

class MenuBar final : public QMenuBar {
  Q_OBJECT
 public:
  MenuBar(WindowManager& windows, QWidget* parent);
  void refresh();
  QAction* action(EditorCommand command) const { return commands_.at(command); }
  QMenu* menu(const QString& objectName) const;
  QMenu* recentMenu() const { return recent_; }
  // The warning shown when Tirlow Help found no browser to open it.
  static QMessageBox* makeHelpNotOpenedAlert(QWidget* parent = nullptr);
  // The tip of a recent project's item: its package's path and when the
  // project last changed.
  static QString recentProjectTip(const std::filesystem::path& package);

 private:
  QAction* addCommand(QMenu* menu, EditorCommand command);
  void rebuildRecent();
  // Follows the key editor's state changes.
  void watchKeyEditor();
  void refreshClipboardItems();

  WindowManager& windows_;
  std::map<EditorCommand, QAction*> commands_;
  QMenu* recent_ = nullptr;
  QPointer<ProjectEditor> watched_;
  QAction* cut_ = nullptr;
  QAction* copy_ = nullptr;
  QAction* paste_ = nullptr;
};

// Routes bare-key shortcuts (Space, J, K, R, P, O, Delete, arrows) of our
// windows: ShortcutOverride is taken so no menu shortcut fires, then the
// KeyPress performs the command, is ignored, or goes on to the focused
// control, as the commands' routing says.
class KeyRouter final : public QObject {
  Q_OBJECT
 public:
  explicit KeyRouter(WindowManager& windows, QObject* parent = nullptr);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowManager& windows_;
};

}  // namespace tirlow
