/*
 * Settles at launch whether an updater runs, then judges the addresses each offered update
 * carries. `make` turns the configuration and launch options into an idle choice or a filled-in
 * policy, and the guard answers the framework's questions from that policy. A refusal starts as an
 * exception in `checkUpdate`, which `shouldProceed` turns into a false result for the framework.
 */
#include "Tirlow/Updates/UpdatePolicy.h"

#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "TirlowEngine/LanguagePacks/NormalizedHost.h"
#include "platform/foundation/Net/Url.h"

namespace tirlow {

namespace {

// A missing address and one that does not parse both come back empty, which the callers treat as a
// refusal.
std::optional<std::string> hostOf(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  auto parsed = platform::net::Url::parse(*url);
  if (!parsed) return std::nullopt;
  return normalizedHost(parsed->host());
}

}  // namespace

platform::log::Logger& updateLog() {
  static platform::log::Logger log("com.tirlow.tirlow", "Updates");
  return log;
}

UpdateRefusal::UpdateRefusal()
    : std::runtime_error(QObject::tr("This update is not on Tirlow's download server, so Tirlow does not install it.")
                             .toStdString()) {}

bool isSecureUpdateURL(std::string_view url) {
  auto parsed = platform::net::Url::parse(url);
  if (!parsed || parsed->scheme().empty()) return false;
  std::string scheme = parsed->scheme();
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https") return false;
  return !parsed->port() || *parsed->port() == 443;
}

// Just the address is normalized here. The entries of `hosts` are compared as they stand, by whole
// name, so a subdomain of a listed host does not match.
bool UpdatePolicy::isAllowed(const std::optional<std::string>& url, const std::set<std::string>& hosts) {
  if (!url) return false;
  auto host = hostOf(url);
  if (!host || !hosts.contains(*host)) return false;
  return isSecureUpdateURL(*url);
}

bool UpdatePolicy::allowsDownload(const std::optional<std::string>& archive,
                                  const std::vector<std::string>& deltas) const {
  if (!archive) return false;
  if (!isAllowed(archive, {downloadHost})) return false;
  // One delta on another host refuses the whole update, even when the archive itself passes; an
  // empty list adds no condition.
  for (const auto& delta : deltas) {
    auto host = hostOf(delta);
    if (!host || *host != downloadHost || !isSecureUpdateURL(delta)) return false;
  }
  return true;
}

bool UpdatePolicy::allowsReleaseNotes(const std::optional<std::string>& url) const {
  return isAllowed(url, releaseNotesHosts);
}

UpdaterChoice UpdatePolicy::make(const AppConfig& config, const UpdateLaunch& options) {
  if (!config.updatesEnabled) {
    updateLog().info("This build does not update itself (UPDATES_ENABLED is not YES); the updater does not start.");
    return UpdaterChoice::idle();
  }
  if (options.useFakes && !options.updateFeedURL) return UpdaterChoice::idle();
  if (!config.updateKey) {
    updateLog().error("This build has no update signing public key; the updater does not start.");
    return UpdaterChoice::idle();
  }
  auto refuseFeed = [] {
    updateLog().error("This build's FEED_URL is not " + std::string(productFeedURL) + "; the updater does not start.");
    return UpdaterChoice::idle();
  };
  // Compared character by character: a trailing slash or another letter case is enough to refuse.
  if (!config.updateFeed || *config.updateFeed != productFeedURL) return refuseFeed();
  if (!platform::net::Url::parse(productFeedURL)) return refuseFeed();
  // Archives must come from the host of the model base address. Without that host there is nothing
  // to judge them by, so the choice is idle.
  auto download = hostOf(config.modelBaseURL);
  if (!download) return refuseFeed();
  UpdatePolicy policy;
  policy.feedURL = std::string(productFeedURL);
  policy.downloadHost = *download;
  policy.releaseNotesHosts = {std::string(NetworkPolicy::productHost), *download};
  // Scripted runs could only use a local feed, and none is made.
  if (options.useFakes && !policy.isLocal) return UpdaterChoice::idle();
  return UpdaterChoice::feed(std::move(policy));
}

void UpdateGuard::checkUpdate(const platform::updates::UpdateItem& item) const {
  std::vector<std::string> deltas;
  for (const auto& [from, delta] : item.deltas) {
    if (delta.archiveURL) deltas.push_back(*delta.archiveURL);
  }
  if (policy.allowsDownload(item.archiveURL, deltas)) return;
  updateLog().error("Refused update {}: it is not on {}.", platform::log::pub(item.displayVersion()),
                    platform::log::pub(policy.downloadHost));
  throw UpdateRefusal();
}

bool UpdateGuard::shouldProceed(platform::updates::Updater&, const platform::updates::UpdateItem& item,
                                platform::updates::CheckKind, std::exception_ptr* error) {
  try {
    checkUpdate(item);
    return true;
  } catch (const UpdateRefusal&) {
    // The pointer may be null when the framework does not want the reason. Exceptions of other
    // types pass through.
    if (error) *error = std::current_exception();
    return false;
  }
}

}  // namespace tirlow
