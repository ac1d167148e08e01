// Conformer blocks (feed-forward, multi-head attention, depthwise
// convolution, feed-forward, layer norm) with random weights, appended to a
// model builder at given widths over [frames, width] activations: the layer
// code of the runtime benchmark's block and of the real-width generators.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

namespace dezerezizi::models {

// The defaults give activations of [188, 1024]. The heads must divide the width, and the kernel
// must be odd for the convolution to keep the frame count.
struct ConformerWidths {
  std::int64_t frames = 188;
  std::int64_t width = 1024;
  std::int64_t heads = 8;
  std::int64_t expansion = 4096;
  std::int64_t kernel = 31;
};

// Each layer method appends its nodes at once and returns the name of its output, which the next
// call takes as input. Random tensors draw consecutive seeds, so the order of calls decides the
// weights: adding or moving a layer changes those of the layers after it.
class ConformerBlockBuilder {
 public:
  using Attributes = platform::onnxrt::Attributes;
  using Ints = std::vector<std::int64_t>;
  using Shape = platform::onnxrt::Shape;
  using Tensor = platform::onnxrt::Tensor;

  // With `float16Weights`, matrices are stored in float16 and widened by a
  // Cast the runtime folds at planning.
  ConformerBlockBuilder(platform::onnxrt::test::ModelBuilder& builder, ConformerWidths widths, std::uint32_t seed = 1,
                        bool float16Weights = false)
      : b_(builder), w_(widths), seed_(seed), float16_(float16Weights) {}

  // Applies to layers appended from now on; the seed runs on.
  void setWidths(ConformerWidths widths) { w_ = widths; }
  const ConformerWidths& widths() const noexcept { return w_; }

  std::string weight(Shape shape, float scale) {
    const std::string name = b_.fresh("w");
    Tensor values = platform::onnxrt::test::randomTensor(shape, seed_++, scale);
    // Biases and other vectors stay in float32 even with float16 weights.
    if (!float16_ || shape.size() < 2) {
      b_.initializer(name, values);
      return name;
    }
    const auto floats = values.values<float>();
    std::vector<std::uint16_t> half(floats.size());
    for (std::size_t i = 0; i < floats.size(); ++i) half[i] = toHalf(floats[i]);
    b_.initializer(name, Tensor::of<std::uint16_t>(shape, std::span<const std::uint16_t>(half)));
    // The Cast gives float32 back, so callers use the returned name the same way in both modes.
    return op("Cast", {name}, Attributes{{"to", std::int64_t{1}}});
  }
  std::string constant(Tensor t) {
    const std::string name = b_.fresh("c");
    b_.initializer(name, t);
    return name;
  }
  std::string op(const std::string& type, std::vector<std::string> inputs, Attributes a = {}) {
    const std::string out = b_.fresh(type);
    b_.node(type, inputs, {out}, a);
    return out;
  }
  std::string layerNorm(const std::string& x) {
    return op("LayerNormalization", {x, constant(platform::onnxrt::test::randomTensor({w_.width}, seed_++, 1.0f)),
                                     constant(platform::onnxrt::test::randomTensor({w_.width}, seed_++, 0.1f))});
  }
  // The scale offsets the growth of a sum over more inputs: 1024 inputs give 1 / 32. The braced
  // lists are evaluated left to right, so the matrix draws its seed before the bias.
  std::string linear(const std::string& x, std::int64_t in, std::int64_t out) {
    const float scale = 1.0f / std::sqrt(static_cast<float>(in));
    return op("Add", {op("MatMul", {x, weight({in, out}, scale)}), weight({out}, 0.1f)});
  }
  std::string swish(const std::string& x) { return op("Mul", {x, op("Sigmoid", {x})}); }
  // Widens to the expansion, narrows again and adds half the result to the input, which needs both
  // at the same width.
  std::string feedForward(const std::string& x) {
    const std::string h = swish(linear(layerNorm(x), w_.width, w_.expansion));
    const std::string y = linear(h, w_.expansion, w_.width);
    return op("Add", {x, op("Mul", {y, constant(Tensor::scalar(0.5f))})});
  }
  std::string attention(const std::string& x) {
    // Integer division: 1024 over 8 heads gives 128. A remainder would make the Reshape below fail
    // on the element count.
    const std::int64_t headWidth = w_.width / w_.heads;
    const std::string n = layerNorm(x);
    const std::string heads3 = constant(Tensor::of<std::int64_t>({3}, {w_.frames, w_.heads, headWidth}));
    // [188, 1024] becomes [188, 8, 128] and then [8, 188, 128]; with the heads in front, MatMul
    // treats each one separately.
    auto split = [&](const std::string& t) {
      return op("Transpose", {op("Reshape", {t, heads3})}, Attributes{{"perm", Ints{1, 0, 2}}});
    };
    const std::string q = split(linear(n, w_.width, w_.width));
    // The keys end as [8, 128, 188], so queries times keys give one [188, 188] score table per
    // head.
    const std::string k = op("Transpose", {split(linear(n, w_.width, w_.width))}, Attributes{{"perm", Ints{0, 2, 1}}});
    const std::string v = split(linear(n, w_.width, w_.width));
    const std::string scores =
        op("Mul", {op("MatMul", {q, k}), constant(Tensor::scalar(1.0f / std::sqrt(float(headWidth))))});
    // Normalizes over the last axis, so each frame's weights over the frames it attends to sum to
    // 1.
    const std::string weights = op("Softmax", {scores}, Attributes{{"axis", std::int64_t{-1}}});
    // Frames must lead again before the heads are flattened; reshaping directly would mix values
    // of different frames.
    const std::string context = op("Transpose", {op("MatMul", {weights, v})}, Attributes{{"perm", Ints{1, 0, 2}}});
    const std::string flat = op("Reshape", {context, constant(Tensor::of<std::int64_t>({2}, {w_.frames, w_.width}))});
    return op("Add", {x, linear(flat, w_.width, w_.width)});
  }
  std::string convolution(const std::string& x) {
    const std::int64_t width = w_.width, kernel = w_.kernel;
    // Doubled because the gate below uses one half to scale the other, which brings the width
    // back.
    const std::string in = linear(layerNorm(x), width, 2 * width);
    // Split has two outputs and op names only one, so the node is added directly, with both names
    // built from one fresh name.
    const std::string halves = b_.fresh("Split");
    b_.node("Split", {in, constant(Tensor::of<std::int64_t>({2}, {width, width}))}, {halves + "a", halves + "b"},
            Attributes{{"axis", std::int64_t{1}}});
    const std::string gated = op("Mul", {halves + "a", op("Sigmoid", {halves + "b"})});
    // Conv expects batch, channels, length: [188, 1024] is turned to [1024, 188] and gains a
    // leading batch of 1.
    const std::string channels = op("Unsqueeze", {op("Transpose", {gated}, Attributes{{"perm", Ints{1, 0}}}),
                                                  constant(Tensor::of<std::int64_t>({1}, {0}))});
    // One group per channel makes it depthwise, hence the 1 in the weight shape. A kernel of 31
    // pads 15 on each side and keeps 188 frames; a kernel of 32 would give 189, which could not be
    // added to the input.
    const std::string conv = op("Conv", {channels, weight({width, 1, kernel}, 0.2f), weight({width}, 0.1f)},
                                Attributes{{"group", width}, {"pads", Ints{kernel / 2, kernel / 2}}});
    Tensor var = platform::onnxrt::test::randomTensor({width}, seed_++, 0.5f);
    // A variance must be positive, as the normalization divides by its root: −0.3 becomes 0.8, and
    // none falls below 0.5.
    for (float& v : var.values<float>()) v = std::fabs(v) + 0.5f;
    const std::string norm = op("BatchNormalization", {conv, weight({width}, 1.0f), weight({width}, 0.1f),
                                                       weight({width}, 0.1f), constant(var)});
    const std::string act = swish(norm);
    const std::string back = op("Transpose", {op("Squeeze", {act, constant(Tensor::of<std::int64_t>({1}, {0}))})},
                                Attributes{{"perm", Ints{1, 0}}});
    return op("Add", {x, linear(back, width, width)});
  }
  // One block; `last` names its output (the final layer norm's).
  std::string block(const std::string& x, const std::string& last = {}) {
    std::string h = feedForward(x);
    h = attention(h);
    h = convolution(h);
    h = feedForward(h);
    // Built by hand since layerNorm picks its own output name. A name passed in must not be in use
    // in the graph yet.
    const std::string out = last.empty() ? b_.fresh("LayerNormalization") : last;
    b_.node("LayerNormalization",
            {h, constant(platform::onnxrt::test::randomTensor({w_.width}, seed_++, 1.0f)),
             constant(platform::onnxrt::test::randomTensor({w_.width}, seed_++, 0.1f))},
            {out});
    return out;
  }

