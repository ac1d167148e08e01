#include "Dezerezizi/ModelRegistry/FolderDownload.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubLoggers.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/PathSafety.h"
#include "Dezerezizi/ModelRegistry/RetryPolicy.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "Dezerezizi/ModelRegistry/StreamedDownload.h"
#include "Dezerezizi/ModelRegistry/TreeListing.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace fs = std::filesystem;

namespace dezerezizi::ModelHub {

platform::net::Url resolveFileURL(std::string_view repoId, std::string_view revision, std::string_view path) {
  const std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::resolvedRepoPath(repoId) + "/resolve/" +
                           std::string(revision) + "/" + percentEncodePath(path);
  if (auto url = platform::net::Url::parse(text)) return *url;
  throw ModelRegistry::Error::invalidURL(text);
}

void fetchListedFile(std::string_view repoId, std::string_view revision, const RemoteFile& entry, const fs::path& target,
                     const DownloadConfig& configuration,
                     const std::optional<platform::net::SessionConfiguration>& sessionConfiguration,
                     ByteProgress onBytes, std::stop_token stop) {
  const auto request = authorizedRequest(resolveFileURL(repoId, revision, entry.path), configuration.timeout);
  const fs::path partial = target.string() + ".partial";
  const fs::path validator = target.string() + ".partial.etag";
  const fs::path done = RetryPolicy::withRetries(
      entry.path, 4, 1.0, downloadLogger(),
      [&](int attempt) {
        return downloadWithResume(attempt, entry.path, request, partial, validator, entry.size,
                                  configuration.minStallBytes, configuration.stallWindow, sessionConfiguration,
                                  onBytes, stop);
      },
      stop);
  std::error_code ignored;
  if (itemExists(target)) fs::remove_all(target, ignored);
  fs::rename(done, target);
}

void downloadSubPath(Repo repo, std::string_view subPath, const fs::path& destination,
                     const DownloadConfig& configuration, ProgressHandler progress, SkipPredicate skip,
                     const std::optional<platform::net::SessionConfiguration>& sessionConfiguration,
                     std::stop_token stop) {
  const std::string label = "download(" + std::string(repo.folderName()) + "/" + std::string(subPath) + ")";
  if (offlineMode()) throw DownloadError::networkDisabled(label);

  const auto sessionHolder = sessionFor(sessionConfiguration);
  platform::net::HttpSession& session = *sessionHolder;
  const ProgressReporter reporter{progress, 1.0};
  if (progress) reporter.report(0, DownloadPhase::listing());

  const std::string repoId(repo.remotePath());
  const std::string revision = ModelRegistry::revision(repoId, repo.defaultRevision());
  const std::string sub(subPath);
  auto listing = listTree(
      repoId, revision, sub, [&](std::string_view path, bool) { return !skip || !skip(path); }, session, stop);
  // A path listed twice would have two transfers write one partial file.
  std::set<std::string> firstListed;
  std::erase_if(listing, [&](const RemoteFile& entry) { return !firstListed.insert(entry.path).second; });

  // An empty path is the whole repository.
  const fs::path localFolder = sub.empty() ? destination : joinOrThrow(destination, sub);
  if (const auto inventory = inventoryUnmarkedCache(localFolder, revision)) {
    std::set<std::string> known = firstListed;
    for (auto& entry : listTree(repoId, revision, sub, std::optional<std::string_view>(sub), *inventory, session, stop)) {
      if (known.insert(entry.path).second) listing.push_back(std::move(entry));
    }
  }
  adoptExistingCache(localFolder, revision, listing, std::optional<std::string_view>(sub));
  prepareRevisionFolder(localFolder, revision);
  std::erase_if(listing, [&](const RemoteFile& entry) { return !firstListed.count(entry.path); });

  const int count = static_cast<int>(listing.size());
  downloadLogger().info("Found " + hubtext::decimal(count) + " files in " + sub);
  std::int64_t totalBytes = 0;
  for (const auto& entry : listing) totalBytes += std::max<std::int64_t>(entry.size, 0);
  if (progress) reporter.report(count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count));
  ConcurrentProgress combined(reporter, totalBytes, count);

  std::stop_source group;
  std::stop_callback forward(stop, [&group] { group.request_stop(); });
  std::atomic<int> nextIndex{0};
  std::mutex failureMutex;
  std::exception_ptr failure;

  const auto runJob = [&](int index) {
    const RemoteFile& entry = listing[static_cast<std::size_t>(index)];
    const fs::path target = joinOrThrow(destination, entry.path);
    const std::int64_t size = entry.size;
    ByteProgress onBytes;
    if (size > 0 && progress) {
      onBytes = [&combined, index](std::int64_t written, std::int64_t) { combined.updateInFlight(written, index); };
    }
    if (itemExists(target)) {
      combined.completeFile(index, size);
      return;
    }
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) throw fs::filesystem_error("cannot create folder", target.parent_path(), error);
    int completed = 0;
    if (size == 0) {
      createEmptyFile(target);
      completed = combined.completeFile(index, size);
    } else {
      fetchListedFile(repoId, revision, entry, target, configuration, sessionConfiguration, onBytes, group.get_token());
      completed = combined.completeFile(index, size);
    }
    if (completed % 5 == 0 || completed == count) {
      downloadLogger().info("Downloaded " + hubtext::decimal(completed) + "/" + hubtext::decimal(count) + " " + sub +
                            " files");
    }
  };

  const int width = std::min(count, std::max(1, configuration.maxConcurrentFiles));
  {
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(width));
    for (int w = 0; w < width; ++w) {
      workers.emplace_back([&] {
        for (;;) {
          if (group.stop_requested()) return;
          const int index = nextIndex.fetch_add(1);
          if (index >= count) return;
          try {
            runJob(index);
          } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
            group.request_stop();
            return;
          }
        }
      });
    }
  }
  if (failure) std::rethrow_exception(failure);
  platform::throwIfCancelled(stop);
  downloadLogger().info("Downloaded " + sub + " from " + std::string(repo.folderName()));
}

}  // namespace dezerezizi::ModelHub
