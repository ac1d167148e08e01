// Graph rewrites of the typed form: simplification and optimisation.
#pragma once

#include "platform/onnxrt/Graph/GraphData.h"

namespace platform::onnxrt {

void simplifyGraph(GraphData& graph);
void optimiseGraph(GraphData& graph);

// Makes every consumer of `from` read `to` instead (graph outputs too
// unless keepOutputs).
// Replaces each If node whose condition analysis settled by the nodes of
// its branch. Returns whether any was replaced (the graph then needs
// analysis again).
bool inlineSettledBranches(GraphData& graph);

void replaceUses(GraphData& graph, int from, int to, bool keepOutputs);

}  // namespace platform::onnxrt
