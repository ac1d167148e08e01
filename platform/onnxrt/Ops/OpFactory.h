// Builds Ops from ONNX operator names and attributes.
#pragma once

#include "platform/onnxrt/Core/Attributes.h"
#include "platform/onnxrt/Graph/Subgraph.h"
#include "platform/onnxrt/Ops/Op.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::onnxrt {

struct OpRequest {
  std::string_view type;
  const Attributes& attributes;
  int opset = 17;
  int inputCount = 0;  // including optional inputs left out
  int outputCount = 1;
  std::vector<bool> inputPresent;  // per input
  // Graph attributes by name (control flow); their captured outer values
  // follow the node's inputCount inputs.
  const SubgraphMap* subgraphs = nullptr;

  bool has(int input) const {
    return input < inputCount && (inputPresent.empty() || inputPresent[static_cast<std::size_t>(input)]);
  }
  // Throws invalidNode unless min <= count <= max.
  void expectInputs(int min, int max) const;
  void expectOutputs(int min, int max) const;
};

using OpMaker = std::function<OpPtr(const OpRequest&)>;
using OpTable = std::map<std::string, OpMaker, std::less<>>;

// Throws OnnxError(unsupportedOperator) for an operator the runtime lacks.
OpPtr makeOp(const OpRequest& request);
bool isSupportedOperator(std::string_view type);
std::vector<std::string> supportedOperators();

// Each group of operators adds its makers.
void addElementwiseOps(OpTable& table);
void addShapeOps(OpTable& table);
void addDataOps(OpTable& table);
void addLinearOps(OpTable& table);
void addConvOps(OpTable& table);
void addPoolOps(OpTable& table);
void addNormalizationOps(OpTable& table);
void addReduceOps(OpTable& table);
void addRecurrentOps(OpTable& table);
void addControlFlowOps(OpTable& table);
void addIndexingOps(OpTable& table);
void addTypeAndSizeOps(OpTable& table);
void addMathOps(OpTable& table);
void addChannelStatisticsOps(OpTable& table);
void addResizeOps(OpTable& table);
void addSignalOps(OpTable& table);
void addSimpleRnnOps(OpTable& table);
void addQuantizedOps(OpTable& table);
void addRegionOps(OpTable& table);

}  // namespace platform::onnxrt
