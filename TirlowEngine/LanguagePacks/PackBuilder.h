// Builds a pack of the built-in table on this computer, all or nothing. Its
// maker's files are fetched into the store's source cache (resumed with
// byte ranges, each checked by size and SHA-256 before it counts), the
// converter writes the pack into a staging folder of the store's own, and
// only a complete build, its marker inside, replaces the pack folder in one
// rename. A cancelled, failed or interrupted build leaves the pack folder as
// it was; what it staged is removed then, or by the next sweep when the
// process died. One build at a time per models folder, across processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/PackRecipe.h"
#include "TirlowEngine/LanguagePacks/Transfer.h"
#include "platform/foundation/Net/HttpSession.h"
#include "platform/foundation/Net/Url.h"

namespace tirlow {

struct PackBuilder {
  // The program and leading arguments of a converter, when it is installed.
  using ConverterLookup = std::function<std::optional<std::vector<std::string>>(std::string_view name)>;
  // The shipped folder of a bundle, when it is there.
  using BundleLookup = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

  struct Context {
    std::optional<platform::net::Url> hubURL;
    Layout layout;
    std::shared_ptr<platform::net::HttpSession> session;
    ConverterLookup findConverter;
    BundleLookup findBundle;
    Transfer::Clock::duration progressInterval = std::chrono::milliseconds(100);
    std::shared_ptr<Transfer::ProgressChannel> continuation;
    std::stop_token stop;
    // Keep the maker's files once the pack is built (they are dropped
    // otherwise, as nothing reads them after the build).
    bool keepSources = false;
    Transfer::Retries retries{};
    // Free bytes where the models folder lies, when known: a build that
    // fails with too little room left is told as a lack of room.
    std::function<std::int64_t()> freeSpace;
  };

  // Whether the recipe can be built here: its converter or bundle is
  // installed and, for hub files, a hub is configured.
  static bool isAvailable(const PackRecipe& recipe, const Context& context);

  // Installs the recipe's pack unless its marker names the recipe's version
  // (then only drops maker's files a stopped run left behind). While
  // another process builds in the models folder, it waits and says so with
  // a `waiting` event. Throws notServed for a hub that answers 401, 403 or
  // 404, checksumMismatch for a file that differs from the table,
  // converterMissing, buildFailed, notEnoughSpace for a build that ran out
  // of room (needed: the build's size and margin, free: what is left),
  // platform::Cancelled, and the transfer's and the file system's errors.
  static void install(const PackRecipe& recipe, const Context& context);

  // Removes what ended builds left in the staging folder; does nothing while
  // a build holds the models folder.
  static void sweep(const Layout& layout);

  // Where the maker's files of the recipe are kept.
  static std::filesystem::path sourcesFolder(const Layout& layout, const PackRecipe& recipe);
  // The store's own folders inside the models folder; their names begin
  // with "." so they are never a pack.
  static std::filesystem::path stagingRoot(const Layout& layout) { return layout.root / ".staging"; }
  static std::filesystem::path sourcesRoot(const Layout& layout) {
    return layout.sourcesCache.empty() ? layout.root / ".sources" : layout.sourcesCache;
  }

  // Bytes of the recipe's download already in the source cache: complete
  // files and ".part" data.
  static std::int64_t presentBytes(const Layout& layout, const PackRecipe& recipe);
  // Bytes still to fetch: 0 for a pack installed at the recipe's version.
  static std::int64_t missingBytes(const Layout& layout, const PackRecipe& recipe);
};

}  // namespace tirlow
