// The weight precision of the flow-LM step on the gpu placement: fp16 loads
// "flowlm_step.mlmodelc", int8 "flowlm_stepv2.mlmodelc".
#pragma once

#include <string_view>

namespace dezerezizi {

enum class PocketTtsPrecision { fp16, int8 };

// "fp16", "int8": the case name log lines print.
constexpr std::string_view precisionName(PocketTtsPrecision precision) noexcept {
  return precision == PocketTtsPrecision::fp16 ? "fp16" : "int8";
}

}  // namespace dezerezizi
