#include "Tirlow/App/WindowManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Tirlow/App/AppDelegate.h"
#include "Tirlow/About/AboutView.h"
#include "Tirlow/Settings/SettingsView.h"
#include "Tirlow/App/AppModel.h"
#include "Tirlow/App/Bundle.h"
#include "Tirlow/App/MenuBar.h"
#include "Tirlow/App/PathHelpers.h"
#include "Tirlow/NewProject/NewProjectView.h"
#include "Tirlow/NewProject/PreparingView.h"
#include "Tirlow/NewProject/WelcomeView.h"
#include "Tirlow/Shared/Palette.h"

namespace tirlow {
namespace {

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  auto font = label->font();
  font.setPointSizeF(font.pointSizeF() * 1.6);
  font.setBold(true);
  label->setFont(font);
  return label;
}

// Marks what another area builds in full.
QLabel* placeholderNote(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName("placeholderNote");
  label->setWordWrap(true);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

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

QWidget* makeProjectContent(WindowManager& windows, ShellWindow* window, const std::string& id);

// While the project is being prepared the window shows its preparing view;
// otherwise the project's own content.
QWidget* makeProjectWindowContent(WindowManager& windows, ShellWindow* window, const std::string& id) {
  auto* stack = new QStackedWidget(window);
  stack->setObjectName("projectWindow");
  auto& model = windows.model();
  auto* ready = makeProjectContent(windows, window, id);
  stack->addWidget(ready);
  QPointer<QStackedWidget> guard(stack);
  QPointer<ShellWindow> shell(window);
  auto sync = [&windows, &model, id, stack, ready, guard, shell] {
    if (!guard) return;
    auto found = model.preparations().find(id);
    const bool preparing = found != model.preparations().end() &&
                           (!model.readyProjects().contains(id) || model.repreparing().contains(id));
    auto* current = stack->findChild<PreparingScroll*>(QString(), Qt::FindDirectChildrenOnly);
    auto* view = current ? current->findChild<PreparingView*>() : nullptr;
    if (preparing && (!view || view->property("preparation").value<QObject*>() != found->second)) {
      delete current;
      OpenProject project{id, {}, found->second->tracks()};
      for (const auto& open : model.openProjects())
        if (open.id == id) project = open;
      if (project.name.empty())
        if (auto* editor = model.editor(id)) project.name = RecentProjects::displayName(editor->packageURL());
      auto* preparingView = new PreparingView(model, windowActions(windows), project, found->second, [shell] {
        if (shell) shell->close();
      });
      preparingView->setProperty("preparation", QVariant::fromValue<QObject*>(found->second));
      auto* scroll = new PreparingScroll(preparingView, stack);
      stack->addWidget(scroll);
      stack->setCurrentWidget(scroll);
    } else if (!preparing && current) {
      stack->setCurrentWidget(ready);
      current->deleteLater();
    }
  };
  sync();
  QObject::connect(&model, &AppModel::preparationsChanged, stack, sync);
  QObject::connect(&model, &AppModel::readyProjectsChanged, stack, sync);
  QObject::connect(&model, &AppModel::repreparingChanged, stack, sync);
  return stack;
}

QWidget* makeProjectContent(WindowManager& windows, ShellWindow* window, const std::string& id) {
  auto* content = new QWidget(window);
  content->setObjectName("projectContent");
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(40, 40, 40, 40);
  auto* title = heading(QString(), content);
  title->setObjectName("projectTitle");
  layout->addWidget(title);
  auto* status = new QLabel(content);
  status->setObjectName("projectStatus");
  status->setWordWrap(true);
  layout->addWidget(status);
  layout->addStretch();
  auto& model = windows.model();
  QPointer<QWidget> guard(content);
  auto update = [&model, id, title, status, window, guard] {
    if (!guard) return;
    std::string name;
    for (const auto& project : model.openProjects())
      if (project.id == id) name = project.name;
    if (name.empty()) name = "Project";
    title->setText(QString::fromStdString(name));
    window->setWindowTitle(QString::fromStdString(name));
    if (model.readyProjects().contains(id)) {
      auto* editor = model.editor(id);
      QString state;
      switch (editor ? editor->saveState() : ProjectEditor::SaveState::saved) {
        case ProjectEditor::SaveState::saved: state = QObject::tr("Saved"); break;
        case ProjectEditor::SaveState::saving: state = QObject::tr("Saving\u2026"); break;
        case ProjectEditor::SaveState::failed: state = QObject::tr("Couldn\u2019t save the project. Tirlow will try again."); break;
      }
      const auto& file = model.readyProjects().at(id).file;
      const auto words = file.analysis ? file.analysis->transcript.words.size() : 0;
      status->setText(QObject::tr("%1 words. %2").arg(words).arg(state) + "\n" +
                      QObject::tr("The editor and its transcript are shown here."));
      return;
    }
    auto found = model.preparations().find(id);
    if (found == model.preparations().end()) {
      status->setText(QObject::tr("Preparing"));
      return;
    }
    // The preparing view stands in front of this content meanwhile.
    status->setText(QObject::tr("Preparing"));
  };
  update();
  QObject::connect(&model, &AppModel::readyProjectsChanged, content, update);
  QObject::connect(&model, &AppModel::preparationsChanged, content, [&model, content, update, id] {
    update();
    if (auto found = model.preparations().find(id); found != model.preparations().end())
    {
      QObject::disconnect(found->second, nullptr, content, nullptr);
      QObject::connect(found->second, &Preparation::changed, content, update);
    }
  });
  QObject::connect(&model, &AppModel::editorsChanged, content, [&model, content, update, id] {
    if (auto found = model.editors().find(id); found != model.editors().end())
    {
      QObject::disconnect(found->second, nullptr, content, nullptr);
      QObject::connect(found->second, &ProjectEditor::saveStateChanged, content, update);
    }
  });
  if (auto found = model.preparations().find(id); found != model.preparations().end())
    QObject::connect(found->second, &Preparation::changed, content, update);
  if (auto found = model.editors().find(id); found != model.editors().end())
    QObject::connect(found->second, &ProjectEditor::saveStateChanged, content, update);
  return content;
}

}  // namespace

ShellWindow::ShellWindow(QString id, std::optional<std::string> projectID)
    : id_(std::move(id)), projectID_(std::move(projectID)) {
  setObjectName(id_ == "project" && projectID_ ? "project-" + QString::fromStdString(*projectID_) : id_);
  setAttribute(Qt::WA_DeleteOnClose);
}

void ShellWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  Q_EMIT shown();
}