 private:
  static std::uint16_t toHalf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    // Moves the exponent from float32's bias of 127 to float16's 15: 1.0 has 127, gets 15 and ends
    // as 0x3c00.
    const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7fffffu;
    if (exponent <= 0) return static_cast<std::uint16_t>(sign);  // tiny weights flush to zero
    if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
    // Round to nearest even.
    std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1fffu;
    // Judges the 13 dropped bits. On an exact tie only an odd result moves up: 1 + 2^-11 stays
    // 0x3c00, while 1 + 3 · 2^-11 goes from 0x3c01 to 0x3c02. A carry out of the mantissa
    // correctly raises the exponent.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(half);
  }

  // Held by reference, so the model builder must outlive this object.
  platform::onnxrt::test::ModelBuilder& b_;
  ConformerWidths w_;
  std::uint32_t seed_;
  bool float16_;
};

// One 2-D convolution of the real-width subsampling, weights scaled by fan-in.
inline std::string benchConv(ConformerBlockBuilder& layers, const std::string& x, std::int64_t from, std::int64_t to,
                      std::int64_t k, std::int64_t group, std::int64_t stride) {
  using Ints = std::vector<std::int64_t>;
  // Fan-in counts the inputs of one output value: 256 channels in 256 groups with a 3 × 3 kernel
  // give 9, so the scale is 1 / 3. The group count must divide the input channels.
  const std::string w =
      layers.weight({to, from / group, k, k}, 1.0f / std::sqrt(static_cast<float>(from / group * k * k)));
  // With an odd kernel this padding leaves the size divided by the stride, rounded up: 80 at
  // kernel 3 and stride 2 gives 40.
  return layers.op("Conv", {x, w, layers.weight({to}, 0.1f)},
                   platform::onnxrt::Attributes{
                       {"strides", Ints{stride, stride}}, {"pads", Ints{k / 2, k / 2, k / 2, k / 2}}, {"group", group}});
}

}  // namespace dezerezizi::models
