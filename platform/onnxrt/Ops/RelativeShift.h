// The shift of relative-position attention scores: scores [..., T, 2T-1]
// of query i against distance index k become [..., T, T] of query i
// against key j, taking k = T-1-i+j. Graphs write it as a pad of one zero
// before the last axis, a reshape to [..., 2T, T], a slice dropping the
// first row, a reshape to [..., T, 2T-1] and a slice keeping the first T
// columns; this does it in one copy.
#pragma once

#include "platform/onnxrt/Graph/GraphData.h"
#include "platform/onnxrt/Ops/Op.h"

namespace platform::onnxrt {

OpPtr makeRelativeShiftOp();

// A Slice node of one axis with step 1 and constant bounds: its axis (made
// non-negative, of `rank`) and its start (clamped as Slice clamps it).
bool singleAxisSlice(const GraphData& g, const NodeData& n, std::size_t rank, std::int64_t& axis,
                     std::int64_t& start);

// Where `slice` ends that chain (over float32 values of known shapes):
// makes it the shift, reading the chain's input, and returns true.
bool fuseRelativeShift(GraphData& g, NodeData& slice);

}  // namespace platform::onnxrt
