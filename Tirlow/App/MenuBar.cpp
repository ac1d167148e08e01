#include "Tirlow/App/MenuBar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>

#include "Tirlow/App/AppDelegate.h"
#include "Tirlow/App/AppModel.h"
#include "Tirlow/App/WindowManager.h"
#include "Tirlow/AppServices/Bundle.h"
#include "Tirlow/AppServices/EditorCommands.h"

namespace tirlow {

using C = EditorCommand;

namespace {

// Runs a command of a click or a modifier shortcut on the key project's editor.
void run(EditorCommand command, AppModel& model, std::optional<bool> keyRepeat = std::nullopt) {
  auto* editor = model.keyEditor();
  if (!editor) return;
  auto state = editor->commandState();
  if (EditorCommands::route(command, state, keyRepeat) == EditorCommands::Route::perform) editor->perform(command);
}

}  // namespace

QMessageBox* MenuBar::makeHelpNotOpenedAlert(QWidget* parent) {
  const auto url = QString::fromStdString(EditorCommands::helpPageURL(Bundle::preferredLocalization()));
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Tirlow"),
                              tr("Tirlow Help couldn\u2019t be opened, as no web browser opened it. The help is at "
                                 "%1.").arg(url),
                              QMessageBox::Ok, parent);
  box->setObjectName("helpNotOpenedAlert");
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return box;
}

MenuBar::MenuBar(WindowManager& windows, QWidget* parent) : QMenuBar(parent), windows_(windows) {
  setObjectName("menuBar");
  setNativeMenuBar(false);
  auto& model = windows_.model();

  auto* file = addMenu(tr("&File"));
  file->setObjectName("fileMenu");
  auto* newProject = file->addAction(tr("New Project"));
  newProject->setObjectName("newProject");
  newProject->setShortcut(EditorCommands::shortcut(C::newProject));
  newProject->setAutoRepeat(false);  // a held Ctrl+N opens the window once
  connect(newProject, &QAction::triggered, this, [this] { windows_.open("new-project"); });
  auto* open = file->addAction(tr("Open\u2026"));
  open->setObjectName("open");
  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  connect(open, &QAction::triggered, this, [this] { windows_.model().chooseAndOpenProject(); });
  recent_ = file->addMenu(tr("Open Recent"));
  recent_->setObjectName("openRecentMenu");
  connect(recent_, &QMenu::aboutToShow, this, [this] { rebuildRecent(); });
  file->addSeparator();
  addCommand(file, C::export_);
  file->addSeparator();
  auto* quit = file->addAction(tr("Quit"));
  quit->setObjectName("quit");
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, this, [this] { windows_.delegate().requestQuit(); });

  auto* edit = addMenu(tr("&Edit"));
  edit->setObjectName("editMenu");
  for (auto [name, title, key] : {std::tuple{"cut", tr("Cut"), QKeySequence::Cut},
                                  std::tuple{"copy", tr("Copy"), QKeySequence::Copy},
                                  std::tuple{"paste", tr("Paste"), QKeySequence::Paste}}) {
    auto* item = edit->addAction(title);
    item->setObjectName(name);
    item->setShortcut(key);
    item->setShortcutContext(Qt::WidgetShortcut);  // the focused field keeps its own
    item->setEnabled(false);
  }
  edit->addSeparator();
  addCommand(edit, C::deleteWords);
  addCommand(edit, C::restoreWords);
  edit->addSeparator();
  auto* settings = edit->addAction(tr("Settings\u2026"));
  settings->setObjectName("settings");
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  settings->setMenuRole(QAction::PreferencesRole);
  connect(settings, &QAction::triggered, this, [this] { windows_.open("settings"); });

  auto* view = addMenu(tr("&View"));
  view->setObjectName("viewMenu");
  addCommand(view, C::cleanUpTab);
  addCommand(view, C::soundTab);
  addCommand(view, C::toggleSidePanel);
  view->addSeparator();
  addCommand(view, C::bigger);
  addCommand(view, C::smaller);
  view->addSeparator();

  auto* playback = addMenu(tr("Playback"));
  playback->setObjectName("playbackMenu");
  addCommand(playback, C::playPause);
  addCommand(playback, C::backFiveSeconds);
  playback->addSeparator();
  addCommand(playback, C::previousWord);
  addCommand(playback, C::nextWord);
  playback->addSeparator();
  addCommand(playback, C::toggleListening);

  auto* suggestions = addMenu(tr("Suggestions"));
  suggestions->setObjectName("suggestionsMenu");
  addCommand(suggestions, C::keep);
  addCommand(suggestions, C::remove);
  addCommand(suggestions, C::playSuggestion);
  suggestions->addSeparator();
  addCommand(suggestions, C::previousSuggestion);
  addCommand(suggestions, C::nextSuggestion);
  suggestions->addSeparator();
  addCommand(suggestions, C::removeAllLeft);

  auto* help = addMenu(tr("&Help"));
  help->setObjectName("helpMenu");
  auto* helpItem = help->addAction(tr("Tirlow Help"));
  helpItem->setObjectName("tirlowHelp");
  helpItem->setShortcuts({QKeySequence(Qt::Key_F1), QKeySequence(Qt::CTRL | Qt::Key_Question)});
  connect(helpItem, &QAction::triggered, this, [this] {
    if (EditorCommands::openHelp(*windows_.model().urlOpener)) return;
    // Nothing opened the page: say so, and where it is.
    auto* alert = makeHelpNotOpenedAlert(QApplication::activeWindow());
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
  });
  help->addSeparator();
  auto* about = help->addAction(tr("About Tirlow"));
  about->setObjectName("about");
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, [this] { windows_.open("about"); });

  for (auto* menu : findChildren<QMenu*>()) connect(menu, &QMenu::aboutToShow, this, &MenuBar::refresh);
  connect(&model, &AppModel::keyProjectIDChanged, this, &MenuBar::refresh);
  connect(&model, &AppModel::editorsChanged, this, &MenuBar::refresh);
  refresh();
}

