/*
 * Turns seconds and whole numbers into display text. The functions keep no state and can be called
 * in any order. Each time function that converts a double to an integer first brings it into
 * range, since C++ leaves an out-of-range conversion undefined. The clock texts keep ASCII digits,
 * while the length in seconds and the spoken form go through a locale.
 */
#include "Tirlow/Shared/TimeTexts.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tirlow {

namespace {

constexpr double kLargest = 1'000'000'000;

void append(std::string& text, std::int64_t value, bool twoDigits) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  if (twoDigits && end - digits < 2) text += '0';
  text.append(digits, end);
}

}  // namespace

std::string secondsText(double seconds) {
  // 0 to 2 fraction digits: round to hundredths, then drop trailing zeros.
  const double rounded = std::round(seconds * 100) / 100;
  // Counts down from the longest form: 1.25 keeps two digits, 1.5 gets one, and 1.999 has already
  // become 2 and gets none. The tolerance absorbs binary rounding error in the products.
  int digits = 2;
  if (std::abs(rounded * 10 - std::round(rounded * 10)) < 1e-9) digits = 1;
  if (std::abs(rounded - std::round(rounded)) < 1e-9) digits = 0;
  const QString number = QLocale().toString(rounded, 'f', digits);
  return QCoreApplication::translate("TimeTexts", "%1 s", "A length of time in seconds: the number, then the unit.")
      .arg(number)
      .toStdString();
}

std::string clockText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // 9.2e18 lies just below the largest 64-bit integer, so the cast stays defined. The fraction is
  // cut off, not rounded: 59.9 gives "0:59".
  const auto t = static_cast<long long>(std::min(seconds, 9.2e18));
  char text[64];
  if (t < 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld", (t % 3600) / 60, t % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, t % 60);
  return text;
}

std::string timeText(double seconds, bool hours) {
  // Clamped while still a double: no conversion of an out-of-range value.
  double whole = std::isfinite(seconds) ? std::floor(std::min(seconds, kLargest)) : 0;
  if (whole < 0) whole = 0;
  const auto s = static_cast<std::int64_t>(whole);
  std::string text;
  if (hours) {
    append(text, s / 3600, false);
    text += ':';
    append(text, (s % 3600) / 60, true);
  } else {
    // Without hours the minutes run on past 59: 3725 seconds read "62:05" here and "1:02:05" with
    // hours.
    append(text, s / 60, false);
  }
  text += ':';
  append(text, s % 60, true);
  return text;
}

std::string spokenTimeText(double seconds, const QLocale& locale) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  seconds = std::min(seconds, 1e9);
  const auto t = static_cast<long long>(seconds);
  const long long hours = t / 3600, minutes = (t % 3600) / 60, rest = t % 60;
  const auto part = [&](long long value, const char* one, const char* many) {
    const char* unit = value == 1 ? one : many;
    return QCoreApplication::translate("TimeTexts", unit, "A part of a spoken time: the number, then the unit.")
        .arg(locale.toString(value));
  };
  QStringList parts;
  if (hours > 0) parts << part(hours, "%1 hour", "%1 hours");
  if (minutes > 0) parts << part(minutes, "%1 minute", "%1 minutes");
  // Zero parts are left out, so 3605 gives "1 hour 5 seconds"; the empty check makes 0 read "0
  // seconds" instead of nothing.
  if (rest > 0 || parts.isEmpty()) parts << part(rest, "%1 second", "%1 seconds");
  return parts.join(' ').toStdString();
}

QString integerText(std::int64_t value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

std::int64_t clampedInteger(double value) {
  // Far beyond any time or byte count shown, and exact in a double.
  constexpr double limit = 9.0e15;
  // NaN must go first: it fails both comparisons below and would reach the cast.
  if (std::isnan(value)) return 0;
  if (value >= limit) return static_cast<std::int64_t>(limit);
  if (value <= -limit) return -static_cast<std::int64_t>(limit);
  return static_cast<std::int64_t>(value);
}

QString timeLeftText(double secondsLeft) {
  const std::int64_t s = clampedInteger(std::ceil(std::isnan(secondsLeft) ? 0 : secondsLeft));
  // Also catches zero and negative input, which the rounding below would turn into "About 0 s" or
  // less.
  if (s <= 1) {
    //: Time left of a preparing step, in seconds.
    return QObject::tr("About %1 s left").arg(integerText(5));
  }
  if (s <= 55) {
    //: Time left of a preparing step, in seconds.
    return QObject::tr("About %1 s left").arg(integerText((s + 4) / 5 * 5));
  }
  // Still seconds, raised by 59 so that the divisions round up to whole minutes: 61 becomes 120
  // and reads 2 min, while 3541 becomes 3600 and reads 1 h 0 min.
  const std::int64_t m = s + 59;
  if (m < 3600) {
    //: Time left of a preparing step, in minutes.
    return QObject::tr("About %1 min left").arg(integerText(m / 60));
  }
  //: Time left of a preparing step, in hours and minutes.
  return QObject::tr("About %1 h %2 min left").arg(integerText(m / 3600), integerText((m / 60) % 60));
}

}  // namespace tirlow
