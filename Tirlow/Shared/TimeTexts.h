// The time texts several views share: a length in seconds ("1.25 s"), a
// clock ("1:05", "1:02:05"), the toolbar's and the ruler's time in whole
// seconds and the spoken form of a time for screen readers ("1 minute 5
// seconds").
#pragma once

#include <cstdint>
#include <string>

#include <QLocale>
#include <QString>

namespace tirlow {

// The number with 0 to 2 fraction digits in the current locale, then " s".
std::string secondsText(double seconds);
// Negative, infinite or undefined counts as 0; not localised.
std::string clockText(double seconds);
// A time in whole seconds as M:SS or H:MM:SS, ASCII digits in every locale:
// the toolbar's clock and the waveform ruler's labels. Every input yields a
// text: not finite or negative reads 0, above a billion seconds is capped.
std::string timeText(double seconds, bool hours);
std::string spokenTimeText(double seconds, const QLocale& locale = QLocale());
// "About 5 s left", "About 2 min left", "About 1 h 0 min left".
QString timeLeftText(double secondsLeft);
// The decimal text of a whole number.
QString integerText(std::int64_t value);
// A double clamped into the range a 64-bit integer holds (NaN gives 0).
std::int64_t clampedInteger(double value);

}  // namespace tirlow
