// The editing commands of the menus, the editor's state they are judged
// against, and the area of the project window that holds keyboard focus.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace tirlow {

// Decides which stepping commands are live: the word steps need transcript, the suggestion steps
// need panel.
enum class KeyFocus { transcript, panel };

// The trailing underscore is needed because export is a C++ keyword. A new command needs an entry
// in kAllEditorCommands and a branch in title, shortcut and isEnabled.
enum class EditorCommand {
  newProject, export_, deleteWords, restoreWords, cleanUpTab, soundTab, toggleSidePanel, bigger, smaller,
  playPause, backFiveSeconds, previousWord, nextWord, toggleListening, keep, remove, playSuggestion,
  previousSuggestion, nextSuggestion, removeAllLeft, undo, redo
};

// The size must match the list: with too few entries the rest would silently be newProject, the
// zero value, while too many fail to compile.
inline constexpr std::array<EditorCommand, 22> kAllEditorCommands = {
    EditorCommand::newProject,     EditorCommand::export_,         EditorCommand::deleteWords,
    EditorCommand::restoreWords,   EditorCommand::cleanUpTab,     EditorCommand::soundTab,
    EditorCommand::toggleSidePanel, EditorCommand::bigger,     EditorCommand::smaller,
    EditorCommand::playPause,      EditorCommand::backFiveSeconds, EditorCommand::previousWord,
    EditorCommand::nextWord,       EditorCommand::toggleListening, EditorCommand::keep,
    EditorCommand::remove,         EditorCommand::playSuggestion,  EditorCommand::previousSuggestion,
    EditorCommand::nextSuggestion, EditorCommand::removeAllLeft,   EditorCommand::undo,
    EditorCommand::redo};

struct CommandState {
  bool isRenaming = false;
  bool showsSheet = false;
  // None when neither area has the focus; bare keys are then handed on.
  std::optional<KeyFocus> keyFocus;
  bool hasPlayback = false;
  bool isPlaying = false;
  bool hasCurrent = false;
  bool hasSuggestions = false;
  bool hasUnreviewed = false;
  bool hasSelection = false;
  bool showsPanel = false;
  bool isOriginal = false;
  // Both size flags start true, unlike the others, so Bigger and Smaller are enabled in a default
  // state.
  bool canEnlarge = true;
  bool canShrink = true;
  bool canUndo = false;
  bool canRedo = false;
  std::string undoName;  // the steps' names, empty when unnamed
  std::string redoName;
  bool operator==(const CommandState&) const = default;
};

}  // namespace tirlow
