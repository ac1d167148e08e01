// The editing commands of the menus, the editor's state they are judged
// against, and the area of the project window that holds keyboard focus.
#pragma once

#include <array>
#include <optional>

namespace tirlow {

// The part of the window that has the keyboard; the state holds it as an optional, empty when
// neither part has it.
enum class KeyFocus { transcript, panel };

// The order matters: the menu bar uses an enumerator's number as the index into its table of
// object names, so a new command goes at the same place in both.
enum class EditorCommand {
  newProject, export_, deleteWords, restoreWords, showCleanUp, showSound, toggleSidePanel, biggerText, smallerText,
  playPause, backFiveSeconds, previousWord, nextWord, toggleListening, keep, remove, playSuggestion,
  previousSuggestion, nextSuggestion, removeAllLeft
};

// The key router walks this list, so a command left out gets no bare-key shortcut.
inline constexpr std::array<EditorCommand, 20> kAllEditorCommands = {
    EditorCommand::newProject,     EditorCommand::export_,         EditorCommand::deleteWords,
    EditorCommand::restoreWords,   EditorCommand::showCleanUp,     EditorCommand::showSound,
    EditorCommand::toggleSidePanel, EditorCommand::biggerText,     EditorCommand::smallerText,
    EditorCommand::playPause,      EditorCommand::backFiveSeconds, EditorCommand::previousWord,
    EditorCommand::nextWord,       EditorCommand::toggleListening, EditorCommand::keep,
    EditorCommand::remove,         EditorCommand::playSuggestion,  EditorCommand::previousSuggestion,
    EditorCommand::nextSuggestion, EditorCommand::removeAllLeft};

// A snapshot of plain values, compared whole. The defaults also serve for menu titles when no
// editor is there.
struct EditorCommandState {
  bool isRenaming = false;
  bool showsModal = false;
  std::optional<KeyFocus> keyFocus;
  bool hasPlayback = false;
  bool isPlaying = false;
  bool hasCurrentSuggestion = false;
  bool hasSuggestions = false;
  bool hasUnreviewed = false;
  bool hasSelection = false;
  bool showsPanel = false;
  bool listensToOriginal = false;
  bool canEnlargeText = true;
  bool canShrinkText = true;
  bool operator==(const EditorCommandState&) const = default;
};

}  // namespace tirlow
