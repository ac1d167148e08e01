// The seven legacy Kokoro stage models of the bench profile: the scripted
// graphs (so durations, frames and audio stay those of the scripted
// profile) each with the work of the real family's widths beside them,
// whose result is added to an output times zero so that it must run:
//   albert      ids -> 128 -> 768, twelve layers sharing one 768/3072 block
//   postAlbert  ids -> 512, ten 512/2048 blocks
//   prosody     each frame's token -> 512, eight 512/2048 blocks
//   vocoder     each frame's token -> 512, four 512/4096 blocks, eight
//               7-wide 512-channel convolutions, then transposed convolutions
//               upsampling each frame x10 (256 channels), x6 (128) and
//               x10 (1) to its 600 samples, with 7-wide convolutions
//               between them
// Random weights, uniform in +-1/sqrt(fan-in), from one seeded stream per
// tensor; float32.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Dezerezizi/Kokoro/models/KokoroStageModels.h"
#include "Dezerezizi/Kokoro/models/KokoroV3Models.h"
#include "platform/onnxrt/Core/Tensor.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace dezerezizi::kokoro_models {

namespace bench_detail {

using Tensor = platform::onnxrt::Tensor;

// Collects graph lines as text in body_ and their tensors in initializers_, then splices both into
// a scripted graph. The operator methods append their lines and return the name of the result,
// which the caller passes to the next one, so calls must run in data order. The work ends with an
// Add that ties it to an output, and graph() must then be given that same output name. One object
// serves one graph, since nothing clears the collected lines.
class Heavy {
 public:
  explicit Heavy(std::uint64_t seed) : seed_(seed) {}

  // One counter serves every base, so two calls never give the same name, even though block and
  // upsample both ask for "up". The suffix also keeps a name such as ids_3 apart from the plain
  // ids of a scripted graph.
  std::string fresh(const std::string& base) { return base + "_" + std::to_string(++counter_); }
  void line(const std::string& text) { body_ += "  " + text + "\n"; }

  std::string weight(const std::vector<std::int64_t>& shape, std::int64_t fanIn) {
    // seed_ goes up by one for each tensor, so the values depend on the constructor's seed and on
    // how many weights were drawn before. Adding or moving a weight call changes the tensors drawn
    // after it.
    std::uint64_t state = ++seed_ * 0x9E3779B97F4A7C15ull;
    std::int64_t count = 1;
    for (const auto extent : shape) count *= extent;
    const float scale = 1.0f / std::sqrt(static_cast<float>(fanIn));
    std::vector<float> values(static_cast<std::size_t>(count));
    for (float& v : values) {
      // SplitMix64, 24 bits a value.
      std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      // The top 24 bits fit a float exactly. Times 2^-23 they span 0 to just below 2, and minus 1
      // gives -1 ..< 1: bits of 0 give -1, bits of 2^23 give 0. A fan-in of 4 makes the scale 0.5,
      // so those values lie in -0.5 ..< 0.5.
      v = (static_cast<float>(z >> 40) * 0x1.0p-23f - 1.0f) * scale;
    }
    const std::string name = fresh("w");
    initializers_.emplace_back(name, Tensor::of<float>(shape, std::span<const float>(values)));
    parameters_ += count;
    return name;
  }
  // Leaves seed_ and parameters_ alone, so norm scales, biases and zero factors neither shift the
  // random weights nor count as parameters.
  std::string constant(const std::vector<std::int64_t>& shape, float value) {
    std::int64_t count = 1;
    for (const auto extent : shape) count *= extent;
    const std::vector<float> values(static_cast<std::size_t>(count), value);
    const std::string name = fresh("c");
    initializers_.emplace_back(name, Tensor::of<float>(shape, std::span<const float>(values)));
    return name;
  }

