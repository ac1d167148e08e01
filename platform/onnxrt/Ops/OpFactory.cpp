/*
 * Keeps one table from operator name to maker and answers creation and support queries from it.
 * The table is filled on first use by the add functions of the operator groups and is only read
 * afterwards. Makers call the expect functions on their request to check input and output counts
 * before building the Op.
 */
#include "platform/onnxrt/Ops/OpFactory.h"

namespace platform::onnxrt {
namespace {

const OpTable& table() {
  // A function-local static is initialised once, even when several threads arrive together.
  static const OpTable t = [] {
    OpTable made;
    addElementwiseOps(made);
    addShapeOps(made);
    addDataOps(made);
    addLinearOps(made);
    addConvOps(made);
    addPoolOps(made);
    addNormalizationOps(made);
    addReduceOps(made);
    addRecurrentOps(made);
    addControlFlowOps(made);
    addIndexingOps(made);
    addTypeAndSizeOps(made);
    addMathOps(made);
    addChannelStatisticsOps(made);
    addResizeOps(made);
    addSignalOps(made);
    addSimpleRnnOps(made);
    // The quantized operators (QuantizedOps.cpp, integer convolutions in ConvOps.cpp).
    addQuantizedOps(made);
    addRegionOps(made);
    return made;
  }();
  return t;
}

}  // namespace

void OpRequest::expectInputs(int min, int max) const {
  if (inputCount < min || inputCount > max) {
    failNode("takes " + std::to_string(min) + (min == max ? "" : " to " + std::to_string(max)) + " inputs, not " +
             std::to_string(inputCount));
  }
  // Only the first min inputs must be present; later ones may be counted yet left out.
  for (int i = 0; i < min; ++i) {
    if (!has(i)) failNode("input " + std::to_string(i) + " is required");
  }
}

void OpRequest::expectOutputs(int min, int max) const {
  if (outputCount < min || outputCount > max) {
    failNode("gives " + std::to_string(min) + (min == max ? "" : " to " + std::to_string(max)) +
             " outputs, not " + std::to_string(outputCount));
  }
}

OpPtr makeOp(const OpRequest& request) {
  // The table's transparent comparison lets a string_view be looked up without building a string.
  auto it = table().find(request.type);
  if (it == table().end()) throw OnnxError::unknownOperator(std::string(request.type), request.opset, "");
  return it->second(request);
}

bool isSupportedOperator(std::string_view type) { return table().count(type) != 0; }

std::vector<std::string> supportedOperators() {
  std::vector<std::string> names;
  for (const auto& [name, maker] : table()) names.push_back(name);
  return names;
}

}  // namespace platform::onnxrt
