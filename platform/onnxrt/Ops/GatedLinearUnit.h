// The gated linear unit over the last axis: [..., 2W] -> [..., W], the
// first half times the sigmoid of the second. Graphs write it as two
// slices, a Sigmoid and a Mul; this reads each row once.
#pragma once

#include "platform/onnxrt/Graph/GraphData.h"
#include "platform/onnxrt/Ops/Op.h"

namespace platform::onnxrt {

OpPtr makeGatedLinearUnitOp();

// Where `mul` multiplies the first half of a float32 value's last axis by
// the sigmoid of its second half: makes it the unit, reading that value,
// and returns true.
bool fuseGatedLinearUnit(GraphData& g, NodeData& mul);

}  // namespace platform::onnxrt
