/*
 * Walks a repository's tree depth first and returns its files as one flat list. Each open folder
 * is an entry on a stack that keeps its current page, its read position and the page to fetch
 * next, so a parent resumes where it stopped once a subfolder is popped. Pages come through an
 * injected fetch function and entries are filtered by an injected predicate; the later overloads
 * only supply these two. Limits on pages, depth and entries make an endless listing fail instead
 * of running on.
 */
#include "Dezerezizi/ModelRegistry/TreeListing.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubLoggers.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/PathSafety.h"

namespace dezerezizi::ModelHub {

namespace {

constexpr double listingTimeout = 1800;

// Gives -1 when the size is missing or is not a whole number. A float counts if it is whole:
// 1024.0 gives 1024, while 1.5 gives -1. The 9e18 bound stays below the largest int64 (about
// 9.22e18), so the cast is defined.
std::int64_t sizeOf(const nlohmann::json& entry) {
  const auto found = entry.find("size");
  if (found == entry.end()) return -1;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_float()) {
    const double value = found->get<double>();
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9e18) {
      return static_cast<std::int64_t>(value);
    }
  }
  return -1;
}

// An entry with an "lfs" key takes its ID from there or has none, even when the value is null or
// lacks "oid". It must not fall back to the outer "oid", which for an LFS file hashes the small
// pointer file and not the content.
std::optional<RemoteFile::ContentID> contentIDOf(const nlohmann::json& entry) {
  if (const auto lfs = entry.find("lfs"); lfs != entry.end()) {
    if (lfs->is_object()) {
      if (const auto oid = lfs->find("oid"); oid != lfs->end() && oid->is_string()) {
        return RemoteFile::ContentID::lfsSHA256(oid->get<std::string>());
      }
    }
    return std::nullopt;
  }
  if (const auto oid = entry.find("oid"); oid != entry.end() && oid->is_string()) {
    return RemoteFile::ContentID::gitBlobSHA1(oid->get<std::string>());
  }
  return std::nullopt;
}

}  // namespace

TreePage fetchTreePage(const platform::net::Url& page, platform::net::HttpSession& session, std::stop_token stop) {
  if (offlineMode()) throw DownloadError::networkDisabled("listTree(" + page.path() + ")");
  auto result = session.data(authorizedRequest(page, listingTimeout), stop);
  return TreePage{std::move(result.body), std::move(result.response)};
}

namespace {

// One folder being listed: where its pages lead and how far its current
// page has been read.
struct FolderListing {
  // The initialisers run in declaration order, so `path` must stay declared before the members
  // built from it, and `first` before `next`. For "a/b", `below` is "a/b/"; for the root it is
  // empty, which every path starts with.
  FolderListing(std::string_view repoId, std::string_view revision, std::string folder)
      : path(std::move(folder)),
        first(ModelRegistry::apiURL(repoId, path.empty() ? "tree/" + std::string(revision)
                                                         : "tree/" + std::string(revision) + "/" + path)),
        where(path.empty() ? "repo root" : path),
        below(path.empty() ? std::string() : path + "/"),
        next(first) {}

  std::string path;
  platform::net::Url first;
  std::string where;
  std::string below;
  // Addresses of the pages requested for this folder, used both to notice a repeat and to count
  // pages.
  std::set<std::string> visited;
  std::optional<platform::net::Url> next;
  // The page being read, and the page its "Link" header names.
  bool pageOpen = false;
  nlohmann::json entries;
  // Index of the next entry to read; it keeps its value while a subfolder is listed above this one
  // on the stack.
  std::size_t at = 0;
  std::optional<platform::net::Url> pageNext;
};

}  // namespace

