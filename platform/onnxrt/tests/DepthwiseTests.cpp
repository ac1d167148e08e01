// Depthwise convolutions along time: the time-major kernel against the
// formula on every vector level, and the rewrite that runs a depthwise
// convolution between two transposes on the time-major rows against the
// graph it replaces.

#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"
#include "platform/onnxrt/Kernels/DepthwiseTime.h"
#include "platform/onnxrt/Kernels/Simd.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace platform::onnxrt {
namespace {

using Ints = std::vector<std::int64_t>;
using dwtime::Activation;

// Checks depthwise convolution along one axis by computing the expected values a second way. The
// kernel test and the channel-major test sum the taps in double precision from the formula, then
// run the code at the vector levels the machine supports. The graph tests build a model in memory,
// read it into a typed graph, optimise a copy, and run both through a Plan and a Session. Tensors
// are drawn from fixed seeds, so a failing case can be repeated with the same numbers. The
// function here turns a reference sum into the value the kernel should store.
double activated(double v, Activation act) {
  switch (act) {
    case Activation::none: return v;
    case Activation::relu: return v > 0 ? v : 0;
    case Activation::sigmoid: return 1 / (1 + std::exp(-v));
    case Activation::tanh: return std::tanh(v);
    case Activation::swish: return v / (1 + std::exp(-v));
  }
  // Control arrives here only when act holds a value that no case names; the return keeps the
  // function from running off its end.
  return v;
}

// One geometry for the time axis, filled by position, so the order of the fields matters. Pads and
// dilation count frames: {12, 21, 3, 2, 2, 2} is 12 frames of 21 channels under 3 taps set 2
// frames apart, with 2 zero frames before and 2 after.
struct TimeCase {
  std::int64_t frames, channels, kernel, dilation, padBegin, padEnd;
};

// Channels off whole vectors (1, 13, 37) and on them (8, 64, 80: blocks of
// four vectors and one left), kernels 1 to 31, inputs shorter than the
// kernel, causal and uneven pads, dilation.
const TimeCase timeCases[] = {
    {10, 1, 3, 1, 1, 1},  {7, 13, 9, 1, 4, 4},   {188, 64, 9, 1, 4, 4}, {5, 37, 31, 1, 15, 15},
    {3, 8, 9, 1, 4, 4},   {20, 80, 1, 1, 0, 0},  {12, 21, 3, 2, 2, 2},  {16, 13, 9, 1, 8, 0},
    {16, 70, 9, 1, 0, 8}, {9, 19, 31, 1, 30, 0}, {6, 5, 3, 1, 0, 0},    {11, 67, 5, 3, 1, 7},
};

TEST(DepthwiseTime, RowsMatchTheFormulaOnEveryLevel) {
  const Activation acts[] = {Activation::none, Activation::relu, Activation::sigmoid, Activation::tanh,
                             Activation::swish};
  std::uint32_t seed = 1;
  for (const TimeCase& c : timeCases) {
    dwtime::Geometry g;
    g.frames = c.frames;
    g.channels = c.channels;
    g.kernel = c.kernel;
    g.dilation = c.dilation;
    g.padBegin = c.padBegin;
    // The taps span (kernel - 1) * dilation + 1 frames, and an output row exists for each place
    // the span fits in the padded input. For {11, 67, 5, 3, 1, 7} that is 11 + 1 + 7 - 4 * 3 = 7
    // rows.
    g.outFrames = c.frames + c.padBegin + c.padEnd - (c.kernel - 1) * c.dilation;
    ASSERT_GT(g.outFrames, 0);
    const Tensor x = test::randomTensor({c.frames, c.channels}, seed++);
    const Tensor w = test::randomTensor({c.kernel, c.channels}, seed++);  // tap-major
    const Tensor b = test::randomTensor({c.channels}, seed++);
    for (const Activation act : acts) {
      for (const bool withBias : {true, false}) {
        std::vector<double> expected(static_cast<std::size_t>(g.outFrames * c.channels));
        for (std::int64_t t = 0; t < g.outFrames; ++t) {
          for (std::int64_t ch = 0; ch < c.channels; ++ch) {
            double sum = withBias ? b.data<float>()[ch] : 0.0;
            for (std::int64_t k = 0; k < c.kernel; ++k) {
              const std::int64_t i = t + k * c.dilation - c.padBegin;
              // Taps that fall in the pads are skipped, which equals reading zeros there. In the
              // causal case of 9 taps and padBegin 8, row t = 0 has i = k - 8, so only the last
              // tap reads a frame, frame 0, and no row sees a later frame than its own.
              if (i >= 0 && i < c.frames)
                sum += double(w.data<float>()[k * c.channels + ch]) * x.data<float>()[i * c.channels + ch];
            }
            expected[static_cast<std::size_t>(t * c.channels + ch)] = activated(sum, act);
          }
        }
        for (const simd::Level level : {simd::Level::scalar, simd::Level::avx2, simd::Level::avx512}) {
          // Levels the processor lacks are passed over while the lower ones still run. The
          // comparison needs the enumerators to be numbered in rising order of capability.
          if (static_cast<int>(level) > static_cast<int>(simd::supported())) continue;
          SCOPED_TRACE("frames " + std::to_string(c.frames) + ", channels " + std::to_string(c.channels) +
                       ", kernel " + std::to_string(c.kernel) + ", activation " + std::to_string(int(act)) +
                       ", level " + std::to_string(int(level)) + (withBias ? ", bias" : ""));
          const simd::ScopedLevel scoped(level);
          // Sentinels around the output: nothing written outside it.
          std::vector<float> y(static_cast<std::size_t>((g.outFrames + 2) * c.channels), -7.0f);
          // The buffer holds one spare row before and one after the output, so row 0 starts
          // channels floats in. The kernel gets this pointer in both calls and must place rows by
          // their absolute index t, not relative to the first row of the call.
          float* out = y.data() + c.channels;
          // In two calls, as the threads take rows.
          const std::int64_t half = g.outFrames / 2;
          const float* bias = withBias ? b.data<float>() : nullptr;
          // The row range is half open: 7 output rows give half = 3, then rows 0 to 2 here and 3
          // to 6 in the next call. Rows near the split can read input frames on both sides of it,
          // so both calls are given the whole of x.
          dwtime::rows(g, x.data<float>(), w.data<float>(), bias, out, 0, half, act);
          dwtime::rows(g, x.data<float>(), w.data<float>(), bias, out, half, g.outFrames, act);
          for (std::int64_t i = 0; i < c.channels; ++i) {
            ASSERT_EQ(y[static_cast<std::size_t>(i)], -7.0f);
            ASSERT_EQ(y[y.size() - 1 - static_cast<std::size_t>(i)], -7.0f);
          }
          // The reference is summed in double and the kernel stores floats, so the bound has an
          // absolute part for values near zero and a relative part for large ones.
          for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(out[i], expected[i], 1e-5 + 1e-5 * std::fabs(expected[i])) << "at " << i;
        }
      }
    }
  }
}

// x [batch, frames, channels] -> Transpose -> depthwise Conv (-> batch
// normalisation) -> Transpose (-> x * sigmoid(x)), as the conformer's
// convolution module writes it.
struct ModuleCase {
  std::string name;
  std::int64_t batch;
  TimeCase c;
  bool bias, norm, swish;
  std::int64_t stride = 1;
  bool fuses = true;
};

// Builds the model step by step and returns its serialised bytes. h holds the name of the value
// produced last, so the optional nodes chain on whatever came before. Seeds seed to seed + 5 are
// used here; the caller adds 10 and then draws the input, so a case shares no seed with the next.
std::string moduleModel(const ModuleCase& m, std::uint32_t seed) {
  const TimeCase& c = m.c;
  test::ModelBuilder b;
  b.input("x", DataType::float32, {m.batch, c.frames, c.channels});
  b.initializer("w", test::randomTensor({c.channels, 1, c.kernel}, seed, 0.5f));
  b.node("Transpose", {"x"}, {"xt"}, Attributes{{"perm", Ints{0, 2, 1}}});
  std::vector<std::string> conv{"xt", "w"};
  if (m.bias) {
    b.initializer("b", test::randomTensor({c.channels}, seed + 1));
    conv.push_back("b");
  }
  b.node("Conv", conv, {"conv"},
         Attributes{{"group", c.channels},
                    {"kernel_shape", Ints{c.kernel}},
                    {"pads", Ints{c.padBegin, c.padEnd}},
                    {"dilations", Ints{c.dilation}},
                    {"strides", Ints{m.stride}}});
  std::string h = "conv";
  if (m.norm) {
    Tensor var = test::randomTensor({c.channels}, seed + 2);
    for (float& v : var.values<float>()) v = std::fabs(v) + 0.3f;
    b.initializer("scale", test::randomTensor({c.channels}, seed + 3));
    b.initializer("shift", test::randomTensor({c.channels}, seed + 4));
    b.initializer("mean", test::randomTensor({c.channels}, seed + 5));
    b.initializer("var", var);
    b.node("BatchNormalization", {h, "scale", "shift", "mean", "var"}, {"norm"});
    h = "norm";
  }
  b.node("Transpose", {h}, {"back"}, Attributes{{"perm", Ints{0, 2, 1}}});
  h = "back";
  if (m.swish) {
    b.node("Sigmoid", {h}, {"gate"});
    b.node("Mul", {h, "gate"}, {"y"});
    h = "y";
  }
  b.outputOfRank(h, DataType::float32, 3);
  return b.bytes();
}

TEST(DepthwiseTime, TransposedConvolutionModulesKeepTheirResults) {
  const ModuleCase cases[] = {
      {"the conformer's: kernel 9, batch norm, swish", 1, {40, 13, 9, 1, 4, 4}, false, true, true},
      {"kernel 1, bias", 2, {6, 5, 1, 1, 0, 0}, true, false, false},
      {"kernel 3, bias, batch norm", 1, {17, 8, 3, 1, 1, 1}, true, true, false},
      {"kernel 31 over fewer frames", 1, {7, 19, 31, 1, 15, 15}, false, true, true},
      {"kernel 9 over fewer frames, two images", 2, {4, 37, 9, 1, 4, 4}, true, false, true},
      {"causal", 1, {12, 21, 9, 1, 8, 0}, false, false, true},
      {"uneven pads, dilated", 1, {15, 11, 3, 2, 3, 1}, true, true, true},
      {"one channel", 1, {9, 1, 3, 1, 1, 1}, false, false, false},
      {"strided: left as it is", 1, {20, 6, 3, 1, 1, 1}, false, true, true, 2, false},
  };
  std::uint32_t seed = 100;
  for (const ModuleCase& m : cases) {
    SCOPED_TRACE(m.name);
    const std::string bytes = moduleModel(m, seed);
    seed += 10;
    const TypedGraph plain = Graph::read(bytes).intoTyped();
    TypedGraph fused = plain;
    fused.optimise();
    bool timeConv = false;
    for (const auto& [name, type] : fused.nodes()) {
      timeConv = timeConv || type == "TimeDepthwiseConv";
      if (m.fuses) {
        EXPECT_NE(type, "Transpose");
      }
    }
    EXPECT_EQ(timeConv, m.fuses);
    // The optimised graph has to collapse to a single node here, even where the model had six: two
    // transposes, the convolution, batch normalisation, Sigmoid and Mul.
    if (m.fuses) {
      EXPECT_EQ(fused.nodes().size(), 1u) << "batch norm, transposes and swish in one";
    }
    Session a{Plan(plain)};
    Session b{Plan(fused)};
    const std::vector<Tensor> inputs{test::randomTensor({m.batch, m.c.frames, m.c.channels}, seed++)};
    const Tensor expected = a.run(inputs)[0].clone();
    const Tensor got = b.run(inputs)[0].clone();
    EXPECT_EQ(got.shape(), expected.shape());
    EXPECT_TRUE(test::tensorsNear(got, expected, 1e-5, 1e-4));
  }
}

// The first transpose also read elsewhere stays for that reader; the
// convolution still runs on the time-major rows.
TEST(DepthwiseTime, ATransposeReadElsewhereStays) {
  test::ModelBuilder b;
  b.input("x", DataType::float32, {1, 10, 6});
  b.initializer("w", test::randomTensor({6, 1, 3}, 3));
  b.node("Transpose", {"x"}, {"xt"}, Attributes{{"perm", Ints{0, 2, 1}}});
  b.node("Conv", {"xt", "w"}, {"conv"}, Attributes{{"group", std::int64_t{6}}, {"pads", Ints{1, 1}}});
  b.node("Transpose", {"conv"}, {"y"}, Attributes{{"perm", Ints{0, 2, 1}}});
  b.outputOfRank("y", DataType::float32, 3);
  // The transposed input becomes a graph output, which is the second reader. The optimised graph
  // then has two nodes, the time-major convolution and the transpose that still produces xt.
  b.outputOfRank("xt", DataType::float32, 3);
  const std::string bytes = b.bytes();
  const TypedGraph plain = Graph::read(bytes).intoTyped();
  TypedGraph fused = plain;
  fused.optimise();
  ASSERT_EQ(fused.nodes().size(), 2u);
  Session a{Plan(plain)};
  Session s{Plan(fused)};
  const std::vector<Tensor> inputs{test::randomTensor({1, 10, 6}, 4)};
  const auto want = a.run(inputs);
  const Tensor y = want[0].clone(), xt = want[1].clone();
  const auto got = s.run(inputs);
  EXPECT_TRUE(test::tensorsNear(got[0], y, 1e-5, 1e-4));
  EXPECT_TRUE(test::tensorsNear(got[1], xt, 0, 0));
}

}  // namespace
}  // namespace platform::onnxrt

