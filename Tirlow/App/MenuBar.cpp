/*
 * Builds the menus and routes bare keys, both ending at the key project's editor. An editing item
 * passes its command to run(), which asks EditorCommands::route with the editor's present state
 * before it performs anything. MenuBar follows the key editor's changes to keep titles and enabled
 * flags current. KeyRouter filters key events, claims the keys that commands have without
 * modifiers, and lets the same route decide whether a press is performed, swallowed or passed on.
 * Cut and Copy prefer a focused text field and fall back to the transcript's words.
 */
#include "Tirlow/App/MenuBar.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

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
  // Without a key project there is no editor, and the command does nothing.
  auto* editor = model.keyEditor();
  if (!editor) return;
  // Read at the moment of the click, so the decision does not rest on how current the item's
  // enabled flag is.
  auto state = editor->commandState();
  if (EditorCommands::route(command, state, keyRepeat) == EditorCommands::Route::perform) editor->perform(command);
}

// The text field the Edit menu's Cut, Copy and Paste act on: the focused
// line edit (a spin box's too), if any.
QLineEdit* focusedField() {
  // A spin box holds the focus itself in place of its inner line edit, so that one is looked up as
  // a child. Other text widgets give null.
  auto* focused = QApplication::focusWidget();
  if (auto* field = qobject_cast<QLineEdit*>(focused)) return field;
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(focused)) return spin->findChild<QLineEdit*>();
  return nullptr;
}

// An empty keyFocus differs from transcript, so words can be copied just while the transcript has
// the keyboard.
bool canCopyWords(const CommandState& state) {
  return state.keyFocus == KeyFocus::transcript && state.hasSelection && !state.showsSheet && !state.isRenaming;
}

// Cutting is copying plus deleting, so both conditions must hold.
bool canCutWords(const CommandState& state) {
  return canCopyWords(state) && EditorCommands::isEnabled(C::deleteWords, state);
}

// The clipboard may have no data at all, and an empty text counts as nothing to paste.
bool clipboardHasText() {
  const auto* data = QApplication::clipboard()->mimeData();
  return data && data->hasText() && !data->text().isEmpty();
}

}  // namespace

// Built apart from its showing: the caller opens it and arranges its deletion. The text can be
// selected, so that the address can be copied.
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

// Keeps a reference to the window manager, which must outlive the bar. The menus are built first
// and the refresh connections made last, as those look for the menus that exist by then.
MenuBar::MenuBar(WindowManager& windows, QWidget* parent) : QMenuBar(parent), windows_(windows) {
  setObjectName("menuBar");
  // Keeps the bar inside the window where the desktop offers a global one.
  setNativeMenuBar(false);
  auto& model = windows_.model();

  auto* file = addMenu(tr("&File"));
  file->setObjectName("fileMenu");
  auto* newProject = file->addAction(tr("New Project"));
  newProject->setObjectName("newProject");
  newProject->setShortcut(EditorCommands::shortcut(C::newProject));
  newProject->setAutoRepeat(false);  // a held Ctrl+N opens the window once
  // Opens the window directly and not through run(), so it works without a key project.
  connect(newProject, &QAction::triggered, this, [this] { windows_.open("new-project"); });
  auto* open = file->addAction(tr("Open\u2026"));
  open->setObjectName("open");
  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  connect(open, &QAction::triggered, this, [this] { windows_.model().chooseAndOpenProject(); });
  recent_ = file->addMenu(tr("Open Recent"));
  recent_->setObjectName("openRecentMenu");
  recent_->setToolTipsVisible(true);
  // Filled anew at each opening, so projects that have gone from the disk since the last time drop
  // out.
  connect(recent_, &QMenu::aboutToShow, this, [this] { rebuildRecent(); });
  file->addSeparator();
  auto* close = file->addAction(tr("Close"));
  close->setObjectName("close");
  close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  connect(close, &QAction::triggered, this, [] {
    // Acts on whichever window is active, a dialog too; there may be none.
    if (auto* key = QApplication::activeWindow()) key->close();
  });
  addCommand(file, C::export_);
  file->addSeparator();
  auto* quit = file->addAction(tr("Quit"));
  quit->setObjectName("quit");
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, this, [this] { windows_.delegate().requestQuit(); });

  auto* edit = addMenu(tr("&Edit"));
  edit->setObjectName("editMenu");
  addCommand(edit, C::undo);
  addCommand(edit, C::redo);
  edit->addSeparator();
  // A focused text field takes these keys itself (its shortcut override);
  // the items act on it from the menu, and Cut and Copy on the transcript's
  // selected words.
  cut_ = edit->addAction(tr("Cut"));
  cut_->setObjectName("cut");
  cut_->setShortcut(QKeySequence::Cut);
  connect(cut_, &QAction::triggered, this, [this] {
    // A focused field wins over selected words, even if it has nothing to cut.
    if (auto* field = focusedField()) return field->cut();
    // Selected words: their text goes to the clipboard and they are crossed
    // out, as Delete Words does (one step to undo).
    auto* editor = windows_.model().keyEditor();
    // Checked again at the trigger, as the editor may be gone or its state changed since the flags
    // were set.
    if (!editor || !canCutWords(editor->commandState())) return;
    // The text is taken before the words are crossed out. If it is empty, the clipboard keeps what
    // it had.
    const auto text = editor->selectedText();
    if (!text.empty()) QApplication::clipboard()->setText(QString::fromStdString(text));
    editor->perform(C::deleteWords);
  });
  copy_ = edit->addAction(tr("Copy"));
  copy_->setObjectName("copy");
  copy_->setShortcut(QKeySequence::Copy);
  connect(copy_, &QAction::triggered, this, [this] {
    if (auto* field = focusedField()) return field->copy();
    auto* editor = windows_.model().keyEditor();
    if (!editor || !canCopyWords(editor->commandState())) return;
    const auto text = editor->selectedText();
    if (!text.empty()) QApplication::clipboard()->setText(QString::fromStdString(text));
  });
  paste_ = edit->addAction(tr("Paste"));
  paste_->setObjectName("paste");
  paste_->setShortcut(QKeySequence::Paste);
  connect(paste_, &QAction::triggered, this, [] {
    // Paste has no fallback: the transcript takes no pasted text.
    if (auto* field = focusedField()) field->paste();
  });
  // Their flags are set as a menu opens and as the editor changes: a focused
  // field takes its keys before the menu's shortcuts anyway.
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
    // The alert below is opened without blocking and deletes itself on closing, which also covers
    // the case of no active window as its parent.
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

  // Finds nested menus too, so Open Recent is both rebuilt and refreshed. A menu added after this
  // line would not refresh on opening.
  for (auto* menu : findChildren<QMenu*>()) connect(menu, &QMenu::aboutToShow, this, &MenuBar::refresh);
  // The key editor can change in two ways: another project becomes key, or editors come and go
  // under the same key.
  connect(&model, &AppModel::keyProjectIDChanged, this, &MenuBar::watchKeyEditor);
  connect(&model, &AppModel::editorsChanged, this, &MenuBar::watchKeyEditor);
  // Sets the first flags; without it the items would stay as created until the first signal.
  watchKeyEditor();
}

