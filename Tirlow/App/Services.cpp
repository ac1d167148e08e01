/*
 * Opens web addresses through the desktop, or records them in memory and an optional log file and
 * reports success.
 */
#include "Tirlow/App/Services.h"

#include <charconv>
#include <cmath>

#include <QDesktopServices>
#include <QUrl>

namespace tirlow {

bool SystemURLOpener::open(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool RecordingURLOpener::open(const std::string& url) {
  opened.push_back(url);
  if (file) appendLogLine(*file, url);
  return true;
}

}  // namespace tirlow