  // [.., in] -> [.., out].
  std::string linear(const std::string& x, std::int64_t in, std::int64_t out) {
    const std::string y = fresh("lin");
    // MatMul works on the last axis, so the `in` by `out` weight serves any leading axes.
    line(y + " = MatMul(" + x + ", " + weight({in, out}, in) + ")");
    return y;
  }
  // x + W2 relu(W1 norm(x)); the same weights when given.
  std::string block(const std::string& x, std::int64_t width, std::int64_t hidden,
                    const std::vector<std::string>& shared = {}) {
    // `shared` is either empty or four names in the order scale, bias, up, down. Empty draws new
    // tensors, for 512/2048 adding 2 * 512 * 2048 = 2,097,152 parameters; given names add none.
    const std::string scale = shared.empty() ? constant({width}, 1.0f) : shared[0];
    const std::string bias = shared.empty() ? constant({width}, 0.0f) : shared[1];
    const std::string up = shared.empty() ? weight({width, hidden}, width) : shared[2];
    const std::string down = shared.empty() ? weight({hidden, width}, hidden) : shared[3];
    const std::string n = fresh("norm"), u = fresh("up"), r = fresh("act"), d = fresh("down"), y = fresh("res");
    line(n + " = LayerNormalization<axis = -1>(" + x + ", " + scale + ", " + bias + ")");
    line(u + " = MatMul(" + n + ", " + up + ")");
    line(r + " = Relu(" + u + ")");
    line(d + " = MatMul(" + r + ", " + down + ")");
    // The sum takes x as it was before the norm and keeps its shape, so blocks can be chained
    // freely.
    line(y + " = Add(" + x + ", " + d + ")");
    return y;
  }
  // [1, in, L] -> [1, out, L], odd kernel, same length.
  std::string conv(const std::string& x, std::int64_t in, std::int64_t out, std::int64_t kernel) {
    const std::string y = fresh("conv"), r = fresh("crelu");
    // Half the kernel on both sides keeps the length: for 7 the pad is 3, and L + 6 - 7 + 1 = L.
    // An even kernel would give L + 1.
    const std::string pad = std::to_string(kernel / 2);
    line(y + " = Conv<kernel_shape = [" + std::to_string(kernel) + "], pads = [" + pad + ", " + pad + "]>(" + x + ", " +
         weight({out, in, kernel}, in * kernel) + ")");
    line(r + " = LeakyRelu<alpha = 0.1>(" + y + ")");
    return r;
  }
  // [1, in, L] -> [1, out, L * factor].
  std::string upsample(const std::string& x, std::int64_t in, std::int64_t out, std::int64_t factor) {
    const std::string y = fresh("up");
    const std::string f = std::to_string(factor);
    // With the kernel as long as the stride, outputs don't overlap: (L - 1) * f + f = L * f
    // samples. Each sample is fed by one input step, so the fan-in is `in` alone. The weight is
    // laid out in, out, kernel, the reverse of Conv's out, in, kernel.
    line(y + " = ConvTranspose<kernel_shape = [" + f + "], strides = [" + f + "]>(" + x + ", " +
         weight({in, out, factor}, in) + ")");
    return y;
  }
  // Embedding rows of the ids (any float tensor of whole ids).
  std::string embed(const std::string& floatIds, std::int64_t width) {
    const std::string flat = fresh("flat"), ids = fresh("ids"), rows = fresh("rows");
    // shapeOf appends its own Constant line while this argument is evaluated, so the shape stands
    // before the Reshape that reads it, as ONNX requires of its nodes. Flattening turns [1, N] or
    // [1, 1, T] into one axis, and the rows come out as [N, width].
    line(flat + " = Reshape(" + floatIds + ", " + shapeOf({-1}) + ")");
    line(ids + " = Cast<to = 7>(" + flat + ")");
    // The table has a row for each scripted id, so ids must stay below scriptedIdCount. The fan-in
    // of 1 leaves the values in -1 ..< 1.
    line(rows + " = Gather<axis = 0>(" + weight({scriptedIdCount, width}, 1) + ", " + ids + ")");
    return rows;
  }
  std::string shapeOf(const std::vector<std::int64_t>& dims) {
    const std::string name = fresh("shape");
    std::string text;
    for (const auto d : dims) text += (text.empty() ? "" : ", ") + std::to_string(d);
    line(name + " = Constant<value = int64[" + std::to_string(dims.size()) + "] {" + text + "}>()");
    return name;
  }
  // `output` = `scripted` + 0 * mean(tanh(work)).
  void addTo(const std::string& output, const std::string& scripted, const std::string& work) {
    const std::string t = fresh("bound"), m = fresh("mean"), z = fresh("none");
    // Tanh holds the work within -1 to 1. An infinite value would otherwise make the mean
    // infinite, and infinity times zero is NaN, which the Add would spread over the whole output.
    line(t + " = Tanh(" + work + ")");
    // Without axes the mean runs over the whole tensor and gives a scalar, so the work's shape
    // need not match the output's. Times the [1] constant it becomes [1], which broadcasts in the
    // Add.
    line(m + " = ReduceMean<keepdims = 0>(" + t + ")");
    line(z + " = Mul(" + m + ", " + constant({1}, 0.0f) + ")");
    line(output + " = Add(" + scripted + ", " + z + ")");
  }

