// Encoder precision of the unified recognisers, and the offline encoder's
// compiled folder name per family ("parakeet_unified", "nemotron_unified").
#pragma once

#include <string>
#include <string_view>

namespace dezerezizi {

enum class UnifiedEncoderPrecision { int8, fp16 };

inline std::string unifiedEncoderFileName(bool fp16, std::string_view family) {
  return std::string(family) + (fp16 ? "_encoder.mlmodelc" : "_encoder_int8.mlmodelc");
}

}  // namespace dezerezizi
