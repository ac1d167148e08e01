#include "noisereducer/src/runtime/graph_preparation.h"

#include "noisereducer/src/runtime/config_values.h"
#include "noisereducer/src/runtime/error.h"
#include "noisereducer/src/runtime/logging.h"

#include "platform/onnxrt/Core/Log.h"
#include "platform/onnxrt/Core/OnnxError.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/StreamingGraph.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace noisereducer {

namespace rt = platform::onnxrt;

namespace {

// Dimensions the configuration gives must stay far from overflow in the
// products the shapes form; the runtime checks the sizes of the values.
constexpr std::uint64_t max_dimension = std::uint64_t{1} << 31;

std::int64_t dimension(std::uint64_t value, const char* name) {
  if (value > max_dimension) {
    throw error(std::string(name) + " " + std::to_string(value) + " is larger than a graph dimension may be");
  }
  return static_cast<std::int64_t>(value);
}

struct named_input {
  const char* name;
  const char* label;  // the name as the debug record lays it out
  rt::DimShape shape;
};

struct graph_kind {
  const char* member;
  const char* title;          // for errors
  const char* start_message;  // debug, once the graph is read
  const char* input_title;    // debug record of the input shapes
  const char* init_message;   // information, after the streaming conversion
};

constexpr graph_kind encoder_kind{"enc.onnx", "encoder", "Start init encoder.", "Encoder input: ", "Init encoder"};
constexpr graph_kind erb_decoder_kind{"erb_dec.onnx", "ERB decoder", "Start init ERB decoder.", "ERB decoder input: ",
                                      "Init ERB decoder"};
constexpr graph_kind df_decoder_kind{"df_dec.onnx", "DF decoder", "Start init DF decoder.", "DF decoder input: ",
                                     "Init DF decoder"};

rt::Graph read_graph(std::span<const std::byte> bytes) {
  return rt::Graph::read(bytes, rt::ReadOptions{.ignoreOutputFacts = true});
}

void log_inputs(const graph_kind& kind, const std::vector<named_input>& inputs, const rt::SymbolTable& symbols) {
  NOISEREDUCER_LOG(logging::level::debug, logging::runtime_target, [&] {
    std::string text(kind.input_title);
    text.append("\n");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      text.append(" ").append(inputs[i].label).append("[");
      text.append(rt::toString(inputs[i].shape, symbols)).append("]");
      if (i + 1 < inputs.size()) text.append("\n");
    }
    return text;
  }());
}

// Steps 6 to 8 of every preparation: declare and select the inputs (and
// the outputs when named), settle, type, simplify and stream the graph.
rt::TypedGraph to_streaming(const graph_kind& kind, rt::Graph& graph, rt::Symbol s,
                            const std::vector<named_input>& inputs, const std::vector<std::string>& outputs) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    graph.setInputFact(i, rt::DataType::float32, inputs[i].shape);
    names.emplace_back(inputs[i].name);
  }
  graph.selectInputs(names);
  if (!outputs.empty()) graph.selectOutputs(outputs);
  graph.analyse(rt::AnalysisMode::carryOn);
  rt::TypedGraph typed = graph.intoTyped();
  typed.simplify();
  rt::TypedGraph streamed = typed.toStreaming(s, 1).intoTyped();
  NOISEREDUCER_LOG(logging::level::info, logging::runtime_target, std::string(kind.init_message));
  return streamed;
}

template <class Steps>
rt::TypedGraph prepare(const graph_kind& kind, Steps&& steps) {
  try {
    return steps();
  } catch (const rt::OnnxError& e) {
    throw error(std::string("Could not prepare the ") + kind.title + " graph (" + kind.member + ")", error(e.what()));
  } catch (const error& e) {
    throw error(std::string("Could not prepare the ") + kind.title + " graph (" + kind.member + ")", e);
  }
}

}  // namespace

void forward_runtime_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    rt::setLogHandler([](rt::LogLevel at, std::string_view message) {
      const logging::level mapped = at == rt::LogLevel::warning ? logging::level::warn
                                    : at == rt::LogLevel::info  ? logging::level::info
                                                                : logging::level::debug;
      NOISEREDUCER_LOG(mapped, "platform::onnxrt", message);
    });
  });
}