QMenu* MenuBar::menu(const QString& objectName) const { return findChild<QMenu*>(objectName); }

QAction* MenuBar::addCommand(QMenu* menu, EditorCommand command) {
  auto* item = menu->addAction(EditorCommands::title(command, {}));
  static const char* names[] = {"newProjectCommand", "export", "deleteWords", "restoreWords", "showCleanUp", "showSound",
                                "toggleSidePanel", "biggerText", "smallerText", "playPause", "backFiveSeconds",
                                "previousWord", "nextWord", "toggleListening", "keep", "remove", "playSuggestion",
                                "previousSuggestion", "nextSuggestion", "removeAllLeft"};
  item->setObjectName(names[static_cast<int>(command)]);
  item->setShortcuts(EditorCommands::shortcuts(command));
  item->setAutoRepeat(EditorCommands::repeats(command));
  connect(item, &QAction::triggered, this, [this, command] { run(command, windows_.model()); });
  commands_[command] = item;
  return item;
}

void MenuBar::refresh() {
  auto* editor = windows_.model().keyEditor();
  std::optional<CommandState> state;
  if (editor) state = editor->commandState();
  const CommandState shown = state.value_or(CommandState{});
  for (auto& [command, item] : commands_) {
    item->setText(EditorCommands::title(command, shown));
    item->setEnabled(EditorCommands::isEnabled(command, state));
  }
}

void MenuBar::rebuildRecent() {
  recent_->clear();
  auto& model = windows_.model();
  for (const auto& url : model.recentProjects->existingURLs()) {
    auto* item = recent_->addAction(QString::fromStdString(RecentProjects::displayName(url)));
    item->setData(QString::fromStdString(url.string()));
    connect(item, &QAction::triggered, this, [this, url] {
      auto run = [](QPointer<AppModel> model, std::filesystem::path url) -> Task<void> {
        auto outcome = co_await model->openProject(url);
        if (!model) co_return;
        if (outcome.kind == OpenOutcome::Kind::refused)
          model->presentRefusal(outcome.refusal);
        else
          model->showProject(outcome.id);
      };
      run(QPointer<AppModel>(&windows_.model()), url);
    });
  }
  recent_->addSeparator();
  auto* clear = recent_->addAction(tr("Clear Menu"));
  clear->setObjectName("clearRecent");
  clear->setEnabled(!model.recentProjects->urls().empty());
  connect(clear, &QAction::triggered, this, [this] { windows_.model().recentProjects->setPaths({}); });
}

KeyRouter::KeyRouter(WindowManager& windows, QObject* parent) : QObject(parent), windows_(windows) {}

bool KeyRouter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
  if (!qobject_cast<ShellWindow*>(QApplication::activeWindow())) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
  if (modifiers != Qt::NoModifier) return false;
  std::optional<EditorCommand> match;
  for (auto command : kAllEditorCommands) {
    if (EditorCommands::hasModifiers(command)) continue;
    for (const auto& sequence : EditorCommands::shortcuts(command))
      if (sequence[0].key() == key->key()) match = command;
  }
  if (!match) return false;
  if (event->type() == QEvent::ShortcutOverride) {
    // Taken here, so that no menu shortcut fires; the KeyPress decides.
    event->accept();
    return true;
  }
  // Routed once, where the press is first delivered: the focused widget
  // (the window itself when nothing has focus), not the window's handle
  // nor the parents it propagates to.
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
  if (watched != target) return false;
  auto& model = windows_.model();
  auto* editor = model.keyEditor();
  std::optional<CommandState> state;
  if (editor) state = editor->commandState();
  switch (EditorCommands::route(*match, state, key->isAutoRepeat())) {
    case EditorCommands::Route::perform:
      editor->perform(*match);
      return true;
    case EditorCommands::Route::ignore: return true;
    case EditorCommands::Route::handOn: return false;
  }
  return false;
}

}  // namespace tirlow