std::vector<RemoteFile> listTree(std::string_view repoId, std::string_view revision, std::string_view path,
                                 const IncludePredicate& include, const PageFetcher& fetch) {
  std::vector<RemoteFile> results;
  std::size_t entriesSeen = 0;
  // Folders are walked depth first with a stack of our own, so a deep
  // listing costs memory per level, never stack. A folder's files come in
  // the place of its entry.
  std::vector<FolderListing> folders;
  folders.emplace_back(repoId, revision, std::string(path));
  while (!folders.empty()) {
    FolderListing& folder = folders.back();
    if (folder.pageOpen && folder.at < folder.entries.size()) {
      // The index moves on before the entry is judged, so every `continue` below makes progress.
      const nlohmann::json& entry = folder.entries[folder.at++];
      const auto entryPath = entry.find("path");
      const auto entryType = entry.find("type");
      if (entryPath == entry.end() || entryType == entry.end() || !entryPath->is_string() || !entryType->is_string()) {
        continue;
      }
      const std::string p = entryPath->get<std::string>();
      const std::string type = entryType->get<std::string>();
      if (type != "directory" && type != "file") continue;
      // A listed path becomes a path on disk: it must stay a plain relative one.
      if (!isSafeRelativePath(p)) throw DownloadError::invalidResponse();
      if (type == "directory") {
        // Only folders below the listed one, so a listing cannot loop.
        if (!hubtext::startsWith(p, folder.below) || p.size() == folder.below.size()) {
          throw DownloadError::invalidResponse();
        }
        // The predicate is asked before the depth check, so a folder it declines cannot fail the
        // listing by its depth.
        if (!include(p, true)) continue;
        if (folders.size() >= maximumListingDepth) throw DownloadError::invalidResponse();
        folders.emplace_back(repoId, revision, p);  // `folder` is not used past this
      } else {
        if (!include(p, false)) continue;
        results.push_back(RemoteFile{p, sizeOf(entry), contentIDOf(entry)});
      }
      continue;
    }

    // The page is read to its end, or was empty: its entries are released before the next one is
    // fetched. The origin is compared with the folder's first page, so a chain of links cannot
    // drift to another host step by step.
    if (folder.pageOpen) {
      folder.pageOpen = false;
      folder.entries = nlohmann::json();
      folder.next = std::move(folder.pageNext);
      if (folder.next && !sameOrigin(*folder.next, folder.first)) {
        treeListerLogger().warning("Refusing the next listing page of " + folder.where + " on another host: " +
                                   platform::net::withoutUserInfo(folder.next->absoluteString()));
        throw DownloadError::invalidResponse();
      }
    }
    if (!folder.next) {
      folders.pop_back();
      continue;
    }

    const platform::net::Url page = *folder.next;
    // A repeated page ends this folder but keeps the files found so far, unlike the limits, which
    // throw. With pages A, B, then A again, it stops after two.
    if (!folder.visited.insert(page.absoluteString()).second) {
      treeListerLogger().warning("Pagination cursor for " + folder.where + " repeats " +
                                 platform::net::withoutUserInfo(page.absoluteString()) + "; stopping after " +
                                 hubtext::decimal(static_cast<long long>(folder.visited.size())) + " page(s).");
      folders.pop_back();
      continue;
    }
    // The count is per folder and already includes this page, so page 10,001 is refused before it
    // is fetched.
    if (folder.visited.size() > maximumListingPages) throw DownloadError::invalidResponse();

    const TreePage fetched = fetch(page);
    const int status = fetched.response.statusCode;
    if (status == 429 || status == 503) {
      throw DownloadError::rateLimited(status, std::string("Rate limited while ") +
                                                   (folder.path.empty() ? "listing files"
                                                                        : "listing files in " + folder.path) +
                                                   " (HTTP " + hubtext::decimal(status) + ")");
    }
    ensureNotHTML(fetched.body, folder.path);
    nlohmann::json entries = nlohmann::json::parse(fetched.body);
    // A JSON object, the usual shape of an error reply, is refused here.
    if (!entries.is_array()) throw DownloadError::invalidResponse();
    for (const auto& entry : entries) {
      if (!entry.is_object()) throw DownloadError::invalidResponse();
    }
    // Counts entries of all folders together, including those later skipped or declined.
    entriesSeen += entries.size();
    if (entriesSeen > maximumListingEntries) throw DownloadError::invalidResponse();
    folder.entries = std::move(entries);
    folder.at = 0;
    folder.pageOpen = true;
    folder.pageNext = nextPageURL(fetched.response.header("Link"));
  }
  return results;
}

std::vector<RemoteFile> listTree(std::string_view repoId, std::string_view revision, std::string_view path,
                                 const IncludePredicate& include, platform::net::HttpSession& session,
                                 std::stop_token stop) {
  return listTree(repoId, revision, path, include,
                  [&session, stop](const platform::net::Url& page) { return fetchTreePage(page, session, stop); });
}

std::vector<RemoteFile> listTree(std::string_view repoId, std::string_view revision, std::string_view path,
                                 std::optional<std::string_view> subFolder, const CacheInventory& inventory,
                                 platform::net::HttpSession& session, std::stop_token stop) {
  return listTree(
      repoId, revision, path,
      [&](std::string_view entry, bool isDirectory) {
        return isLocallyPresentEntry(entry, isDirectory, subFolder, inventory.modelFolders, inventory.files);
      },
      session, stop);
}

// Declining every directory keeps the listing to the one folder `path`. Entries carry paths from
// the repository root, so when listing "a" the set must hold "a/x.json", not "x.json".
std::vector<RemoteFile> listTree(std::string_view repoId, std::string_view revision, std::string_view path,
                                 const std::set<std::string>& wanted, platform::net::HttpSession& session,
                                 std::stop_token stop) {
  return listTree(
      repoId, revision, path,
      [&](std::string_view entry, bool isDirectory) { return !isDirectory && wanted.count(std::string(entry)) > 0; },
      session, stop);
}

}  // namespace dezerezizi::ModelHub
