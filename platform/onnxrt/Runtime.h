// The ONNX runtime in one include. A model goes from bytes to runs in a
// few steps:
//
//   Graph graph = Graph::read(bytes, {.ignoreOutputFacts = true});
//   Symbol s = graph.symbol("S");                      // frames
//   graph.setInputFact(0, DataType::float32, {1, 1, s, 32});
//   graph.analyse(AnalysisMode::carryOn);              // logs what it cannot settle
//   TypedGraph typed = graph.intoTyped();
//   typed.simplify();
//   TypedGraph pulsed = typed.toStreaming(s, 1).intoTyped();  // one frame per run
//   pulsed.optimise();
//   Plan plan(pulsed, {.intraOpThreads = 1});          // shareable, immutable
//   Session session(plan);                             // one per stream or thread
//   auto outputs = session.run({frame});               // valid until the next run
//
// Failures are OnnxError, naming the node and operator where they belong.
#pragma once

#include "platform/onnxrt/Core/DataType.h"
#include "platform/onnxrt/Core/Dim.h"
#include "platform/onnxrt/Core/Fact.h"
#include "platform/onnxrt/Core/Log.h"
#include "platform/onnxrt/Core/OnnxError.h"
#include "platform/onnxrt/Core/Tensor.h"
#include "platform/onnxrt/Core/TensorCoding.h"
#include "platform/onnxrt/Exec/Plan.h"
#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/StreamingGraph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"
