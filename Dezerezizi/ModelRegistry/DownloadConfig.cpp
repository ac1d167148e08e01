#include "Dezerezizi/ModelRegistry/DownloadConfig.h"

namespace dezerezizi {

platform::json::Value DownloadConfig::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("timeout", timeout)
      .field("minStallBytes", minStallBytes)
      .field("stallWindow", stallWindow)
      .field("maxConcurrentFiles", maxConcurrentFiles)
      .done();
}

DownloadConfig DownloadConfig::fromJson(const platform::json::Decoder& decoder) {
  DownloadConfig config;
  config.timeout = decoder.required<double>("timeout");
  config.minStallBytes = decoder.required<std::int64_t>("minStallBytes");
  config.stallWindow = decoder.required<double>("stallWindow");
  config.maxConcurrentFiles = decoder.required<int>("maxConcurrentFiles");
  return config;
}

}  // namespace dezerezizi
