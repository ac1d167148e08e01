/*
 * Writes the aligner's network as an ONNX graph and stores it as a model folder with its metadata.
 * expectedTensors lists the needed weights, and GraphWriter walks that list in step while adding
 * nodes, so the list and the build order must change together. buildGraph returns the serialised
 * graph, which writeModel takes over together with the input lengths to declare. The Architecture
 * methods work out the frame arithmetic, and contract() records it with the vocabulary for whoever
 * runs the model. The tensor names double as initializer names in the graph.
 */
#include "TirlowEngine/Analysis/models/AlignerGraph.h"

#include <cmath>
#include <numeric>
#include <span>
#include <stdexcept>
#include <utility>

#include "platform/ml/Folder/ModelCompiler.h"
#include "platform/ml/Folder/ModelFolder.h"
#include "platform/onnxrt/Core/Tensor.h"
#include "platform/onnxrt/Graph/ModelBuilder.h"

namespace tirlow::aligner {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using platform::onnxrt::DataType;
using platform::onnxrt::Tensor;
using Builder = platform::onnxrt::ModelBuilder;

namespace {

// The feature encoder's group norm keeps its layer's default, not the
// configured epsilon of the transformer's norms.
constexpr float featureNormEpsilon = 1e-5f;
// Added to the variance of the input before its square root.
constexpr float inputVarianceFloor = 1e-7f;

// expectedTensors and GraphWriter both build names from these prefixes; weight() compares the
// results letter by letter.
const std::string encoderPrefix = "wav2vec2.encoder.";
const std::string convPrefix = "wav2vec2.feature_extractor.conv_layers.";

std::string layerPrefix(std::int64_t layer) { return encoderPrefix + "layers." + std::to_string(layer) + "."; }
std::string convLayer(std::int64_t layer) { return convPrefix + std::to_string(layer) + "."; }

// Makes a one-dimensional tensor, the form in which Reshape takes its target shape.
Tensor ints(std::vector<std::int64_t> values) {
  const auto n = static_cast<std::int64_t>(values.size());
  return Tensor::of<std::int64_t>({n}, std::span<const std::int64_t>(values));
}
Tensor floats(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  return Tensor::of<float>(std::move(shape), std::span<const float>(values));
}

// The int64 start value keeps the whole product in 64 bits; an empty shape gives 1, the size of a
// scalar.
std::int64_t product(const std::vector<std::int64_t>& shape) {
  return std::accumulate(shape.begin(), shape.end(), std::int64_t{1}, std::multiplies<>());
}

// Repeats the structural tests for architectures that do not come from a configuration file, such
// as base(). Breaking one throws std::invalid_argument before any division or indexing depends on
// it.
void check(const Architecture& a) {
  const auto fail = [](const std::string& what) { throw std::invalid_argument("aligner graph: " + what); };
  if (a.convWidths.empty() || a.convWidths.size() != a.convKernels.size() ||
      a.convWidths.size() != a.convStrides.size()) {
    fail("the convolutions need as many widths, kernels and strides");
  }
  for (std::size_t i = 0; i < a.convWidths.size(); ++i) {
    if (a.convWidths[i] < 1 || a.convKernels[i] < 1 || a.convStrides[i] < 1) fail("a convolution is empty");
  }
  // The lower bounds come first, so that a head count of zero is caught before the remainder is
  // taken.
  if (a.width < 1 || a.heads < 1 || a.width % a.heads != 0) fail("the width does not split into its heads");
  if (a.positionKernel < 1 || a.positionGroups < 1 || a.width % a.positionGroups != 0) {
    fail("the width does not split into the positional groups");
  }
  if (a.feedForward < 1 || a.layers < 0 || a.classes < 1) fail("a layer is empty");
  if (!(a.layerNormEpsilon > 0)) fail("the norm's epsilon is not positive");
}

// Good for a single build: next_ only moves forward and the builder gathers nodes. Each helper
// adds its nodes and returns the name of its result, which the next one takes as input.
class GraphWriter {
 public:
  GraphWriter(const Architecture& a, const Weights& weights)
      : a_(a), weights_(weights), expected_(expectedTensors(a)) {}

