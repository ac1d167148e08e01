#include "Tirlow/Settings/NetworkEntry.h"

#include <QObject>

#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "platform/foundation/Net/Url.h"
#include "platform/updates/Updater.h"

namespace tirlow {

std::vector<NetworkEntry> NetworkEntry::all(const std::string& modelBaseURL, bool hasModelSource,
                                            bool checksForUpdates) {
  std::string host;
  if (auto url = platform::net::Url::parse(modelBaseURL); url && url->host()) {
    host = *url->host();
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const QString updater = QString::fromUtf8(platform::updates::kProductName);
  std::vector<NetworkEntry> entries;
  if (hasModelSource && checksForUpdates)
    entries.push_back(
        {Kind::models, host,
         QObject::tr("Downloads the speech engine, the language packs and new versions of Tirlow.").toStdString(),
         QObject::tr("The file request, the name and version of Tirlow, and English as the language. A download of a "
                     "new version of Tirlow also sends the version of %1, the update tool it uses.")
             .arg(updater)
             .toStdString()});
  else if (hasModelSource)
    entries.push_back({Kind::models, host, QObject::tr("Downloads the speech engine and the language packs.").toStdString(),
                       QObject::tr("The file request, the name and version of Tirlow, and English as the language.")
                           .toStdString()});
  if (checksForUpdates)
    entries.push_back(
        {Kind::updates, std::string(NetworkPolicy::productHost),
         QObject::tr("Checks for new versions of Tirlow.").toStdString(),
         QObject::tr("The name and version of Tirlow and of %1, the update tool it uses, and English as the language.")
             .arg(updater)
             .toStdString()});
  return entries;
}

}  // namespace tirlow