void ShellWindow::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  if (event->isAccepted()) Q_EMIT closed();
}

WindowManager::WindowManager(AppModel& model, AppDelegate& delegate, QObject* parent)
    : QObject(parent), model_(model), delegate_(delegate) {
  // The key window's project is the one the editing menus act on.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget*) {
    auto* active = qobject_cast<ShellWindow*>(QApplication::activeWindow());
    if (!active) return;
    model_.setKeyProjectID(active->id() == "project" ? active->projectID() : std::nullopt);
  });
}

WindowManager::~WindowManager() {
  for (auto& [key, window] : windows_)
    if (window) delete window.data();
}

QString WindowManager::key(const QString& id, const std::optional<std::string>& projectID) {
  return projectID ? id + ":" + QString::fromStdString(*projectID) : id;
}

QSize WindowManager::defaultSize(const QString& id) {
  if (id == "new-project") return {1100, 700};
  if (id == "welcome") return {640, 580};
  if (id == "project") return {1280, 800};
  return {};
}

ShellWindow* WindowManager::window(const QString& id, const std::optional<std::string>& projectID) const {
  auto found = windows_.find(key(id, projectID));
  return found == windows_.end() ? nullptr : found->second.data();
}

std::vector<ShellWindow*> WindowManager::windows() const {
  std::vector<ShellWindow*> list;
  for (const auto& [key, window] : windows_)
    if (window) list.push_back(window);
  return list;
}

ShellWindow* WindowManager::make(const QString& id, const std::optional<std::string>& projectID) {
  auto* window = new ShellWindow(id, projectID);
  auto* menus = new MenuBar(*this, window);
  window->setMenuBar(menus);
  window->setMenus(menus);
  QWidget* content = nullptr;
  if (id == "new-project") {
    window->setWindowTitle(tr("New project"));
    content = makeNewProjectContent(*this, window);
  } else if (id == "welcome") {
    window->setWindowTitle(tr("Welcome to Tirlow"));
    content = makeWelcomeContent(*this, window);
    window->setMinimumSize(600, 480);
  } else if (id == "project") {
    window->setWindowTitle(tr("Project"));
    content = makeProjectWindowContent(*this, window, projectID.value_or(""));
    window->setMinimumSize(640, 400);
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
  window->setCentralWidget(content);
  // Every window's content is tinted with the accent.
  window->setPalette(Palette::tinted(window->palette()));
  if (auto size = defaultSize(id); size.isValid())
    window->resize(size);
  else {
    window->adjustSize();
    window->setFixedSize(window->sizeHint());
  }
  return window;
}

ShellWindow* WindowManager::open(const QString& id, const std::optional<std::string>& projectID) {
  if (auto* existing = window(id, projectID)) {
    existing->show();
    existing->raise();
    existing->activateWindow();
    return existing;
  }
  auto* window = make(id, projectID);
  const auto windowKey = key(id, projectID);
  windows_[windowKey] = window;
  if (id == "new-project" || id == "welcome" || id == "project")
    connect(window, &ShellWindow::shown, this, [this] { installOpener(); });
  QPointer<ShellWindow> held(window);
  connect(window, &ShellWindow::closed, this, [this, id, projectID, windowKey, held] {
    if (auto found = windows_.find(windowKey); found != windows_.end() && found->second == held) windows_.erase(found);
    if (id == "project" && projectID) model_.projectWindowClosed(*projectID);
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
  model_.windowOpener = [self](std::string projectID) {
    if (!self) return;
    self->open("project", projectID);
    self->close("new-project");
  };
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
