// The words of the preparing window: step titles, the spoken state of a
// step, time left, recording lengths, the reading summary, the language
// menu's choices and the names of languages. Numbers are whole and written
// with std::to_chars; doubles are clamped before they become integers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "Tirlow/AppServices/AppLanguage.h"
#include "Tirlow/NewProject/Preparation.h"
#include "Tirlow/Shared/TimeTexts.h"

namespace tirlow {

QString stepTitle(PrepareStep step);
QString spokenLabel(const PreparingStepState& state);
// "1 s", "1 min 0 s", "1 h 59 min".
QString lengthText(double seconds);
// "1 min 0 s, 2 tracks".
QString readingSummaryText(double seconds, std::int64_t tracks);
// The application's codes in list order, then `language` when it is not
// empty and not among them.
std::vector<std::string> languageChoices(const std::string& language, const std::vector<AppLanguage>& languages);

}  // namespace tirlow
