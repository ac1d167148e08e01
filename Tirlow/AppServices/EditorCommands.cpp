/*
 * Answers for each editing command what its label and shortcuts are and whether it may run now.
 * All of it is computed from the command and a CommandState passed in, with nothing kept between
 * calls. A key press goes through route, which weighs hasModifiers and repeats first and asks
 * isEnabled last. The help functions stand apart and turn a language into a page address for the
 * opener.
 */
#include "Tirlow/AppServices/EditorCommands.h"

#include <QObject>

#include "Tirlow/AppServices/Bundle.h"
#include "Tirlow/AppServices/URLOpening.h"

namespace tirlow::EditorCommands {

using C = EditorCommand;

QString title(EditorCommand command, const CommandState& s) {
  switch (command) {
    case C::newProject: return QObject::tr("New Project");
    case C::export_: return QObject::tr("Export\u2026");
    case C::deleteWords: return QObject::tr("Delete Words");
    case C::restoreWords: return QObject::tr("Restore Words");
    case C::cleanUpTab: return QObject::tr("Clean up");
    case C::soundTab: return QObject::tr("Sound");
    // Labels of toggling commands name what the next use will do, so a shown panel gives "Hide
    // Side Panel".
    case C::toggleSidePanel: return s.showsPanel ? QObject::tr("Hide Side Panel") : QObject::tr("Show Side Panel");
    case C::bigger: return QObject::tr("Bigger");
    case C::smaller: return QObject::tr("Smaller");
    case C::playPause: return s.isPlaying ? QObject::tr("Pause") : QObject::tr("Play");
    case C::backFiveSeconds: return QObject::tr("Back 5 Seconds");
    case C::previousWord: return QObject::tr("Previous Word");
    case C::nextWord: return QObject::tr("Next Word");
    case C::toggleListening:
      return s.isOriginal ? QObject::tr("Listen to Cleaned") : QObject::tr("Listen to Original");
    case C::keep: return QObject::tr("Keep");
    case C::remove: return QObject::tr("Remove");
    case C::playSuggestion: return QObject::tr("Play Suggestion");
    case C::previousSuggestion: return QObject::tr("Previous Suggestion");
    case C::nextSuggestion: return QObject::tr("Next Suggestion");
    case C::removeAllLeft: return QObject::tr("Remove All Suggestions Left");
    case C::undo:
      // The name is used only while the step can be undone, so a leftover name does not show on a
      // disabled item. With the name "Cut" the label is "Undo Cut".
      return s.canUndo && !s.undoName.empty() ? QObject::tr("Undo %1").arg(QString::fromStdString(s.undoName))
                                              : QObject::tr("Undo");
    case C::redo:
      return s.canRedo && !s.redoName.empty() ? QObject::tr("Redo %1").arg(QString::fromStdString(s.redoName))
                                              : QObject::tr("Redo");
  }
  return {};
}

// The R key serves three commands told apart by modifiers alone: bare for Remove, with Ctrl for
// Restore Words, with Ctrl and Shift for Remove All Suggestions Left.
QKeySequence shortcut(EditorCommand command) {
  switch (command) {
    case C::newProject: return QKeySequence(Qt::CTRL | Qt::Key_N);
    case C::export_: return QKeySequence(Qt::CTRL | Qt::Key_E);
    case C::deleteWords: return QKeySequence(Qt::Key_Delete);
    case C::restoreWords: return QKeySequence(Qt::CTRL | Qt::Key_R);
    case C::cleanUpTab: return QKeySequence(Qt::CTRL | Qt::Key_1);
    case C::soundTab: return QKeySequence(Qt::CTRL | Qt::Key_2);
    case C::toggleSidePanel: return QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_S);
    case C::bigger: return QKeySequence(Qt::CTRL | Qt::Key_Plus);
    case C::smaller: return QKeySequence(Qt::CTRL | Qt::Key_Minus);
    case C::playPause: return QKeySequence(Qt::Key_Space);
    case C::backFiveSeconds: return QKeySequence(Qt::Key_J);
    case C::previousWord: return QKeySequence(Qt::Key_Left);
    case C::nextWord: return QKeySequence(Qt::Key_Right);
    case C::toggleListening: return QKeySequence(Qt::Key_O);
    case C::keep: return QKeySequence(Qt::Key_K);
    case C::remove: return QKeySequence(Qt::Key_R);
    case C::playSuggestion: return QKeySequence(Qt::Key_P);
    case C::previousSuggestion: return QKeySequence(Qt::Key_Up);
    case C::nextSuggestion: return QKeySequence(Qt::Key_Down);
    case C::removeAllLeft: return QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_R);
    case C::undo: return QKeySequence(Qt::CTRL | Qt::Key_Z);
    case C::redo: return QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Z);
  }
  return {};
}

