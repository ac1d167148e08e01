// The menu bar of every window: File, Edit, View, Playback, Suggestions and
// Help, with the application's own items (New Project, Open…, Open Recent,
// Settings…, Quit, About Tirlow) and the editing commands, whose titles and
// enabled flags follow the key project window's editor.
#pragma once

#include <map>

#include <QMenuBar>

class QMessageBox;

#include "Tirlow/AppServices/EditorCommand.h"

class QAction;
class QMenu;

namespace tirlow {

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

 private:
  QAction* addCommand(QMenu* menu, EditorCommand command);
  void rebuildRecent();

  WindowManager& windows_;
  std::map<EditorCommand, QAction*> commands_;
  QMenu* recent_ = nullptr;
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
