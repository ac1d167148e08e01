// The editing commands of the menus: titles, shortcuts, when each is
// enabled, and whether a key press performs it, is ignored or goes on to
// the focused control. Bare-key shortcuts are routed by the application's
// key filter; clicks and modifier shortcuts run through `run`.
#pragma once

#include <optional>
#include <string>

#include <QKeySequence>
#include <QList>
#include <QString>

#include "Tirlow/App/EditorCommand.h"

namespace tirlow {

class AppModel;

namespace EditorCommands {

enum class Route { perform, ignore, handOn };

QString title(EditorCommand command, const CommandState& state);
// The main shortcut; `alternates` adds the ones the Linux menus also take
// (Ctrl+= for Bigger, Backspace for Delete Words).
QKeySequence shortcut(EditorCommand command);
QList<QKeySequence> shortcuts(EditorCommand command);
bool hasModifiers(EditorCommand command);
bool isEnabled(EditorCommand command, const std::optional<CommandState>& state);
// `keyRepeat`: none for a click; for a key press whether it repeats.
Route route(EditorCommand command, const std::optional<CommandState>& state, std::optional<bool> keyRepeat);
// Held keys repeat only the four stepping commands.
bool repeats(EditorCommand command);

// Runs a command of a click or a modifier shortcut.
void run(EditorCommand command, AppModel& model, std::optional<bool> keyRepeat = std::nullopt);

inline constexpr const char* kWebSite = "https://tirlow.app/";
std::string helpPageURL(const std::optional<std::string>& language);
void openHelp(AppModel& model);

}  // namespace EditorCommands
}  // namespace tirlow
