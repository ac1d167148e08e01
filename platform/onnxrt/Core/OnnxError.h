// The one error type of the ONNX runtime. Each kind has one sentence; the
// node and operator are named where the failure belongs to one.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace platform::onnxrt {

class OnnxError : public std::runtime_error {
 public:
  enum class Kind {
    malformedModel,        // the bytes are not a valid ONNX model
    unsupportedModel,      // valid, but uses something the runtime does not handle
    unsupportedOperator,   // an operator (or one of its attributes) is not handled
    invalidNode,           // a node's inputs do not fit its operator
    unsettledGraph,        // a value's type or shape could not be worked out
    invalidGraphEdit,      // a name or edit of the graph's interface is wrong
    streamingNotPossible,  // a node has no frame-by-frame form along the axis
    invalidInput,          // a value handed to a run does not match the plan
    limitExceeded,         // a size from the model or from the inputs is too large
    runFailed,             // a kernel met data it cannot compute (an index out of range)
  };

  OnnxError(Kind kind, std::string detail, std::string node = {}, std::string op = {});

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  const std::string& node() const noexcept { return node_; }
  const std::string& op() const noexcept { return op_; }

  // The same error attributed to a node, unless it already names one.
  OnnxError atNode(const std::string& node, const std::string& op) const;

  // An operator the runtime does not run at all, named with its version.
  static OnnxError unknownOperator(const std::string& op, int opset, const std::string& node);

 private:
  OnnxError(Kind kind, std::string detail, std::string node, std::string op, const std::string& message);

  Kind kind_;
  std::string detail_;
  std::string node_;
  std::string op_;
};

// What a step that ran out of memory throws: no allocation failure leaves
// the runtime as std::bad_alloc.
OnnxError outOfMemory();

}  // namespace platform::onnxrt
