// The top-level window every window of the application is: it carries its
// id ("new-project", "welcome", "project", "about", "settings") and, for a
// project window, the project's id, tells when it is shown and closed, and
// holds the menu bar the window manager gives it. Window contents open and
// close windows by id through their WindowActions.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QMainWindow>
#include <QString>

namespace tirlow {

// Made and wired by the window manager; a window only holds it.
class MenuBar;

// How a window's content opens and closes windows by id.
struct WindowActions {
  std::function<void(const QString& id, const std::optional<std::string>& value)> open;
  std::function<void(const QString& id)> dismiss;
};

class ShellWindow : public QMainWindow {
  Q_OBJECT
 public:
  ShellWindow(QString id, std::optional<std::string> projectID);
  const QString& id() const { return id_; }
  const std::optional<std::string>& projectID() const { return projectID_; }
  MenuBar* menus() const { return menus_; }
  void setMenus(MenuBar* menus) { menus_ = menus; }

 Q_SIGNALS:
  void shown();
  void closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QString id_;
  std::optional<std::string> projectID_;
  MenuBar* menus_ = nullptr;
};

}  // namespace tirlow
