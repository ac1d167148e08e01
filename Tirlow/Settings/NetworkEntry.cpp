/*
 * Builds the list of hosts that Tirlow contacts, with the texts telling what each request is for
 * and what it sends. The overload taking Hosts decides whether a model source is configured, lets
 * the other overload write the model and update entries, and then places the hub entries between
 * the two. Hosts are lowered before they are compared or stored, so that plain string equality
 * finds duplicates.
 */
#include "Tirlow/Settings/NetworkEntry.h"

#include <QObject>

#include <algorithm>
#include <cctype>

#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "platform/foundation/Net/Url.h"
#include "platform/updates/Updater.h"

namespace tirlow {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for non-ASCII bytes.
std::string loweredHostText(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An address that does not parse, or has no host, gives an empty string; the hub loop below skips
// such a host.
std::string entryHostOf(const std::string& address) {
  if (auto url = platform::net::Url::parse(address); url && url->host()) return loweredHostText(*url->host());
  return {};
}

}  // namespace

std::vector<NetworkEntry> NetworkEntry::all(const Hosts& hosts) {
  const std::string modelHost = entryHostOf(hosts.modelBaseURL);
  // Matches the name itself and anything under it: "models.invalid" counts as unconfigured,
  // "invalid.example" does not.
  const bool configured = !(modelHost == "invalid" || modelHost.ends_with(".invalid"));
  const auto entries = all(hosts.modelBaseURL, configured, hosts.updates);
  std::vector<NetworkEntry> real;
  // The update entry is held back here and added last, so the order is models, hub, updates.
  for (const auto& entry : entries)
    if (entry.kind != Kind::updates) real.push_back(entry);
  if (hosts.hubURL) {
    std::vector<std::string> hubHosts = {entryHostOf(*hosts.hubURL)};
    for (const auto& host : hosts.hubHosts) hubHosts.push_back(loweredHostText(host));
    for (const auto& host : hubHosts) {
      // Keeps one entry per host among those gathered so far. With the model host "a.example", the
      // hub host "hub.example" and the extra hosts "Hub.example" and "cdn.example", the list
      // becomes a.example, hub.example, cdn.example.
      if (host.empty() || std::any_of(real.begin(), real.end(), [&](const NetworkEntry& e) { return e.host == host; }))
        continue;
      real.push_back({Kind::hub, host,
                      QObject::tr("Fetches the makers\u2019 published model files that the speech engine and the "
                                  "language packs are built from on this computer.")
                          .toStdString(),
                      QObject::tr("The file request, the name and version of Tirlow, and English as the language.")
                          .toStdString()});
    }
  }
  for (const auto& entry : entries)
    if (entry.kind == Kind::updates) real.push_back(entry);
  return real;
}

std::vector<NetworkEntry> NetworkEntry::all(const std::string& modelBaseURL, bool hasModelSource,
                                            bool checksForUpdates) {
  const std::string host = entryHostOf(modelBaseURL);
  const QString updater = QString::fromUtf8(platform::updates::kProductName);
  std::vector<NetworkEntry> entries;
  // With update checks on, the model host's entry also covers downloading new versions, so its
  // texts name the update tool as well.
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
