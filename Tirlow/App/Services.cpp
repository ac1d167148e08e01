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

bool IdleUpdater::automaticallyChecks() const {
  auto value = store_.value(kAutomaticChecksKey);
  return value && value->is_boolean() && value->get<bool>();
}

void IdleUpdater::setAutomaticallyChecks(bool on) { store_.set(on, kAutomaticChecksKey); }

}  // namespace tirlow
