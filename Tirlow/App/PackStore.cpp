/*
 * Decides from the configuration whether packs can be downloaded, and assembles the model store
 * with its network session, build tools and folders. The same comparison with the fallback address
 * decides here whether a host manifest is fetched.
 */
#include "Tirlow/App/PackStore.h"

#include "Tirlow/AppServices/PackTools.h"
#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "TirlowEngine/LanguagePacks/PackRecipe.h"
#include "platform/foundation/Files/AppFolders.h"

namespace tirlow {

// The fallback address counts as no host at all, so either a different base address or a hub
// address is needed.
bool hasDownloadSource(const AppConfig& config) {
  return config.modelBaseURL != AppConfig::fallbackModelBaseURL() || config.modelHubURL.has_value();
}

std::shared_ptr<ModelStore> makeModelStore(const AppConfig& config, const std::filesystem::path& modelsFolder,
                                           ModelStore::FreeSpace freeSpace, bool keepSources) {
  auto url = platform::net::Url::parse(config.modelBaseURL);
  const auto hub = config.modelHubURL ? platform::net::Url::parse(*config.modelHubURL) : std::nullopt;
  std::vector<std::string> furtherHosts = config.modelHubHosts;
  // The hub's own host joins the list, since otherwise the session's policy would not know of it.
  if (hub && hub->host()) furtherHosts.push_back(*hub->host());
  // The network policy's session: only the configured hosts and ours are
  // reachable.
  auto session = NetworkPolicy::session(url, furtherHosts, config.appVersion);

  ModelStore::Builds builds;
  builds.recipes = PackRecipe::builtIn();
  builds.hubURL = hub;
  // Converters and bundles are looked up by name when the store asks, not while it is being made.
  builds.findConverter = [](std::string_view name) { return PackTools::findConverter(name); };
  builds.findBundle = [](std::string_view name) { return PackTools::findBundle(name); };
  builds.keepSources = keepSources;
  // No host configured: there is no manifest to ask for.
  builds.fetchHostManifest = config.modelBaseURL != AppConfig::fallbackModelBaseURL();
  // The store needs an address in any case, so the fallback stands in when the configured one does
  // not parse.
  return std::make_shared<ModelStore>(url ? *url : *platform::net::Url::parse(AppConfig::fallbackModelBaseURL()),
                                      Layout{modelsFolder, platform::folders::tirlowCache() / "PackSources"}, std::move(session), std::move(freeSpace),
                                      std::move(builds));
}

}  // namespace tirlow
