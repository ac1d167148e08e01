// What a loaded model (one function of a model folder) takes, gives and
// keeps, and who made it.
#pragma once

#include "platform/ml/Model/FeatureDescription.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace platform::ml {

// The creator-defined key through which a model allows its products to run
// in reduced precision: "reduced" allows it, anything else keeps float32.
inline constexpr std::string_view reducedPrecisionKey = "tirlow.computePrecision";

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
