// Everything Paradee reads from disk for one model version and weight
// variant: the version's folder of the model hub repository, found in the
// models folder or downloaded into it, its text and acoustic models and
// phoneme vocabulary, and for version 1.3 the G2P model with its data.
//
// A serial object: every operation holds the store's mutex for its whole
// run, downloads and model loads included, so loads never interleave.
// Loaded values are handed out as shared handles and used outside it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Kokoro/KokoroAneVocab.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/Paradee/ParadeeConfiguration.h"
#include "Dezerezizi/Paradee/ParadeeG2P.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class ParadeeModelStore {
 public:
  struct Models {
    platform::ml::Model text;
    platform::ml::Model acoustic;
  };

  // Touches no file.
  ParadeeModelStore(ParadeeVersion version, ParadeeVariant variant, std::optional<std::filesystem::path> directory,
                    platform::ml::ComputeUnits computeUnits);
  ParadeeModelStore(const ParadeeModelStore&) = delete;
  ParadeeModelStore& operator=(const ParadeeModelStore&) = delete;

  // Returns at once when the text model, the acoustic model and the
  // vocabulary are loaded; else checks the compute units, finds or
  // downloads the folder and loads all three, each kept as soon as it is
  // loaded. Throws ParadeeError, the default folder's error and
  // platform::Cancelled.
  void loadIfNeeded(std::stop_token stop = {});
  // Throws notInitialized unless both models are loaded.
  Models currentModels() const;
  // Throws notInitialized unless the vocabulary is loaded.
  std::shared_ptr<const KokoroAneVocab> currentVocab() const;
  // The G2P folder's model (always cpuOnly) and data file.
  void loadG2PIfNeeded(std::stop_token stop = {});
  // Drops the four loaded values; files stay.
  void unload();

  // The folder of the version and variant, complete or downloaded.
  std::filesystem::path ensureModelFiles(std::stop_token stop = {});
  // base / repo.folderName() once every required name exists there,
  // downloading the case when one is missing. Throws downloadFailed with
  // the hub error's text; a stop is thrown as platform::Cancelled.
  std::filesystem::path ensureRepository(Repo repo, const NameSet& required, std::stop_token stop = {});
  // A compiled model of the folder with the given units (none: the
  // store's). Throws modelFileNotFound(fileName) and corruptedModel. Reads
  // no mutable state, so it takes no lock.
  platform::ml::Model loadModel(const std::filesystem::path& folder, std::string_view fileName,
                                std::optional<platform::ml::ComputeUnits> units = std::nullopt) const;

  // The loaded values as they stand.
  std::optional<platform::ml::Model> textModel() const;
  std::optional<platform::ml::Model> acousticModel() const;
  std::shared_ptr<const KokoroAneVocab> vocab() const;
  std::shared_ptr<const ParadeeG2P> g2p() const;
  bool hasModels() const;

  ParadeeVersion version() const noexcept { return version_; }
  ParadeeVariant variant() const noexcept { return variant_; }
  const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
  platform::ml::ComputeUnits computeUnits() const noexcept { return computeUnits_; }

  // 1800 s, 1 MiB per 120 s, 4 files at a time.
  static DownloadConfig downloadConfig();
  // The name the load line gives the units: "cpuOnly", "cpuAndGPU", "all",
  // else "cpuAndNeuralEngine".
  static std::string_view logName(platform::ml::ComputeUnits units) noexcept;
  // Throws unsupportedComputeUnits for all but cpuOnly and cpuAndNeuralEngine.
  static void checkComputeUnits(platform::ml::ComputeUnits units);

 private:
  std::filesystem::path ensureRepositoryLocked(Repo repo, const NameSet& required, std::stop_token stop);

  const AppLogger logger_{"ParadeeModelStore"};
  const ParadeeVersion version_;
  const ParadeeVariant variant_;
  const std::optional<std::filesystem::path> directory_;
  const platform::ml::ComputeUnits computeUnits_;

  mutable std::mutex mutex_;
  std::optional<platform::ml::Model> textModel_;
  std::optional<platform::ml::Model> acousticModel_;
  std::shared_ptr<const KokoroAneVocab> vocab_;
  std::shared_ptr<const ParadeeG2P> g2p_;
};

}  // namespace dezerezizi
