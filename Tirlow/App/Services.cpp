#include "Tirlow/App/Services.h"

#include <charconv>
#include <cmath>

#include <QDesktopServices>
#include <QUrl>

namespace tirlow {

void SystemURLOpener::open(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

void RecordingURLOpener::open(const std::string& url) {
  opened.push_back(url);
  if (file) appendLogLine(*file, url);
}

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

}  // namespace tirlow
