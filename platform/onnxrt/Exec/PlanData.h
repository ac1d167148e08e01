// What a plan holds; internal to Plan and Session.
#pragma once

#include "platform/onnxrt/Core/Fact.h"
#include "platform/onnxrt/Kernels/PackedGemm.h"
#include "platform/onnxrt/Ops/Op.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::onnxrt {

struct SlotPlan {
  enum class Source { input, constant, buffer, view };
  Source source = Source::buffer;
  DataType logical = DataType::float32;
  DataType storage = DataType::float32;
  int index = -1;  // input: graph input index; buffer: buffer id; view: the slot it views
  std::shared_ptr<const Tensor> constant;
  bool fixed = false;  // shape known at planning
  Shape shape;
  std::size_t bytes = 0;
};

struct StepPlan {
  std::string name;
  OpPtr op;
  enum class Kind { kernel, view, dynamic } kind = Kind::kernel;
  std::shared_ptr<const Kernel> kernel;  // kernel steps
  std::vector<int> inputs;               // slots, -1 where left out
  std::vector<int> outputs;
  std::vector<Fact> inputFacts;   // for steps whose shapes settle at run time
  std::vector<Fact> outputFacts;
  std::vector<int> valueInputs;
  std::size_t stateOffset = 0;
};

struct PlanData {
  SymbolTable symbols;
  std::vector<SlotPlan> slots;
  std::vector<StepPlan> steps;
  std::vector<int> inputSlots;
  std::vector<int> outputSlots;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
  std::vector<Fact> inputFacts;
  std::vector<Fact> outputFacts;
  std::vector<std::size_t> bufferBytes;  // fixed sizes; dynamic buffers grow
  std::size_t scratchBytes = 0;
  std::size_t stateBytes = 0;
  std::size_t maxInputs = 0;
  std::size_t maxOutputs = 0;
  bool fixed = true;
  bool stateful = false;
  int threads = 1;
  std::size_t maxTensorBytes = 0;
  bool reducedPrecision = false;
  // Shared by the kernels compiled at planning and at run time.
  std::shared_ptr<PackedWeights> packedWeights = std::make_shared<PackedWeights>();
};

}  // namespace platform::onnxrt
