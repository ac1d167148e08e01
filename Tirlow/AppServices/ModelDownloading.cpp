/*
 * Puts the language-pack store behind the ModelDownloading interface and decides what the views
 * say about a running download. Most methods forward straight to the shared store; installedSizes
 * and unavailablePacks combine several of its answers. The class adds no lock, so use from several
 * threads rests on the store's own guarding.
 */
#include "Tirlow/AppServices/ModelDownloading.h"

#include <QObject>

#include "Tirlow/AppServices/PathHelpers.h"
#include "TirlowEngine/LanguagePacks/ModelStore.h"

namespace tirlow {

// Empty while bytes are moving, so the caller has to supply its own text for that phase.
QString downloadActivityText(DownloadProgress::Activity activity) {
  switch (activity) {
    //: A download is waiting for the model host to answer.
    case DownloadProgress::Activity::connecting: return QObject::tr("Connecting\u2026");
    //: A download checks the digests of the files it fetched.
    case DownloadProgress::Activity::checking: return QObject::tr("Checking files\u2026");
    //: A pack built on this computer is written to disk and put in place.
    case DownloadProgress::Activity::finishing: return QObject::tr("Finishing\u2026");
    case DownloadProgress::Activity::transferring: break;
  }
  return {};
}

// None means the bytes are moving, not that nothing is known; a null report counts as connecting.
std::optional<DownloadProgress::Activity> waitingActivity(const DownloadProgress* latest) {
  if (!latest) return DownloadProgress::Activity::connecting;
  if (latest->activity == DownloadProgress::Activity::transferring) return std::nullopt;
  return latest->activity;
}

// With 12 seconds left and no activity the result is 12; with 0 seconds, or while finishing, it is
// none. An empty activity compares unequal to finishing and hides nothing.
std::optional<double> shownTimeLeft(std::optional<double> seconds, std::optional<DownloadProgress::Activity> activity) {
  if (!seconds || *seconds <= 0 || activity == DownloadProgress::Activity::finishing) return std::nullopt;
  return seconds;
}

// The pointer must not be null: the forwarding methods use it without a check.
ModelStoreDownloads::ModelStoreDownloads(std::shared_ptr<ModelStore> store) : store_(std::move(store)) {}
ModelManifest ModelStoreDownloads::manifest() { return store_->manifest(); }
ModelManifest ModelStoreDownloads::fetchManifest() { return store_->refreshManifest(); }
std::int64_t ModelStoreDownloads::bytesToDownload(const std::vector<std::string>& ids) {
  return store_->remainingBytes(ids);
}
std::set<std::string> ModelStoreDownloads::installedIDs() { return store_->installedIDs(); }
DownloadStream ModelStoreDownloads::download(std::vector<std::string> ids) { return store_->download(std::move(ids)); }
void ModelStoreDownloads::remove(const std::string& id) { store_->remove(id); }

// Sizes are measured from the folders at each call, so the cost grows with the installed packs. An
// ID for which the store names no folder is left out instead of counting as 0.
std::map<std::string, std::int64_t> ModelStoreDownloads::installedSizes() {
  std::map<std::string, std::int64_t> sizes;
  for (const auto& id : store_->installedIDs())
    if (auto folder = store_->installedFolder(id)) sizes[id] = folderByteCount(*folder);
  return sizes;
}

// Only packs that have a build recipe are asked about. A pack missing from the result has no known
// obstacle here.
std::map<std::string, PackUnavailable> ModelStoreDownloads::unavailablePacks() {
  std::map<std::string, PackUnavailable> packs;
  for (const auto& recipe : store_->builds().recipes) {
    auto why = store_->unavailable(recipe.id);
    if (!why) continue;
    switch (*why) {
      case ModelStore::Unavailable::noHub: packs[recipe.id] = PackUnavailable::noHub; break;
      case ModelStore::Unavailable::noConverter: packs[recipe.id] = PackUnavailable::noConverter; break;
      case ModelStore::Unavailable::noBundle: packs[recipe.id] = PackUnavailable::notShipped; break;
    }
  }
  return packs;
}

}  // namespace tirlow
