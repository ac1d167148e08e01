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

#include "Tirlow/AppServices/EditorCommand.h"

namespace tirlow {

class URLOpening;

namespace EditorCommands {

enum class Route { perform, ignore, handOn };

QString title(EditorCommand command, const CommandState& state);
// The main shortcut; `alternates` adds the ones the Linux menus also take
// (Ctrl+= for Bigger, Backspace for Delete Words, Ctrl+Y for Redo).
QKeySequence shortcut(EditorCommand command);
QList<QKeySequence> shortcuts(EditorCommand command);
bool hasModifiers(EditorCommand command);
bool isEnabled(EditorCommand command, const std::optional<CommandState>& state);
// `keyRepeat`: none for a click; for a key press whether it repeats.
Route route(EditorCommand command, const std::optional<CommandState>& state, std::optional<bool> keyRepeat);
// Held keys repeat only the four stepping commands.
bool repeats(EditorCommand command);

inline constexpr const char* kWebSite = "https://tirlow.app/";
std::string helpPageURL(const std::optional<std::string>& language);
// False when no browser opened the page.
bool openHelp(URLOpening& opener);

}  // namespace EditorCommands
}  // namespace tirlow
