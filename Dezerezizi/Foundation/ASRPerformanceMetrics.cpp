#include "Dezerezizi/Foundation/ASRPerformanceMetrics.h"

#include <charconv>

namespace dezerezizi {

namespace {
void appendFixed(std::string& out, double value, int decimals) {
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error == std::errc()) out.append(buffer, end);
}
}  // namespace

std::string ASRPerformanceMetrics::summary() const {
  std::string text = "Performance Metrics:\n- Preprocessor: ";
  appendFixed(text, preprocessorTime, 3);
  text += "s\n- Encoder: ";
  appendFixed(text, encoderTime, 3);
  text += "s\n- Decoder: ";
  appendFixed(text, decoderTime, 3);
  text += "s\n- Total: ";
  appendFixed(text, totalProcessingTime, 3);
  text += "s\n- RTFx: ";
  appendFixed(text, rtfx, 1);
  text += "x real-time\n- Peak Memory: ";
  appendFixed(text, peakMemoryMB, 1);
  text += " MB\n- GPU Utilization: ";
  if (gpuUtilization) {
    appendFixed(text, *gpuUtilization, 1);
    text += '%';
  } else {
    text += "N/A";
  }
  return text;
}

platform::json::Value ASRPerformanceMetrics::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("preprocessorTime", preprocessorTime)
      .field("encoderTime", encoderTime)
      .field("decoderTime", decoderTime)
      .field("totalProcessingTime", totalProcessingTime)
      .field("rtfx", rtfx)
      .field("peakMemoryMB", peakMemoryMB)
      .optionalField("gpuUtilization", gpuUtilization)
      .done();
}

ASRPerformanceMetrics ASRPerformanceMetrics::fromJson(const platform::json::Decoder& decoder) {
  ASRPerformanceMetrics metrics;
  metrics.preprocessorTime = decoder.required<double>("preprocessorTime");
  metrics.encoderTime = decoder.required<double>("encoderTime");
  metrics.decoderTime = decoder.required<double>("decoderTime");
  metrics.totalProcessingTime = decoder.required<double>("totalProcessingTime");
  metrics.rtfx = decoder.required<float>("rtfx");
  metrics.peakMemoryMB = decoder.required<float>("peakMemoryMB");
  metrics.gpuUtilization = decoder.optional<float>("gpuUtilization");
  return metrics;
}

}  // namespace dezerezizi