rt::TypedGraph prepare_encoder(std::span<const std::byte> bytes, const ini_section& df, const ini_section& noisemodel,
                               std::uint64_t channels) {
  (void)noisemodel;
  return prepare(encoder_kind, [&] {
    rt::Graph graph = read_graph(bytes);
    NOISEREDUCER_LOG(logging::level::debug, logging::runtime_target, std::string(encoder_kind.start_message));
    const rt::Symbol s = graph.symbol("S");
    const std::int64_t nb_erb = dimension(read_unsigned(df, "df", "nb_erb"), "nb_erb");
    const std::int64_t nb_df = dimension(read_unsigned(df, "df", "nb_df"), "nb_df");
    const std::int64_t ch = dimension(channels, "channels");
    const std::vector<named_input> inputs = {
        {"feat_erb", "feat_erb  ", {ch, 1, s, nb_erb}},
        {"feat_spec", "feat_spec ", {ch, 2, s, nb_df}},
    };
    log_inputs(encoder_kind, inputs, graph.symbols());
    rt::TypedGraph streamed =
        to_streaming(encoder_kind, graph, s, inputs, {"e0", "e1", "e2", "e3", "emb", "c0", "lsnr"});
    streamed.optimise();
    return streamed;
  });
}

rt::TypedGraph prepare_erb_decoder(std::span<const std::byte> bytes, const ini_section& df,
                                   const ini_section& noisemodel, std::uint64_t channels,
                                   MaskReduction mask_reduction) {
  return prepare(erb_decoder_kind, [&] {
    rt::Graph graph = read_graph(bytes);
    NOISEREDUCER_LOG(logging::level::debug, logging::runtime_target, std::string(erb_decoder_kind.start_message));
    const rt::Symbol s = graph.symbol("S");
    const std::int64_t nb_erb = dimension(read_unsigned(df, "df", "nb_erb"), "nb_erb");
    const std::int64_t conv_ch = dimension(read_unsigned(noisemodel, "noisemodel", "conv_ch"), "conv_ch");
    const std::int64_t ch = dimension(channels, "channels");
    const std::vector<named_input> inputs = {
        {"emb", "emb ", {ch, s, (conv_ch * nb_erb) / 4}},
        {"e3", "e3  ", {ch, conv_ch, s, nb_erb / 4}},
        {"e2", "e2  ", {ch, conv_ch, s, nb_erb / 4}},
        {"e1", "e1  ", {ch, conv_ch, s, nb_erb / 2}},
        {"e0", "e0  ", {ch, conv_ch, s, nb_erb}},
    };
    log_inputs(erb_decoder_kind, inputs, graph.symbols());
    rt::TypedGraph streamed = to_streaming(erb_decoder_kind, graph, s, inputs, {});

    if (streamed.outputCount() == 0) throw error("the ERB decoder graph has no outputs");
    const std::string mask = streamed.outputNames().front();
    try {
      switch (mask_reduction) {
        case MaskReduction::none: streamed.selectOutputs({"m"}); break;
        case MaskReduction::max:
          streamed.addReduce("reduce_mask_max", rt::ReduceKind::max, mask, {0});
          streamed.selectOutputs({"reduce_mask_max"});
          break;
        case MaskReduction::mean: {
          streamed.addReduce("reduce_mask_sum", rt::ReduceKind::sum, mask, {0});
          const float share = 1.0f / static_cast<float>(channels);
          streamed.addConstant("ch", rt::Tensor::of<float>({1, 1, 1, 1}, {share}));
          streamed.addMul("reduce_mask_div_ch", "reduce_mask_sum", "ch");
          streamed.selectOutputs({"reduce_mask_div_ch"});
          break;
        }
      }
    } catch (const rt::OnnxError& e) {
      throw error(mask_reduction == MaskReduction::none ? "the ERB decoder graph has no node \"m\""
                                                        : "the mask merge cannot be added to the ERB decoder graph",
                  error(e.what()));
    }
    streamed.optimise();
    return streamed;
  });
}

rt::TypedGraph prepare_df_decoder(std::span<const std::byte> bytes, const ini_section& df,
                                  const ini_section& noisemodel, std::uint64_t channels) {
  return prepare(df_decoder_kind, [&] {
    rt::Graph graph = read_graph(bytes);
    NOISEREDUCER_LOG(logging::level::debug, logging::runtime_target, std::string(df_decoder_kind.start_message));
    const rt::Symbol s = graph.symbol("S");
    const std::int64_t nb_erb = dimension(read_unsigned(df, "df", "nb_erb"), "nb_erb");
    const std::int64_t nb_df = dimension(read_unsigned(df, "df", "nb_df"), "nb_df");
    const std::int64_t conv_ch = dimension(read_unsigned(noisemodel, "noisemodel", "conv_ch"), "conv_ch");
    const std::int64_t ch = dimension(channels, "channels");
    const std::vector<named_input> inputs = {
        {"emb", "emb ", {ch, s, (conv_ch * nb_erb) / 4}},
        {"c0", "c0  ", {ch, conv_ch, s, nb_df}},
    };
    log_inputs(df_decoder_kind, inputs, graph.symbols());
    rt::TypedGraph streamed = to_streaming(df_decoder_kind, graph, s, inputs, {"coefs"});
    streamed.optimise();
    return streamed;
  });
}

}  // namespace noisereducer