// Moves the stateChanged connection to the present key editor and then refreshes, even when the
// editor is the same.
void MenuBar::watchKeyEditor() {
  auto* editor = windows_.model().keyEditor();
  // Connecting the same editor again would make each change refresh the menus twice.
  if (editor != watched_) {
    if (watched_) disconnect(watched_, nullptr, this, nullptr);
    watched_ = editor;
    // A disabled action swallows its shortcut, so the flags follow every change at once.
    if (editor) connect(editor, &ProjectEditor::stateChanged, this, &MenuBar::refresh);
  }
  refresh();
}

// Gives null for a name that no menu has.
QMenu* MenuBar::menu(const QString& objectName) const { return findChild<QMenu*>(objectName); }

// Makes one item for a command and registers it for refresh(). The title of the default state
// stands until the first refresh.
QAction* MenuBar::addCommand(QMenu* menu, EditorCommand command) {
  auto* item = menu->addAction(EditorCommands::title(command, {}));
  // Indexed by the command's number, so the order must follow the enum: playPause is 9 and finds
  // the tenth name.
  static const char* names[] = {"newProjectCommand", "export", "deleteWords", "restoreWords", "showCleanUp", "showSound",
                                "toggleSidePanel", "biggerText", "smallerText", "playPause", "backFiveSeconds",
                                "previousWord", "nextWord", "toggleListening", "keep", "remove", "playSuggestion",
                                "previousSuggestion", "nextSuggestion", "removeAllLeft", "undo", "redo"};
  item->setObjectName(names[static_cast<int>(command)]);
  item->setShortcuts(EditorCommands::shortcuts(command));
  // Holding the shortcut down triggers the item again just for commands that may repeat.
  item->setAutoRepeat(EditorCommands::repeats(command));
  // Captures the command alone. The editor is looked up at the trigger, so an item is not tied to
  // one project.
  connect(item, &QAction::triggered, this, [this, command] { run(command, windows_.model()); });
  commands_[command] = item;
  return item;
}

// Without an editor the titles come from a default state, while isEnabled gets the empty optional
// and so can tell that no project is there.
void MenuBar::refresh() {
  auto* editor = windows_.model().keyEditor();
  std::optional<CommandState> state;
  if (editor) state = editor->commandState();
  const CommandState shown = state.value_or(CommandState{});
  for (auto& [command, item] : commands_) {
    item->setText(EditorCommands::title(command, shown));
    item->setEnabled(EditorCommands::isEnabled(command, state));
  }
  refreshClipboardItems();
}

// Follows the same preference as the items' handlers: a focused field first, then the transcript's
// words. With no field, Paste stays off.
void MenuBar::refreshClipboardItems() {
  bool cut = false, copy = false, paste = false;
  if (auto* field = focusedField()) {
    // A password field gives nothing away by Copy or Cut but still takes a paste. A read-only
    // field with a selection offers Copy alone.
    const bool hidden = field->echoMode() != QLineEdit::Normal;
    copy = field->hasSelectedText() && !hidden;
    cut = copy && !field->isReadOnly();
    paste = !field->isReadOnly() && clipboardHasText();
  } else if (auto* editor = windows_.model().keyEditor()) {
    const auto state = editor->commandState();
    copy = canCopyWords(state);
    cut = canCutWords(state);
  }
  cut_->setEnabled(cut);
  copy_->setEnabled(copy);
  paste_->setEnabled(paste);
}

