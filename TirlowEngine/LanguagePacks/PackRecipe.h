// A pack that is built on this computer instead of being fetched whole: from
// its maker's published files on the model hub, which a converter turns into
// our model folders, or from a folder the application ships. The table of
// such packs is built in, each hub file pinned by size and SHA-256, so a pack
// never depends on what the hub lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "platform/foundation/Net/Url.h"

namespace tirlow {

struct HubSource {
  // "owner/name" on the hub.
  std::string repository;
  // The commit every file is fetched at: 40 hexadecimal digits.
  std::string commit;
  // Paths below the repository, as the hub serves them.
  std::vector<ModelFile> files;

  bool operator==(const HubSource&) const = default;
  // <hub>/<repository>/resolve/<commit>/<path>.
  platform::net::Url fileURL(const platform::net::Url& hub, const ModelFile& file) const;
};

struct PackRecipe {
  std::string id;
  // Changes whenever the source or the converter's output changes, so an
  // older build counts as stale.
  std::string version;
  // The licence id of the maker's files and the credit line.
  std::string licence;
  std::string credit;
  // The folder inside the pack folder that the converter fills: where the
  // pack's reader looks.
  std::string outPath;
  std::optional<HubSource> hub;
  // The program that builds the pack from the hub files ("--source SRC
  // --out OUT" and checkpointArguments()); empty for a pack copied from a
  // shipped folder. It converts a model family, whatever checkpoint of it
  // the recipe names.
  std::string converter;
  // The shipped folder copied as the pack when there is no converter.
  std::string bundle;
  // About what the built pack takes on disk, counted with the download
  // before anything is fetched.
  std::int64_t builtBytes = 0;

  bool operator==(const PackRecipe&) const = default;

  // The pack as the store lists it: its download files (none for a shipped
  // folder), so its size is what it fetches.
  ModelItem item() const;
  std::int64_t downloadBytes() const;
  // The checkpoint as its converter is told it: "--repository OWNER/NAME
  // --commit COMMIT --licence ID"; none for a shipped folder.
  std::vector<std::string> checkpointArguments() const;

  // Throws ModelManifestError::invalidEntry with the first offending text:
  // the identifier, the repository, the commit or a path (the outPath and
  // the files' paths follow the manifest's path rule).
  void validate() const;

  // The packs this application builds: the recogniser pack and the English
  // alignment pack from their makers' files, the speaker pack from the
  // generated models it ships.
  static const std::vector<PackRecipe>& builtIn();
  static const PackRecipe* find(const std::vector<PackRecipe>& recipes, std::string_view id);
};

}  // namespace tirlow
