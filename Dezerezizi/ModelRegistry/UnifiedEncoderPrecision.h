// Encoder precision of the unified recognisers, and the model folder names
// of a family (by its file prefix, "parakeet_unified" or
// "nemotron_unified"): the one place these names are spelled, for the
// recognisers and the model registry alike.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dezerezizi {

enum class UnifiedEncoderPrecision { int8, fp16 };

inline constexpr std::array<UnifiedEncoderPrecision, 2> allUnifiedEncoderPrecisions{UnifiedEncoderPrecision::int8,
                                                                                    UnifiedEncoderPrecision::fp16};

constexpr std::string_view rawValue(UnifiedEncoderPrecision precision) noexcept {
  switch (precision) {
    case UnifiedEncoderPrecision::int8: return "int8";
    case UnifiedEncoderPrecision::fp16: return "fp16";
  }
  return "int8";
}

// Exactly "int8" or "fp16"; none otherwise.
constexpr std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view text) noexcept {
  for (auto precision : allUnifiedEncoderPrecisions) {
    if (rawValue(precision) == text) return precision;
  }
  return std::nullopt;
}

namespace detail {
inline std::string unifiedPrecisionSuffix(UnifiedEncoderPrecision precision) {
  return precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc";
}
}  // namespace detail

// prefix + "_encoder_int8.mlmodelc" or prefix + "_encoder.mlmodelc".
inline std::string unifiedEncoderFileName(std::string_view prefix, UnifiedEncoderPrecision precision) {
  return std::string(prefix) + "_encoder" + detail::unifiedPrecisionSuffix(precision);
}

// prefix + "_encoder_streaming_" + key, then "_int8.mlmodelc" or ".mlmodelc".
inline std::string unifiedStreamingEncoderFileName(std::string_view prefix, std::string_view chunkKey,
                                                   UnifiedEncoderPrecision precision) {
  return std::string(prefix) + "_encoder_streaming_" + std::string(chunkKey) +
         detail::unifiedPrecisionSuffix(precision);
}

inline std::string unifiedDecoderFileName(std::string_view prefix) { return std::string(prefix) + "_decoder.mlmodelc"; }

inline std::string unifiedJointDecisionFileName(std::string_view prefix) {
  return std::string(prefix) + "_joint_decision_single_step.mlmodelc";
}

}  // namespace dezerezizi
