// What a loaded model (one function of a model folder) takes, gives and
// keeps, and who made it.
#pragma once

#include "platform/ml/Model/FeatureDescription.h"

#include <functional>
#include <map>
#include <string>

namespace platform::ml {

struct ModelMetadata {
  std::string author;
  std::string shortDescription;
  std::string versionString;
  std::string license;
  std::map<std::string, std::string> creatorDefined;

  bool operator==(const ModelMetadata&) const = default;
  json::Value toJson(const json::Encoder& encoder) const;
  static ModelMetadata fromJson(const json::Decoder& decoder);
};

struct ModelDescription {
  using Descriptions = std::map<std::string, FeatureDescription, std::less<>>;

  Descriptions inputDescriptionsByName;
  Descriptions outputDescriptionsByName;
  Descriptions stateDescriptionsByName;
  ModelMetadata metadata;

  bool operator==(const ModelDescription&) const = default;
};

}  // namespace platform::ml
