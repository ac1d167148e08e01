#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"

#include <algorithm>
#include <set>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/FolderDownload.h"
#include "Dezerezizi/ModelRegistry/HubLoggers.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/PathSafety.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "Dezerezizi/ModelRegistry/StreamedDownload.h"
#include "Dezerezizi/ModelRegistry/TreeListing.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/AppFolders.h"

namespace fs = std::filesystem;
using dezerezizi::hubtext::endsWith;
using dezerezizi::hubtext::startsWith;

namespace dezerezizi::ModelHub {

namespace {

bool isModelBundlePath(std::string_view path) {
  return endsWith(path, ".mlmodelc") || endsWith(path, ".mlpackage") || path.find(".mlmodelc/") != std::string_view::npos ||
         path.find(".mlpackage/") != std::string_view::npos;
}

std::string lastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string relativeOf(const std::string& path, const std::optional<std::string>& subFolder) {
  if (subFolder && startsWith(path, *subFolder + "/")) return path.substr(subFolder->size() + 1);
  return path;
}

}  // namespace

bool isRequiredEntry(std::string_view path, bool isDirectory, std::optional<std::string_view> subFolder,
                     const std::vector<std::string>& patterns, bool rootExtras) {
  const std::string p(path);
  const auto patternStartsOrLeads = [&](bool withSlashOnPath) {
    for (const auto& pattern : patterns) {
      if (withSlashOnPath ? startsWith(p + "/", pattern) : startsWith(p, pattern)) return true;
      if (startsWith(pattern, p + "/")) return true;
    }
    return false;
  };
  if (isDirectory) {
    if (!subFolder) return patterns.empty() || patternStartsOrLeads(false);
    if (isModelBundlePath(p) && !patterns.empty()) return patternStartsOrLeads(true);
    const std::string s(*subFolder);
    return p == s || startsWith(p, s + "/") || patternStartsOrLeads(false);
  }
  if (!subFolder) {
    if (patterns.empty()) return true;
    for (const auto& pattern : patterns) {
      if (startsWith(p, pattern) || pattern == p + "/") return true;
    }
    return rootExtras && (endsWith(p, ".json") || endsWith(p, ".txt"));
  }
  const std::string below = std::string(*subFolder) + "/";
  bool matched = patterns.empty();
  for (const auto& pattern : patterns) matched = matched || startsWith(p, pattern);
  if (matched) return startsWith(p, below);
  if (isModelBundlePath(p)) return false;
  return startsWith(p, below) && (endsWith(p, ".json") || endsWith(p, ".model") || endsWith(p, ".bin"));
}

void ensureDirectory(const fs::path& folder, const fs::path& modelsRoot) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return;
  fs::path built = folder.is_absolute() ? fs::path("/") : fs::path();
  for (const auto& component : folder.relative_path()) {
    if (component.empty()) continue;
    built /= component;
    const auto status = fs::status(built, error);
    if (status.type() == fs::file_type::not_found) {
      fs::create_directories(folder, error);
      if (error) throw fs::filesystem_error("cannot create folder", folder, error);
      return;
    }
    if (fs::is_directory(status)) continue;
    if (!isInside(built, modelsRoot)) {
      throw fs::filesystem_error("cannot create folder", built, std::make_error_code(std::errc::not_a_directory));
    }
    downloadLogger().warning("Removing file blocking directory creation: " + built.string());
    fs::remove(built, error);
    if (error) throw fs::filesystem_error("cannot remove", built, error);
    fs::create_directory(built, error);
    if (error) throw fs::filesystem_error("cannot create folder", built, error);
  }
}

void verifyRequiredFiles(const fs::path& repositoryFolder, const NameSet& required) {
  std::vector<std::string> missing;
  for (const auto& name : required) {
    if (!itemExists(joinOrThrow(repositoryFolder, name))) missing.push_back(name);
  }
  std::sort(missing.begin(), missing.end());
  if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
}

