// Settings of every model download.
#pragma once

#include <cstdint>

#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

struct DownloadConfig {
  // Seconds a download request may take.
  double timeout = 1800;
  // Fewest bytes that must arrive within one stall window; below 1 the
  // stall watchdog is off.
  std::int64_t minStallBytes = 1'048'576;
  // Seconds of one stall window; 0 or less, or more than 10^9 (infinity
  // among them), turns the watchdog off.
  double stallWindow = 120;
  // Most files downloaded at the same time by a folder download.
  int maxConcurrentFiles = 4;

  static DownloadConfig defaults() { return {}; }

  friend bool operator==(const DownloadConfig&, const DownloadConfig&) = default;

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static DownloadConfig fromJson(const platform::json::Decoder& decoder);
};

}  // namespace dezerezizi
