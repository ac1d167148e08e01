// What the rewrites need to know of control-flow nodes.
#pragma once

#include "platform/onnxrt/Graph/Subgraph.h"
#include "platform/onnxrt/Ops/Op.h"

namespace platform::onnxrt {

// The branch an If node takes when analysis settled its condition; null
// for another operator or a condition known only at run time.
SubgraphPtr settledIfBranch(const Op& op, const Fact& condition);

}  // namespace platform::onnxrt