void downloadRepo(Repo repo, const fs::path& directory, OptionalText variant, const NameSet& extraNames,
                  const DownloadConfig& configuration, ProgressHandler progress,
                  const std::optional<platform::net::SessionConfiguration>& sessionConfiguration,
                  std::stop_token stop) {
  const std::string folderName(repo.folderName());
  if (offlineMode()) throw DownloadError::networkDisabled("download(" + folderName + ")");
  downloadLogger().info("Downloading " + folderName + " from HuggingFace...");

  const auto sessionHolder = sessionFor(sessionConfiguration);
  platform::net::HttpSession& session = *sessionHolder;

  const fs::path repositoryFolder = directory / folderName;
  const std::string repoId(repo.remotePath());
  const std::string revision = ModelRegistry::revision(repoId, repo.defaultRevision());
  NameSet required = ModelNames::requiredModels(repo, variant);
  required.insert(extraNames.begin(), extraNames.end());
  // Names (variants among them) become paths below the repository folder.
  for (const auto& name : required) (void)joinOrThrow(repositoryFolder, name);
  const std::optional<std::string> subFolder =
      repo.subPath() ? std::optional<std::string>(std::string(*repo.subPath())) : std::nullopt;
  const std::optional<std::string_view> subView =
      subFolder ? std::optional<std::string_view>(*subFolder) : std::nullopt;
  std::vector<std::string> patterns;
  for (const auto& name : required) patterns.push_back(subFolder ? *subFolder + "/" + name + "/" : name + "/");
  std::sort(patterns.begin(), patterns.end());
  const bool rootExtras = repo != Repo::kokoro;
  const ProgressReporter reporter{progress, 0.5};

  if (progress) reporter.report(0, DownloadPhase::listing());
  const std::string listedPath = subFolder.value_or("");
  std::vector<RemoteFile> listing = listTree(
      repoId, revision, listedPath,
      [&](std::string_view path, bool isDirectory) {
        return isRequiredEntry(path, isDirectory, subView, patterns, rootExtras);
      },
      session, stop);

  if (subFolder) {
    std::set<std::string> names;
    for (const auto& entry : listing) names.insert(lastComponent(entry.path));
    std::set<std::string> missing;
    for (const auto& name : required) {
      if (endsWith(name, ".mlmodelc") || endsWith(name, ".mlpackage")) continue;
      if (!names.count(lastComponent(name))) missing.insert(lastComponent(name));
    }
    if (!missing.empty()) {
      auto fromRoot = listTree(
          repoId, revision, "",
          [&](std::string_view path, bool isDirectory) { return !isDirectory && missing.count(lastComponent(path)); },
          session, stop);
      listing.insert(listing.end(), fromRoot.begin(), fromRoot.end());
    }
  }
  std::set<std::string> listedPaths;
  for (const auto& entry : listing) listedPaths.insert(entry.path);

  std::vector<RemoteFile> candidates = listing;
  if (const auto inventory = inventoryUnmarkedCache(repositoryFolder, revision)) {
    auto present = listTree(repoId, revision, listedPath, subView, *inventory, session, stop);
    std::set<std::string> known;
    for (const auto& entry : listing) known.insert(relativeOf(entry.path, subFolder));
    for (const auto& entry : present) known.insert(relativeOf(entry.path, subFolder));
    std::set<std::string> rootOnly;
    for (const auto& file : inventory->files) {
      if (file.find('/') == std::string::npos && !known.count(file)) rootOnly.insert(file);
    }
    if (subFolder && !rootOnly.empty()) {
      auto extra = listTree(repoId, revision, "", rootOnly, session, stop);
      present.insert(present.end(), extra.begin(), extra.end());
    }
    std::set<std::string> taken = listedPaths;
    for (auto& entry : present) {
      if (taken.insert(entry.path).second) candidates.push_back(std::move(entry));
    }
  }
  adoptExistingCache(repositoryFolder, revision, candidates, subView);
  prepareRevisionFolder(repositoryFolder, revision);

  std::vector<RemoteFile> files;
  for (auto& entry : candidates) {
    if (listedPaths.count(entry.path)) files.push_back(std::move(entry));
  }
  const int n = static_cast<int>(files.size());
  downloadLogger().info("Found " + hubtext::decimal(n) + " files to download");
  std::int64_t totalBytes = 0;
  for (const auto& entry : files) totalBytes += std::max<std::int64_t>(entry.size, 0);
  std::int64_t bytesDone = 0;

  for (int i = 0; i < n; ++i) {
    platform::throwIfCancelled(stop);
    const RemoteFile& entry = files[static_cast<std::size_t>(i)];
    const fs::path target = joinOrThrow(repositoryFolder, relativeOf(entry.path, subFolder));
    if (itemExists(target)) {
      const auto local = localFileSize(target);
      if (entry.size >= 1 && local && static_cast<std::int64_t>(*local) != entry.size) {
        downloadLogger().warning("Re-downloading " + entry.path + ": " + hubtext::decimal(static_cast<long long>(*local)) +
                                 " bytes on disk, " + hubtext::decimal(entry.size) + " published");
        fs::remove_all(target);
      } else {
        bytesDone += std::max<std::int64_t>(entry.size, 0);
        continue;
      }
    }
    ensureDirectory(target.parent_path(), directory);
    if (entry.size == 0) {
      createEmptyFile(target);
      continue;
    }
    ByteProgress onBytes;
    if (progress) {
      const std::int64_t before = bytesDone;
      onBytes = [&reporter, before, totalBytes, i, n](std::int64_t written, std::int64_t) {
        if (totalBytes < 1) return;
        const double t = std::min(1.0, static_cast<double>(before + written) / static_cast<double>(totalBytes));
        reporter.report(0.5 * t, DownloadPhase::downloading(i, n));
      };
    }
    fetchListedFile(repoId, revision, entry, target, configuration, sessionConfiguration, std::move(onBytes), stop);
    bytesDone += std::max<std::int64_t>(entry.size, 0);
    if ((i + 1) % 10 == 0 || i == n - 1) {
      downloadLogger().info("Downloaded " + hubtext::decimal(i + 1) + "/" + hubtext::decimal(n) + " files");
    }
    if (progress) {
      const double x = totalBytes >= 1 ? static_cast<double>(bytesDone) / static_cast<double>(totalBytes)
                                       : static_cast<double>(i + 1) / n;
      reporter.report(0.5 * std::min(1.0, x), DownloadPhase::downloading(i + 1, n));
    }
  }
  verifyRequiredFiles(repositoryFolder, required);
  downloadLogger().info("Downloaded all required models for " + folderName);
}

void clearCache() {
  std::error_code ignored;
  fs::remove_all(platform::folders::dezereziziModels(), ignored);
  fs::remove_all(platform::folders::home() / ".cache" / "dezerezizi", ignored);
  downloadLogger().info("All model caches cleared");
}

void clearRepositoryCache(Repo repo, const fs::path& directory) {
  std::error_code ignored;
  fs::remove_all(directory / std::string(repo.folderName()), ignored);
}

}  // namespace dezerezizi::ModelHub
