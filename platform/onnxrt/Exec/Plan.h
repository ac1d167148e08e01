// An execution plan of a typed graph: the order of its nodes, kernels
// compiled for their shapes, and the layout of every intermediate buffer
// (reused between values whose lifetimes do not overlap). A plan is
// immutable and can be shared by sessions on any threads.
#pragma once

#include "platform/onnxrt/Core/Fact.h"
#include "platform/onnxrt/Graph/TypedGraph.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform::onnxrt {

struct PlanData;
class PackedWeightFile;

struct PlanOptions {
  // Threads one run may use for the work inside a node.
  int intraOpThreads = 1;
  // Largest value a run may hold; larger shapes (from the model or from
  // the inputs) fail with limitExceeded instead of exhausting memory.
  std::size_t maxTensorBytes = std::size_t{4} << 30;
  // Constant weights of products may be held in bfloat16 where the
  // processor computes it natively (results then differ slightly).
  bool reducedPrecision = false;
  // Packings of product weights kept beside the graph file, mapped instead
  // of packing (others are packed as usual).
  std::shared_ptr<const PackedWeightFile> storedWeights;
  // Keep a record of every packing of weights read from a file, for
  // PackedWeightFile::write.
  bool recordPackings = false;
};

class Plan {
 public:
  explicit Plan(const TypedGraph& graph, const PlanOptions& options = {});
  // The same, taking the graph's values (leaves it empty): weights the
  // kernels hold packed are then freed while the plan is made.
  explicit Plan(TypedGraph&& graph, const PlanOptions& options = {});

  std::size_t inputCount() const;
  std::size_t outputCount() const;
  const std::vector<std::string>& inputNames() const;
  const std::vector<std::string>& outputNames() const;
  const Fact& inputFact(std::size_t index) const;
  const Fact& outputFact(std::size_t index) const;
  const SymbolTable& symbols() const;
  // Whether runs keep memories from one to the next (a streaming graph).
  bool isStateful() const;
  // Whether every shape is fixed, so that runs never allocate.
  bool isStatic() const;
  // Bytes of intermediate buffers a session holds (fixed shapes only).
  std::size_t bufferBytes() const;

  const PlanData& data() const { return *data_; }

 private:
  std::shared_ptr<const PlanData> data_;
  friend class Session;
};

}  // namespace platform::onnxrt
