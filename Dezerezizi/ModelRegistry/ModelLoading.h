// How model families get their models: look into the local cache, download
// what is missing or stale (unless offline), load each compiled model, and
// when loading fails decide whether the cache is to blame; if it may be,
// clear the suspect entries, download and load once more.
//
// The loading itself is the caller's function object, so the rules here
// hold for any model layer:
//
//   auto models = ModelHub::loadModelsWithRetry<std::shared_ptr<Model>>(
//       Repo::parakeetV3, {"Encoder.mlmodelc"}, root, ComputeUnits::all, std::nullopt,
//       DownloadConfig::defaults(), progress,
//       [](const std::filesystem::path& folder, const ModelConfiguration& configuration) {
//         return Model::load(folder, configuration);
//       });
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

// Where a model may run and how it is loaded: the model interface's own
// values, passed to the loader.
using ComputeUnits = platform::ml::ComputeUnits;
using ModelConfiguration = platform::ml::ModelConfiguration;

// Loads one compiled model folder; may throw.
template <class Model>
using ModelLoader = std::function<Model(const std::filesystem::path& folder, const ModelConfiguration& configuration)>;

// An error type that can tell a failure lies outside the model cache, which
// then stays untouched.
class ModelCachePreservingError {
 public:
  virtual ~ModelCachePreservingError() = default;
  virtual bool preservesModelCache() const = 0;
};

namespace ModelHub {

// Which names the generic loader's cache check covers: the caller's alone,
// or also the repository's own required set for the variant.
enum class CacheCheck { callerNames, repositoryAndCallerNames };

// The cache check and download for the caller's names alone.
void ensureModelsPresent(Repo repo, const std::filesystem::path& directory, const NameSet& requiredModels,
                         OptionalText variant, const DownloadConfig& configuration, ProgressHandler progress = {},
                         std::stop_token stop = {});

// Removes folder/name and its ".partial" and ".partial.etag" companions for
// every name; never fails.
void removeCorruptedCacheEntries(const std::vector<std::string>& names, const std::filesystem::path& repositoryFolder);
// Removes the whole repository folder; never fails.
void deleteCorruptedCache(const std::filesystem::path& repositoryFolder);

namespace detail {
using LoadOne = std::function<void(std::size_t index, const std::string& name, const std::filesystem::path& folder,
                                   const ModelConfiguration& configuration)>;
void loadModels(Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
                ComputeUnits computeUnits, OptionalText variant, const DownloadConfig& configuration,
                const ProgressHandler& progress, const LoadOne& loadOne, std::stop_token stop);
void loadModelsWithRetry(Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
                         ComputeUnits computeUnits, OptionalText variant, const DownloadConfig& configuration,
                         const ProgressHandler& progress, const std::function<void()>& reset, const LoadOne& loadOne,
                         std::stop_token stop);
void loadWithRetry(Repo repo, const std::filesystem::path& directory, const NameSet& requiredModels,
                   OptionalText variant, const DownloadConfig& configuration, const ProgressHandler& progress,
                   const std::function<void()>& load, std::stop_token stop,
                   CacheCheck check = CacheCheck::callerNames);
}  // namespace detail

// Ensures the required set and the names are present, then loads every
// name in the given order. No re-download.
template <class Model>
std::map<std::string, Model> loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                        const std::filesystem::path& directory, ComputeUnits computeUnits,
                                        OptionalText variant, const DownloadConfig& configuration,
                                        ProgressHandler progress, const ModelLoader<Model>& loader,
                                        std::stop_token stop = {}) {
  std::map<std::string, Model> models;
  detail::loadModels(
      repo, modelNames, directory, computeUnits, variant, configuration, progress,
      [&](std::size_t, const std::string& name, const std::filesystem::path& folder, const ModelConfiguration& c) {
        models.insert_or_assign(name, loader(folder, c));
      },
      stop);
  return models;
}

// `loadModels`, and after a failure that may lie in the cache one more
// time with the named entries removed and downloaded again.
template <class Model>
std::map<std::string, Model> loadModelsWithRetry(Repo repo, const std::vector<std::string>& modelNames,
                                                 const std::filesystem::path& directory, ComputeUnits computeUnits,
                                                 OptionalText variant, const DownloadConfig& configuration,
                                                 ProgressHandler progress, const ModelLoader<Model>& loader,
                                                 std::stop_token stop = {}) {
  std::map<std::string, Model> models;
  detail::loadModelsWithRetry(
      repo, modelNames, directory, computeUnits, variant, configuration, progress, [&] { models.clear(); },
      [&](std::size_t, const std::string& name, const std::filesystem::path& folder, const ModelConfiguration& c) {
        models.insert_or_assign(name, loader(folder, c));
      },
      stop);
  return models;
}

// The generic form: ensures the caller's names are present, runs `load`
// (with no argument, or with the repository folder), and after a failure
// that may lie in the cache deletes the whole folder, downloads and runs
// `load` once more. Returns what `load` returns.
template <class Load>
auto loadWithRetry(Repo repo, const std::filesystem::path& directory, const NameSet& requiredModels,
                   OptionalText variant, const DownloadConfig& configuration, ProgressHandler progress, Load&& load,
                   std::stop_token stop = {}, CacheCheck check = CacheCheck::callerNames) {
  const std::filesystem::path folder = directory / std::string(repo.folderName());
  const auto call = [&] {
    if constexpr (std::is_invocable_v<Load&, const std::filesystem::path&>) {
      return load(folder);
    } else {
      return load();
    }
  };
  using Result = decltype(call());
  if constexpr (std::is_void_v<Result>) {
    detail::loadWithRetry(repo, directory, requiredModels, variant, configuration, progress, call, stop, check);
  } else {
    std::optional<Result> result;
    detail::loadWithRetry(
        repo, directory, requiredModels, variant, configuration, progress, [&] { result.emplace(call()); }, stop,
        check);
    return std::move(*result);
  }
}

// The name the model families use for `loadWithRetry`.
template <class Load>
auto loadOrDownload(Repo repo, const std::filesystem::path& directory, const NameSet& requiredModels,
                    OptionalText variant, const DownloadConfig& configuration, ProgressHandler progress, Load&& load,
                    std::stop_token stop = {}) {
  return loadWithRetry(repo, directory, requiredModels, variant, configuration, std::move(progress),
                       std::forward<Load>(load), stop);
}

// The same, with the cache check chosen; the pinned-revision callers check
// the repository's own set as well as theirs.
template <class Load>
auto loadOrDownload(Repo repo, const std::filesystem::path& directory, const NameSet& requiredModels,
                    OptionalText variant, const DownloadConfig& configuration, ProgressHandler progress,
                    CacheCheck check, Load&& load, std::stop_token stop = {}) {
  return loadWithRetry(repo, directory, requiredModels, variant, configuration, std::move(progress),
                       std::forward<Load>(load), stop, check);
}

}  // namespace ModelHub
}  // namespace dezerezizi
