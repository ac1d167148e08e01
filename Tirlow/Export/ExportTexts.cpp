#include "Tirlow/Export/ExportTexts.h"

#include <charconv>
#include <cmath>

#include <QLocale>

#include "Tirlow/AppServices/AppSettings.h"
#include "Tirlow/Export/ExportJobs.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/ExportError.h"

namespace tirlow {

namespace {

std::string currentLocale() { return QLocale().name().toStdString(); }

// At most one fraction digit, none when whole, in the current locale.
std::string oneDecimal(double value) {
  const double rounded = std::round(value * 10) / 10;
  if (rounded == std::floor(rounded)) return QLocale().toString(static_cast<qlonglong>(rounded)).toStdString();
  return QLocale().toString(rounded, 'f', 1).toStdString();
}

std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string loudnessText(double lufs) {
  if (!std::isfinite(lufs)) return "-16";
  double rounded = std::round(lufs * 10) / 10;
  if (rounded == 0) rounded = 0;  // no "-0"
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, 1);
  std::string text(buffer, result.ptr);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::string customLoudnessProblemText() { return "Enter a level between \u221230 and \u221210 LUFS."; }

std::string spaceWarningText(std::int64_t needed, std::int64_t free) {
  const auto locale = currentLocale();
  return "Not enough free space: the export needs about " + byteCountText(needed, locale) + ", and " +
         byteCountText(free, locale) + " is free.";
}

std::string sizeText(std::int64_t bytes) { return "about " + byteCountText(bytes, currentLocale()); }

std::string shorterText(double seconds) {
  const double value = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  if (value < 9.95) return "(" + oneDecimal(value) + " s shorter)";
  const auto whole = static_cast<std::int64_t>(std::round(value));
  if (whole <= 59) return "(" + QLocale().toString(static_cast<qlonglong>(whole)).toStdString() + " s shorter)";
  if (whole < 3600)
    return "(" + std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s shorter)";
  return "(" + std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min shorter)";
}

std::string unreviewedText(std::int64_t count) {
  return std::to_string(count) + " suggestions not reviewed stay in the audio.";
}

std::string reachedLoudnessText(double loudness) {
  if (!std::isfinite(loudness)) return "Loudness: silence";
  return "Loudness: " + QLocale().toString(loudness, 'f', 1).toStdString() + " LUFS";
}

std::string unavailableText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ExportUnavailable& unavailable) {
    if (unavailable.reason) return *unavailable.reason;
  } catch (...) {
  }
  return "The recording can\u2019t be read, so it can\u2019t be exported.";
}

std::string exportFailureText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const AudioError& audio) {
    switch (audio.kind()) {
      case AudioError::Kind::missing:
        return quoted(audio.payload()) +
               " can\u2019t be found, so the export stopped and no file was saved. Check that its drive is "
               "connected, then try again.";
      case AudioError::Kind::unsupported:
      case AudioError::Kind::damaged:
      case AudioError::Kind::sampleRateTooLow:
        return quoted(audio.payload()) + " can\u2019t be read, so the export stopped and no file was saved.";
      case AudioError::Kind::diskFull:
        return "The disk is full, so the export stopped and no file was saved. Free up some space, then try again.";
      case AudioError::Kind::cancelled: break;
    }
  } catch (const ExportError& failure) {
    switch (failure.kind()) {
      case ExportError::Kind::formatUnavailable:
        return upper(std::string(rawValue(failure.format()))) +
               " export isn\u2019t available on this computer. Choose another format.";
      case ExportError::Kind::cannotWrite:
        return quoted(failure.name()) +
               " can\u2019t be written, so the export stopped and no file was saved. Check that the folder is "
               "there and that you can write to it.";
      case ExportError::Kind::encoderFailed:
      case ExportError::Kind::fileIncomplete:
        return quoted(failure.name()) +
               " couldn\u2019t be written completely, so the export stopped and no file was saved. Try again.";
      case ExportError::Kind::renderIncomplete: break;
    }
  } catch (const ExportUnavailable&) {
    return unavailableText(error);
  } catch (...) {
  }
  return "Something went wrong, so the export stopped and no file was saved. Try again.";
}

std::string noiseNotReducedText() {
  return "The background noise wasn\u2019t reduced: this copy of Tirlow has no usable noise model.";
}

}  // namespace tirlow
