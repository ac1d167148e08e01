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

}  // namespace tirlow
