// Timings and resource figures that a transcription result may carry, with a
// readable summary for logs and diagnostics.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

struct ASRPerformanceMetrics {
  double preprocessorTime = 0;     // seconds
  double encoderTime = 0;          // seconds
  double decoderTime = 0;          // seconds
  double totalProcessingTime = 0;  // seconds
  float rtfx = 0;                  // times real time
  float peakMemoryMB = 0;          // megabytes
  std::optional<float> gpuUtilization;  // percent

  bool operator==(const ASRPerformanceMetrics&) const = default;

  // Eight lines without a final line feed, numbers with a point:
  //   Performance Metrics:
  //   - Preprocessor: 0.123s ... - GPU Utilization: N/A
  std::string summary() const;

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static ASRPerformanceMetrics fromJson(const platform::json::Decoder& decoder);
};

}  // namespace dezerezizi
