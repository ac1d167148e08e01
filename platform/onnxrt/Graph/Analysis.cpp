#include "platform/onnxrt/Graph/Analysis.h"

#include "platform/onnxrt/Core/Log.h"
#include "platform/onnxrt/Exec/Parallel.h"

#include <algorithm>
#include <numeric>

namespace platform::onnxrt {
namespace {

constexpr std::size_t foldLimitBytes = std::size_t{64} << 20;

bool conflicts(const Fact& computed, const Fact& declared) {
  if (computed.type && declared.type && *computed.type != *declared.type) return true;
  if (computed.shape && declared.shape) {
    if (computed.shape->size() != declared.shape->size()) return true;
    for (std::size_t i = 0; i < computed.shape->size(); ++i) {
      const Dim& a = (*computed.shape)[i];
      const Dim& b = (*declared.shape)[i];
      if (a.isConstant() && b.isConstant() && a.value() != b.value()) return true;
    }
  }
  return false;
}

// What the computation says wins; the declaration fills only what it left
// open.
Fact withDeclared(Fact computed, const Fact& declared) {
  if (!computed.type) computed.type = declared.type;
  if (!computed.shape) {
    computed.shape = declared.shape;
  } else if (declared.shape && declared.shape->size() == computed.shape->size()) {
    for (std::size_t i = 0; i < computed.shape->size(); ++i) {
      if (!(*computed.shape)[i].isKnown()) (*computed.shape)[i] = (*declared.shape)[i];
    }
  }
  return computed;
}

std::size_t factBytes(const Fact& f) {
  if (!f.isConcrete()) return SIZE_MAX;
  std::int64_t count = 0;
  try {
    count = elementCount(concrete(*f.shape));
  } catch (const OnnxError&) {
    return SIZE_MAX;
  }
  return static_cast<std::size_t>(count) * elementSize(storageType(*f.type));
}

}  // namespace

std::vector<Tensor> evaluateNode(const Op& op, std::span<const Fact> inputs, std::span<const Fact> outputs) {
  auto kernel = op.compile(inputs, outputs);
  std::vector<const void*> in;
  for (const Fact& f : inputs) in.push_back(f.value ? f.value->rawData() : nullptr);
  in.resize(in.size() + 8, nullptr);  // optional inputs past the last read as absent
  std::vector<Tensor> results;
  std::vector<void*> out;
  for (const Fact& f : outputs) {
    results.emplace_back(storageType(*f.type), concrete(*f.shape));
    out.push_back(results.back().rawData());
  }
  out.resize(out.size() + 8, nullptr);  // outputs past the node's last are not wanted
  std::vector<std::byte> scratch(kernel->scratchBytes() + 64);
  auto* aligned = reinterpret_cast<std::byte*>((reinterpret_cast<std::uintptr_t>(scratch.data()) + 63) & ~std::uintptr_t{63});
  Parallel single(1);
  KernelIo io{in.data(), out.data(), aligned, nullptr, single};
  kernel->run(io);
  return results;
}

std::vector<AnalysisNote> analyseGraph(GraphData& g, AnalysisMode mode, bool quiet) {
  std::vector<AnalysisNote> notes;
  g.linkProducers();
  std::vector<char> isOutput(g.values.size(), 0);
  for (int v : g.outputs) isOutput[v] = 1;
  for (std::size_t v = 0; v < g.values.size(); ++v) {
    ValueData& value = g.values[v];
    if (value.producer >= 0) {
      value.fact = value.declared;
      value.fact.value.reset();
      value.fact.dims.reset();
    } else if (!g.isInput(static_cast<int>(v)) && !value.fact.value) {
      // Neither input, constant nor computed: nothing can settle it.
      value.fact = Fact{};
    }
  }

  auto note = [&](const NodeData& node, const std::string& message) {
    notes.push_back({node.name, std::string(node.op->type()), message});
    if (!quiet) log(LogLevel::info, "Analysis carries on past node " + node.name + " (" + std::string(node.op->type()) +
                            "): " + message);
  };

  for (NodeData& node : g.nodes) {
    std::vector<Fact> inputs;
    inputs.reserve(node.inputs.size());
    bool settled = true;
    bool allConstant = true;
    for (int in : node.inputs) {
      if (in < 0) {
        inputs.push_back(Fact::missing());
        continue;
      }
      const Fact& f = g.values[in].fact;
      if (!f.isComplete()) settled = false;
      if (!f.value) allConstant = false;
      inputs.push_back(f);
    }
    if (!settled) {
      const std::string message = "an input's type or shape is unknown";
      if (mode == AnalysisMode::strict) {
        throw OnnxError(OnnxError::Kind::unsettledGraph, message, node.name, std::string(node.op->type()));
      }
      note(node, message);
      continue;
    }
    std::vector<Fact> outputs;
    try {
      outputs = node.op->infer(inputs);
      if (outputs.size() != node.outputs.size()) {
        // A node may leave trailing outputs unnamed; never more than it has.
        if (outputs.size() < node.outputs.size()) failNode("the node has more outputs than its operator gives");
        outputs.resize(node.outputs.size());
      }
    } catch (const OnnxError& e) {
      if (mode == AnalysisMode::strict) throw e.atNode(node.name, std::string(node.op->type()));
      note(node, e.detail());
      continue;
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      ValueData& out = g.values[node.outputs[i]];
      if (conflicts(outputs[i], out.declared)) {
        const std::string message = "value \"" + out.name + "\" is declared " + out.declared.toString(g.symbols) +
                                    " but computes to " + outputs[i].toString(g.symbols);
        // Only what the file declares for its outputs binds; facts of
        // intermediate values came from ONNX's inference and are advice.
        if (mode == AnalysisMode::strict && isOutput[node.outputs[i]]) {
          throw OnnxError(OnnxError::Kind::invalidNode, message, node.name, std::string(node.op->type()));
        }
        note(node, message);
        out.fact = std::move(outputs[i]);
      } else {
        out.fact = withDeclared(std::move(outputs[i]), out.declared);
      }
    }

    // A test of shapes (a comparison of integers that shapes settled) is
    // folded to its truth value, so that If nodes over it can be settled.
    if (!allConstant && !node.op->isStateful() && !node.outputs.empty() &&
        g.values[node.outputs[0]].fact.type == DataType::boolean) {
      std::vector<Fact> promoted = inputs;
      bool settledContents = true;
      for (Fact& f : promoted) {
        if (f.absent || f.value) continue;
        auto values = constantIntegers(f);
        if (!values || !f.isConcrete() || (*f.type != DataType::int64 && *f.type != DataType::int32)) {
          settledContents = false;
          break;
        }
        Tensor t(*f.type, concrete(*f.shape));
        if (t.elementCount() != static_cast<std::int64_t>(values->size())) {
          settledContents = false;
          break;
        }
        for (std::size_t i = 0; i < values->size(); ++i) {
          if (*f.type == DataType::int64) t.data<std::int64_t>()[i] = (*values)[i];
          else t.data<std::int32_t>()[i] = static_cast<std::int32_t>((*values)[i]);
        }
        f = Fact::constant(std::move(t), *f.type);
      }
      if (settledContents) {
        inputs = std::move(promoted);
        allConstant = true;
      }
    }
    if (!allConstant || node.op->isStateful()) continue;
    bool foldable = true;
    std::size_t inputBytes = 0;
    std::size_t outputBytes = 0;
    for (const Fact& f : inputs) {
      if (!f.absent) inputBytes += f.value->byteSize();
    }
    std::vector<Fact> outFacts;
    for (int out : node.outputs) {
      const Fact& f = g.values[out].fact;
      const std::size_t b = factBytes(f);
      if (b == SIZE_MAX) foldable = false;
      outputBytes = std::min(SIZE_MAX - 1, outputBytes + b);
      outFacts.push_back(f);
    }
    if (!foldable || (outputBytes > foldLimitBytes && outputBytes > inputBytes)) continue;
    // Weights cast or reshaped at every analysis would be copied each time.
    const int shared = outFacts.size() == 1 ? node.op->sharesElements(inputs, outFacts) : -1;
    if (shared >= 0 && static_cast<std::size_t>(shared) < inputs.size() && inputs[shared].value &&
        inputs[shared].value->type() == storageType(*outFacts[0].type) &&
        inputs[shared].value->byteSize() == outputBytes) {
      ValueData& out = g.values[node.outputs[0]];
      out.fact = Fact::constant(inputs[shared].value->reshaped(concrete(*outFacts[0].shape)), out.fact.type);
      continue;
    }
    try {
      std::vector<Tensor> results = evaluateNode(*node.op, inputs, outFacts);
      for (std::size_t i = 0; i < results.size(); ++i) {
        ValueData& out = g.values[node.outputs[i]];
        Fact folded = Fact::constant(std::move(results[i]), out.fact.type);
        out.fact = std::move(folded);
      }
    } catch (const OnnxError& e) {
      if (mode == AnalysisMode::strict) throw e.atNode(node.name, std::string(node.op->type()));
      note(node, e.detail());
    }
  }
  return notes;
}

void requireSettled(const GraphData& g) {
  for (const NodeData& node : g.nodes) {
    for (int out : node.outputs) {
      if (!g.values[out].fact.isComplete()) {
        throw OnnxError(OnnxError::Kind::unsettledGraph,
                        "the type or shape of \"" + g.values[out].name + "\" is unknown", node.name,
                        std::string(node.op->type()));
      }
    }
  }
  for (int v : g.inputs) {
    if (!g.values[v].fact.isComplete()) {
      throw OnnxError(OnnxError::Kind::unsettledGraph,
                      "input \"" + g.values[v].name + "\" needs a declared type and shape");
    }
  }
}

}  // namespace platform::onnxrt
