#include "platform/ml/Model/ModelDescription.h"

namespace platform::ml {

json::Value ModelMetadata::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("author", author)
      .field("shortDescription", shortDescription)
      .field("versionString", versionString)
      .field("license", license)
      .field("creatorDefined", creatorDefined)
      .done();
}

ModelMetadata ModelMetadata::fromJson(const json::Decoder& decoder) {
  ModelMetadata metadata;
  metadata.author = decoder.optional<std::string>("author", {});
  metadata.shortDescription = decoder.optional<std::string>("shortDescription", {});
  metadata.versionString = decoder.optional<std::string>("versionString", {});
  metadata.license = decoder.optional<std::string>("license", {});
  metadata.creatorDefined = decoder.optional<std::map<std::string, std::string>>("creatorDefined", {});
  return metadata;
}

}  // namespace platform::ml
