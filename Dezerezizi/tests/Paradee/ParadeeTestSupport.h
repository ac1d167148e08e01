// The generated Paradee G2P folders, loaded through the real runtime, with
// a hook that records the [B, L] of every prediction.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Paradee/ParadeeG2P.h"
#include "Dezerezizi/Paradee/ParadeeG2PData.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi::paradee_test {

inline std::filesystem::path scriptedFolder(const std::string& name) {
  return std::filesystem::path(PARADEE_MODELS_DIR) / "scripted" / name;
}
inline std::filesystem::path brokenFile(const std::string& name) {
  return std::filesystem::path(PARADEE_MODELS_DIR) / "broken" / name / "paradee_g2p.json";
}

inline std::shared_ptr<const ParadeeG2PData> loadData(const std::string& folder) {
  return std::make_shared<const ParadeeG2PData>(ParadeeG2PData::load(scriptedFolder(folder) / "paradee_g2p.json"));
}

inline platform::ml::Model loadModel(const std::string& folder) {
  return platform::ml::Model::load(scriptedFolder(folder) / "ParadeeG2P.mlmodelc",
                                   {.computeUnits = platform::ml::ComputeUnits::cpuOnly});
}

// The shape of "chars" of every prediction, in order.
struct Predictions {
  std::shared_ptr<std::vector<platform::ml::Shape>> shapes = std::make_shared<std::vector<platform::ml::Shape>>();
  ParadeeG2P::PredictionHook hook() const {
    return [shapes = shapes](const platform::ml::FeatureProvider& inputs) {
      shapes->push_back(inputs.featureValue("chars")->multiArrayValue().shape());
    };
  }
};

// The model of `modelFolder` with the data of `dataFolder` (or `data`).
inline ParadeeG2P counted(const Predictions& predictions, const std::string& modelFolder,
                          std::shared_ptr<const ParadeeG2PData> data) {
  return ParadeeG2P(std::move(data), loadModel(modelFolder), predictions.hook());
}
inline ParadeeG2P counted(const Predictions& predictions, const std::string& folder) {
  return counted(predictions, folder, loadData(folder));
}

// What the echo model answers for a row: the row spelled in the input
// vocabulary.
inline std::string echoed(std::string_view tag, std::string_view left, std::string_view word, std::string_view right) {
  return "<" + std::string(tag) + ">" + std::string(left) + "<s1>" + std::string(word) + "<s2>" + std::string(right);
}

}  // namespace dezerezizi::paradee_test