// Prefers the time of project.json, because a folder's own time changes when entries are added or
// removed, not when a file in it is rewritten. If neither exists, the tip is the path alone.
QString MenuBar::recentProjectTip(const std::filesystem::path& package) {
  const auto document = package / "project.json";
  const QFileInfo info(QString::fromStdString((std::filesystem::exists(document) ? document : package).string()));
  QString tip = QString::fromStdString(package.string());
  if (info.exists())
    tip += "\n" + tr("Last changed %1").arg(QLocale().toString(info.lastModified(), QLocale::ShortFormat));
  return tip;
}

void MenuBar::rebuildRecent() {
  // Also deletes the old items, as the menu owns them, and their connections with them.
  recent_->clear();
  auto& model = windows_.model();
  for (const auto& url : model.recentProjects->existingURLs()) {
    // A menu item's "&" marks its shortcut letter; a name's own is doubled.
    auto* item = recent_->addAction(QString::fromStdString(RecentProjects::displayName(url)).replace('&', "&&"));
    item->setData(QString::fromStdString(url.string()));
    // Two projects of one name read alike: the tip tells where each is and
    // when it last changed.
    item->setToolTip(recentProjectTip(url));
    // The address is captured by value, since the list it comes from is gone when the item is
    // clicked.
    connect(item, &QAction::triggered, this, [this, url] {
      // Takes what it needs as parameters and captures nothing: parameters live on in the
      // coroutine, while this lambda is gone once the click handler returns.
      auto run = [](QPointer<AppModel> model, std::filesystem::path url) -> Task<void> {
        auto outcome = co_await model->openProject(url);
        // The model may have been destroyed while the project was opening; the QPointer is null
        // then.
        if (!model) co_return;
        if (outcome.kind == OpenOutcome::Kind::refused)
          model->presentRefusal(outcome.refusal, url);
        else
          model->showProject(outcome.id);
      };
      run(QPointer<AppModel>(&windows_.model()), url);
    });
  }
  recent_->addSeparator();
  auto* clear = recent_->addAction(tr("Clear Menu"));
  clear->setObjectName("clearRecent");
  // Asks for the whole list, not just the existing projects, so a list of vanished ones can still
  // be cleared.
  clear->setEnabled(!model.recentProjects->urls().empty());
  connect(clear, &QAction::triggered, this, [this] { windows_.model().recentProjects->setPaths({}); });
}

KeyRouter::KeyRouter(WindowManager& windows, QObject* parent) : QObject(parent), windows_(windows) {}

// True stops the event here and false lets it go on. The checks run from cheap to specific: event
// type, active window, modifiers, then the key itself.
bool KeyRouter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
  // When another kind of window is active, such as a dialog, its keys are left alone.
  if (!qobject_cast<ShellWindow*>(QApplication::activeWindow())) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // The keypad flag is dropped, so a key on the number pad counts as the same bare key. Any other
  // modifier leaves the press to the menus' shortcuts.
  const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
  if (modifiers != Qt::NoModifier) return false;
  std::optional<EditorCommand> match;
  for (auto command : kAllEditorCommands) {
    // Commands with modifier shortcuts run through their menu items and are not matched here.
    if (EditorCommands::hasModifiers(command)) continue;
    for (const auto& sequence : EditorCommands::shortcuts(command))
      if (sequence[0].key() == key->key()) match = command;
  }
  if (!match) return false;
  // Qt asks with ShortcutOverride before it tries shortcuts; once that is accepted, the key
  // arrives as an ordinary KeyPress, which is routed below.
  if (event->type() == QEvent::ShortcutOverride) {
    // Taken here, so that no menu shortcut fires; the KeyPress decides.
    event->accept();
    return true;
  }
  // Routed once, where the press is first delivered: the focused widget
  // (the window itself when nothing has focus), not the window's handle
  // nor the parents it propagates to.
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
  // Without this check one press could perform its command several times on its way through the
  // objects.
  if (watched != target) return false;
  auto& model = windows_.model();
  auto* editor = model.keyEditor();
  std::optional<CommandState> state;
  if (editor) state = editor->commandState();
  // A held key is passed on as a repeat, so the route can refuse it for commands that do not
  // repeat. The editor is null when the state is empty, so perform must not be the answer to an
  // empty state.
  switch (EditorCommands::route(*match, state, key->isAutoRepeat())) {
    case EditorCommands::Route::perform:
      editor->perform(*match);
      return true;
    // Swallowed, so the focused widget does not act on the key either.
    case EditorCommands::Route::ignore: return true;
    // The focused widget gets the press, as with a key typed into a text field.
    case EditorCommands::Route::handOn: return false;
  }
  return false;
}

}  // namespace tirlow

#include "moc_MenuBar.cpp"
