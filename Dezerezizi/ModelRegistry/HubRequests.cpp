#include "Dezerezizi/ModelRegistry/HubRequests.h"

#include <algorithm>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/HubLoggers.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/PathSafety.h"
#include "Dezerezizi/ModelRegistry/RetryPolicy.h"
#include "Dezerezizi/ModelRegistry/TreeListing.h"

namespace fs = std::filesystem;

namespace dezerezizi::ModelHub {

namespace {
constexpr double requestTimeout = 1800;
}  // namespace

std::string fetchFile(const platform::net::Url& url, std::string_view path, int maxAttempts, double baseDelay,
                      std::stop_token stop) {
  if (offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + std::string(path) + ")");
  const auto request = authorizedRequest(url, requestTimeout);
  const auto session = sharedSession();
  return RetryPolicy::withRetries(
      path, maxAttempts, baseDelay, downloadLogger(),
      [&](int) { return fetchData(request, *session, path, stop); }, stop);
}

platform::net::DataResult fetchWithAuth(const platform::net::Url& url, std::stop_token stop) {
  if (offlineMode()) {
    throw DownloadError::networkDisabled("fetchWithAuth(" + platform::net::withoutUserInfo(url.absoluteString()) + ")");
  }
  return sharedSession()->data(authorizedRequest(url, requestTimeout), stop);
}

std::vector<std::string> findTruncatedFiles(const std::vector<RemoteFile>& listing, const fs::path& repositoryFolder,
                                            std::optional<std::string_view> subFolder) {
  std::vector<std::string> truncated;
  for (const auto& entry : listing) {
    if (entry.size <= 0) continue;
    std::string relative = entry.path;
    if (subFolder && hubtext::startsWith(relative, std::string(*subFolder) + "/")) {
      relative = relative.substr(subFolder->size() + 1);
    }
    std::int64_t local = 0;
    if (const auto joined = safeJoin(repositoryFolder, relative)) {
      try {
        if (const auto attributes = fileAttributesIfPresent(*joined); attributes && attributes->size) {
          local = static_cast<std::int64_t>(*attributes->size);
        }
      } catch (...) {
        local = 0;
      }
    }
    if (local < entry.size) {
      truncated.push_back(relative + " (" + hubtext::decimal(local) + "/" + hubtext::decimal(entry.size) + " bytes)");
    }
  }
  std::sort(truncated.begin(), truncated.end());
  return truncated;
}

void diagnoseLoadFailure(Repo repo, const fs::path& directory, const NameSet& names) {
  if (offlineMode()) return;
  const std::string folderName(repo.folderName());
  const fs::path repositoryFolder = directory / folderName;
  const std::string repoId(repo.remotePath());
  const std::string revision = ModelRegistry::revision(repoId, repo.defaultRevision());
  const auto subPath = repo.subPath();
  std::vector<std::string> targets;
  for (const auto& name : names) targets.push_back(subPath ? std::string(*subPath) + "/" + name : name);

  std::vector<RemoteFile> listing;
  try {
    const auto session = sharedSession();
    listing = listTree(
        repoId, revision, subPath ? std::string(*subPath) : std::string(),
        [&](std::string_view path, bool isDirectory) {
          for (const auto& target : targets) {
            if (path == target || hubtext::startsWith(path, target + "/")) return true;
            if (isDirectory && hubtext::startsWith(target, std::string(path) + "/")) return true;
          }
          return false;
        },
        *session);
  } catch (...) {
    downloadLogger().warning("Load-failure size diagnosis unavailable: " + describe(std::current_exception()));
    return;
  }
  const auto truncated = findTruncatedFiles(listing, repositoryFolder, subPath);
  if (!truncated.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < truncated.size(); ++i) joined += (i ? ", " : "") + truncated[i];
    downloadLogger().error("Load still failing and " + hubtext::decimal(static_cast<long long>(truncated.size())) + " " +
                           folderName +
                           " file(s) are smaller than their published HuggingFace size — the cache is truncated; "
                           "clear it (ModelHub.clearCache) and re-download: " +
                           joined);
    return;
  }
  downloadLogger().error("Load still failing but all " + hubtext::decimal(static_cast<long long>(listing.size())) +
                         " required " + folderName +
                         " files match their published HuggingFace sizes — the download is intact and re-downloading "
                         "cannot fix this. The model likely cannot run on this hardware/OS; try a different precision "
                         "or variant.");
}

}  // namespace dezerezizi::ModelHub
