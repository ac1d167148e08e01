/*
 * Turns the figures and errors of an export into finished sentences for the export sheet.
 * Sentences that carry values go through `localised`, which translates a pattern and then inserts
 * values that are already strings, so rounding, units and minus signs are settled before the call.
 * Numbers that are not finite get a fallback or a sentence of their own and are not printed. The
 * two functions that take an exception_ptr rethrow it to learn its type, and end in a general
 * sentence for whatever they don't match. Nothing is kept between calls.
 */
#include "Tirlow/Export/ExportTexts.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QLocale>

#include "Tirlow/AppServices/AppSettings.h"
#include "Tirlow/Export/ExportJobs.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/ExportError.h"

namespace tirlow {

namespace {

// The name of the default locale, such as "de_DE", in the form byteCountText is handed.
std::string currentLocale() { return QLocale().name().toStdString(); }

// At most one fraction digit, none when whole, in the current locale.
std::string oneDecimal(double value) {
  // Rounding comes before the test for a whole number, so the test sees the value that will be
  // shown: 2.96 becomes 3.0 and prints "3", while 2.94 becomes 2.9 and keeps its digit.
  const double rounded = std::round(value * 10) / 10;
  if (rounded == std::floor(rounded)) return QLocale().toString(static_cast<qlonglong>(rounded)).toStdString();
  return QLocale().toString(rounded, 'f', 1).toStdString();
}

// One localised string per text; values go in as %1, %2, counts as %n. The
// translator's note is the message's comment in the translation files.
std::string localised(const char* source, const char* comment, const std::vector<std::string>& values = {}, int count = -1) {
  // The context "ExportTexts", the source and the comment together are the key of a translation,
  // so changing one of them here loses the existing translation. A count of -1 means there is no
  // count, and "%n" is then left alone.
  QString result = QCoreApplication::translate("ExportTexts", source, comment, count);
  // Each arg() fills the lowest-numbered marker still in the text. `values` must therefore follow
  // the numbers of the markers; a translation may still place %2 before %1.
  for (const auto& value : values) result = result.arg(QString::fromStdString(value));
  return result.toStdString();
}

// A negative number with the minus sign people read, "−", not a hyphen.
std::string withMinusSign(std::string text) {
  // Only a leading ASCII hyphen is replaced, so positive numbers, and text whose locale already
  // wrote another minus sign, pass through unchanged.
  if (text.starts_with('-')) text.replace(0, 1, "\u2212");
  return text;
}

// Works byte by byte, which suits ASCII names such as "mp3". The cast to unsigned char is needed
// because toupper is undefined for negative char values.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string loudnessText(double lufs) {
  if (!std::isfinite(lufs)) return "\u221216";
  double rounded = std::round(lufs * 10) / 10;
  // -0.04 rounds to -0.0, which equals 0 but would print with its sign; assigning 0 drops it.
  if (rounded == 0) rounded = 0;  // no "-0"
  char buffer[32];
  // to_chars ignores the locale, which keeps "." as the mark. It writes no terminating zero, so
  // the string is built up to result.ptr.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, 1);
  std::string text(buffer, result.ptr);
  // -16.0 is written as "-16.0", cut to "-16" and returned as "−16"; -14.5 keeps its decimal.
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return withMinusSign(std::move(text));
}

// The limits are part of the translated sentence, so a change of the allowed range has to be made
// in this text and its translations too.
std::string customLoudnessProblemText() {
  return localised("Enter a level between \u221230 and \u221210 LUFS.",
              "Export sheet: the custom loudness target is not a number in the allowed range.");
}

std::string spaceWarningText(std::int64_t needed, std::int64_t free) {
  const auto locale = currentLocale();
  return localised("Not enough free space: the export needs about %1, and %2 is free.",
              "Export sheet: the disk of the chosen folder has less room than the export needs.",
              {byteCountText(needed, locale), byteCountText(free, locale)});
}

std::string sizeText(std::int64_t bytes) {
  return localised("about %1", "Export sheet: the expected size of the exported file, for example 'about 46 MB'.",
              {byteCountText(bytes, currentLocale())});
}

// Picks the unit from the rounded length: tenths of a second, whole seconds, minutes with seconds,
// or hours with minutes.
std::string shorterText(double seconds) {
  // NaN, infinity and negative lengths all count as 0 and read "(0 s shorter)".
  const double value = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  const char* inSeconds = "Export sheet, after the new length: how much shorter the edit is, in seconds.";
  // 9.94 still shows as 9.9, but 9.95 would round to 10, so from there on whole seconds take over.
  if (value < 9.95) return localised("(%1 s shorter)", inSeconds, {oneDecimal(value)});
  // Rounded before the unit is chosen: 59.6 becomes 60 and reads "1 min 0 s", not "60 s", and
  // 3599.7 reads "1 h 0 min".
  const auto whole = static_cast<std::int64_t>(std::round(value));
  if (whole <= 59) return localised("(%1 s shorter)", inSeconds, {QLocale().toString(static_cast<qlonglong>(whole)).toStdString()});
  if (whole < 3600)
    return localised("(%1 min %2 s shorter)",
                "Export sheet, after the new length: how much shorter the edit is, in minutes and seconds.",
                {std::to_string(whole / 60), std::to_string(whole % 60)});
  // Leftover seconds are dropped: 3725 gives 1 h, then 3725 % 3600 = 125 and 125 / 60 = 2 min.
  return localised("(%1 h %2 min shorter)",
              "Export sheet, after the new length: how much shorter the edit is, in hours and minutes.",
              {std::to_string(whole / 3600), std::to_string(whole % 3600 / 60)});
}

std::string unreviewedText(std::int64_t count) {
  // The plural lookup takes an int, so the count is clamped before the cast. The lower bound
  // matters too: a negative count would leave "%n" unfilled.
  return localised("%n suggestion(s) not reviewed stay in the audio.",
              "Export sheet: suggestions that were neither kept nor removed stay in the exported audio.", {},
              int(std::clamp<std::int64_t>(count, 0, 1 << 30)));
}

std::string reachedLoudnessText(double loudness) {
  if (!std::isfinite(loudness))
    return localised("Loudness: silence", "Export sheet after an export: the file is silent, so it has no loudness.");
  // The decimal stays even when it is zero, and the mark follows the locale, unlike in
  // loudnessText: -16 reads "−16.0" in English.
  return localised("Loudness: %1 LUFS", "Export sheet after an export: the integrated loudness the file reached.",
              {withMinusSign(QLocale().toString(loudness, 'f', 1).toStdString())});
}

std::string exportProgressText(double fraction, std::optional<double> secondsLeft) {
  const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  // Rounded down, so 0.999 shows 99 and 100 appears only once the fraction has reached 1.
  const auto percent = QLocale().toString(static_cast<int>(std::floor(clamped * 100))).toStdString();
  if (!secondsLeft || !std::isfinite(*secondsLeft))
    return localised("%1% done", "Export sheet while exporting: how much is written, in percent.", {percent});
  // Rounded up, as the preparing window does: to 5 s below a minute.
  const double bounded = std::clamp(*secondsLeft, 0.0, 1e9);
  // The clamp above turns a negative time into 0 and keeps a huge one within the range of this
  // cast.
  const auto s = static_cast<std::int64_t>(std::ceil(bounded));
  std::string left;
  // Steps of five, at least 5: 12 gives (12 + 4) / 5 * 5 = 15. From 56 on the step would be 60, so
  // the minutes branch takes over and says "1 min".
  if (s <= 55) {
    left = localised("%1 s", "Export sheet: time left in seconds.", {std::to_string(std::max<std::int64_t>(5, (s + 4) / 5 * 5))});
  } else {
    // Rounded up before minutes and hours are told apart: 61 s gives 2 min, and 3541 s gives 60,
    // which reads "1 h 0 min".
    const std::int64_t m = (s + 59) / 60;
    left = m < 60 ? localised("%1 min", "Export sheet: time left in minutes.", {std::to_string(m)})
                  : localised("%1 h %2 min", "Export sheet: time left in hours and minutes.",
                              {std::to_string(m / 60), std::to_string(m % 60)});
  }
  return localised("%1% done, about %2 left", "Export sheet while exporting: percent written and the time left.",
                   {percent, left});
}

std::string unavailableText(const std::exception_ptr& error) {
  try {
    // An exception_ptr can't be inspected directly, so it is thrown again for the handlers to
    // match. A null one throws nothing and falls through to the general sentence.
    if (error) std::rethrow_exception(error);
  } catch (const ExportUnavailable& unavailable) {
    // A reason, when there is one, is returned as it stands; without one the general sentence
    // follows.
    if (unavailable.reason) return *unavailable.reason;
  } catch (...) {
  }
  return localised("The recording can\u2019t be read, so it can\u2019t be exported.",
              "Export sheet: the source files of the project are not open.");
}

// Matches the error by type, then by kind. A kind that only breaks, such as cancelled or
// renderIncomplete, leaves its switch and ends at the last sentence, as do unknown exceptions and
// a null pointer.
std::string exportFailureText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const AudioError& audio) {
    switch (audio.kind()) {
      case AudioError::Kind::missing:
        return localised("\u201C%1\u201D can\u2019t be found, so the export stopped and no file was saved. Check that "
                    "its drive is connected, then try again.",
                    "Export sheet: a source file went away during the export. The name is the file's.",
                    {audio.payload()});
      case AudioError::Kind::unsupported:
      case AudioError::Kind::damaged:
      case AudioError::Kind::sampleRateTooLow:
        return localised("\u201C%1\u201D can\u2019t be read, so the export stopped and no file was saved.",
                    "Export sheet: a source file could not be read during the export. The name is the file's.",
                    {audio.payload()});
      case AudioError::Kind::diskFull:
        return localised("The disk is full, so the export stopped and no file was saved. Free up some space, then try "
                    "again.",
                    "Export sheet: the disk filled up during the export; the partial file was deleted.");
      case AudioError::Kind::cancelled: break;
    }
  } catch (const ExportError& failure) {
    switch (failure.kind()) {
      case ExportError::Kind::formatUnavailable:
        return localised("%1 export isn\u2019t available on this computer. Choose another format.",
                    "Export sheet: the format cannot be written, for example MP3 without its encoder.",
                    {upper(std::string(rawValue(failure.format())))});
      case ExportError::Kind::cannotWrite:
        return localised("\u201C%1\u201D can\u2019t be written, so the export stopped and no file was saved. Check that "
                    "the folder is there and that you can write to it.",
                    "Export sheet: the file or the folder could not be written. The name is the file's or the "
                    "folder's.",
                    {failure.name()});
      case ExportError::Kind::encoderFailed:
      case ExportError::Kind::fileIncomplete:
        return localised("\u201C%1\u201D couldn\u2019t be written completely, so the export stopped and no file was "
                    "saved. Try again.",
                    "Export sheet: the encoder failed or a file came out incomplete. The name is the file's.",
                    {failure.name()});
      case ExportError::Kind::renderIncomplete: break;
    }
  } catch (const ExportUnavailable&) {
    // The same pointer can be rethrown again, so the other function does its own matching on it.
    return unavailableText(error);
  } catch (...) {
  }
  return localised("Something went wrong, so the export stopped and no file was saved. Try again.",
              "Export sheet: the export stopped for a reason the person cannot act on.");
}

std::string notShownText(const std::filesystem::path& folder) {
  return localised("The files couldn\u2019t be shown, as no file manager opened them. They are in %1.",
                   "Under the exported files when Show in File Manager found no file manager; %1 is their folder.",
                   {folder.string()});
}

std::string noiseNotReducedText() {
  return "The background noise wasn\u2019t reduced: this copy of Tirlow has no usable noise model.";
}

}  // namespace tirlow
