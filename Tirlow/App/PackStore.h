// The pack store of this copy of Tirlow, as the app model and the
// command-line installer both make it: the model host of its configuration
// (asked for its manifest only when one is configured), the packs this
// application builds from their makers' files on the model hub, the
// converters and packs it ships, the makers' files fetched into
// $XDG_CACHE_HOME/Tirlow/PackSources, and the network policy's session over
// the hosts the configuration names.
#pragma once

#include <filesystem>
#include <memory>

#include "Tirlow/AppServices/AppConfig.h"
#include "TirlowEngine/LanguagePacks/ModelStore.h"

namespace tirlow {

std::shared_ptr<ModelStore> makeModelStore(const AppConfig& config, const std::filesystem::path& modelsFolder,
                                           ModelStore::FreeSpace freeSpace, bool keepSources = false);

// Whether the configuration names anywhere a pack can come from.
bool hasDownloadSource(const AppConfig& config);

}  // namespace tirlow
