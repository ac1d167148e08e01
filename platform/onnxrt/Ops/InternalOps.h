// Operators the runtime adds to graphs itself; they have no ONNX name.
#pragma once

#include "platform/onnxrt/Ops/Op.h"

#include <cstdint>

namespace platform::onnxrt {

// Copies its input (a graph output that would otherwise alias an input or
// a constant).
OpPtr makeCopyOp();
OpPtr makeIdentityOp();

// Streaming forms. `axis` is the streaming axis of the input.
// Output at call n = input of call n - frames.
OpPtr makeDelayLineOp(int axis, std::int64_t frames);
// Output at call n = input of call n - frames, or `fill` while that call
// came before `validFrom` (frames before the start of the signal).
OpPtr makeMaskedDelayOp(int axis, std::int64_t frames, std::int64_t validFrom, float fill);

}  // namespace platform::onnxrt
