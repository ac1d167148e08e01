// Conversion of a typed graph to frame-by-frame form along one symbol.
//
// Every value is followed along the graph with where its streaming axis
// lies and its delay: at run n it holds frame n - delay of the
// whole-sequence value. Where streams of different delays meet, the less
// delayed one goes through a delay line. Each operator says how it runs
// frame by frame (unchanged, or replaced by a form that keeps past frames)
// or refuses. Finally the symbol becomes the pulse and analysis settles
// every shape.

#include "platform/onnxrt/Graph/Analysis.h"
#include "platform/onnxrt/Graph/Rewrites.h"
#include "platform/onnxrt/Graph/GraphData.h"
#include "platform/onnxrt/Graph/StreamingGraph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"
#include "platform/onnxrt/Ops/InternalOps.h"

#include <algorithm>
#include <map>

namespace platform::onnxrt {
namespace {

struct Converter {
  const GraphData& source;
  Symbol symbol;
  GraphData out;
  std::vector<int> mapped;          // source value -> value in `out`
  std::vector<StreamInfo> streams;  // per source value
  std::map<std::pair<int, std::int64_t>, int> delayed;  // (value in out, frames) -> delayed value

  Converter(const GraphData& g, Symbol s) : source(g), symbol(s) {
    out.symbols = g.symbols;
    out.opset = g.opset;
    mapped.assign(g.values.size(), -1);
    streams.assign(g.values.size(), StreamInfo{});
  }

  int copyValue(int v) {
    if (mapped[v] >= 0) return mapped[v];
    const ValueData& value = source.values[v];
    Fact fact;
    if (value.fact.value) fact = value.fact;  // constants keep their value
    mapped[v] = out.addValue(value.name, fact);
    if (value.fact.value) out.values[mapped[v]].declared = fact;
    return mapped[v];
  }

  int delayLine(int value, int axis, std::int64_t frames) {
    auto key = std::make_pair(value, frames);
    if (auto it = delayed.find(key); it != delayed.end()) return it->second;
    NodeData node;
    node.name = out.uniqueName(out.values[value].name + ".delay" + std::to_string(frames));
    node.op = makeDelayLineOp(axis, frames);
    node.inputs = {value};
    const int result = out.addValue(node.name);
    node.outputs = {result};
    out.nodes.push_back(std::move(node));
    delayed[key] = result;
    return result;
  }

  void convert(const std::vector<std::vector<std::pair<int, int>>>& consumers) {
    for (int v : source.inputs) {
      const int axis = streamingAxisOf(source.values[v].fact, symbol);
      if (axis < 0) {
        throw OnnxError(OnnxError::Kind::streamingNotPossible,
                        "input \"" + source.values[v].name + "\" does not carry the streaming axis");
      }
      streams[v] = StreamInfo{axis, false, 0};
      out.inputs.push_back(copyValue(v));
    }
    for (const NodeData& node : source.nodes) {
      try {
        convertNode(node, consumers);
      } catch (const OnnxError& e) {
        throw e.atNode(node.name, std::string(node.op->type()));
      }
    }
    for (int v : source.outputs) {
      if (!streams[v].streamed()) {
        throw OnnxError(OnnxError::Kind::streamingNotPossible,
                        "output \"" + source.values[v].name + "\" does not carry the streaming axis");
      }
      out.outputs.push_back(mapped[v]);
    }
  }

  void convertNode(const NodeData& node, const std::vector<std::vector<std::pair<int, int>>>& consumers) {
    std::vector<Fact> inFacts;
    std::vector<StreamInfo> inStreams;
    bool anyStreamed = false;
    for (int in : node.inputs) {
      inFacts.push_back(in >= 0 ? source.values[in].fact : Fact::missing());
      inStreams.push_back(in >= 0 ? streams[in] : StreamInfo{});
      if (in >= 0 && streams[in].streamed()) anyStreamed = true;
    }
    std::vector<Fact> outFacts;
    std::vector<bool> used;
    for (int o : node.outputs) {
      outFacts.push_back(source.values[o].fact);
      const bool isOutput = std::find(source.outputs.begin(), source.outputs.end(), o) != source.outputs.end();
      used.push_back(isOutput || !consumers[o].empty());
    }

    if (!anyStreamed) {
      emit(node, node.op, mappedInputs(node));
      for (std::size_t i = 0; i < node.outputs.size(); ++i) {
        const int axis = streamingAxisOf(outFacts[i], symbol);
        if (axis >= 0 && !node.op->constantAlongNewAxes()) {
          rejectStreaming("the operator makes values along the streaming axis from its length");
        }
        streams[node.outputs[i]] = axis >= 0 ? StreamInfo{axis, true, 0} : StreamInfo{};
      }
      return;
    }

    // Align the delays of the streamed inputs.
    std::int64_t delay = 0;
    bool allConstant = true;
    for (const StreamInfo& s : inStreams) {
      if (s.delayed()) {
        delay = std::max(delay, s.delay);
        allConstant = false;
      }
    }
    std::vector<int> inputs = mappedInputs(node);
    if (node.op->alignsStreams()) {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        StreamInfo& s = inStreams[i];
        if (!s.delayed() || s.delay == delay) continue;
        inputs[i] = delayLine(inputs[i], s.axis, delay - s.delay);
        s.delay = delay;
      }
    }

