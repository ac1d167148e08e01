// The time texts several views share: a length in seconds ("1.25 s"), a
// clock ("1:05", "1:02:05") and the spoken form of a time for screen readers
// ("1 minute 5 seconds").
#pragma once

#include <string>

#include <QLocale>

namespace tirlow {

// The number with 0 to 2 fraction digits in the current locale, then " s".
std::string secondsText(double seconds);
// Negative, infinite or undefined counts as 0; not localised.
std::string clockText(double seconds);
std::string spokenTimeText(double seconds, const QLocale& locale = QLocale());

}  // namespace tirlow
