// Which files a hub repository holds at a revision: the tree listing, page
// by page through the "Link" header, descending into the folders the
// caller's predicate admits, as a flat list of `RemoteFile`s.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/ModelRegistry/RemoteFile.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "platform/foundation/Net/HttpSession.h"
#include "platform/foundation/Net/Url.h"

namespace dezerezizi::ModelHub {

// (path, isDirectory): whether to keep a file or descend into a folder.
using IncludePredicate = std::function<bool(std::string_view path, bool isDirectory)>;

struct TreePage {
  std::string body;
  platform::net::HttpResponse response;
};
using PageFetcher = std::function<TreePage(const platform::net::Url& page)>;

// Pages a listing follows at most before it gives up as invalid.
inline constexpr std::size_t maximumListingPages = 10'000;
// Folder levels, counting the listed one, and entries over all pages and
// folders that a listing reads at most before it gives up as invalid. Real
// repositories stay far below both.
inline constexpr std::size_t maximumListingDepth = 256;
inline constexpr std::size_t maximumListingEntries = 1'000'000;

// One authorised GET of a listing page; the status is not judged here.
TreePage fetchTreePage(const platform::net::Url& page, platform::net::HttpSession& session, std::stop_token stop = {});

// Lists `path` ("" for the root) of the repository at the revision. Paths
// are relative to the repository root. Next pages are followed only on the
// first page's origin; listed paths that could leave a folder are refused.
std::vector<RemoteFile> listTree(std::string_view repoId, std::string_view revision, std::string_view path,
                                 const IncludePredicate& include, const PageFetcher& fetch);
std::vector<RemoteFile> listTree(std::string_view repoId, std::string_view revision, std::string_view path,
                                 const IncludePredicate& include, platform::net::HttpSession& session,
                                 std::stop_token stop = {});
// Only what an unmarked local folder already holds (`isLocallyPresentEntry`).
std::vector<RemoteFile> listTree(std::string_view repoId, std::string_view revision, std::string_view path,
                                 std::optional<std::string_view> subFolder, const CacheInventory& inventory,
                                 platform::net::HttpSession& session, std::stop_token stop = {});
// Only files whose full path is wanted; folders are never entered.
std::vector<RemoteFile> listTree(std::string_view repoId, std::string_view revision, std::string_view path,
                                 const std::set<std::string>& wanted, platform::net::HttpSession& session,
                                 std::stop_token stop = {});

}  // namespace dezerezizi::ModelHub
