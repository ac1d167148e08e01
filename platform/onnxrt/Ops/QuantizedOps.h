// What the quantized operators share with the convolutions: reading
// quantization parameters and turning 32-bit sums back into 8-bit values.
#pragma once

#include "platform/onnxrt/Core/Fact.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <cstdint>
#include <vector>

namespace platform::onnxrt {

inline bool isEightBit(DataType t) { return t == DataType::int8 || t == DataType::uint8; }

// 8-bit value of x / scale rounded half to even, plus the zero point,
// saturated; NaN gives the zero point.
template <class T>
inline T saturateRound(float v, std::int32_t zero) {
  constexpr float lo = std::is_signed_v<T> ? -128.0f : 0.0f;
  constexpr float hi = std::is_signed_v<T> ? 127.0f : 255.0f;
  if (v != v) return static_cast<T>(std::clamp<std::int32_t>(zero, static_cast<std::int32_t>(lo), static_cast<std::int32_t>(hi)));
  float r = std::nearbyint(v) + static_cast<float>(zero);
  r = r < lo ? lo : (r > hi ? hi : r);
  return static_cast<T>(r);
}

// Integer convolutions (ConvOps.cpp): ConvInteger and QLinearConv.
OpPtr makeConvIntegerOp(const OpRequest& request);
OpPtr makeQLinearConvOp(const OpRequest& request);

}  // namespace platform::onnxrt