    StreamContext context{symbol, source.symbols, inFacts, outFacts, inStreams, used, delay};
    const StreamDecision decision = node.op->stream(context);
    if (!decision.replace) {
      emit(node, node.op, inputs);
      for (std::size_t i = 0; i < node.outputs.size(); ++i) {
        const int axis = streamingAxisOf(outFacts[i], symbol);
        streams[node.outputs[i]] = axis >= 0 ? StreamInfo{axis, allConstant, allConstant ? 0 : delay} : StreamInfo{};
      }
      return;
    }
    // A chain of replacement nodes; the last gives the node's outputs.
    int previous = -1;
    for (std::size_t k = 0; k < decision.steps.size(); ++k) {
      const StreamStep& step = decision.steps[k];
      std::vector<int> args;
      for (const StreamArg& a : step.args) {
        switch (a.kind) {
          case StreamArg::Kind::input: args.push_back(inputs[static_cast<std::size_t>(a.index)]); break;
          case StreamArg::Kind::previous: args.push_back(previous); break;
          case StreamArg::Kind::constant: {
            const std::string name = out.uniqueName(node.name + ".constant");
            const DataType logical = a.constant.type();
            args.push_back(out.addConstant(name, a.constant, logical));
            break;
          }
        }
      }
      if (k + 1 == decision.steps.size()) {
        emit(node, step.op, args);
      } else {
        NodeData n;
        n.name = out.uniqueName(node.name + "." + std::string(step.op->type()));
        n.op = step.op;
        n.inputs = args;
        previous = out.addValue(n.name);
        n.outputs = {previous};
        out.nodes.push_back(std::move(n));
      }
    }
    for (std::size_t i = 0; i < node.outputs.size(); ++i) {
      const int axis = streamingAxisOf(outFacts[i], symbol);
      const std::int64_t d = i < decision.outputDelays.size() ? decision.outputDelays[i] : delay;
      if (axis >= 0 && d < 0) rejectStreaming("the output would lead its input");
      streams[node.outputs[i]] = axis >= 0 ? StreamInfo{axis, false, d} : StreamInfo{};
    }
  }

  std::vector<int> mappedInputs(const NodeData& node) {
    std::vector<int> inputs;
    for (int in : node.inputs) inputs.push_back(in >= 0 ? copyValue(in) : -1);
    return inputs;
  }

  void emit(const NodeData& node, OpPtr op, std::vector<int> inputs) {
    NodeData n;
    n.name = node.name;
    n.op = std::move(op);
    n.inputs = std::move(inputs);
    for (int o : node.outputs) n.outputs.push_back(copyValue(o));
    out.nodes.push_back(std::move(n));
  }
};

}  // namespace

StreamingGraph TypedGraph::toStreaming(Symbol axis, std::int64_t pulse) const try {
  if (!axis.isValid() || axis.id() >= data_->symbols.size()) {
    throw OnnxError(OnnxError::Kind::invalidGraphEdit, "the streaming symbol belongs to no graph of these");
  }
  if (pulse < 1) throw OnnxError(OnnxError::Kind::invalidGraphEdit, "the pulse must be at least one frame");
  GraphData source = *data_;
  source.prune();
  // Branches settled at load run as part of the graph; only a branch
  // chosen at run time stops the conversion.
  if (inlineSettledBranches(source)) {
    analyseGraph(source, AnalysisMode::strict);
    source.prune();
  }
  Converter converter(source, axis);
  converter.convert(source.consumers());

  auto data = std::make_unique<GraphData>(std::move(converter.out));
  // The symbol becomes the pulse in the inputs; analysis settles the rest.
  for (int v : data->inputs) {
    Fact& fact = data->values[v].fact;
    fact = source.values[source.find(data->values[v].name)].fact;
    for (Dim& d : *fact.shape) d = d.substituted(axis, pulse);
    data->values[v].declared = fact;
  }
  data->linkProducers();
  analyseGraph(*data, AnalysisMode::strict);
  requireSettled(*data);

  std::vector<std::int64_t> delays;
  std::vector<int> axes;
  for (int v : source.outputs) {
    const StreamInfo& s = converter.streams[v];
    delays.push_back(s.constantAlongAxis ? 0 : s.delay);
    axes.push_back(s.axis);
  }
  return StreamingGraph(std::move(data), axis, pulse, std::move(delays), std::move(axes));
} catch (const std::bad_alloc&) {
  throw outOfMemory();
}

}  // namespace platform::onnxrt