  // The scripted graph with `output`'s assignment renamed and this work
  // appended.
  std::string graph(std::string scripted, const std::string& output) const {
    // The two spaces and " = " match the assignment and not the output's declaration in the
    // signature, which stays and is now met by the appended Add. Scripted lines after the
    // assignment must not read `output`, whose value now comes last.
    const std::string assignment = "  " + output + " = ";
    const auto at = scripted.find(assignment);
    // The scripted text must assign `output` in just this form: if find gives npos, replace throws
    // std::out_of_range. The new name has to equal the one passed as `scripted` when the Add was
    // written.
    scripted.replace(at, assignment.size(), "  " + output + "_scripted = ");
    // The last brace closes the graph, while those of constants such as {1, -1} come earlier.
    // Inserting there puts the work after the scripted nodes, so it can read any of their values.
    const auto close = scripted.rfind('}');
    scripted.insert(close, body_);
    return platform::ml::test::onnxFromText(scripted, initializers_);
  }
  std::int64_t parameters() const { return parameters_; }

 private:
  std::uint64_t seed_;
  int counter_ = 0;
  std::string body_;
  platform::onnxrt::test::Initializers initializers_;
  // Counts elements drawn by weight(), once per tensor however many nodes read it.
  std::int64_t parameters_ = 0;
};

inline std::string albert(std::int64_t& parameters, const std::string& scripted = stage_detail::albert()) {
  Heavy h(1000);
  h.line("input_ids_f = Cast<to = 1>(input_ids)");
  std::string x = h.linear(h.embed("input_ids_f", 128), 128, 768);
  // A braced list is evaluated left to right, so the two weights draw their seeds in a fixed
  // order. The order of names is the one block expects.
  const std::vector<std::string> shared = {h.constant({768}, 1.0f), h.constant({768}, 0.0f), h.weight({768, 3072}, 768),
                                           h.weight({3072, 768}, 3072)};
  // Square, so that the product can be added back to x, and drawn once for the twelve layers.
  // Without the embedding table and the 128 to 768 step, the stage has 2 * 768 * 3072 + 768 * 768
  // = 5,308,416 weights.
  const std::string projection = h.weight({768, 768}, 768);
  for (int layer = 0; layer < 12; ++layer) {
    const std::string p = h.fresh("proj"), mixed = h.fresh("mixed");
    h.line(p + " = MatMul(" + x + ", " + projection + ")");
    h.line(mixed + " = Add(" + x + ", " + p + ")");
    x = h.block(mixed, 768, 3072, shared);
  }
  h.addTo("bert_dur", "bert_dur_scripted", x);
  parameters += h.parameters();
  return h.graph(scripted, "bert_dur");
}

inline std::string postAlbert(std::int64_t& parameters,
                              const std::string& scripted = stage_detail::postAlbert()) {
  Heavy h(2000);
  h.line("input_ids_f = Cast<to = 1>(input_ids)");
  std::string x = h.embed("input_ids_f", 512);
  // No shared names are passed, so each round draws its own pair of weights.
  for (int i = 0; i < 10; ++i) x = h.block(x, 512, 2048);
  h.addTo("duration", "duration_scripted", x);
  parameters += h.parameters();
  return h.graph(scripted, "duration");
}

inline std::string prosody(std::int64_t& parameters, const std::string& scripted = stage_detail::prosody()) {
  Heavy h(3000);
  // In the scripted graphs "en" holds each frame's token id as a float, so the embedding gives one
  // row per frame, not per token.
  std::string x = h.embed("en", 512);
  for (int i = 0; i < 8; ++i) x = h.block(x, 512, 2048);
  h.addTo("F0", "F0_scripted", x);
  parameters += h.parameters();
  return h.graph(scripted, "F0");
}

inline std::string vocoder(std::int64_t& parameters, const std::string& scripted = stage_detail::vocoder()) {
  Heavy h(4000);
  std::string x = h.embed("asr", 512);
  for (int i = 0; i < 4; ++i) x = h.block(x, 512, 4096);
  // [T, 512] -> [1, 512, T].
  const std::string channels = h.fresh("channels");
  h.line(channels + " = Transpose<perm = [1, 0]>(" + x + ")");
  const std::string batched = h.fresh("batched");
  // Conv needs a batch axis in front, hence [1, 512, T].
  h.line(batched + " = Unsqueeze(" + channels + ", " + h.shapeOf({0}) + ")");
  x = batched;
  for (int i = 0; i < 8; ++i) x = h.conv(x, 512, 512, 7);
  // From here the length grows from T to 10T, 60T and 600T, matching scriptedSamplesPerFrame.
  x = h.upsample(x, 512, 256, 10);
  x = h.conv(x, 256, 256, 7);
  x = h.upsample(x, 256, 128, 6);
  x = h.conv(x, 128, 128, 7);
  x = h.upsample(x, 128, 1, 10);
  h.addTo("x_pre", "x_pre_scripted", x);
  parameters += h.parameters();
  return h.graph(scripted, "x_pre");
}

// `output` (float16) = `scripted` + 0 * mean(tanh(work)).
inline void addToHalf(Heavy& h, const std::string& output, const std::string& scripted, const std::string& work) {
  const std::string t = h.fresh("bound"), m = h.fresh("mean"), z = h.fresh("none"), z16 = h.fresh("half");
  h.line(t + " = Tanh(" + work + ")");
  h.line(m + " = ReduceMean<keepdims = 0>(" + t + ")");
  h.line(z + " = Mul(" + m + ", " + h.constant({1}, 0.0f) + ")");
  // Add takes operands of one type, so the zero is cast to float16 last, after the mean has been
  // worked out in float32.
  h.line(z16 + " = Cast<to = 10>(" + z + ")");
  h.line(output + " = Add(" + scripted + ", " + z16 + ")");
}

// The vocoder's frame work on the bucket's frames: four 512/4096 blocks
// and eight 7-wide 512-channel convolutions.
inline std::string v3Decoder(int bucket, std::int64_t& parameters) {
  // The same seed and the same order of draws as in vocoder, so the embedding, blocks and eight
  // convolutions get the same values as there.
  Heavy h(4000);
  std::string x = h.embed("asr", 512);
  for (int i = 0; i < 4; ++i) x = h.block(x, 512, 4096);
  const std::string channels = h.fresh("channels"), batched = h.fresh("batched");
  h.line(channels + " = Transpose<perm = [1, 0]>(" + x + ")");
  h.line(batched + " = Unsqueeze(" + channels + ", " + h.shapeOf({0}) + ")");
  x = batched;
  for (int i = 0; i < 8; ++i) x = h.conv(x, 512, 512, 7);
  addToHalf(h, "features", "features_scripted", x);
  parameters += h.parameters();
  return h.graph(v3_detail::decoder(bucket), "features");
}

// The vocoder's upsampling from the features' two rows a frame: a
// stride-2 convolution to 512 channels a frame, then x10 (256), x6 (128)
// and x10 (1) with 7-wide convolutions between them.
inline std::string v3SourceGenerator(std::int64_t& parameters) {
  Heavy h(5000);
  const std::string f = h.fresh("features32"), framed = h.fresh("framed");
  // The weights are float32, and Conv needs its input in the same type.
  h.line(f + " = Cast<to = 1>(features)");
  // Kernel and stride of 2 without padding turn 2T steps into T, one per frame. The fan-in is 2
  // channels times 2 steps, so 4.
  h.line(framed + " = Conv<kernel_shape = [2], strides = [2]>(" + f + ", " + h.weight({512, 2, 2}, 4) + ")");
  std::string x = framed;
  x = h.upsample(x, 512, 256, 10);
  x = h.conv(x, 256, 256, 7);
  x = h.upsample(x, 256, 128, 6);
  x = h.conv(x, 128, 128, 7);
  x = h.upsample(x, 128, 1, 10);
  h.addTo("audio", "audio_scripted", x);
  parameters += h.parameters();
  return h.graph(v3_detail::sourceGenerator(v3_detail::GeneratorForm::a), "audio");
}

}  // namespace bench_detail