// The main shortcut stays first and the alternates follow.
QList<QKeySequence> shortcuts(EditorCommand command) {
  QList<QKeySequence> list = {shortcut(command)};
  // On many layouts plus is typed with Shift on the equals key, so Ctrl with the unshifted key
  // counts as well.
  if (command == C::bigger) list.append(QKeySequence(Qt::CTRL | Qt::Key_Equal));
  if (command == C::deleteWords) list.append(QKeySequence(Qt::Key_Backspace));
  if (command == C::redo) list.append(QKeySequence(Qt::CTRL | Qt::Key_Y));
  return list;
}

// Judged by the main shortcut alone, which is a single key combination. The keypad flag is masked
// out because it tells where a key sits, not that a modifier is held.
bool hasModifiers(EditorCommand command) {
  return (shortcut(command)[0].keyboardModifiers() & ~Qt::KeypadModifier) != Qt::NoModifier;
}

bool repeats(EditorCommand command) {
  return command == C::previousWord || command == C::nextWord || command == C::previousSuggestion ||
         command == C::nextSuggestion;
}

// The order of the tests matters: New Project works without any state, a sheet blocks everything
// else, and renaming leaves only export, the panel toggle and the size commands. During renaming
// Undo is therefore off even when canUndo is true.
bool isEnabled(EditorCommand command, const std::optional<CommandState>& state) {
  if (command == C::newProject) return true;
  if (!state) return false;
  const auto& s = *state;
  if (s.showsSheet) return false;
  if (s.isRenaming) {
    return command == C::export_ || command == C::toggleSidePanel || (command == C::bigger && s.canEnlarge) ||
           (command == C::smaller && s.canShrink);
  }
  switch (command) {
    case C::export_:
    case C::cleanUpTab:
    case C::soundTab:
    case C::toggleSidePanel: return true;
    case C::deleteWords:
    case C::restoreWords: return s.hasSelection;
    case C::bigger: return s.canEnlarge;
    case C::smaller: return s.canShrink;
    case C::playPause:
    case C::backFiveSeconds:
    case C::toggleListening: return s.hasPlayback;
    case C::previousWord:
    // An empty keyFocus equals neither area, so the stepping commands are off without focus.
    case C::nextWord: return s.keyFocus == KeyFocus::transcript;
    case C::keep:
    case C::remove: return s.hasCurrent;
    case C::playSuggestion: return s.hasCurrent && s.hasPlayback;
    case C::previousSuggestion:
    case C::nextSuggestion: return s.keyFocus == KeyFocus::panel && s.hasSuggestions;
    case C::removeAllLeft: return s.hasUnreviewed;
    case C::undo: return s.canUndo;
    case C::redo: return s.canRedo;
    case C::newProject: return true;
  }
  return false;
}

Route route(EditorCommand command, const std::optional<CommandState>& state, std::optional<bool> keyRepeat) {
  // This comes before the repeat test, so that while a name is being edited a typed or held J
  // reaches the text field. Testing state first also protects the accesses after it.
  if (keyRepeat && !hasModifiers(command) && (!state || !state->keyFocus || state->isRenaming)) return Route::handOn;
  // Holding Space in the transcript toggles playback once; the repeats are swallowed, not handed
  // on. Modifier shortcuts are held to the same rule.
  if (keyRepeat && *keyRepeat && !repeats(command)) return Route::ignore;
  // A bare key whose command is disabled is also swallowed once an area has the focus.
  return isEnabled(command, state) ? Route::perform : Route::ignore;
}

// Only the first part of the language tag counts, in lower case: "pt-BR" leads to the pt page. A
// language outside the list, or none, gets the page at the root of the site.
std::string helpPageURL(const std::optional<std::string>& language) {
  static const char* codes[] = {"de", "es", "fr", "pt", "ro", "ru", "uk"};
  if (language) {
    std::string first;
    for (char c : *language) {
      if (c == '-' || c == '_') {
        // Separators before the first letter are skipped, so "_de" still reads as "de"; a later
        // one ends the code.
        if (!first.empty()) break;
        continue;
      }
      // The cast is needed because std::tolower is undefined for negative char values.
      first.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    for (const char* code : codes)
      if (first == code) return std::string(kWebSite) + code + "/help.html";
  }
  return std::string(kWebSite) + "help.html";
}

// The language comes from the application's Info.json, not from the system locale.
bool openHelp(URLOpening& opener) { return opener.open(helpPageURL(Bundle::preferredLocalization())); }

}  // namespace tirlow::EditorCommands
