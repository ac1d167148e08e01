// Softmax over the last axis of attention scores, with what graphs compute
// just before it taken into its pass: scores summed from two (content and
// position), times a constant scale, plus a mask over the keys that every
// row shares. Values as the separate nodes give them.
#pragma once

#include "platform/onnxrt/Graph/GraphData.h"
#include "platform/onnxrt/Ops/Op.h"

namespace platform::onnxrt {

// Inputs: scores, a second addend (or absent), the key mask [1, ..., 1,
// keys] (or absent); `scaled` multiplies by `scale` after the sum.
OpPtr makeAttentionSoftmaxOp(bool scaled, float scale);

// Where `softmax` (over the last axis) reads Add(Mul(Add(a, b), s), mask)
// or a part of that chain: makes it one node reading a, b and the mask.
bool fuseAttentionSoftmax(GraphData& g, NodeData& softmax);

// Declared here, defined with the Softmax operator.
bool isSoftmaxOverLastAxis(const Op& op, int rank);

}  // namespace platform::onnxrt