namespace platform::onnxrt {
namespace {

struct PlaneCase {
  std::int64_t batch, channels, multiplier, width, kernel, dilation, padBegin, padEnd;
};

// One-dimensional depthwise convolutions over channel-major planes, alone
// as the graph gives them: the vector planes against the formula and
// against the plain loops they replace (scalar level), with lengths
// shorter than the kernel, chunks of 256 outputs and a remainder, uneven
// pads, dilation and two filters per channel.
TEST(DepthwiseTime, ChannelMajorPlanesMatchTheFormula) {
  const PlaneCase cases[] = {
      {1, 13, 1, 40, 9, 1, 4, 4},   {1, 3, 1, 188, 9, 1, 4, 4}, {2, 5, 1, 7, 31, 1, 15, 15},
      {1, 4, 1, 3, 9, 1, 4, 4},     {1, 6, 1, 20, 1, 1, 0, 0},  {1, 7, 1, 21, 3, 2, 2, 2},
      {1, 2, 2, 600, 9, 1, 8, 0},   {1, 3, 1, 33, 9, 1, 0, 8},  {1, 2, 1, 9, 5, 3, 1, 7},
      {1, 2, 1, 300, 3, 1, 1, 1},   {1, 2, 1, 12, 2, 1, 0, 1},  {1, 2, 1, 5, 3, 1, 6, 6},
  };
  std::uint32_t seed = 300;
  for (const PlaneCase& c : cases) {
    const std::int64_t m = c.channels * c.multiplier;
    // For {1, 2, 2, 600, 9, 1, 8, 0} this gives m = 2 * 2 = 4 filters and ow = 600 + 8 + 0 - 8 =
    // 600 outputs, two chunks of 256 and a remainder of 88.
    const std::int64_t ow = c.width + c.padBegin + c.padEnd - (c.kernel - 1) * c.dilation;
    ASSERT_GT(ow, 0);
    test::ModelBuilder b;
    b.input("x", DataType::float32, {c.batch, c.channels, c.width});
    const Tensor w = test::randomTensor({m, 1, c.kernel}, seed++);
    const Tensor bias = test::randomTensor({m}, seed++);
    b.initializer("w", w);
    b.initializer("b", bias);
    b.node("Conv", {"x", "w", "b"}, {"y"},
           Attributes{{"group", c.channels}, {"pads", Ints{c.padBegin, c.padEnd}}, {"dilations", Ints{c.dilation}}});
    b.outputOfRank("y", DataType::float32, 3);
    const std::string bytes = b.bytes();
    const Tensor x = test::randomTensor({c.batch, c.channels, c.width}, seed++);
    Tensor expected(DataType::float32, {c.batch, m, ow});
    for (std::int64_t n = 0; n < c.batch; ++n) {
      for (std::int64_t f = 0; f < m; ++f) {
        // Filters of one channel are stored next to each other, so f / multiplier is the channel
        // filter f reads: with a multiplier of 2, filters 0 and 1 read channel 0, and 2 and 3 read
        // channel 1.
        const float* xr = x.data<float>() + (n * c.channels + f / c.multiplier) * c.width;
        for (std::int64_t o = 0; o < ow; ++o) {
          double sum = bias.data<float>()[f];
          for (std::int64_t k = 0; k < c.kernel; ++k) {
            const std::int64_t i = o + k * c.dilation - c.padBegin;
            if (i >= 0 && i < c.width) sum += double(w.data<float>()[f * c.kernel + k]) * xr[i];
          }
          expected.data<float>()[(n * m + f) * ow + o] = static_cast<float>(sum);
        }
      }
    }
    for (const simd::Level level : {simd::Level::scalar, simd::Level::avx2, simd::Level::avx512}) {
      if (static_cast<int>(level) > static_cast<int>(simd::supported())) continue;
      SCOPED_TRACE("channels " + std::to_string(c.channels) + ", width " + std::to_string(c.width) + ", kernel " +
                   std::to_string(c.kernel) + ", level " + std::to_string(int(level)));
      const simd::ScopedLevel scoped(level);
      // The graph is read, optimised, planned and run while the level is in force, so a choice of
      // kernel made at any of these steps sees it.
      TypedGraph typed = Graph::read(bytes).intoTyped();
      typed.optimise();
      Session s{Plan(typed)};
      const Tensor y = s.run({x})[0].clone();
      EXPECT_TRUE(test::tensorsNear(y, expected, 1e-5, 1e-5));
    }
  }
}

}  // namespace
}  // namespace platform::onnxrt
