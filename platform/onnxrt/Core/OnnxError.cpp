#include "platform/onnxrt/Core/OnnxError.h"

namespace platform::onnxrt {

OnnxError outOfMemory() {
  return OnnxError(OnnxError::Kind::limitExceeded, "the model needs more memory than there is");
}

namespace {

std::string where(const std::string& node, const std::string& op) {
  if (node.empty() && op.empty()) return {};
  if (node.empty()) return "operator " + op;
  if (op.empty()) return "node \"" + node + "\"";
  return "operator " + op + " in node \"" + node + "\"";
}

std::string message(OnnxError::Kind kind, const std::string& detail, const std::string& node,
                    const std::string& op) {
  const std::string at = where(node, op);
  const std::string suffix = at.empty() ? detail : at + ": " + detail;
  switch (kind) {
    case OnnxError::Kind::malformedModel: return "The model could not be read: " + suffix + ".";
    case OnnxError::Kind::unsupportedModel: return "The model uses something this runtime does not support: " + suffix + ".";
    case OnnxError::Kind::unsupportedOperator: return "Unsupported " + (at.empty() ? std::string("operator") : at) + ": " + detail + ".";
    case OnnxError::Kind::invalidNode: return "Invalid " + (at.empty() ? std::string("node") : at) + ": " + detail + ".";
    case OnnxError::Kind::unsettledGraph: return "The type or shape of a value could not be settled: " + suffix + ".";
    case OnnxError::Kind::invalidGraphEdit: return "The graph cannot be changed that way: " + suffix + ".";
    case OnnxError::Kind::streamingNotPossible: return "The graph cannot be streamed: " + suffix + ".";
    case OnnxError::Kind::invalidInput: return "An input does not fit the graph: " + suffix + ".";
    case OnnxError::Kind::limitExceeded: return "A size limit was exceeded: " + suffix + ".";
    case OnnxError::Kind::runFailed: return "The graph could not be run: " + suffix + ".";
  }
  return suffix;
}

}  // namespace

OnnxError::OnnxError(Kind kind, std::string detail, std::string node, std::string op)
    : std::runtime_error(message(kind, detail, node, op)),
      kind_(kind),
      detail_(std::move(detail)),
      node_(std::move(node)),
      op_(std::move(op)) {}

OnnxError::OnnxError(Kind kind, std::string detail, std::string node, std::string op, const std::string& text)
    : std::runtime_error(text), kind_(kind), detail_(std::move(detail)), node_(std::move(node)), op_(std::move(op)) {}

OnnxError OnnxError::unknownOperator(const std::string& op, int opset, const std::string& node) {
  const std::string text =
      "Unsupported operator " + op + " (opset " + std::to_string(opset) + ") in node \"" + node + "\"";
  return OnnxError(Kind::unsupportedOperator, "the runtime has no kernel for it", node, op, text);
}

OnnxError OnnxError::atNode(const std::string& node, const std::string& op) const {
  if (!node_.empty()) return *this;
  return OnnxError(kind_, detail_, node, op_.empty() ? op : op_);
}

}  // namespace platform::onnxrt
