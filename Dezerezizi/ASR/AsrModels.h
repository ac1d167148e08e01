// One loaded recogniser model set, the fixed-length encoder functions of a
// multifunction encoder, and the loaders: a folder load (everything from one
// local folder, no ladder) and the ladder builder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "Dezerezizi/ASR/AsrModelVersion.h"
#include "Dezerezizi/ASR/AsrModelsError.h"
#include "Dezerezizi/Foundation/ASRConstants.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct EncoderLadderFunction {
  double seconds = 0;
  std::int64_t melFrames = 0;
  platform::ml::Model model;
};

struct AsrModels {
  std::optional<platform::ml::Model> encoder;  // none exactly for the fused version
  platform::ml::Model preprocessor;
  platform::ml::Model decoder;
  platform::ml::Model joint;
  std::optional<platform::ml::Model> ctcHead;
  std::vector<EncoderLadderFunction> encoderLadder;  // by seconds, ascending
  platform::ml::ModelConfiguration configuration;
  Vocabulary vocabulary;
  AsrModelVersion version = AsrModelVersion::v3;

  bool usesSplitFrontend() const noexcept { return version != AsrModelVersion::tdtCtc110m; }

  // Preprocessor, encoder (when the version has one), decoder and joint.
  static NameSet requiredModelNames(AsrModelVersion version, ParakeetEncoderPrecision precision);
  static const NameSet& requiredModels();  // the v2 set

  // Throws AsrModelsError::loadingFailed for an encoder placement the
  // version does not support.
  static platform::ml::ComputeUnits resolveEncoderComputeUnits(AsrModelVersion version,
                                                               platform::ml::ComputeUnits configurationUnits,
                                                               std::optional<platform::ml::ComputeUnits> override);
  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
  // cpuOnly when the environment has "CI", else cpuAndNeuralEngine.
  static platform::ml::ModelConfiguration defaultConfiguration(bool allowLowPrecisionAccumulationOnGPU);
  // Low-precision accumulation on, cpuAndNeuralEngine.
  static platform::ml::ModelConfiguration defaultLoadConfiguration();

  static AsrModels loadFromFolder(const std::filesystem::path& folder, AsrModelVersion version,
                                  std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                                  ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                                  std::optional<platform::ml::ComputeUnits> encoderComputeUnits = std::nullopt);
  // The base configuration with `units` in place of its own.
  static platform::ml::Model loadModel(std::string_view fileName, const std::filesystem::path& folder,
                                       platform::ml::ComputeUnits units,
                                       const platform::ml::ModelConfiguration& base);
  static Vocabulary loadVocabulary(const std::filesystem::path& url);
  // Never throws: every failure shrinks the list. Each rung takes the
  // default encoder's configuration with `units` and its function name.
  static std::vector<EncoderLadderFunction> loadEncoderLadder(const std::filesystem::path& encoderUrl,
                                                              platform::ml::ComputeUnits units,
                                                              const platform::ml::Model& defaultEncoder);

  // Through the model hub. `folder` is a version's repository folder inside
  // a models root; the hub works in that root. Hub failures reach the caller
  // as the hub throws them.

  // Brings the version's folder up to date (nothing fetched when it is
  // complete at the expected revision, unless `force`); returns the folder.
  static std::filesystem::path download(std::optional<std::filesystem::path> folder = std::nullopt, bool force = false,
                                        AsrModelVersion version = AsrModelVersion::v3,
                                        ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                                        std::optional<platform::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                                        ProgressHandler progress = {}, std::stop_token stop = {});
  // Fetches the vocabulary file alone when the repository download did not
  // bring it.
  static void ensureVocabulary(AsrModelVersion version, ParakeetEncoderPrecision precision,
                               const std::filesystem::path& folder, std::stop_token stop = {});
  static AsrModels load(const std::filesystem::path& folder,
                        std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                        AsrModelVersion version = AsrModelVersion::v3,
                        ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                        std::optional<platform::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                        ProgressHandler progress = {}, std::stop_token stop = {});
  static AsrModels downloadAndLoad(std::optional<std::filesystem::path> folder = std::nullopt,
                                   std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                                   AsrModelVersion version = AsrModelVersion::v3,
                                   ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                                   std::optional<platform::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                                   ProgressHandler progress = {}, std::stop_token stop = {});
  // `load` from the version's default cache folder with the int8 encoder.
  static AsrModels loadFromCache(std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                                 AsrModelVersion version = AsrModelVersion::v3,
                                 std::optional<platform::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                                 ProgressHandler progress = {}, std::stop_token stop = {});
  // `load` of v3 int8 from the folder, or the package's v3 models folder.
  static AsrModels loadDefaultV3(std::optional<std::filesystem::path> folder = std::nullopt,
                                 std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                                 std::optional<platform::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                                 ProgressHandler progress = {}, std::stop_token stop = {});
  // The version's vocabulary from the repository folder next to `folder`.
  static Vocabulary loadVersionVocabulary(const std::filesystem::path& folder, AsrModelVersion version);

  // Every required model and the vocabulary complete in the repository
  // folder. Never throws.
  static bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                          ParakeetEncoderPrecision precision);
  // The version detected from the folder (v3 when none), the int8 encoder.
  static bool modelsExist(const std::filesystem::path& folder);
  // The default cache holds every model and each loads on the CPU. Never
  // throws.
  static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision);
};

}  // namespace dezerezizi