// The v3 asset folders of the bench profile below `folder` (base, fast,
// decoder): the scripted v3 graphs with the bench work beside them, as
// packages where the scripted v3 set has packages; returns the weights.
inline std::int64_t writeBenchV3Models(const std::filesystem::path& folder) {
  namespace ml = platform::ml;
  namespace v = v3_detail;
  namespace bd = bench_detail;
  const auto write = [](const std::filesystem::path& parent, const std::string& name, std::string onnx,
                        bool compiled = false) {
    ml::test::TestFunction function;
    function.onnx = std::move(onnx);
    std::filesystem::create_directories(parent);
    if (compiled) {
      ml::test::writeModelFolder(parent, name, {function});
    } else {
      ml::test::writeModelPackage(parent, name, {function});
    }
  };
  // `shared` takes the counts of graphs that repeat weights already counted and is not returned:
  // the bucketed alberts draw the same tensors as the base one, and the decoders draw the
  // vocoder's first tensors again.
  std::int64_t parameters = 0, shared = 0;
  const auto base = folder / "base";
  write(base, "KokoroAlbert", bd::albert(parameters, v::albert("N")));
  write(base, "KokoroPostAlbert", bd::postAlbert(parameters, v::postAlbert()));
  write(base, "KokoroAlignment", ml::test::onnxFromText(stage_detail::alignment()));
  write(base, "KokoroProsody_v2", bd::prosody(parameters, v::prosody()), true);
  write(base, "KokoroNoise_v2", ml::test::onnxFromText(v::noise()));
  write(base, "KokoroVocoder", bd::vocoder(parameters, v::vocoder()));
  write(base, "KokoroTail_v2", ml::test::onnxFromText(stage_detail::tail()), true);
  for (const int bucket : v3AlbertBuckets) {
    write(folder / "fast", "KokoroAlbert_" + std::to_string(bucket),
          bd::albert(shared, v::albert(std::to_string(bucket))));
  }
  // Counted in the result, since its seed differs from those of the other stages.
  write(folder / "fast", "KokoroSourceGenerator", bd::v3SourceGenerator(parameters));
  platform::files::writeFileAtomically(folder / "fast" / "native-source.json", nativeSourceJson());
  for (const int bucket : v3DecoderBuckets) {
    write(folder / "decoder", "KokoroDecoderPre_" + std::to_string(bucket), bd::v3Decoder(bucket, shared));
  }
  return parameters;
}

