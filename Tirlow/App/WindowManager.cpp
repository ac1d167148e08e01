/*
 * Creates, finds, places and closes the application's top-level windows, keeping one entry for
 * each id and project. open returns a live window from the map, or has make build one, stores it
 * and listens for its closing, which removes the entry and may bring up the first window again.
 * When a new-project, welcome or project window shows, installOpener gives the model a way to open
 * projects and then opens those that were waiting. The map holds QPointers, so a window destroyed
 * elsewhere reads as null.
 */
#include "Tirlow/App/WindowManager.h"

#include <algorithm>

#include <QPointer>
#include <QScreen>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Tirlow/About/AboutView.h"
#include "Tirlow/App/AppDelegate.h"
#include "Tirlow/App/AppModel.h"
#include "Tirlow/App/MenuBar.h"
#include "Tirlow/AppServices/Bundle.h"
#include "Tirlow/AppServices/PathHelpers.h"
#include "Tirlow/NewProject/NewProjectView.h"
#include "Tirlow/NewProject/PreparingView.h"
#include "Tirlow/NewProject/WelcomeView.h"
#include "Tirlow/ProjectWindow/ProjectWindow.h"
#include "Tirlow/Settings/SettingsView.h"
#include "Tirlow/Shared/Palette.h"

namespace tirlow {
namespace {

constexpr int kCascade = 28;  // a new window's step from the last of its kind

// The QPointer makes both callbacks do nothing once the manager is gone, whatever still holds
// them.
WindowActions windowActions(WindowManager& windows) {
  QPointer<WindowManager> self(&windows);
  return {[self](const QString& id, const std::optional<std::string>& value) {
            if (self) self->open(id, value);
          },
          [self](const QString& id) {
            if (self) self->close(id);
          }};
}

QWidget* makeNewProjectContent(WindowManager& windows, ShellWindow* window) {
  return new NewProjectView(windows.model(), windowActions(windows), new NewProjectModel(), window);
}

QWidget* makeWelcomeContent(WindowManager& windows, ShellWindow* window) {
  return new WelcomeView(windows.model(), windowActions(windows), window);
}

}  // namespace

// The key window's project, the one the editing menus act on, is reported
// by the project windows themselves as they are activated.
WindowManager::WindowManager(AppModel& model, AppDelegate& delegate, QObject* parent)
    : QObject(parent), model_(model), delegate_(delegate) {}

WindowManager::~WindowManager() {
  // make gives its windows no parent, so those that still exist are deleted here.
  for (auto& [key, window] : windows_)
    if (window) delete window.data();
}

QString WindowManager::key(const QString& id, const std::optional<std::string>& projectID) {
  // Project abc is kept under "project:abc", a window without a project id under its bare id.
  return projectID ? id + ":" + QString::fromStdString(*projectID) : id;
}

QSize WindowManager::defaultSize(const QString& id) {
  if (id == "new-project") return {1100, 700};
  if (id == "welcome") return {640, 580};
  if (id == "project") return {1280, 800};
  // An invalid size tells make to fix the window at its size hint instead.
  return {};
}

// In an area of 1366 × 768 at the origin, a first window of 640 × 580 is centred at (362, 93). The
// next ones go to (390, 121), (418, 149) and (446, 177); a further step would end below the area,
// so that window is centred again.
QPoint WindowManager::placement(QSize size, QRect available, std::optional<QRect> previous) {
  if (!available.isValid()) return previous ? previous->topLeft() + QPoint(kCascade, kCascade) : QPoint();
  const auto inside = [&](QPoint at) {
    // QRect's right() is left + width - 1, hence the + 1. The inner max keeps the upper bound from
    // dropping below the lower one, which std::clamp does not allow; a window wider than the area
    // then starts at its left edge.
    const int x = std::clamp(at.x(), available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    const int y = std::clamp(at.y(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return QPoint(x, y);
  };
  if (previous) {
    const QPoint next = previous->topLeft() + QPoint(kCascade, kCascade);
    if (available.contains(QRect(next, size))) return next;
  }
  return inside(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

bool WindowManager::hasDocumentMenus(const QString& id) { return id != "about" && id != "settings"; }

QSize WindowManager::fittedSize(QSize wanted, QSize minimum, QRect available, QSize frame) {
  if (!available.isValid()) return wanted;
  // The frame is taken off first because the result is the size of the content without its frame.
  const QSize room(std::max(0, available.width() - frame.width()), std::max(0, available.height() - frame.height()));
  // The minimum is applied last and so wins over the area. Wanted 1280 × 800 in 1366 × 740 with a
  // frame of 2 × 30 gives 1280 × 710; with a minimum height of 720 it gives 1280 × 720.
  return wanted.boundedTo(room).expandedTo(minimum);
}

ShellWindow* WindowManager::window(const QString& id, const std::optional<std::string>& projectID) const {
  auto found = windows_.find(key(id, projectID));
  // Null both for a key that has no entry and for an entry whose window was destroyed.
  return found == windows_.end() ? nullptr : found->second.data();
}

std::vector<ShellWindow*> WindowManager::windows() const {
  std::vector<ShellWindow*> list;
  for (const auto& [key, window] : windows_)
    if (window) list.push_back(window);
  return list;
}

// Leaves windows_ untouched: open stores the result, while a window made directly is unknown to
// window, close and the cascade.
ShellWindow* WindowManager::make(const QString& id, const std::optional<std::string>& projectID) {
  auto* window = id == "project" ? new ProjectWindow(model_, projectID, windowActions(*this))
                                  : new ShellWindow(id, projectID);
  if (hasDocumentMenus(id)) {
    auto* menus = new MenuBar(*this, window);
    window->setMenuBar(menus);
    window->setMenus(menus);
  } else {
    // The About and Settings windows edit no document: no menus, but the
    // window's own keys still close it and quit.
    auto* close = new QAction(tr("Close"), window);
    close->setObjectName("close");
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(close, &QAction::triggered, window, &QWidget::close);
    auto* quit = new QAction(tr("Quit"), window);
    quit->setObjectName("quit");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] { delegate_.requestQuit(); });
    window->addActions({close, quit});
  }
  QWidget* content = nullptr;
  if (id == "new-project") {
    window->setWindowTitle(tr("New project"));
    content = makeNewProjectContent(*this, window);
  } else if (id == "welcome") {
    window->setWindowTitle(tr("Welcome to Tirlow"));
    content = makeWelcomeContent(*this, window);
    window->setMinimumSize(600, 480);
  } else if (id == "project") {
    // The project window makes its own content.
  } else if (id == "about") {
    window->setWindowTitle(tr("About Tirlow"));
    content = new AboutView(*model_.urlOpener, window);
  } else {
    window->setWindowTitle(tr("Settings"));
    content = new SettingsView(model_, [this] {
      close("new-project");
      open("welcome");
    }, window);
  }
  if (content) window->setCentralWidget(content);
  // Every window's content is tinted with the accent.
  window->setPalette(Palette::tinted(window->palette()));
  const auto* screen = window->screen();
  const QRect available = screen ? screen->availableGeometry() : QRect();
  const QSize size = defaultSize(id);
  if (size.isValid()) {
    // A smaller screen (1366 × 768 with a panel) gets a smaller window.
    window->resize(fittedSize(size, window->minimumSize(), available, {}));
  } else {
    window->adjustSize();
    // The user cannot resize such a window, and the shown handler below only moves it.
    window->setFixedSize(window->sizeHint());
  }
  // Placed inside the area before it shows, a step from the last window of
  // its kind; once shown its frame is known, and it is moved (and a
  // resizable one made smaller) where the frame still sticks out.
  std::optional<QRect> previous;
  // The map is sorted by key, not by age, so the visible window of this kind that sits lowest on
  // the screen counts as the last one.
  for (const auto& [key, other] : windows_)
    if (other && other != window && other->id() == id && other->isVisible() &&
        (!previous || other->frameGeometry().y() > previous->y()))
      previous = other->frameGeometry();
  window->move(placement(window->size(), available, previous));
  // The handler below is queued, so the window may be gone by the time it runs.
  QPointer<ShellWindow> shown(window);
  connect(window, &ShellWindow::shown, this, [shown, size, available] {
    if (!shown || !available.isValid() || available.contains(shown->frameGeometry())) return;
    // frameGeometry includes the title bar and borders and geometry does not, so the difference is
    // what the frame adds.
    const QSize frame = shown->frameGeometry().size() - shown->geometry().size();
    if (size.isValid()) shown->resize(fittedSize(size, shown->minimumSize(), available, frame));
    // Read after the resize, so that the position is worked out from the new size.
    const QRect outer = shown->frameGeometry();
    const int x = std::clamp(outer.x(), available.left(), std::max(available.left(), available.right() + 1 - outer.width()));
    const int y = std::clamp(outer.y(), available.top(), std::max(available.top(), available.bottom() + 1 - outer.height()));
    shown->move(x, y);  // a window's position is its frame's
  }, Qt::QueuedConnection);
  return window;
}

ShellWindow* WindowManager::open(const QString& id, const std::optional<std::string>& projectID) {
  if (auto* existing = window(id, projectID)) {
    // show brings back a window that was hidden; the two calls after it put one that was already
    // visible in front.
    existing->show();
    existing->raise();
    existing->activateWindow();
    return existing;
  }
  auto* window = make(id, projectID);
  const auto windowKey = key(id, projectID);
  // Entered before show, so that a project opened from the shown handler finds this entry instead
  // of building a second window.
  windows_[windowKey] = window;
  if (id == "new-project" || id == "welcome" || id == "project")
    connect(window, &ShellWindow::shown, this, [this] { installOpener(); });
  QPointer<ShellWindow> held(window);
  connect(window, &ShellWindow::closed, this, [this, id, windowKey, held] {
    // Erased only while the entry still holds this window, as the key may have passed to a newer
    // one.
    if (auto found = windows_.find(windowKey); found != windows_.end() && found->second == held) windows_.erase(found);
    // The last project window closed leaves the application running, as it
    // stays on with its menu elsewhere: the window a launch shows opens in
    // its place, before the closing one is gone, so no quit follows. The
    // last of the other windows closed quits.
    if (id != "project" || delegate_.isQuitPending() || delegate_.isQuitting() || model_.isTerminating) return;
    // One other visible window of any kind is enough to keep the first window from opening. The
    // closing window is left out because it may still count as visible.
    for (const auto& [key, other] : windows_)
      if (other && other != held && other->isVisible()) return;
    showFirstWindow();
  });
  window->show();
  window->raise();
  window->activateWindow();
  if (id == "project") model_.setKeyProjectID(projectID);
  return window;
}

void WindowManager::close(const QString& id, const std::optional<std::string>& projectID) {
  if (auto* existing = window(id, projectID)) existing->close();
}

void WindowManager::installOpener() {
  QPointer<WindowManager> self(this);
  // ~TirlowApp deletes the manager while the model still exists, so the stored callback checks
  // that the manager is there.
  model_.windowOpener = [self](std::string projectID) {
    if (!self) return;
    self->open("project", projectID);
    self->close("new-project");
  };
  // Taken out before the loop because open shows windows whose shown handler comes back here; the
  // nested call then finds an empty list and opens nothing twice.
  auto waiting = std::move(model_.waitingWindows);
  model_.waitingWindows.clear();
  for (const auto& projectID : waiting) {
    open("project", projectID);
    close("new-project");
  }
}

ShellWindow* WindowManager::showFirstWindow() {
  return open(hasRequiredModels(model_.installedModelIDs(), model_.languages) ? "new-project" : "welcome");
}

}  // namespace tirlow

#include "moc_WindowManager.cpp"
