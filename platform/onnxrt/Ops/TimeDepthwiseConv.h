// A depthwise convolution along the time axis of time-major activations
// [batch, frames, channels], with weights [channels, 1, kernel] and an
// optional bias [channels]: what a Conv between two transposes of the last
// axes computes, without the transposes. An activation may be applied as
// it writes.
#pragma once

#include "platform/onnxrt/Kernels/DepthwiseTime.h"
#include "platform/onnxrt/Ops/Op.h"

#include <cstdint>

namespace platform::onnxrt {

OpPtr makeTimeDepthwiseConvOp(std::int64_t kernel, std::int64_t dilation, std::int64_t padBegin, std::int64_t padEnd,
                              dwtime::Activation activation = dwtime::Activation::none);

}  // namespace platform::onnxrt
