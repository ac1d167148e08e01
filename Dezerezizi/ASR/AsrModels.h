// One loaded recogniser model set, the fixed-length encoder functions of a
// multifunction encoder, and the loaders: a folder load (everything from one
// local folder, no ladder) and the ladder builder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "Dezerezizi/ASR/AsrModelVersion.h"
#include "Dezerezizi/ASR/AsrModelsError.h"
#include "Dezerezizi/Foundation/ASRConstants.h"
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
  static platform::ml::Model loadModel(std::string_view fileName, const std::filesystem::path& folder,
                                       platform::ml::ComputeUnits units,
                                       const platform::ml::ModelConfiguration& base);
  static Vocabulary loadVocabulary(const std::filesystem::path& url);
  // Never throws: every failure shrinks the list.
  static std::vector<EncoderLadderFunction> loadEncoderLadder(const std::filesystem::path& encoderUrl,
                                                              platform::ml::ComputeUnits units,
                                                              const platform::ml::Model& defaultEncoder);
};

}  // namespace dezerezizi
