// A model's graph as read from its bytes, before every fact is settled:
// its inputs' facts can be declared, its inputs and outputs chosen by name,
// and analysis works out the type and shape of every value.
#pragma once

#include "platform/onnxrt/Core/Fact.h"
#include "platform/onnxrt/Graph/Analysis.h"
#include "platform/onnxrt/Graph/ReadOptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::onnxrt {

struct GraphData;
class TypedGraph;

class Graph {
 public:
  // Parses, checks (the ONNX checker and ONNX shape inference) and reads a
  // model. Throws OnnxError: malformedModel, unsupportedModel,
  // unsupportedOperator (naming the node), limitExceeded.
  static Graph read(std::span<const std::byte> bytes, const ReadOptions& options = {});
  static Graph read(std::string_view bytes, const ReadOptions& options = {});

  Graph(const Graph& other);
  Graph& operator=(const Graph& other);
  Graph(Graph&&) noexcept;
  Graph& operator=(Graph&&) noexcept;
  ~Graph();

  // The symbol of that name in the graph's table, created on first use.
  Symbol symbol(std::string_view name);
  const SymbolTable& symbols() const;
  int opset() const;
  // A digest of the file the graph was read from (with ReadOptions::keepAlive,
  // else 0): of everything but its large weights, and a few bytes of each.
  std::uint64_t sourceDigest() const;

  std::size_t inputCount() const;
  std::size_t outputCount() const;
  std::vector<std::string> inputNames() const;
  std::vector<std::string> outputNames() const;
  const Fact& inputFact(std::size_t index) const;
  const Fact& outputFact(std::size_t index) const;

  // Declares what input `index` holds; facts derived from the file's own
  // declarations are dropped, analysis works them out again.
  void setInputFact(std::size_t index, DataType type, DimShape shape);
  // Makes these values the graph's inputs, in this order. A name may be an
  // intermediate value, which cuts off what computes it.
  void selectInputs(const std::vector<std::string>& names);
  // Makes these values (or the first outputs of these nodes) the outputs.
  void selectOutputs(const std::vector<std::string>& names);

  // Settles the type and shape of every value it can; see AnalysisMode.
  std::vector<AnalysisNote> analyse(AnalysisMode mode = AnalysisMode::strict);
  // The typed form: analysis (strict) and the check that every value the
  // outputs need is settled.
  TypedGraph intoTyped() const&;
  // The same, taking this graph's values instead of sharing them, so that
  // constants folded away are freed at once (leaves this graph empty).
  TypedGraph intoTyped() &&;

 private:
  explicit Graph(std::unique_ptr<GraphData> data);
  std::unique_ptr<GraphData> data_;
};

}  // namespace platform::onnxrt