// The bench stage folders below `folder`, as writeScriptedStageModels
// writes them; returns the number of weights.
inline std::int64_t writeBenchStageModels(const std::filesystem::path& folder) {
  namespace ml = platform::ml;
  namespace sd = stage_detail;
  namespace bd = bench_detail;
  using Type = ml::MultiArrayDataType;
  std::filesystem::create_directories(folder);
  // One batch row of 1 to 512 tokens.
  const auto tokens = [](Type type) { return ml::test::rangeConstraint(type, {{1, 1}, {1, 512}}); };
  const auto write = [&](const std::string& name, std::string onnx,
                         std::map<std::string, ml::MultiArrayConstraint> constraints) {
    ml::test::TestFunction function;
    function.onnx = std::move(onnx);
    function.inputConstraints = std::move(constraints);
    // Clears what an earlier run left under this name; a missing folder is no error.
    std::filesystem::remove_all(folder / (name + ".mlmodelc"));
    // The marker goes into the model.mil of the folder just written, so it has to come after
    // writeModelFolder.
    sd::addMarker(ml::test::writeModelFolder(folder, name, {function}));
  };
  std::int64_t parameters = 0;
  write("KokoroAlbert", bd::albert(parameters),
        {{"input_ids", tokens(Type::int32)}, {"attention_mask", tokens(Type::int32)}});
  write("KokoroPostAlbert", bd::postAlbert(parameters),
        {{"input_ids", tokens(Type::int32)}, {"attention_mask", tokens(Type::int32)}});
  write("KokoroAlignment", ml::test::onnxFromText(sd::alignment()), {{"pred_dur", tokens(Type::int32)}});
  write("KokoroProsody_v2", bd::prosody(parameters), {});
  write("KokoroNoise_v2", ml::test::onnxFromText(sd::noise()), {});
  std::int64_t vocoderParameters = 0;
  // Built once and written under two names, so its weights count once in the result.
  const std::string vocoder = bd::vocoder(vocoderParameters);
  parameters += vocoderParameters;
  write("KokoroVocoder", vocoder, {});
  write("KokoroVocoder_v2", vocoder, {});
  write("KokoroTail_v2", ml::test::onnxFromText(sd::tail()), {});
  return parameters;
}

}  // namespace dezerezizi::kokoro_models
