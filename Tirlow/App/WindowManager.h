// The application's windows behind one manager: "new-project", "welcome",
// "project" (one per project id), "about" and "settings", each a top-level
// window with the menu bar; none is restored from an earlier run. It also
// routes the app model's requests to show a project to project windows.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <QPointer>

#include "Tirlow/Shared/ShellWindow.h"

namespace tirlow {

class AppDelegate;
class AppModel;

class WindowManager final : public QObject {
  Q_OBJECT
 public:
  WindowManager(AppModel& model, AppDelegate& delegate, QObject* parent = nullptr);
  ~WindowManager() override;

  // Opens the window (or brings it to the front); for "project" with an id.
  ShellWindow* open(const QString& id, const std::optional<std::string>& projectID = std::nullopt);
  void close(const QString& id, const std::optional<std::string>& projectID = std::nullopt);
  ShellWindow* window(const QString& id, const std::optional<std::string>& projectID = std::nullopt) const;
  std::vector<ShellWindow*> windows() const;
  // The new-project window when the required packs are installed, else welcome.
  ShellWindow* showFirstWindow();
  // Makes a window without showing it (for screenshots).
  ShellWindow* make(const QString& id, const std::optional<std::string>& projectID = std::nullopt);

  AppModel& model() const { return model_; }
  AppDelegate& delegate() const { return delegate_; }

  static QSize defaultSize(const QString& id);
  // A window's size within the screen's available area: the wanted size,
  // made smaller where the area and the window's frame need it, never below
  // the window's minimum.
  static QSize fittedSize(QSize wanted, QSize minimum, QRect available, QSize frame);
  // Where a window's frame of `size` goes in the available area: a step
  // down and right of `previous` (the frame of the last window of its
  // kind) while that stays inside, else centred; never past the area's
  // right or bottom edge where it fits, never above or left of it.
  static QPoint placement(QSize size, QRect available, std::optional<QRect> previous);
  // Whether a window carries the document menus (File, Edit, ...): not the
  // About and Settings windows.
  static bool hasDocumentMenus(const QString& id);

 private:
  void installOpener();
  static QString key(const QString& id, const std::optional<std::string>& projectID);

  AppModel& model_;
  AppDelegate& delegate_;
  std::map<QString, QPointer<ShellWindow>> windows_;
};

}  // namespace tirlow