  std::string build() {
    // The batch is fixed at 1, while "N" leaves the number of samples open; writeModel later
    // declares the permitted range.
    b_.input(values::input, DataType::float32, {1, "N"});
    b_.initializer("invSqrt2", floats({1}, {static_cast<float>(1.0 / std::sqrt(2.0))}));
    b_.initializer("one", floats({1}, {1.0f}));
    b_.initializer("half", floats({1}, {0.5f}));
    // In the three shapes, -1 stands for the axis that Reshape works out from the data, so one
    // graph serves any length. For width 768 and 12 heads, headsShape is {1, -1, 12, 64}.
    b_.initializer("signalShape", ints({1, 1, -1}));
    b_.initializer("headsShape", ints({1, -1, a_.heads, a_.width / a_.heads}));
    b_.initializer("widthShape", ints({1, -1, a_.width}));
    // The attention scores are multiplied by 1 / sqrt(head width): 64 gives 0.125.
    const double headWidth = static_cast<double>(a_.width / a_.heads);
    b_.initializer("attentionScale", floats({1}, {static_cast<float>(1.0 / std::sqrt(headWidth))}));

    std::string x = values::input;
    if (a_.normalizeInput) {
      b_.initializer("varianceFloor", floats({1}, {inputVarianceFloor}));
      // Averages over the samples. ReduceMean keeps the reduced axis by default, so the mean and
      // variance are [1, 1] and broadcast over [1, N].
      const platform::onnxrt::Attributes axes{{"axes", std::vector<std::int64_t>{1}}};
      b_.node("ReduceMean", {x}, {"inputMean"}, axes);
      b_.node("Sub", {x, "inputMean"}, {"inputCentered"});
      b_.node("Mul", {"inputCentered", "inputCentered"}, {"inputSquares"});
      b_.node("ReduceMean", {"inputSquares"}, {"inputVariance"}, axes);
      // Without this term constant input would divide 0 by 0. With it the deviation is about
      // 0.000316 and the result is 0.
      b_.node("Add", {"inputVariance", "varianceFloor"}, {"inputVarianceFloored"});
      b_.node("Sqrt", {"inputVarianceFloored"}, {"inputDeviation"});
      b_.node("Div", {"inputCentered", "inputDeviation"}, {values::normalizedInput});
      x = values::normalizedInput;
    }
    // Conv wants [batch, channels, time], so the samples become a single channel: [1, N] turns
    // into [1, 1, N].
    b_.node("Reshape", {x, "signalShape"}, {"signal"});
    x = "signal";

    for (std::size_t i = 0; i < a_.convWidths.size(); ++i) {
      const auto layer = static_cast<std::int64_t>(i);
      const std::string prefix = convLayer(layer);
      // The weight is read before the bias, as expectedTensors lists them; weight() throws on any
      // other order.
      std::vector<std::string> inputs{x, weight(prefix + "conv.weight")};
      if (a_.convBias) inputs.push_back(weight(prefix + "conv.bias"));
      std::string y = b_.fresh("conv");
      // No padding is given, so each layer shortens the signal just as Architecture::frames
      // computes it.
      b_.node("Conv", inputs, {y},
              {{"kernel_shape", std::vector<std::int64_t>{a_.convKernels[i]}},
               {"strides", std::vector<std::int64_t>{a_.convStrides[i]}}});
      if (i == 0) {
        // A group norm of one channel per group: each channel normalised
        // over time, then scaled and shifted.
        const std::string normed = b_.fresh("groupNorm");
        // The elements of a braced list are evaluated left to right, which guarantees that the
        // scale is read before the shift. As separate function arguments their order would be
        // open.
        b_.node("InstanceNormalization", {y, weight(prefix + "layer_norm.weight"), weight(prefix + "layer_norm.bias")},
                {normed}, {{"epsilon", featureNormEpsilon}});
        y = normed;
      }
      // Each layer's result has a fixed name, conv0 for the first, while intermediate values get
      // fresh ones.
      x = gelu(y, values::conv(layer));
    }

    // From here on the channels are the last axis, [1, T, channels], where the layer norm and
    // MatMul work.
    b_.node("Transpose", {x}, {"features"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
    x = layerNorm("features", "wav2vec2.feature_projection.layer_norm.");
    x = linear(x, "wav2vec2.feature_projection.projection.", values::projected);

    // Relative positions from a wide grouped convolution over time; an even
    // kernel centred with one more frame of padding before than after.
    const std::int64_t k = a_.positionKernel;
    const std::string positionPrefix = encoderPrefix + "pos_conv_embed.conv.";
    // Conv needs the channels in front again; the result is turned back before it is added.
    b_.node("Transpose", {x}, {"projectedChannels"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
    // The padding adds up to k - 1, which keeps the number of frames. For k = 128 it is 64 before
    // and 63 after; for k = 5 it is 2 and 2.
    b_.node("Conv", {"projectedChannels", weight(positionPrefix + "weight"), weight(positionPrefix + "bias")},
            {"positionConv"},
            {{"kernel_shape", std::vector<std::int64_t>{k}},
             {"pads", std::vector<std::int64_t>{k / 2, k / 2 - (k % 2 == 0 ? 1 : 0)}},
             {"group", a_.positionGroups}});
    const std::string positions = gelu("positionConv");
    b_.node("Transpose", {positions}, {"positionsT"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
    // Works only because the convolution left the frame count unchanged; both operands are [1, T,
    // width].
    b_.node("Add", {x, "positionsT"}, {"positioned"});
    x = layerNorm("positioned", encoderPrefix + "layer_norm.", values::encoderInput);

    // Each layer takes the previous one's output name. With no layers, x remains the normalised
    // encoder input.
    for (std::int64_t layer = 0; layer < a_.layers; ++layer) x = transformerLayer(x, layer);

    const std::string logits = linear(x, "lm_head.", values::logits);
    // Axis 2 is the class axis of [1, T, classes], so each frame gets log probabilities over the
    // vocabulary.
    b_.node("LogSoftmax", {logits}, {values::output}, {{"axis", std::int64_t{2}}});
    b_.output(values::output, DataType::float32, {1, "T", a_.classes});
    // weight() catches a tensor read out of turn but not one left over at the end of the list,
    // which would mean a part of the network was never built.
    if (next_ != expected_.size()) throw std::logic_error("aligner graph: not every tensor was read");
    return b_.bytes();
  }

 private:
  // The next tensor, which must be `name`; a linear layer's weight is
  // stored as [in, out] for MatMul.
  std::string weight(const std::string& name) {
    // Asking for the exact next name turns any drift between expectedTensors and the build into an
    // error, where it could otherwise put a weight in the wrong place.
    if (next_ >= expected_.size() || expected_[next_].name != name) {
      throw std::logic_error("aligner graph: read " + name + " out of order");
    }
    const ExpectedTensor& tensor = expected_[next_++];
    std::vector<float> values = weights_(tensor);
    // The values come from the caller's function, so their number is compared with the shape
    // before anything is indexed.
    if (static_cast<std::int64_t>(values.size()) != product(tensor.shape)) {
      throw std::invalid_argument("aligner graph: " + name + " has " + std::to_string(values.size()) + " values");
    }
    if (isLinearWeight(name)) {
      // Stored as [out, in], while MatMul with the frames on the left needs [in, out]. For a 2 by
      // 3 weight, the value at index 3 (o = 1, i = 0) moves to index 1.
      const std::int64_t out = tensor.shape[0], in = tensor.shape[1];
      std::vector<float> transposed(values.size());
      for (std::int64_t o = 0; o < out; ++o) {
        for (std::int64_t i = 0; i < in; ++i) {
          transposed[static_cast<std::size_t>(i * out + o)] = values[static_cast<std::size_t>(o * in + i)];
        }
      }
      values = {};
      b_.initializer(name, {in, out}, transposed);
    } else {
      b_.initializer(name, tensor.shape, values);
    }
    return name;
  }

  // Decides by name which weights get transposed. The feature projection is named in full because
  // "projection.weight" does not end in "proj.weight". A new linear layer has to match here: a
  // square weight left untransposed would keep a valid shape and just give wrong results.
  static bool isLinearWeight(const std::string& name) {
    return name.ends_with("proj.weight") || name.ends_with("dense.weight") || name == "lm_head.weight" ||
           name == "wav2vec2.feature_projection.projection.weight";
  }

  // Computes x · W + b on the last axis, using up two tensors of the list, weight then bias. With
  // an empty output name the result gets a fresh one.
  std::string linear(const std::string& x, const std::string& prefix, const std::string& output = {}) {
    // Declarators in one statement are evaluated in turn, so the weight is read first.
    const std::string w = weight(prefix + "weight"), bias = weight(prefix + "bias");
    const std::string product = b_.fresh("mm"), y = output.empty() ? b_.fresh("lin") : output;
    b_.node("MatMul", {x, w}, {product});
    b_.node("Add", {product, bias}, {y});
    return y;
  }

  // Normalises each frame over its channels, with the epsilon from the configuration, unlike the
  // group norm in the feature encoder.
  std::string layerNorm(const std::string& x, const std::string& prefix, const std::string& output = {}) {
    const std::string scale = weight(prefix + "weight"), shift = weight(prefix + "bias");
    const std::string y = output.empty() ? b_.fresh("ln") : output;
    b_.node("LayerNormalization", {x, scale, shift}, {y},
            {{"axis", std::int64_t{-1}}, {"epsilon", static_cast<float>(a_.layerNormEpsilon)}});
    return y;
  }

  // x * 0.5 * (1 + erf(x / sqrt 2)).
  std::string gelu(const std::string& x, const std::string& output = {}) {
    const std::string scaled = b_.fresh("geluIn"), e = b_.fresh("erf"), plus = b_.fresh("erf1"),
                      half = b_.fresh("half"), y = output.empty() ? b_.fresh("gelu") : output;
    // The exact form with the error function, not the tanh approximation. For x = 1, erf(0.7071)
    // is about 0.6827, and 1 · 1.6827 · 0.5 gives 0.8413.
    b_.node("Mul", {x, "invSqrt2"}, {scaled});
    b_.node("Erf", {scaled}, {e});
    b_.node("Add", {e, "one"}, {plus});
    b_.node("Mul", {x, plus}, {half});
    b_.node("Mul", {half, "half"}, {y});
    return y;
  }

  // Splits [1, T, width] into [1, T, heads, head width] and reorders it by perm, so that MatMul
  // treats each head as a matrix of its own.
  std::string heads(const std::string& v, const std::vector<std::int64_t>& perm) {
    const std::string shaped = b_.fresh("heads"), moved = b_.fresh("headsT");
    b_.node("Reshape", {v, "headsShape"}, {shaped});
    b_.node("Transpose", {shaped}, {moved}, {{"perm", perm}});
    return moved;
  }

  // Adds one encoder layer: self-attention, then the feed-forward part, each followed by a
  // residual sum and a norm. The calls that read weights must keep the order in which
  // expectedTensors lists them.
  std::string transformerLayer(const std::string& x, std::int64_t layer) {
    const std::string prefix = layerPrefix(layer);
    // Queries and values become [1, heads, T, head width]. The keys use {0, 2, 3, 1}, which
    // already swaps their last two axes, so the product of q and k is [1, heads, T, T] without
    // another Transpose. Separate statements fix the reading order as q, k, v.
    const std::string q = heads(linear(x, prefix + "attention.q_proj."), {0, 2, 1, 3});
    const std::string k = heads(linear(x, prefix + "attention.k_proj."), {0, 2, 3, 1});
    const std::string v = heads(linear(x, prefix + "attention.v_proj."), {0, 2, 1, 3});
    const std::string scores = b_.fresh("scores"), scaled = b_.fresh("scaled"), weights = b_.fresh("attn"),
                      mixed = b_.fresh("mixed"), back = b_.fresh("mixedT"), joined = b_.fresh("joined"),
                      attended = b_.fresh("res1"), fed = b_.fresh("res2");
    b_.node("MatMul", {q, k}, {scores});
    b_.node("Mul", {scores, "attentionScale"}, {scaled});
    // Normalises each query frame's row, so its weights over all frames sum to 1. No mask is
    // applied: every frame of the input takes part, including any silence a caller pads with.
    b_.node("Softmax", {scaled}, {weights}, {{"axis", std::int64_t{-1}}});
    b_.node("MatMul", {weights, v}, {mixed});
    // Undoes the split. The heads must return next to their slices before the Reshape; joining
    // directly would mix values of different frames.
    b_.node("Transpose", {mixed}, {back}, {{"perm", std::vector<std::int64_t>{0, 2, 1, 3}}});
    b_.node("Reshape", {back, "widthShape"}, {joined});
    // The residual is the layer's unnormalised input, and the norm follows the sum.
    b_.node("Add", {x, linear(joined, prefix + "attention.out_proj.")}, {attended});
    const std::string normed = layerNorm(attended, prefix + "layer_norm.");
    const std::string inner = gelu(linear(normed, prefix + "feed_forward.intermediate_dense."));
    // This residual starts from the normalised value, not from the sum before it.
    b_.node("Add", {normed, linear(inner, prefix + "feed_forward.output_dense.")}, {fed});
    return layerNorm(fed, prefix + "final_layer_norm.", values::layer(layer));
  }

  // Both references must outlive the writer; buildGraph uses it within a single expression.
  const Architecture& a_;
  const Weights& weights_;
  std::vector<ExpectedTensor> expected_;
  // Index of the next tensor to read in expected_.
  std::size_t next_ = 0;
  Builder b_;
};

}  // namespace

// Fills in the dimensions of the base-size model; fields not set here keep the defaults of the
// struct. These strides and kernels give a hop of 320 samples and a first frame of 400.
Architecture Architecture::base(std::int64_t classes) {
  Architecture a;
  a.convWidths = std::vector<std::int64_t>(7, 512);
  a.convKernels = {10, 3, 3, 3, 3, 2, 2};
  a.convStrides = {5, 2, 2, 2, 2, 2, 2};
  a.width = 768;
  a.heads = 12;
  a.feedForward = 3072;
  a.layers = 12;
  a.positionKernel = 128;
  a.positionGroups = 16;
  a.classes = classes;
  return a;
}

// The distance between neighbouring frames is the product of all strides: 5 · 2^6 = 320 samples,
// or 20 ms at 16 kHz.
std::int64_t Architecture::hopSamples() const {
  return std::accumulate(convStrides.begin(), convStrides.end(), std::int64_t{1}, std::multiplies<>());
}

// The number of samples that the first frame sees. Each layer widens the field by kernel - 1
// steps, where a step is the product of the strides before it. For base() the field grows through
// 10, 20, 40, 80, 160 and 240 to 400.
std::int64_t Architecture::receptiveSamples() const {
  std::int64_t field = 1, hop = 1;
  for (std::size_t i = 0; i < convKernels.size(); ++i) {
    field += (convKernels[i] - 1) * hop;
    hop *= convStrides[i];
  }
  return field;
}

// Follows the length through each unpadded convolution, rounding down every time, so dividing by
// the hop would not give the same count. For base(), 16000 samples become 3199, 1599, 799, 399,
// 199, 99 and finally 49 frames. 400 samples give one frame, 399 give none.
std::int64_t Architecture::frames(std::int64_t samples) const {
  std::int64_t n = samples;
  for (std::size_t i = 0; i < convKernels.size(); ++i) {
    if (n < convKernels[i]) return 0;
    n = (n - convKernels[i]) / convStrides[i] + 1;
  }
  return n;
}

namespace values {
std::string conv(std::int64_t layer) { return "conv" + std::to_string(layer); }
std::string layer(std::int64_t layer) { return "layer" + std::to_string(layer); }
}  // namespace values

// Besides names and shapes, the order counts: GraphWriter reads the tensors in exactly this
// sequence. Checking first keeps the divisions below from meeting a zero.
std::vector<ExpectedTensor> expectedTensors(const Architecture& a) {
  check(a);
  std::vector<ExpectedTensor> tensors;
  // The audio enters as one channel; each convolution's width is then the next one's input.
  std::int64_t channels = 1;
  for (std::size_t i = 0; i < a.convWidths.size(); ++i) {
    const std::string prefix = convLayer(static_cast<std::int64_t>(i));
    // Convolution weights are [out, in, kernel]; the first one of base() is {512, 1, 10}.
    tensors.push_back({prefix + "conv.weight", {a.convWidths[i], channels, a.convKernels[i]}});
    if (a.convBias) tensors.push_back({prefix + "conv.bias", {a.convWidths[i]}});
    // Only the first convolution has a norm, matching the i == 0 branch in GraphWriter::build.
    if (i == 0) {
      tensors.push_back({prefix + "layer_norm.weight", {a.convWidths[i]}});
      tensors.push_back({prefix + "layer_norm.bias", {a.convWidths[i]}});
    }
    channels = a.convWidths[i];
  }
  tensors.push_back({"wav2vec2.feature_projection.layer_norm.weight", {channels}});
  tensors.push_back({"wav2vec2.feature_projection.layer_norm.bias", {channels}});
  tensors.push_back({"wav2vec2.feature_projection.projection.weight", {a.width, channels}});
  tensors.push_back({"wav2vec2.feature_projection.projection.bias", {a.width}});
  // The second extent is the channels per group: for base() the shape is {768, 48, 128}.
  tensors.push_back({encoderPrefix + "pos_conv_embed.conv.weight", {a.width, a.width / a.positionGroups, a.positionKernel}});
  tensors.push_back({encoderPrefix + "pos_conv_embed.conv.bias", {a.width}});
  tensors.push_back({encoderPrefix + "layer_norm.weight", {a.width}});
  tensors.push_back({encoderPrefix + "layer_norm.bias", {a.width}});
  for (std::int64_t layer = 0; layer < a.layers; ++layer) {
    const std::string prefix = layerPrefix(layer);
    // In the order the layer reads them: q, k, v, out; norm; feed-forward; norm.
    for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
      tensors.push_back({prefix + "attention." + projection + ".weight", {a.width, a.width}});
      tensors.push_back({prefix + "attention." + projection + ".bias", {a.width}});
    }
    tensors.push_back({prefix + "layer_norm.weight", {a.width}});
    tensors.push_back({prefix + "layer_norm.bias", {a.width}});
    // Linear weights are listed as stored, [out, in]; GraphWriter::weight transposes them on the
    // way into the graph.
    tensors.push_back({prefix + "feed_forward.intermediate_dense.weight", {a.feedForward, a.width}});
    tensors.push_back({prefix + "feed_forward.intermediate_dense.bias", {a.feedForward}});
    tensors.push_back({prefix + "feed_forward.output_dense.weight", {a.width, a.feedForward}});
    tensors.push_back({prefix + "feed_forward.output_dense.bias", {a.width}});
    tensors.push_back({prefix + "final_layer_norm.weight", {a.width}});
    tensors.push_back({prefix + "final_layer_norm.bias", {a.width}});
  }
  tensors.push_back({"lm_head.weight", {a.classes, a.width}});
  tensors.push_back({"lm_head.bias", {a.classes}});
  return tensors;
}

// Calls weights once for each expected tensor, in list order, before it returns, so the function
// and whatever it refers to are needed only during this call.
std::string buildGraph(const Architecture& architecture, const Weights& weights) {
  check(architecture);
  return GraphWriter(architecture, weights).build();
}

// Gathers what a caller must know to feed the model and decode its output. Keys with nothing to
// say, such as a missing word delimiter or no replacements, are left out instead of written as
// null.
nlohmann::ordered_json contract(const nlohmann::ordered_json& vocabulary, std::int64_t blank,
                                std::optional<std::int64_t> wordDelimiter, const std::string& letterCase,
                                const Architecture& architecture, std::int64_t maxSamples,
                                const nlohmann::ordered_json& replacements) {
  nlohmann::ordered_json c;
  c["vocab"] = vocabulary;
  c["blank"] = blank;
  if (wordDelimiter) c["wordDelimiter"] = *wordDelimiter;
  c["letterCase"] = letterCase;
  c["unicodeNormalization"] = "NFC";
  if (!replacements.empty()) c["replacements"] = replacements;
  c["sampleRate"] = 16000;
  // For a hop of 320 samples this is 0.02 seconds, the factor that turns a frame's index into a
  // time.
  c["frameSeconds"] = static_cast<double>(architecture.hopSamples()) / 16000.0;
  // The shortest input that yields a frame; with one sample fewer, Architecture::frames returns 0.
  c["minSamples"] = architecture.receptiveSamples();
  c["maxSamples"] = maxSamples;
  c["input"] = values::input;
  c["output"] = values::output;
  c["computeUnits"] = "cpuOnly";
  return c;
}

void writeModel(const fs::path& folder, std::string onnx, std::int64_t minSamples, const ml::ModelMetadata& metadata) {
  fs::create_directories(folder);
  const fs::path destination = folder / "Aligner.mlmodelc";
  // Clears an earlier model so that none of its files remain among the new ones; a missing folder
  // is no error.
  fs::remove_all(destination);
  // Has to happen before onnx is moved into the map further down.
  ml::FunctionMetadata function = ml::describeGraph(onnx);
  for (ml::FeatureDescription& input : function.inputs) {
    if (input.name != values::input) continue;
    // The graph leaves the length open, so the limits are set here: the batch stays at 1 and the
    // samples run from minSamples to maxSamples, with minSamples as the default shape.
    ml::MultiArrayConstraint& c = input.multiArrayConstraint;
    c.dataType = ml::MultiArrayDataType::float32;
    c.shape = {1, minSamples};
    c.shapeConstraint.type = ml::ShapeConstraintType::range;
    c.shapeConstraint.sizeRangeForDimension = {{1, 1}, {minSamples, maxSamples}};
  }
  ml::ModelFolderMetadata folderMetadata;
  folderMetadata.metadata = metadata;
  // Taken before the next line moves the function away.
  folderMetadata.defaultFunctionName = function.name;
  folderMetadata.functions.push_back(std::move(function));
  std::map<std::string, std::string> graphs;
  graphs.emplace(std::string(ml::defaultFunctionName), std::move(onnx));
  ml::writeModelFolder(destination, folderMetadata, graphs);
}

}  // namespace tirlow::aligner
