// Kernels whose paths the conformance data does not reach (grouped and
// multi-channel convolutions, transposed convolutions with groups,
// broadcast matrix products), each against a direct evaluation of its
// formula.

#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Core/LargeMemory.h"
#include "platform/onnxrt/Kernels/Gemm.h"
#include "platform/onnxrt/Kernels/PackedGemm.h"
#include "platform/onnxrt/Kernels/PlaneConv.h"
#include "platform/onnxrt/Kernels/Simd.h"
#include "platform/onnxrt/Kernels/VectorMath.h"
#include "platform/onnxrt/Ops/OpFactory.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <chrono>
#include <limits>
#include <mutex>
#include <numbers>
#include <set>
#include <stdexcept>
#include <thread>

namespace platform::onnxrt {
namespace {

using Ints = std::vector<std::int64_t>;

struct ConvCase {
  const char* name;
  Shape x;  // [N, C, (H,) W]
  std::int64_t outChannels;
  Ints kernel, strides, dilations, pads;
  std::int64_t group;
};

// Spatial axes as two, a 1-D case having height 1.
struct Geometry {
  std::int64_t n, c, h, w, m, kh, kw, sh, sw, dh, dw, ph, pw, pe, pwe, g;
};

Geometry geometry(const ConvCase& c) {
  const bool one = c.x.size() == 3;
  Geometry g{};
  g.n = c.x[0];
  g.c = c.x[1];
  g.h = one ? 1 : c.x[2];
  g.w = c.x.back();
  g.m = c.outChannels;
  g.kh = one ? 1 : c.kernel[0];
  g.kw = c.kernel.back();
  g.sh = one ? 1 : c.strides[0];
  g.sw = c.strides.back();
  g.dh = one ? 1 : c.dilations[0];
  g.dw = c.dilations.back();
  const std::size_t s = c.kernel.size();
  g.ph = one ? 0 : c.pads[0];
  g.pw = c.pads[s - 1];
  g.pe = one ? 0 : c.pads[s];
  g.pwe = c.pads[2 * s - 1];
  g.g = c.group;
  return g;
}

// `activation` (when not empty) follows the node, for the plan to fuse.
Tensor runOne(const std::string& op, const ConvCase& c, const Tensor& x, const Tensor& w, const Tensor& b,
              const Attributes& extra = {}, int threads = 1, const std::string& activation = "") {
  test::ModelBuilder m;
  m.input("x", DataType::float32, {c.x.begin(), c.x.end()});
  m.initializer("w", w);
  m.initializer("b", b);
  Attributes a = extra;
  a.set("strides", c.strides);
  a.set("dilations", c.dilations);
  a.set("pads", c.pads);
  a.set("group", c.group);
  m.node(op, {"x", "w", "b"}, {activation.empty() ? "y" : "h"}, a);
  if (!activation.empty()) m.node(activation, {"h"}, {"y"});
  m.outputOfRank("y", DataType::float32, static_cast<int>(c.x.size()));
  TypedGraph typed = Graph::read(m.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped();
  typed.optimise();
  Session session{Plan(typed, PlanOptions{threads})};
  return session.run({x})[0].clone();
}

// The convolution summed in double by its formula.
Tensor convByFormula(const ConvCase& c, const Tensor& x, const Tensor& w, const Tensor& b) {
  const Geometry g = geometry(c);
  const std::int64_t oh = (g.h + g.ph + g.pe - ((g.kh - 1) * g.dh + 1)) / g.sh + 1;
  const std::int64_t ow = (g.w + g.pw + g.pwe - ((g.kw - 1) * g.dw + 1)) / g.sw + 1;
  Shape yShape{g.n, g.m};
  if (c.x.size() == 4) yShape.push_back(oh);
  yShape.push_back(ow);
  Tensor expected(DataType::float32, yShape);
  const std::int64_t cg = g.c / g.g;
  const std::int64_t mg = g.m / g.g;
  const float* xv = x.data<float>();
  const float* wv = w.data<float>();
  const float* bv = b.data<float>();
  float* yv = expected.data<float>();
  // The taps that fall inside the input, a run from `low` to `high`: an
  // input coordinate grows with the tap, so they are contiguous, and the
  // sum adds them in the same order as a loop over every tap would.
  struct Taps {
    std::int64_t low, high;
  };
  const auto inside = [](std::int64_t start, std::int64_t taps, std::int64_t step, std::int64_t size) {
    Taps t{0, taps};
    while (t.low < taps && start + t.low * step < 0) ++t.low;
    while (t.high > t.low && start + (t.high - 1) * step >= size) --t.high;
    return t;
  };
  for (std::int64_t n = 0; n < g.n; ++n) {
    for (std::int64_t m = 0; m < g.m; ++m) {
      for (std::int64_t i = 0; i < oh; ++i) {
        const Taps rows = inside(i * g.sh - g.ph, g.kh, g.dh, g.h);
        for (std::int64_t j = 0; j < ow; ++j) {
          const Taps columns = inside(j * g.sw - g.pw, g.kw, g.dw, g.w);
          double acc = bv[m];
          for (std::int64_t k = 0; k < cg; ++k) {
            const std::int64_t channel = (m / mg) * cg + k;
            const float* plane = xv + (n * g.c + channel) * g.h * g.w;
            const float* kernel = wv + (m * cg + k) * g.kh * g.kw;
            for (std::int64_t a = rows.low; a < rows.high; ++a) {
              const float* row = plane + (i * g.sh + a * g.dh - g.ph) * g.w;
              const float* taps = kernel + a * g.kw;
              const std::int64_t from = j * g.sw - g.pw;
              for (std::int64_t e = columns.low; e < columns.high; ++e) acc += row[from + e * g.dw] * taps[e];
            }
          }
          yv[((n * g.m + m) * oh + i) * ow + j] = static_cast<float>(acc);
        }
      }
    }
  }
  return expected;
}

TEST(Kernels, ConvolutionsMatchTheirFormula) {
  const ConvCase cases[] = {
      {"2-D, channels mixed", {1, 3, 7, 6}, 4, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 1},
      {"2-D, groups, strides, dilations, uneven pads", {2, 4, 8, 9}, 6, {2, 3}, {2, 1}, {1, 2}, {0, 1, 1, 2}, 2},
      {"2-D, depthwise with two filters per channel", {1, 3, 9, 9}, 6, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 3},
      {"2-D, pointwise", {1, 5, 4, 6}, 3, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 1},
      {"1-D, dilated and causal", {1, 4, 12}, 2, {5}, {1}, {2}, {8, 0}, 1},
      {"1-D, depthwise", {1, 4, 10}, 4, {3}, {1}, {1}, {1, 1}, 4},
      {"1-D, strided", {1, 2, 11}, 3, {3}, {3}, {1}, {1, 2}, 1},
      {"1-D, one input channel, long strided kernel", {2, 1, 70}, 5, {16}, {8}, {1}, {5, 7}, 1},
      {"1-D, groups, long strided kernel", {1, 4, 40}, 4, {8}, {4}, {1}, {3, 3}, 2},
      {"2-D, one input channel, strided wide kernel", {1, 1, 6, 20}, 3, {2, 5}, {1, 3}, {1, 1}, {1, 2, 0, 3}, 1},
      {"1-D, depthwise, long strided kernel", {1, 3, 50}, 3, {12}, {5}, {1}, {4, 6}, 3},
      {"2-D, depthwise with two filters, strided wide kernel", {1, 2, 5, 30}, 4, {2, 6}, {2, 4}, {1, 1}, {1, 5, 1, 2}, 2},
      {"2-D, depthwise, stride 2, pads past the kernel's reach", {1, 2, 5, 7}, 2, {3, 3}, {2, 2}, {1, 1}, {1, 4, 1, 4}, 2},
      {"2-D, depthwise, stride 2 over a subsampling's rows", {1, 5, 15, 64}, 5, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 5},
      {"2-D, depthwise, stride 3, odd width, uneven pads", {1, 3, 7, 23}, 3, {3, 3}, {3, 3}, {1, 1}, {1, 2, 1, 0}, 3},
      {"2-D, depthwise, stride 2, one row, taps past the stride", {1, 2, 1, 17}, 2, {1, 5}, {1, 2}, {1, 1}, {0, 2, 0, 3},
       2},
      {"2-D, depthwise, stride 2, rows narrower than the kernel", {1, 2, 4, 2}, 2, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1},
       2},
      // By output rows: strided depthwise planes, and one input channel
      // into many filters; dilated ones and kernels of many taps take the
      // general road.
      {"2-D, depthwise, stride 2, rows off blocks of 32", {1, 3, 7, 91}, 6, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 3},
      {"2-D, depthwise, stride 2 along the width only", {1, 2, 6, 40}, 2, {3, 3}, {1, 2}, {1, 1}, {1, 1, 1, 1}, 2},
      {"2-D, depthwise, stride 2, dilated", {1, 2, 11, 20}, 2, {3, 3}, {2, 2}, {2, 2}, {2, 2, 2, 2}, 2},
      {"2-D, one input channel, stride 3, filters off blocks of four", {1, 1, 11, 29}, 10, {3, 3}, {3, 3}, {1, 1},
       {1, 2, 0, 1}, 1},
      {"2-D, one input channel, pads past the kernel's reach", {1, 1, 5, 9}, 8, {3, 3}, {2, 2}, {1, 1}, {3, 4, 3, 4}, 1},
      {"2-D, one input channel, more taps than the row kernels take", {1, 1, 12, 12}, 9, {9, 9}, {2, 2}, {1, 1},
       {4, 4, 4, 4}, 1},
      {"2-D, one input channel, dilated", {1, 1, 9, 17}, 8, {3, 3}, {2, 2}, {2, 1}, {1, 1, 1, 1}, 1},
      // Enough filters for the packed weights.
      {"2-D, packed weights", {2, 3, 9, 8}, 20, {3, 3}, {1, 2}, {1, 1}, {1, 0, 1, 2}, 1},
      {"2-D, packed weights per group, dilated", {1, 4, 7, 6}, 32, {3, 3}, {1, 1}, {2, 1}, {2, 1, 0, 1}, 2},
      {"1-D, pointwise, packed weights", {2, 5, 9}, 33, {1}, {1}, {1}, {0, 0}, 1},
      {"1-D, one input channel framed, packed weights", {1, 1, 300}, 40, {64}, {32}, {1}, {10, 0}, 1},
      // Stride-2 taps gathered in vectors, and products written back in
      // blocks of 8: lengths and filters off whole blocks, pads at both ends.
      {"1-D, packed weights, kernel 3 stride 2, odd length", {1, 8, 77}, 20, {3}, {2}, {1}, {0, 0}, 1},
      {"1-D, packed weights, kernel 2 stride 2, pads both ends", {2, 5, 46}, 19, {2}, {2}, {1}, {1, 2}, 1},
      {"1-D, packed weights, one channel, kernel 3 stride 2", {1, 1, 29}, 16, {3}, {2}, {1}, {1, 1}, 1},
      {"1-D, packed weights per group, kernel 3 stride 2", {1, 6, 41}, 34, {3}, {2}, {1}, {2, 1}, 2},
      {"1-D, packed weights, kernel 3 stride 3", {1, 4, 40}, 17, {3}, {3}, {1}, {1, 0}, 1},
      {"1-D, few filters, dilated, stride 2, pads both ends", {1, 3, 31}, 2, {3}, {2}, {3}, {4, 3}, 1},
      {"2-D, one row padded below, packed weights", {1, 3, 1, 23}, 18, {1, 3}, {1, 2}, {1, 1}, {0, 1, 2, 1}, 1},
      // Enough channels for one packed product per kernel tap.
      {"2-D, per tap, strided, dilated, uneven pads", {2, 8, 9, 13}, 24, {3, 3}, {2, 2}, {1, 2}, {1, 0, 2, 1}, 1},
      {"2-D, per tap, pointwise strided", {1, 16, 7, 9}, 16, {1, 1}, {2, 2}, {1, 1}, {0, 0, 0, 0}, 1},
      {"2-D, pointwise, two images", {2, 9, 5, 7}, 17, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 1},
      {"2-D, per tap, rows cut in pieces", {1, 8, 3, 1100}, 17, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 1},
      {"2-D, per tap, kernel taller than the padded input", {1, 9, 2, 30}, 16, {5, 3}, {1, 1}, {1, 1}, {2, 1, 2, 1}, 1},
      {"2-D, per tap, channels, filters and width off whole blocks of 8", {1, 13, 4, 19}, 21, {3, 3}, {1, 1}, {1, 1},
       {1, 1, 1, 1}, 1},
      // A kernel row's taps as one product (undilated along the width).
      {"2-D, per kernel row, one input row, strided wide kernel", {1, 8, 1, 23}, 16, {1, 5}, {1, 2}, {1, 1},
       {0, 2, 0, 1}, 1},
      {"2-D, per kernel row, 7x7 stride 2, channels off blocks", {1, 11, 9, 17}, 19, {7, 7}, {2, 2}, {1, 1},
       {3, 3, 3, 3}, 1},
      {"2-D, per kernel row, dilated along the height only", {2, 8, 10, 12}, 16, {3, 3}, {1, 1}, {2, 1}, {2, 1, 2, 1},
       1},
      {"2-D, per kernel row, one output column", {1, 9, 6, 3}, 16, {3, 3}, {1, 1}, {1, 1}, {1, 0, 1, 0}, 1},
      {"2-D, per kernel row, pads past the kernel's reach", {1, 8, 4, 5}, 16, {3, 3}, {2, 2}, {1, 1}, {2, 4, 2, 4}, 1},
      // Size-1 kernels padded at one end or both, on every road.
      {"2-D, 1x1, trailing pads, few filters", {1, 3, 4, 5}, 3, {1, 1}, {1, 1}, {1, 1}, {0, 0, 1, 2}, 1},
      {"2-D, 1x1, trailing pads, one filter", {1, 3, 4, 5}, 1, {1, 1}, {1, 1}, {1, 1}, {0, 0, 2, 1}, 1},
      {"2-D, 1x1, trailing pads, packed weights", {1, 3, 4, 5}, 20, {1, 1}, {1, 1}, {1, 1}, {0, 0, 1, 1}, 1},
      {"2-D, 1x1, leading pads, packed weights", {1, 3, 4, 5}, 20, {1, 1}, {1, 1}, {1, 1}, {1, 2, 0, 0}, 1},
      {"2-D, 1x1, mixed pads, per tap", {1, 16, 5, 6}, 16, {1, 1}, {1, 1}, {1, 1}, {1, 0, 0, 2}, 1},
      {"2-D, 1x1, trailing pads, groups", {1, 4, 4, 5}, 6, {1, 1}, {1, 1}, {1, 1}, {0, 0, 1, 1}, 2},
      {"2-D, 1x1, trailing pads, depthwise", {1, 4, 4, 5}, 4, {1, 1}, {1, 1}, {1, 1}, {0, 0, 2, 2}, 4},
      {"1-D, size 1, trailing pad, few filters", {1, 3, 7}, 2, {1}, {1}, {1}, {0, 3}, 1},
      {"1-D, size 1, trailing pad, one filter", {1, 3, 7}, 1, {1}, {1}, {1}, {0, 1}, 1},
      {"1-D, size 1, trailing pad, packed weights", {2, 5, 9}, 33, {1}, {1}, {1}, {0, 2}, 1},
      {"1-D, size 1, leading pad, one filter", {1, 3, 7}, 1, {1}, {1}, {1}, {2, 0}, 1},
      {"1-D, size 1, mixed pads, groups", {1, 4, 6}, 4, {1}, {1}, {1}, {1, 2}, 2},
      // One input channel by a short kernel into many filters, from the
      // signal's phases: filters off blocks of four, outputs off blocks of
      // 16 and across runs, pads at both ends.
      {"1-D, one channel, short kernel, pads both ends, two images", {2, 1, 1100}, 9, {7}, {3}, {1}, {2, 4}, 1},
      {"1-D, one channel, kernel shorter than its stride", {1, 1, 400}, 8, {2}, {3}, {1}, {0, 1}, 1},
      {"1-D, one channel, kernel 10 stride 5 over several runs", {1, 1, 5300}, 20, {10}, {5}, {1}, {0, 0}, 1},
      {"2-D, one channel, one row, short kernel", {1, 1, 1, 300}, 12, {1, 4}, {1, 2}, {1, 1}, {0, 1, 0, 1}, 1},
      // Pointwise, filters by positions straight into the planes: filters
      // off tiles of six, positions off panels of 16, one channel, and more
      // channels than that road takes.
      {"2-D, pointwise, filters and positions off their tiles", {2, 20, 5, 7}, 13, {1, 1}, {1, 1}, {1, 1},
       {0, 0, 0, 0}, 1},
      {"1-D, pointwise, one channel into one filter", {1, 1, 9}, 1, {1}, {1}, {1}, {0, 0}, 1},
      {"2-D, pointwise, the most channels the direct product takes", {1, 256, 3, 11}, 7, {1, 1}, {1, 1}, {1, 1},
       {0, 0, 0, 0}, 1},
      {"2-D, pointwise, more channels than the direct product takes", {1, 257, 3, 11}, 17, {1, 1}, {1, 1}, {1, 1},
       {0, 0, 0, 0}, 1},
  };
  std::uint32_t seed = 1;
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Geometry g = geometry(c);
    Shape wShape{g.m, g.c / g.g};
    wShape.insert(wShape.end(), c.kernel.begin(), c.kernel.end());
    const Tensor x = test::randomTensor(c.x, seed++);
    const Tensor w = test::randomTensor(wShape, seed++);
    const Tensor b = test::randomTensor({g.m}, seed++);
    const Tensor y = runOne("Conv", c, x, w, b);
    const Tensor expected = convByFormula(c, x, w, b);
    EXPECT_TRUE(test::tensorsNear(y, expected, 1e-5, 1e-4));
  }
}

// Instance norms match their formula (in double) on one thread and split
// over three: lengths off whole blocks of four, one channel, several images,
// two spatial axes, planes too short to split and a signal's long ones.
// Pools over one axis without dilation take a path of their own; they give
// exactly what the general loop gives the same rows as pools over two axes
// with a kernel one high: values, indices and averages, padded, strided and
// in ceil mode.
TEST(Kernels, OneAxisPoolsAgreeWithPoolsOfTwo) {
  struct PoolCase {
    bool max;
    std::int64_t kernel, stride, begin, end;
    bool ceil, countPad;
  };
  const PoolCase cases[] = {
      {true, 141, 1, 70, 70, false, false}, {false, 70, 1, 70, 0, false, true}, {false, 70, 1, 0, 69, false, true},
      {false, 16, 1, 8, 7, false, false},   {true, 16, 1, 8, 7, false, false},  {true, 3, 2, 1, 1, true, false},
      {false, 5, 3, 2, 2, true, true},      {false, 4, 3, 0, 0, true, false},   {true, 1, 1, 0, 0, false, false},
      {false, 9, 1, 0, 0, false, false},    {true, 7, 4, 3, 0, true, false},
      // Averages over runs of whole windows inside the row and the windows
      // at its ends: stride 1 and 2, pads counted and not.
      {false, 11, 2, 5, 5, false, true},    {false, 6, 1, 3, 2, false, false},  {false, 25, 3, 12, 12, true, false},
  };
  const std::int64_t rows = 3, length = 61;
  const Tensor x = test::randomTensor({2, rows, length}, 900);
  const Tensor x2 = x.reshaped({2, rows, 1, length});
  for (const PoolCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.max ? "max" : "average") << " kernel " << c.kernel << " stride " << c.stride
                                      << " pads " << c.begin << "," << c.end << (c.ceil ? " ceil" : "")
                                      << (c.countPad ? " counting pads" : ""));
    const auto run = [&](const Tensor& input, bool twoAxes) {
      test::ModelBuilder m;
      const auto& shape = input.shape();
      m.input("x", DataType::float32, {shape.begin(), shape.end()});
      Attributes a;
      a.set("kernel_shape", twoAxes ? std::vector<std::int64_t>{1, c.kernel} : std::vector<std::int64_t>{c.kernel});
      a.set("strides", twoAxes ? std::vector<std::int64_t>{1, c.stride} : std::vector<std::int64_t>{c.stride});
      a.set("pads", twoAxes ? std::vector<std::int64_t>{0, c.begin, 0, c.end} : std::vector<std::int64_t>{c.begin, c.end});
      a.set("ceil_mode", std::int64_t{c.ceil});
      if (!c.max) a.set("count_include_pad", std::int64_t{c.countPad});
      std::vector<std::string> outputs{"y"};
      if (c.max) outputs.push_back("i");
      m.node(c.max ? "MaxPool" : "AveragePool", {"x"}, outputs, a);
      m.outputOfRank("y", DataType::float32, static_cast<int>(shape.size()));
      if (c.max) m.outputOfRank("i", DataType::int64, static_cast<int>(shape.size()));
      Session session{Plan(Graph::read(m.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped(), PlanOptions{2})};
      std::vector<Tensor> results;
      for (const Tensor& t : session.run({input})) results.push_back(t.clone());
      return results;
    };
    const auto one = run(x, false);
    const auto two = run(x2, true);
    ASSERT_EQ(one.size(), two.size());
    for (std::size_t r = 0; r < one.size(); ++r) {
      ASSERT_EQ(one[r].elementCount(), two[r].elementCount()) << r;
      ASSERT_EQ(one[r].shape().back(), two[r].shape().back()) << r;
      EXPECT_EQ(std::memcmp(one[r].rawData(), two[r].rawData(), one[r].byteSize()), 0) << "output " << r;
    }
  }
}

// STFT frames match the DFT's formula (in double), windowed and not, real
// and complex signals, two signals in a batch; a real signal gives the same
// bits as that signal with a zero imaginary part.
TEST(Kernels, ShortTimeTransformsMatchTheirFormula) {
  const std::int64_t batch = 2, samples = 203, length = 32, hop = 12;
  const std::int64_t frames = (samples - length) / hop + 1, bins = length / 2 + 1;
  const Tensor real = test::randomTensor({batch, samples, 1}, 950);
  Tensor complex(DataType::float32, {batch, samples, 2});
  const Tensor imaginary = test::randomTensor({batch, samples, 1}, 951);
  Tensor zeroImaginary(DataType::float32, {batch, samples, 2});
  for (std::int64_t i = 0; i < batch * samples; ++i) {
    complex.data<float>()[2 * i] = real.data<float>()[i];
    complex.data<float>()[2 * i + 1] = imaginary.data<float>()[i];
    zeroImaginary.data<float>()[2 * i] = real.data<float>()[i];
    zeroImaginary.data<float>()[2 * i + 1] = 0.0f;
  }
  const Tensor window = test::randomTensor({length}, 952);
  const auto run = [&](const Tensor& signal, bool windowed) {
    test::ModelBuilder m;
    const auto& shape = signal.shape();
    m.input("x", DataType::float32, {shape.begin(), shape.end()});
    m.initializer("hop", Tensor::scalar<std::int64_t>(hop));
    std::vector<std::string> inputs{"x", "hop"};
    if (windowed) {
      m.initializer("w", window);
      inputs.push_back("w");
    } else {
      m.initializer("n", Tensor::scalar<std::int64_t>(length));
      inputs.insert(inputs.end(), {"", "n"});
    }
    Attributes a;
    a.set("onesided", std::int64_t{1});
    m.node("STFT", inputs, {"y"}, a);
    m.outputOfRank("y", DataType::float32, 4);
    Session session{Plan(Graph::read(m.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped(), PlanOptions{1})};
    return session.run({signal})[0].clone();
  };
  const auto formula = [&](const Tensor& signal, bool windowed) {
    const std::int64_t channels = signal.shape().back();
    Tensor y(DataType::float32, {batch, frames, bins, 2});
    for (std::int64_t b = 0; b < batch; ++b) {
      for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t k = 0; k < bins; ++k) {
          double re = 0, im = 0;
          for (std::int64_t t = 0; t < length; ++t) {
            const float* p = signal.data<float>() + (b * samples + f * hop + t) * channels;
            const double w = windowed ? window.data<float>()[t] : 1.0;
            const double xr = p[0] * w, xi = channels == 2 ? p[1] * w : 0.0;
            const double angle = -2 * std::numbers::pi * static_cast<double>(k * t) / static_cast<double>(length);
            re += xr * std::cos(angle) - xi * std::sin(angle);
            im += xr * std::sin(angle) + xi * std::cos(angle);
          }
          float* q = y.data<float>() + ((b * frames + f) * bins + k) * 2;
          q[0] = static_cast<float>(re);
          q[1] = static_cast<float>(im);
        }
      }
    }
    return y;
  };
  for (const bool windowed : {true, false}) {
    SCOPED_TRACE(windowed ? "windowed" : "not windowed");
    for (const Tensor* signal : std::initializer_list<const Tensor*>{&real, &complex}) {
      SCOPED_TRACE(signal == &real ? "real" : "complex");
      const Tensor y = run(*signal, windowed);
      ASSERT_EQ(y.shape(), (Shape{batch, frames, bins, 2}));
      EXPECT_TRUE(test::tensorsNear(y, formula(*signal, windowed), 1e-4, 1e-4));
    }
    const Tensor fromReal = run(real, windowed), fromZero = run(zeroImaginary, windowed);
    ASSERT_EQ(fromReal.byteSize(), fromZero.byteSize());
    EXPECT_EQ(std::memcmp(fromReal.rawData(), fromZero.rawData(), fromReal.byteSize()), 0);
  }
}

// Sums over the last axis give the bits of one running sum in float per
// row, in order: row counts off whole blocks of eight, under eight, long
// rows and rows of one; the mean and the sum of squares from the same sums.
TEST(Kernels, SumsOverTheLastAxisAreThoseOfOneRunningSumARow) {
  const Shape shapes[] = {{21, 37}, {3, 8, 5}, {5, 1000}, {17, 1}, {2, 3}};
  std::uint32_t seed = 980;
  for (const Shape& shape : shapes) {
    const std::int64_t length = shape.back(), rows = elementCount(shape) / length;
    const Tensor x = test::randomTensor(shape, seed++);
    for (const char* op : {"ReduceSum", "ReduceMean", "ReduceSumSquare"}) {
      SCOPED_TRACE(::testing::Message() << op << " of " << rows << " rows of " << length);
      test::ModelBuilder m;
      m.input("x", DataType::float32, {shape.begin(), shape.end()});
      Attributes a;
      a.set("keepdims", std::int64_t{0});
      std::vector<std::string> inputs{"x"};
      if (std::string(op) == "ReduceSum") {
        m.initializer("axes", Tensor::of<std::int64_t>({1}, {-1}));
        inputs.push_back("axes");
      } else {
        a.set("axes", std::vector<std::int64_t>{-1});
      }
      m.node(op, inputs, {"y"}, a);
      m.outputOfRank("y", DataType::float32, static_cast<int>(shape.size()) - 1);
      Session session{Plan(Graph::read(m.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped(), PlanOptions{1})};
      const Tensor y = session.run({x})[0].clone();
      ASSERT_EQ(y.elementCount(), rows);
      std::vector<float> expected(static_cast<std::size_t>(rows));
      for (std::int64_t r = 0; r < rows; ++r) {
        float sum = 0;
        for (std::int64_t k = 0; k < length; ++k) {
          const float v = x.data<float>()[r * length + k];
          sum += std::string(op) == "ReduceSumSquare" ? v * v : v;
        }
        expected[static_cast<std::size_t>(r)] =
            std::string(op) == "ReduceMean" ? static_cast<float>(static_cast<double>(sum) / static_cast<double>(length)) : sum;
      }
      EXPECT_EQ(std::memcmp(y.rawData(), expected.data(), expected.size() * sizeof(float)), 0);
    }
  }
}

TEST(Kernels, InstanceNormsMatchTheirFormula) {
  // Planes that end after every count of whole fours past the last sixteen
  // (0 to 3), and past the block the GELU is fused in.
  const Shape shapes[] = {{1, 1, 7}, {2, 5, 1001}, {1, 3, 2, 7}, {1, 40, 3}, {1, 4, 20003}, {1, 2, 31}, {1, 2, 2059}};
  std::uint32_t seed = 400;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << "shape of " << shape.size() << " axes, " << shape.back() << " last");
    const std::int64_t n = shape[0], c = shape[1], spatial = elementCount(shape) / (n * c);
    const Tensor x = test::randomTensor(shape, seed++);
    const Tensor scale = test::randomTensor({c}, seed++);
    const Tensor bias = test::randomTensor({c}, seed++);
    Tensor expected(DataType::float32, shape);
    for (std::int64_t plane = 0; plane < n * c; ++plane) {
      const float* p = x.data<float>() + plane * spatial;
      double mean = 0, var = 0;
      for (std::int64_t i = 0; i < spatial; ++i) mean += p[i];
      mean /= static_cast<double>(spatial);
      for (std::int64_t i = 0; i < spatial; ++i) var += (p[i] - mean) * (p[i] - mean);
      var /= static_cast<double>(spatial);
      const double k = scale.data<float>()[plane % c] / std::sqrt(var + 1e-3);
      for (std::int64_t i = 0; i < spatial; ++i) {
        expected.data<float>()[plane * spatial + i] = static_cast<float>((p[i] - mean) * k + bias.data<float>()[plane % c]);
      }
    }
    for (const int threads : {1, 3}) {
      test::ModelBuilder m;
      m.input("x", DataType::float32, {shape.begin(), shape.end()});
      m.initializer("s", scale);
      m.initializer("b", bias);
      m.node("InstanceNormalization", {"x", "s", "b"}, {"y"}, Attributes{{"epsilon", 1e-3f}});
      m.outputOfRank("y", DataType::float32, static_cast<int>(shape.size()));
      TypedGraph typed = Graph::read(m.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped();
      Session session{Plan(typed, PlanOptions{threads})};
      EXPECT_TRUE(test::tensorsNear(session.run({x})[0], expected, 1e-5, 1e-5)) << threads << " threads";
    }
    // With the erf GELU after it, fused into its pass: the values the
    // separate nodes give, bit for bit.
    test::ModelBuilder m;
    m.input("x", DataType::float32, {shape.begin(), shape.end()});
    m.initializer("s", scale);
    m.initializer("b", bias);
    m.initializer("invSqrt2", Tensor::of<float>({1}, {0.70710678118654752440f}));
    m.initializer("one", Tensor::of<float>({1}, {1.0f}));
    m.initializer("half", Tensor::of<float>({1}, {0.5f}));
    m.node("InstanceNormalization", {"x", "s", "b"}, {"n"}, Attributes{{"epsilon", 1e-3f}});
    m.node("Mul", {"n", "invSqrt2"}, {"a"});
    m.node("Erf", {"a"}, {"e"});
    m.node("Add", {"e", "one"}, {"p"});
    m.node("Mul", {"n", "p"}, {"h"});
    m.node("Mul", {"h", "half"}, {"y"});
    m.outputOfRank("y", DataType::float32, static_cast<int>(shape.size()));
    const TypedGraph plain = Graph::read(m.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped();
    TypedGraph fused = plain;
    fused.optimise();
    std::size_t nodes = 0;
    for (const auto& node : fused.nodes()) {
      ++nodes;
      EXPECT_EQ(node.second, "InstanceNormalization");
    }
    EXPECT_EQ(nodes, 1u);
    Session separate{Plan(plain)};
    Session together{Plan(fused)};
    const Tensor want = separate.run({x})[0].clone();
    EXPECT_TRUE(test::tensorsNear(together.run({x})[0], want, 0, 0)) << "fused";
  }
}

// Transposes and slices copy every element to its place on one thread and
// split over three: shapes that leave partial square blocks, a contiguous
// axis away from the last one, whole rows, reversed and stepped slices, and
// copies large enough to split as well as small ones.
TEST(Kernels, StridedCopiesPutEveryElementInPlace) {
  struct Case {
    const char* name;
    Shape x;
    Ints perm;  // a transpose, or (empty) a slice of the last two axes
    Ints starts, ends, steps;
  };
  const Case cases[] = {
      {"a small transpose", {3, 5}, {1, 0}, {}, {}, {}},
      {"a transpose in partial blocks", {37, 530}, {1, 0}, {}, {}, {}},
      {"heads moved apart", {1, 200, 8, 64}, {0, 2, 3, 1}, {}, {}, {}},
      {"heads moved apart, blocks whole and partial both ways", {1, 45, 3, 40}, {0, 2, 3, 1}, {}, {}, {}},
      {"heads moved, rows whole", {1, 200, 8, 64}, {0, 2, 1, 3}, {}, {}, {}},
      {"the contiguous axis before another", {2, 40, 3, 70}, {0, 3, 2, 1}, {}, {}, {}},
      {"a short last axis", {300, 7, 20}, {2, 0, 1}, {}, {}, {}},
      {"a slice of rows' halves", {3, 300, 128}, {}, {0, 64}, {300, 128}, {1, 1}},
      {"a slice reversed and stepped", {2, 1201, 99}, {}, {-1, -2}, {std::numeric_limits<std::int64_t>::min(), 3},
       {-3, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tensor x = test::randomTensor(c.x, 41);
    const std::int64_t rank = static_cast<std::int64_t>(c.x.size());
    test::ModelBuilder m;
    m.input("x", DataType::float32, {c.x.begin(), c.x.end()});
    if (!c.perm.empty()) {
      Attributes a;
      a.set("perm", c.perm);
      m.node("Transpose", {"x"}, {"y"}, a);
    } else {
      const auto n = static_cast<std::int64_t>(c.starts.size());
      m.initializer("starts", Tensor::of<std::int64_t>({n}, c.starts));
      m.initializer("ends", Tensor::of<std::int64_t>({n}, c.ends));
      m.initializer("axes", Tensor::of<std::int64_t>({n}, {rank - 2, rank - 1}));
      m.initializer("steps", Tensor::of<std::int64_t>({n}, c.steps));
      m.node("Slice", {"x", "starts", "ends", "axes", "steps"}, {"y"});
    }
    m.outputOfRank("y", DataType::float32, static_cast<int>(rank));
    // Where each output element comes from, by the operator's definition.
    Shape outShape = c.x;
    std::vector<Ints> from(static_cast<std::size_t>(rank));
    for (std::int64_t d = 0; d < rank; ++d) {
      Ints& f = from[static_cast<std::size_t>(d)];
      if (!c.perm.empty()) {
        const std::int64_t source = c.perm[static_cast<std::size_t>(d)];
        outShape[static_cast<std::size_t>(d)] = c.x[static_cast<std::size_t>(source)];
        for (std::int64_t i = 0; i < outShape[static_cast<std::size_t>(d)]; ++i) f.push_back(i);
      } else if (d < rank - 2) {
        for (std::int64_t i = 0; i < c.x[static_cast<std::size_t>(d)]; ++i) f.push_back(i);
      } else {
        const std::size_t s = static_cast<std::size_t>(d - (rank - 2));
        const std::int64_t size = c.x[static_cast<std::size_t>(d)], step = c.steps[s];
        auto clampOf = [&](std::int64_t v, std::int64_t low, std::int64_t high) {
          if (v < 0) v = v == std::numeric_limits<std::int64_t>::min() ? low : std::max(low, v + size);
          return std::clamp(v, low, high);
        };
        const std::int64_t start = step > 0 ? clampOf(c.starts[s], 0, size) : clampOf(c.starts[s], 0, size - 1);
        const std::int64_t end = step > 0 ? clampOf(c.ends[s], 0, size) : clampOf(c.ends[s], -1, size - 1);
        for (std::int64_t i = start; step > 0 ? i < end : i > end; i += step) f.push_back(i);
        outShape[static_cast<std::size_t>(d)] = static_cast<std::int64_t>(f.size());
      }
    }
    Shape xStrides(c.x.size(), 1);
    for (std::size_t d = c.x.size(); d-- > 1;) xStrides[d - 1] = xStrides[d] * c.x[d];
    Tensor expected(DataType::float32, outShape);
    std::int64_t count = 1;
    for (const std::int64_t e : outShape) count *= e;
    for (std::int64_t flat = 0; flat < count; ++flat) {
      std::int64_t rest = flat, offset = 0;
      for (std::int64_t d = rank; d-- > 0;) {
        const std::int64_t i = rest % outShape[static_cast<std::size_t>(d)];
        rest /= outShape[static_cast<std::size_t>(d)];
        const std::int64_t axis = c.perm.empty() ? d : c.perm[static_cast<std::size_t>(d)];
        offset += from[static_cast<std::size_t>(d)][static_cast<std::size_t>(i)] * xStrides[static_cast<std::size_t>(axis)];
      }
      expected.data<float>()[flat] = x.data<float>()[offset];
    }
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << threads << " thread(s)");
      Session session{Plan(Graph::read(m.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped(),
                           PlanOptions{threads})};
      const Tensor y = session.run({x})[0].clone();
      ASSERT_EQ(y.shape(), outShape);
      EXPECT_EQ(std::memcmp(y.data<float>(), expected.data<float>(), static_cast<std::size_t>(count) * sizeof(float)),
                0);
    }
  }
}

TEST(Kernels, TransposedConvolutionsMatchTheirFormula) {
  const ConvCase cases[] = {
      {"2-D, groups, strides, pads", {1, 4, 3, 4}, 6, {3, 2}, {2, 3}, {1, 1}, {1, 0, 0, 1}, 2},
      {"2-D, dilations", {2, 2, 4, 3}, 3, {2, 2}, {1, 1}, {2, 3}, {0, 0, 0, 0}, 1},
      {"1-D, strided", {1, 3, 5}, 2, {4}, {2}, {1}, {1, 1}, 1},
  };
  std::uint32_t seed = 100;
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Geometry g = geometry(c);
    const std::int64_t mg = g.m / g.g;
    const std::int64_t cg = g.c / g.g;
    Shape wShape{g.c, mg};
    wShape.insert(wShape.end(), c.kernel.begin(), c.kernel.end());
    const Tensor x = test::randomTensor(c.x, seed++);
    const Tensor w = test::randomTensor(wShape, seed++);
    const Tensor b = test::randomTensor({g.m}, seed++);
    const Tensor y = runOne("ConvTranspose", c, x, w, b);
    const std::int64_t oh = g.sh * (g.h - 1) + (g.kh - 1) * g.dh + 1 - g.ph - g.pe;
    const std::int64_t ow = g.sw * (g.w - 1) + (g.kw - 1) * g.dw + 1 - g.pw - g.pwe;
    Shape yShape{g.n, g.m};
    if (c.x.size() == 4) yShape.push_back(oh);
    yShape.push_back(ow);
    std::vector<double> acc(static_cast<std::size_t>(g.n * g.m * oh * ow), 0.0);
    for (std::int64_t n = 0; n < g.n; ++n) {
      for (std::int64_t ch = 0; ch < g.c; ++ch) {
        const std::int64_t grp = ch / cg;
        for (std::int64_t i = 0; i < g.h; ++i) {
          for (std::int64_t j = 0; j < g.w; ++j) {
            for (std::int64_t k = 0; k < mg; ++k) {
              for (std::int64_t a = 0; a < g.kh; ++a) {
                for (std::int64_t e = 0; e < g.kw; ++e) {
                  const std::int64_t o1 = i * g.sh + a * g.dh - g.ph;
                  const std::int64_t o2 = j * g.sw + e * g.dw - g.pw;
                  if (o1 < 0 || o1 >= oh || o2 < 0 || o2 >= ow) continue;
                  const std::int64_t m = grp * mg + k;
                  acc[static_cast<std::size_t>(((n * g.m + m) * oh + o1) * ow + o2)] +=
                      x.data<float>()[((n * g.c + ch) * g.h + i) * g.w + j] *
                      w.data<float>()[((ch * mg + k) * g.kh + a) * g.kw + e];
                }
              }
            }
          }
        }
      }
    }
    Tensor expected(DataType::float32, yShape);
    for (std::size_t i = 0; i < acc.size(); ++i) {
      const std::int64_t m = (static_cast<std::int64_t>(i) / (oh * ow)) % g.m;
      expected.data<float>()[i] = static_cast<float>(acc[i]) + b.data<float>()[m];
    }
    EXPECT_TRUE(test::tensorsNear(y, expected, 1e-5, 1e-4));
  }
}

// Depthwise planes at stride 2 by output rows, bit for bit against fused
// multiply-adds in the kernel's order (from the bias, row by row, each
// row's taps in order; pads along the width added as +0, rows outside the
// plane skipped): the row kernels and the 3 x 3 strips must not reorder a
// sum. Heights and widths odd and even, under a vector, one and several
// blocks of 16 with leftovers of one to eight, rows wider than a run,
// planes of one row or one column, pads of 0 to 2 and uneven, runs of rows
// from an odd start, Relu. Several planes lie back to back with NaN fences
// around them: a value read from past a row's end, or a neighbouring
// plane's, shows; and one plane against unreadable pages either side.
TEST(Kernels, StridedDepthwisePlanesKeepTheKernelsSumsBitForBit) {
  if (simd::supported() == simd::Level::scalar) GTEST_SKIP() << "the row kernels need AVX2 and FMA";
  struct Case {
    std::int64_t height, width, kh, kw, sh, ph, pw, phEnd, pwEnd;
    bool relu;
    std::int64_t from = 0, to = -1;  // output rows run (to -1: all)
  };
  const Case cases[] = {
      {376, 32, 3, 3, 2, 1, 1, 1, 1, false},   // the encoder's second subsampling step
      {751, 64, 3, 3, 2, 1, 1, 1, 1, true},    // wide rows: strips in runs of rows
      {7, 23, 3, 3, 2, 1, 1, 1, 1, false},     {9, 17, 3, 3, 2, 1, 1, 1, 1, true},
      {5, 15, 3, 3, 2, 1, 1, 1, 1, false},     {3, 3, 3, 3, 2, 1, 1, 1, 1, false},
      {2, 2, 3, 3, 2, 1, 1, 1, 1, false},      {1, 40, 3, 3, 2, 1, 1, 1, 1, false},
      {40, 1, 3, 3, 2, 1, 1, 1, 1, true},      {13, 91, 3, 3, 2, 1, 1, 1, 1, false},
      {20, 40, 3, 3, 2, 1, 1, 1, 1, false},    {11, 33, 3, 3, 2, 1, 1, 1, 1, false},
      {12, 48, 3, 3, 2, 0, 0, 0, 0, false},    {10, 30, 3, 3, 2, 2, 2, 2, 2, true},
      {15, 29, 3, 3, 2, 1, 0, 0, 1, false},    {8, 16, 3, 3, 2, 0, 2, 2, 0, false},
      {30, 31, 3, 3, 2, 1, 1, 1, 1, false, 3, 12},
      {41, 75, 3, 3, 2, 1, 1, 1, 1, true, 5, 20},
      // Other kernels by the row kernels.
      {9, 20, 5, 5, 2, 2, 2, 2, 2, false},     {12, 37, 3, 3, 1, 1, 1, 1, 1, false},
      {7, 45, 2, 4, 3, 0, 1, 1, 2, true},
  };
  const std::int64_t planes = 3, fence = 64;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::uint32_t seed = 31;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + "x" + std::to_string(c.width) + " kernel " + std::to_string(c.kh) + "x" +
                 std::to_string(c.kw) + " pads " + std::to_string(c.ph) + "," + std::to_string(c.pw));
    planeconv::Geometry g;
    g.height = c.height;
    g.width = c.width;
    g.kh = c.kh;
    g.kw = c.kw;
    g.sh = c.sh;
    g.sw = 2;
    g.ph = c.ph;
    g.pw = c.pw;
    g.outHeight = (c.height + c.ph + c.phEnd - c.kh) / c.sh + 1;
    g.outWidth = (c.width + c.pw + c.pwEnd - c.kw) / 2 + 1;
    ASSERT_TRUE(planeconv::serves(g));
    const std::int64_t plane = c.height * c.width, outPlane = g.outHeight * g.outWidth;
    const std::int64_t oh0 = c.from, oh1 = c.to < 0 ? g.outHeight : c.to;
    // Each plane between fences of NaN.
    std::vector<float> x(static_cast<std::size_t>(planes * (plane + fence) + fence), nan);
    const Tensor values = test::randomTensor({planes * plane}, seed++);
    for (std::int64_t p = 0; p < planes; ++p) {
      std::copy_n(values.data<float>() + p * plane, plane, x.data() + fence + p * (plane + fence));
    }
    const Tensor w = test::randomTensor({planes * c.kh * c.kw}, seed++, 0.5f);
    const Tensor b = test::randomTensor({planes}, seed++);
    std::vector<float> y(static_cast<std::size_t>(planes * outPlane), 7.0f), want = y;
    for (std::int64_t p = 0; p < planes; ++p) {
      const float* xp = x.data() + fence + p * (plane + fence);
      const float* wp = w.data<float>() + p * c.kh * c.kw;
      planeconv::depthwiseRows(g, xp, wp, b.data<float>()[p], y.data() + p * outPlane, oh0, oh1, c.relu);
      for (std::int64_t oh = oh0; oh < oh1; ++oh) {
        for (std::int64_t ow = 0; ow < g.outWidth; ++ow) {
          float sum = b.data<float>()[p];
          for (std::int64_t kh = 0; kh < c.kh; ++kh) {
            const std::int64_t ih = oh * c.sh + kh - c.ph;
            if (ih < 0 || ih >= c.height) continue;
            for (std::int64_t kw = 0; kw < c.kw; ++kw) {
              const std::int64_t iw = ow * 2 + kw - c.pw;
              const float v = iw >= 0 && iw < c.width ? xp[ih * c.width + iw] : 0.0f;
              sum = std::fma(wp[kh * c.kw + kw], v, sum);
            }
          }
          // Relu as its own kernel: NaNs kept, the rest not above zero +0.
          if (c.relu && !(sum > 0.0f) && !std::isnan(sum)) sum = 0.0f;
          want[static_cast<std::size_t>(p * outPlane + oh * g.outWidth + ow)] = sum;
        }
      }
    }
    // The first plane again, flush against unreadable pages at its start
    // and at its end: a load reaching past the plane faults.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = static_cast<std::size_t>(plane) * sizeof(float);
    const std::size_t inner = (bytes + page - 1) / page * page;
    void* map = mmap(nullptr, inner + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* base = static_cast<char*>(map);
    ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base + page + inner, page, PROT_NONE), 0);
    for (char* at : {base + page, base + page + inner - bytes}) {
      float* flush = reinterpret_cast<float*>(at);
      std::copy_n(x.data() + fence, plane, flush);
      std::vector<float> again(static_cast<std::size_t>(outPlane), 7.0f);
      planeconv::depthwiseRows(g, flush, w.data<float>(), b.data<float>()[0], again.data(), oh0, oh1, c.relu);
      EXPECT_EQ(std::memcmp(again.data(), y.data(), again.size() * sizeof(float)), 0);
    }
    munmap(map, inner + 2 * page);
    std::int64_t wrong = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (std::bit_cast<std::uint32_t>(y[i]) != std::bit_cast<std::uint32_t>(want[i]) && wrong++ < 5) {
        ADD_FAILURE() << "output " << i << " (plane " << static_cast<std::int64_t>(i) / outPlane << ", row "
                      << static_cast<std::int64_t>(i) % outPlane / g.outWidth << ", column "
                      << static_cast<std::int64_t>(i) % g.outWidth << "): " << y[i] << ", want " << want[i];
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// A Relu the row kernels take into the convolution gives what Relu gives
// the convolution's output: NaNs (from a NaN input) kept, negative sums and
// zeros of either sign +0.
TEST(Kernels, ReluTakenIntoRowKernelsIsReluAlone) {
  const ConvCase cases[] = {
      {"one input channel, stride 2", {1, 1, 9, 20}, 8, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 1},
      {"depthwise, stride 2", {1, 3, 9, 20}, 3, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 3},
      {"pointwise", {1, 3, 9, 20}, 8, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 1},
  };
  std::uint32_t seed = 900;
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Geometry g = geometry(c);
    Tensor x = test::randomTensor(c.x, seed++);
    x.data<float>()[3 * 20 + 7] = std::numeric_limits<float>::quiet_NaN();
    const Tensor w = test::randomTensor({g.m, g.c / g.g, c.kernel[0], c.kernel[1]}, seed++);
    Tensor b = test::randomTensor({g.m}, seed++);
    // The first filter sums to zero wherever its taps read zeros.
    Tensor zeros(DataType::float32, c.x);
    std::fill_n(zeros.data<float>(), zeros.elementCount(), -0.0f);
    b.data<float>()[0] = -0.0f;
    for (const Tensor* input : {&x, &zeros}) {
      const Tensor fused = runOne("Conv", c, *input, w, b, {}, 1, "Relu");
      const Tensor plain = runOne("Conv", c, *input, w, b);
      ASSERT_EQ(fused.elementCount(), plain.elementCount());
      std::int64_t nans = 0;
      for (std::int64_t i = 0; i < plain.elementCount(); ++i) {
        const float v = plain.data<float>()[i], got = fused.data<float>()[i];
        if (std::isnan(v)) {
          EXPECT_TRUE(std::isnan(got)) << "at " << i;
          ++nans;
        } else {
          const float want = v > 0.0f ? v : 0.0f;
          EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "at " << i << ": " << got << " for " << v;
        }
      }
      if (input == &x) {
        EXPECT_GT(nans, 0);
      }
    }
  }
}

// Outputs long enough to be cut into several tiles of positions (the last
// one shorter), on every road the packed product takes and on the plain
// one: each position agrees with the formula; with packed weights it comes
// out bit for bit as in runs short enough for one tile, on any thread
// count. The window runs convolve slices of the input along the first
// spatial axis, unpadded, and are matched to the positions they cover.
TEST(Kernels, LongConvolutionsAgreeWithShortOnesTileByTile) {
  struct Case {
    ConvCase conv;
    const char* activation;
  };
  const Case cases[] = {
      {{"1-D, one input channel framed", {1, 1, 24013}, 32, {10}, {5}, {1}, {3, 4}, 1}, "Relu"},
      {{"1-D, one input channel, stride 1, filters off blocks of four", {2, 1, 3001}, 18, {5}, {1}, {1}, {2, 2}, 1}, ""},
      {{"1-D, strided taps, two images", {2, 24, 3003}, 40, {3}, {2}, {1}, {1, 0}, 1}, ""},
      {{"1-D, dilated, groups", {1, 32, 4003}, 64, {5}, {1}, {3}, {6, 2}, 2}, "Tanh"},
      {{"1-D, pointwise", {1, 48, 5001}, 33, {1}, {1}, {1}, {0, 0}, 1}, "Sigmoid"},
      {{"1-D, long kernel, groups", {1, 64, 700}, 64, {32}, {1}, {1}, {16, 15}, 4}, ""},
      {{"2-D, groups, strides, dilations", {1, 4, 400, 10}, 32, {3, 2}, {2, 1}, {1, 2}, {1, 0, 2, 1}, 2}, "Relu"},
      {{"2-D, few channels", {1, 3, 301, 11}, 16, {3, 3}, {1, 2}, {2, 1}, {2, 1, 2, 1}, 1}, ""},
      {{"2-D, per kernel row, long rows", {1, 8, 41, 1501}, 24, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, 1}, "Relu"},
      {{"2-D, per kernel row, strided, two images", {2, 12, 61, 157}, 32, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 1}, ""},
      {{"1-D, few filters (plain product)", {1, 16, 6003}, 6, {3}, {2}, {1}, {1, 1}, 1}, "Relu"},
      {{"2-D, one input channel, stride 2, a subsampling's first layer", {1, 1, 61, 130}, 36, {3, 3}, {2, 2}, {1, 1},
        {1, 1, 1, 1}, 1},
       "Relu"},
      {{"2-D, one input channel, an output stored past the caches", {1, 1, 257, 260}, 64, {3, 3}, {1, 1}, {1, 1},
        {1, 1, 1, 1}, 1},
       "Relu"},
      {{"2-D, one input channel, stride 1, uneven pads, two images", {2, 1, 63, 37}, 20, {5, 3}, {1, 1}, {1, 1},
        {2, 0, 1, 2}, 1},
       "Sigmoid"},
      {{"2-D, pointwise, long rows, two images", {2, 24, 37, 41}, 40, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}, 1}, "Relu"},
      {{"2-D, pointwise, filters off tiles, planes off panels, two images", {2, 33, 29, 23}, 50, {1, 1}, {1, 1},
        {1, 1}, {0, 0, 0, 0}, 1},
       ""},
      {{"2-D, depthwise, stride 2, two images", {2, 6, 41, 75}, 6, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 6}, "Relu"},
      {{"2-D, depthwise, two filters per channel, stride 2", {1, 3, 30, 70}, 6, {3, 3}, {2, 2}, {1, 1}, {1, 1, 1, 1}, 3},
       "Tanh"},
  };
  std::uint32_t seed = 300;
  // Tiles and pieces are sized by the second-level cache: a small core's
  // cuts the same convolutions into more of them.
  const simd::Caches sizes[] = {{}, {32 << 10, 128 << 10}};
  for (const simd::Caches& size : sizes) {
    for (const Case& k : cases) {
      const simd::ScopedCaches caches(size);
      const ConvCase& c = k.conv;
      SCOPED_TRACE(testing::Message() << c.name << ", L2 " << (simd::caches().l2 >> 10) << " KiB");
      const Geometry g = geometry(c);
      Shape wShape{g.m, g.c / g.g};
      wShape.insert(wShape.end(), c.kernel.begin(), c.kernel.end());
      const Tensor x = test::randomTensor(c.x, seed++);
      const Tensor w = test::randomTensor(wShape, seed++, 0.2f);
      const Tensor b = test::randomTensor({g.m}, seed++);
      const Tensor y = runOne("Conv", c, x, w, b, {}, 1, k.activation);
      Tensor expected = convByFormula(c, x, w, b);
      const std::string act = k.activation;
      for (float& v : expected.values<float>()) {
        if (act == "Relu") v = std::max(v, 0.0f);
        if (act == "Tanh") v = std::tanh(v);
        if (act == "Sigmoid") v = 1.0f / (1.0f + std::exp(-v));
      }
      EXPECT_TRUE(test::tensorsNear(y, expected, 1e-5, 1e-4));
      const bool packed = g.m / g.g >= 16 && simd::supported() != simd::Level::scalar;
      if (!packed) continue;
      for (int threads : {3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const Tensor again = runOne("Conv", c, x, w, b, {}, threads, k.activation);
        EXPECT_EQ(std::memcmp(again.rawData(), y.rawData(), y.byteSize()), 0);
      }
      // Windows along the first spatial axis, of at most 64 positions.
      const std::size_t spatial = c.kernel.size();
      const std::int64_t s = c.strides[0], d = c.dilations[0], p = c.pads[0], reach = (c.kernel[0] - 1) * d + 1;
      const std::int64_t length = c.x[2], inner = spatial == 2 ? c.x[3] : 1;
      const std::int64_t outInner = spatial == 2 ? y.shape()[3] : 1;
      const std::int64_t count = std::max<std::int64_t>(1, 64 / outInner);
      const std::int64_t first = (p + s - 1) / s, last = (length - reach + p) / s;  // fully inside, inclusive
      std::int64_t checked = 0;
      for (std::int64_t j0 = first; j0 <= last; j0 += count) {
        const std::int64_t n = std::min(count, last + 1 - j0);
        const std::int64_t i0 = j0 * s - p, span = (n - 1) * s + reach;
        ConvCase window = c;
        window.x[2] = span;
        window.pads[0] = window.pads[spatial] = 0;
        Tensor xw(DataType::float32, window.x);
        for (std::int64_t plane = 0; plane < g.n * g.c; ++plane) {
          std::memcpy(xw.data<float>() + plane * span * inner, x.data<float>() + (plane * length + i0) * inner,
                      static_cast<std::size_t>(span * inner) * sizeof(float));
        }
        const Tensor yw = runOne("Conv", window, xw, w, b, {}, 1, k.activation);
        ASSERT_EQ(yw.shape()[2], n);
        const std::int64_t outLength = y.shape()[2];
        for (std::int64_t plane = 0; plane < g.n * g.m; ++plane) {
          const float* got = y.data<float>() + (plane * outLength + j0) * outInner;
          const float* want = yw.data<float>() + plane * n * outInner;
          ASSERT_EQ(std::memcmp(got, want, static_cast<std::size_t>(n * outInner) * sizeof(float)), 0)
              << "positions from " << j0 << ", plane " << plane;
        }
        checked += n;
      }
      EXPECT_GT(checked, y.shape()[2] * 9 / 10);
    }
  }
}

// Scratch for convolutions over a signal of 25 s, ten and a hundred times
// that: the tiles keep it to a few MiB over all the cores.
TEST(Kernels, ConvolutionScratchDoesNotGrowWithTheOutput) {
  struct Case {
    const char* name;
    std::int64_t channels, filters, kernel, stride, group, pads, length;
  };
  const Case cases[] = {
      {"one channel framed", 1, 512, 10, 5, 1, 0, 400000},
      {"512 channels, kernel 3, stride 2", 512, 512, 3, 2, 1, 0, 80000},
      {"pointwise", 512, 768, 1, 1, 1, 0, 1250},
      {"grouped long kernel", 768, 768, 128, 1, 16, 64, 1250},
      {"few filters (plain product)", 512, 8, 3, 1, 1, 1, 80000},
  };
  std::uint32_t seed = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attributes a;
    a.set("strides", Ints{c.stride});
    a.set("pads", Ints{c.pads, c.pads});
    a.set("group", c.group);
    const OpPtr op = makeOp(OpRequest{"Conv", a, 17, 2, 1, {}});
    const std::vector<Fact> weights{
        Fact::constant(test::randomTensor({c.filters, c.channels / c.group, c.kernel}, seed++, 0.1f))};
    auto scratch = [&](std::int64_t length) {
      const std::vector<Fact> in{Fact(DataType::float32, dimsOf(Shape{1, c.channels, length})), weights[0]};
      return op->compile(in, op->infer(in))->scratchBytes();
    };
    // From the length at which every core has whole tiles (short signals
    // may share fewer tiles among the cores), the scratch stays put.
    const std::size_t base = scratch(10 * c.length), longer = scratch(100 * c.length);
    EXPECT_LE(longer, base + base / 8);
    // A tile holds about half a core's second-level cache.
    const std::size_t bound = static_cast<std::size_t>(processCores()) *
                              std::max<std::size_t>(std::size_t{2} << 20, 2 * static_cast<std::size_t>(simd::caches().l2));
    EXPECT_LE(scratch(c.length), bound);
    EXPECT_LE(longer, bound);
  }
}

TEST(Kernels, VectorFunctionsTakeNonFiniteInputs) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, exp, sigmoid, tanh, erf;
  };
  const Case cases[] = {
      {nan, nan, nan, nan, nan},      {-nan, nan, nan, nan, nan},   {inf, inf, 1, 1, 1},    {-inf, 0, 0, -1, -1},
      {1e30f, inf, 1, 1, 1},          {-1e30f, 0, 0, -1, -1},       {100, inf, 1, 1, 1},    {-100, 0, 0, -1, -1},
      {0, 1, 0.5f, 0, 0},
      {1, std::exp(1.0f), 1 / (1 + std::exp(-1.0f)), std::tanh(1.0f), std::erf(1.0f)},
  };
  // Long enough for the vector loops and their tails.
  constexpr std::size_t n = 37;
  for (int level = 0; level <= static_cast<int>(simd::supported()); ++level)
  for (const auto& c : cases) {
    const simd::ScopedLevel scoped(static_cast<simd::Level>(level));
    SCOPED_TRACE(testing::Message() << "level " << level << ", x " << c.x);
    std::vector<float> x(n, c.x), y(n);
    const auto expectAll = [&](float expected) {
      for (float v : y) {
        if (std::isnan(expected)) {
          EXPECT_TRUE(std::isnan(v));
        } else if (std::isinf(expected) || expected == 0) {
          EXPECT_EQ(v, expected);
        } else {
          EXPECT_NEAR(v, expected, 1e-6f * std::fabs(expected));
        }
      }
    };
    vmath::exp(x.data(), y.data(), n);
    expectAll(c.exp);
    vmath::sigmoid(x.data(), y.data(), n);
    expectAll(c.sigmoid);
    vmath::tanh(x.data(), y.data(), n);
    expectAll(c.tanh);
    vmath::erf(x.data(), y.data(), n);
    expectAll(c.erf);
  }
}

// Every vector form the processor has against the scalar one, over a sweep
// of arguments and lengths that leave every kind of tail.
TEST(Kernels, VectorFormsAgreeWithTheScalarOnes) {
  std::vector<float> x;
  for (float v = -30.0f; v <= 30.0f; v += 0.0137f) x.push_back(v);
  for (float v = -1e-3f; v <= 1e-3f; v += 1.7e-5f) x.push_back(v);
  const std::size_t n = x.size();
  using Fn = void (*)(const float*, float*, std::int64_t);
  struct Function {
    const char* name;
    Fn fn;
    double relative, absolute;
  };
  const Function functions[] = {
      {"exp", vmath::exp, 4e-7, 0},        {"sigmoid", vmath::sigmoid, 4e-7, 1e-30},
      {"tanh", vmath::tanh, 4e-7, 1e-30},  {"swish", vmath::swish, 4e-7, 1e-30},
      {"erf", vmath::erf, 0, 3e-7},        {"erf GELU", vmath::erfGelu, 4e-7, 3e-7},
  };
  for (int level = 1; level <= static_cast<int>(simd::supported()); ++level) {
    for (const Function& f : functions) {
      SCOPED_TRACE(testing::Message() << f.name << " at level " << level);
      std::vector<float> expected(n), got(n);
      {
        const simd::ScopedLevel scalar(simd::Level::scalar);
        f.fn(x.data(), expected.data(), static_cast<std::int64_t>(n));
      }
      const simd::ScopedLevel vector(static_cast<simd::Level>(level));
      f.fn(x.data(), got.data(), static_cast<std::int64_t>(n));
      int bad = 0;
      for (std::size_t i = 0; i < n && bad < 5; ++i) {
        const double tolerance = f.absolute + f.relative * std::fabs(expected[i]);
        if (!(std::fabs(double(got[i]) - expected[i]) <= tolerance)) {
          ++bad;
          ADD_FAILURE() << "x " << x[i] << ": " << got[i] << " against " << expected[i];
        }
      }
    }
    // The softmax reductions for lengths with every tail.
    for (std::int64_t len : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 65, 70, 188}) {
      SCOPED_TRACE(testing::Message() << "softmax of " << len << " at level " << level);
      std::vector<float> in(x.begin() + 100, x.begin() + 100 + len), ys(static_cast<std::size_t>(len)),
          yv(static_cast<std::size_t>(len));
      float maxS = 0, sumS = 0;
      {
        const simd::ScopedLevel scalar(simd::Level::scalar);
        maxS = vmath::maxOf(in.data(), len);
        sumS = vmath::expShiftedSum(in.data(), ys.data(), len, len ? maxS : 0.0f);
      }
      const simd::ScopedLevel vector(static_cast<simd::Level>(level));
      const float maxV = vmath::maxOf(in.data(), len);
      EXPECT_EQ(maxV, maxS);
      EXPECT_NEAR(vmath::expShiftedSum(in.data(), yv.data(), len, len ? maxV : 0.0f), sumS, 1e-6 * (1 + sumS));
      for (std::int64_t i = 0; i < len; ++i) EXPECT_NEAR(yv[i], ys[i], 4e-7 * ys[i]);
      // In place, and the sum alone, give the same.
      std::vector<float> inPlace = in;
      const float sumV = vmath::expShiftedSum(in.data(), yv.data(), len, len ? maxV : 0.0f);
      EXPECT_EQ(vmath::expShiftedSum(inPlace.data(), inPlace.data(), len, len ? maxV : 0.0f), sumV);
      EXPECT_EQ(inPlace, yv);
      EXPECT_EQ(vmath::expShiftedSum(in.data(), nullptr, len, len ? maxV : 0.0f), sumV);
      std::vector<float> scaled = yv;
      vmath::scale(scaled.data(), len, 0.25f);
      for (std::int64_t i = 0; i < len; ++i) EXPECT_EQ(scaled[i], yv[i] * 0.25f);
      // Scaled while the maximum is found: the products, and their maximum,
      // into another array and in place.
      for (const float factor : {0.125f, -3.0f}) {
        std::vector<float> products(static_cast<std::size_t>(len)), inPlaceProducts = in;
        const float most = vmath::scaleMax(in.data(), products.data(), len, factor);
        EXPECT_EQ(vmath::scaleMax(inPlaceProducts.data(), inPlaceProducts.data(), len, factor), most);
        EXPECT_EQ(inPlaceProducts, products);
        for (std::int64_t i = 0; i < len; ++i) EXPECT_EQ(products[i], in[i] * factor);
        const simd::ScopedLevel scalar(simd::Level::scalar);
        EXPECT_EQ(vmath::maxOf(products.data(), len), most);
      }
    }
    std::vector<float> withNan(40, 1.0f);
    withNan[37] = std::numeric_limits<float>::quiet_NaN();
    const simd::ScopedLevel vector(static_cast<simd::Level>(level));
    EXPECT_TRUE(std::isnan(vmath::maxOf(withNan.data(), 40)));
    std::vector<float> products(40);
    EXPECT_TRUE(std::isnan(vmath::scaleMax(withNan.data(), products.data(), 40, 2.0f)));
    withNan[37] = 1.0f;
    withNan[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(vmath::maxOf(withNan.data(), 40)));
    EXPECT_TRUE(std::isnan(vmath::scaleMax(withNan.data(), products.data(), 40, 2.0f)));
  }
}

// The softmax of a row at every level against one in double (each product
// and each difference from the maximum rounded to float, as the graph
// rounds them), out of place and in place, over lengths with every tail and
// rows that take each path: plain, scaled, terms that underflow (just past
// the smallest normal exp and just before it, and far below), keys masked
// with -inf, values whose sum overflows, NaN and +inf.
TEST(Kernels, SoftmaxRowsMatchOneInDoubleOnEveryPath) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float factor;
    // Sets some values of a row of random values in [-8, 8).
    void (*edit)(std::vector<float>&);
  };
  const Case cases[] = {
      {"plain", 1.0f, [](std::vector<float>&) {}},
      {"scaled", 0.125f, [](std::vector<float>&) {}},
      {"scaled by a negative", -3.0f, [](std::vector<float>&) {}},
      {"all equal", 1.0f, [](std::vector<float>& x) { std::fill(x.begin(), x.end(), 2.5f); }},
      {"a term just above the smallest normal", 1.0f,
       [](std::vector<float>& x) { x.front() = 20.0f, x.back() = 20.0f - 87.33f; }},
      {"a term that underflows", 1.0f, [](std::vector<float>& x) { x.front() = 20.0f, x.back() = 20.0f - 87.34f; }},
      {"a term far below the rest", 0.5f, [](std::vector<float>& x) { x[x.size() / 2] = -1e30f; }},
      {"scores far apart", 1.0f, [](std::vector<float>& x) { x.back() = 60.0f, x.front() = -60.0f; }},
      {"masked keys", 1.0f, [](std::vector<float>& x) { x.back() = -inf, x[x.size() / 3] = -inf; }},
      {"every key masked", 1.0f, [](std::vector<float>& x) { std::fill(x.begin(), x.end(), -inf); }},
      {"a sum that overflows", 1.0f, [](std::vector<float>& x) { for (float& v : x) v = 3e38f + v * 1e31f; }},
      {"a NaN", 1.0f, [](std::vector<float>& x) { x[x.size() / 2] = std::numeric_limits<float>::quiet_NaN(); }},
      {"+inf", 1.0f, [](std::vector<float>& x) { x.back() = inf; }},
  };
  std::uint32_t seed = 1;
  for (const std::int64_t n : {1, 2, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 33, 188, 1001}) {
    for (const Case& c : cases) {
      std::vector<float> x(static_cast<std::size_t>(n));
      for (float& v : x) v = (static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f) * 16;
      c.edit(x);
      // The reference.
      std::vector<float> v(x.size());
      float max = -inf;
      bool anyNan = false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        v[i] = c.factor != 1.0f ? x[i] * c.factor : x[i];
        max = std::max(max, v[i]);
        anyNan |= std::isnan(v[i]);
      }
      std::vector<double> terms(x.size());
      double sum = 0;
      for (std::size_t i = 0; i < x.size(); ++i) sum += terms[i] = std::exp(static_cast<double>(v[i] - max));
      for (int level = 0; level <= static_cast<int>(simd::supported()); ++level) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << n << " values, level " << level);
        const simd::ScopedLevel scoped(static_cast<simd::Level>(level));
        std::vector<float> y(x.size()), inPlace = x;
        vmath::softmax(x.data(), y.data(), n, c.factor);
        vmath::softmax(inPlace.data(), inPlace.data(), n, c.factor);
        EXPECT_EQ(std::memcmp(y.data(), inPlace.data(), y.size() * sizeof(float)), 0);
        // The scalar form sums in one running float, which may drop a unit
        // in the last place at each term; the vector forms sum in lanes.
        const double relative = 2e-6 + (level == 0 ? static_cast<double>(n) * 0x1p-24 : 0.0);
        int bad = 0;
        for (std::size_t i = 0; i < y.size() && bad < 5; ++i) {
          const double expected = terms[i] / sum;
          const bool ok = anyNan || std::isinf(max) ? std::isnan(y[i])
                                                    : std::fabs(y[i] - expected) <= relative * expected + 1e-37;
          if (!ok) {
            ++bad;
            ADD_FAILURE() << "value " << i << " (" << x[i] << "): " << y[i] << " against " << expected;
          }
        }
      }
    }
  }
}

// erf's vector forms against erf in double at the edges of the pieces they
// evaluate it in, near 0 (relative accuracy) and past the last piece, each
// value alone (the tail path) and all in one run, the erf GELU beside it.
TEST(Kernels, VectorErfHoldsItsAccuracyAtEveryPieceEdge) {
  std::vector<float> x = {0.0f, -0.0f, 1e-30f, -1e-20f, 1e-7f, -3e-4f, 0.01f, 3.99999976f, 4.0f, -4.5f, 9.0f, 1e6f};
  for (int k = 1; k <= 8; ++k) {
    const float edge = 0.5f * static_cast<float>(k);
    for (const float v : {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 9.0f)}) {
      x.push_back(v);
      x.push_back(-v);
    }
  }
  const auto n = static_cast<std::int64_t>(x.size());
  for (int level = 1; level <= static_cast<int>(simd::supported()); ++level) {
    const simd::ScopedLevel scoped(static_cast<simd::Level>(level));
    std::vector<float> all(x.size()), gelu(x.size());
    vmath::erf(x.data(), all.data(), n);
    vmath::erfGelu(x.data(), gelu.data(), n);
    for (std::size_t i = 0; i < x.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", x " << x[i]);
      float alone = 0;
      vmath::erf(&x[i], &alone, 1);
      EXPECT_EQ(alone, all[i]);
      const double e = std::erf(static_cast<double>(x[i]));
      EXPECT_NEAR(all[i], e, std::fabs(x[i]) < 0.5f ? 3e-7 * std::fabs(e) : 1e-7);
      EXPECT_EQ(std::signbit(all[i]), std::signbit(x[i]));
      const double xd = x[i], g = xd * (1 + std::erf(xd / std::sqrt(2.0))) / 2;
      EXPECT_NEAR(gelu[i], g, 3e-7 + 4e-7 * std::fabs(g));
    }
  }
}

// A packing is found only for the very tensor it was kept for, at the
// precision it was made at.
TEST(Kernels, KeptPackingsBelongToTheirTensor) {
  if (simd::level() == simd::Level::scalar) {
    EXPECT_FALSE(PackedMatrix::pack(test::randomTensor({8, 8}, 1).data<float>(), 8, false, 8, 8));
    return;
  }
  PackedWeights cache;
  auto a = std::make_shared<const Tensor>(test::randomTensor({64, 32}, 1));
  auto packed = PackedMatrix::pack(a->data<float>(), 32, false, 64, 32);
  cache.keep(a, false, 64, 32, 1.0f, packed);
  EXPECT_EQ(cache.find(a, false, 64, 32, 1.0f), packed);
  EXPECT_FALSE(cache.find(a, true, 64, 32, 1.0f));
  EXPECT_FALSE(cache.find(a, false, 64, 32, 0.5f));
  {
    const ReducedPrecision reduced(true);
    EXPECT_FALSE(cache.find(a, false, 64, 32, 1.0f));
  }
  // Freed, and another tensor made (quite possibly at the same address):
  // the old packing is not its packing, and goes at the next keep.
  a.reset();
  for (int i = 0; i < 4; ++i) {
    auto b = std::make_shared<const Tensor>(test::randomTensor({64, 32}, 2));
    EXPECT_FALSE(cache.find(b, false, 64, 32, 1.0f));
  }
  auto c = std::make_shared<const Tensor>(test::randomTensor({64, 32}, 3));
  cache.keep(c, false, 64, 32, 1.0f, PackedMatrix::pack(c->data<float>(), 32, false, 64, 32));
  EXPECT_EQ(cache.size(), 1u);
}

namespace {
std::int64_t residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}
}  // namespace

// Large blocks come zeroed from the system, huge-page aligned from 4 MiB,
// and go back to it when freed, also blocks the C library would keep in
// its heap (freeing a 30 MiB block first raises the size it hands to the
// system to 30 MiB).
TEST(Kernels, LargeBlocksGoBackToTheSystem) {
  std::free(std::malloc(std::size_t{30} << 20));
  const std::int64_t before = residentKiB();
  std::vector<LargeBlock> blocks;
  for (int i = 0; i < 16; ++i) {
    blocks.push_back(allocateLarge(std::size_t{8} << 20, 64));
    ASSERT_TRUE(blocks.back());
    EXPECT_TRUE(isZeroed(blocks.back()));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks.back().get()) % (std::size_t{2} << 20), 0u);
    const auto* bytes = static_cast<const unsigned char*>(blocks.back().get());
    EXPECT_EQ(bytes[0] | bytes[(std::size_t{8} << 20) - 1], 0);
    std::memset(blocks.back().get(), 1, std::size_t{8} << 20);
  }
  const std::int64_t touched = residentKiB();
  EXPECT_GE(touched - before, 120 * 1024);
  blocks.clear();
  EXPECT_LE(residentKiB() - before, 8 * 1024);
  // Small blocks come from the heap, aligned as asked.
  LargeBlock small = allocateLarge(1000, 64);
  ASSERT_TRUE(small);
  EXPECT_FALSE(isZeroed(small));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small.get()) % 64, 0u);
}

// The product with a bias gives the same bits as the product added to rows
// of the bias, on one thread and on three.
void expectBiasAddedAsRows(const PackedMatrix& packed, std::int64_t m, std::int64_t n, const Tensor& a,
                           std::int64_t lda) {
  const Parallel one(1), three(3);
  const Tensor bias = test::randomTensor({n}, 15);
  Tensor expected(DataType::float32, {m, n});
  for (std::int64_t i = 0; i < m; ++i) {
    std::memcpy(expected.data<float>() + i * n, bias.data<float>(), static_cast<std::size_t>(n) * sizeof(float));
  }
  packed.multiply(m, a.data<float>(), lda, expected.data<float>(), n, true, one);
  for (const Parallel* parallel : {&one, &three}) {
    SCOPED_TRACE(testing::Message() << parallel->threads() << " thread(s), with a bias");
    Tensor y = test::randomTensor({m, n}, 16);
    packed.multiplyAddingBias(m, a.data<float>(), lda, bias.data<float>(), y.data<float>(), n, *parallel);
    EXPECT_EQ(std::memcmp(y.data<float>(), expected.data<float>(), static_cast<std::size_t>(m * n) * sizeof(float)),
              0);
  }
}

// One product of the packed-product tables: C (m x n) = alpha A op(B).
struct ProductCase {
  std::int64_t m, n, k;
  bool transB;
  float alpha;
  bool accumulate;
};

// The packed product at every vector level against a direct sum, with rows
// and columns that leave every kind of tile and panel tail, k across more
// than one block, rows across more than one block, the operand transposed
// or scaled, and added to C; its results are the same bits on one thread
// and on three.
TEST(Kernels, PackedProductsMatchTheirFormula) {
  using Case = ProductCase;
  const Case cases[] = {
      {1, 1, 1, false, 1.0f, false},    {5, 17, 300, false, 1.0f, false}, {13, 33, 513, true, 0.5f, true},
      {25, 70, 64, false, 2.0f, true},  {12, 32, 256, true, 1.0f, false}, {40, 129, 700, false, 1.0f, false},
      // Rows past the block of A kept near the core, k past the deepest
      // block, and rows of several counts left after whole tiles.
      {601, 65, 1100, false, 1.0f, true}, {23, 96, 40, true, 1.0f, false},  {31, 64, 20, false, 1.0f, false},
      {19, 100, 33, false, 1.0f, false}, {14, 64, 9, false, 1.0f, true},   {9, 70, 5, false, 1.0f, false},
      // Split over threads that share one copy of A: many panels, and few
      // panels on rows 4 KiB apart.
      {50, 300, 1030, false, 1.0f, false}, {60, 40, 1024, true, 1.0f, true},
      // The recogniser's rows (31 tiles and two rows) over blocks of rows
      // and of k, added to C.
      {188, 200, 1100, false, 1.0f, true},
      // One tile of rows over a few panels, deep: its k blocks are split
      // over the threads too.
      {5, 64, 4100, false, 1.0f, true}, {12, 96, 3000, true, 1.0f, false},
      // Shallow, its panels in the cache: by blocks of rows that keep their
      // rows of C there too, with rows and columns left over.
      {499, 499, 64, false, 1.0f, false}, {301, 250, 40, true, 0.5f, true},
  };
  const Parallel one(1), three(3);
  // Each case's operands and its direct sum do not depend on the level or
  // the cache sizes: made once, they serve every packing of the case.
  struct Operands {
    Tensor a, b, c0;
    std::vector<double> sums;
  };
  std::vector<Operands> operands;
  for (const Case& c : cases) {
    Operands& o = operands.emplace_back(Operands{
        test::randomTensor({c.m, c.k}, 11),
        c.transB ? test::randomTensor({c.n, c.k}, 12) : test::randomTensor({c.k, c.n}, 12),
        test::randomTensor({c.m, c.n}, 13),
        {}});
    const float* av = o.a.data<float>();
    const float* bv = o.b.data<float>();
    const float* cv = o.c0.data<float>();
    o.sums.resize(static_cast<std::size_t>(c.m * c.n));
    for (std::int64_t i = 0; i < c.m; ++i) {
      for (std::int64_t j = 0; j < c.n; ++j) {
        double acc = c.accumulate ? cv[i * c.n + j] : 0.0;
        for (std::int64_t k = 0; k < c.k; ++k) {
          const float bk = c.transB ? bv[j * c.k + k] : bv[k * c.n + j];
          acc += double(c.alpha) * av[i * c.k + k] * bk;
        }
        o.sums[static_cast<std::size_t>(i * c.n + j)] = acc;
      }
    }
  }
  // Blocks are sized by the caches: those of small, common and large cores
  // (the k blocks then run from 128 to 1024 deep).
  const simd::Caches sizes[] = {{32 << 10, 256 << 10}, {48 << 10, 1 << 20}, {48 << 10, 2 << 20}, {64 << 10, 8 << 20}};
  for (int level = 1; level <= static_cast<int>(simd::supported()); ++level) {
    for (const simd::Caches& size : sizes) {
      const simd::ScopedLevel scoped(static_cast<simd::Level>(level));
      const simd::ScopedCaches caches(size);
      for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(testing::Message() << c.m << " x " << c.n << " x " << c.k << " at level " << level << ", L1 "
                                        << (size.l1 >> 10) << " KiB, L2 " << (size.l2 >> 10) << " KiB");
        const Tensor& a = operands[index].a;
        const Tensor& b = operands[index].b;
        const Tensor& c0 = operands[index].c0;
        const std::vector<double>& sums = operands[index].sums;
        auto packed = PackedMatrix::pack(b.data<float>(), c.transB ? c.k : c.n, c.transB, c.k, c.n, c.alpha);
        ASSERT_TRUE(packed);
        ASSERT_TRUE(packed->usable());
        Tensor y1 = c0.clone(), y3 = c0.clone();
        packed->multiply(c.m, a.data<float>(), c.k, y1.data<float>(), c.n, c.accumulate, one);
        packed->multiply(c.m, a.data<float>(), c.k, y3.data<float>(), c.n, c.accumulate, three);
        EXPECT_EQ(
            std::memcmp(y1.data<float>(), y3.data<float>(), static_cast<std::size_t>(c.m * c.n) * sizeof(float)), 0);
        expectBiasAddedAsRows(*packed, c.m, c.n, a, c.k);
        const float* y = y1.data<float>();
        for (std::int64_t i = 0; i < c.m; ++i) {
          for (std::int64_t j = 0; j < c.n; ++j) {
            const double acc = sums[static_cast<std::size_t>(i * c.n + j)];
            ASSERT_NEAR(y[i * c.n + j], acc, 1e-4 * (1 + std::fabs(acc)));
          }
        }
      }
    }
  }
  // Packed at one level, the product declines to run below it.
  if (simd::supported() != simd::Level::scalar) {
    const Tensor b = test::randomTensor({4, 4}, 14);
    auto packed = PackedMatrix::pack(b.data<float>(), 4, false, 4, 4);
    const simd::ScopedLevel scalar(simd::Level::scalar);
    EXPECT_FALSE(packed->usable());
    EXPECT_FALSE(PackedMatrix::pack(b.data<float>(), 4, false, 4, 4));
  }
}

// Weights that are all halves (a model stored in halves) are packed in
// halves and give exactly the float32 packing's sums, on any thread count;
// one value that is no half, or a scale that makes one, keeps float32.
TEST(Kernels, HalfWeightsGiveTheFloatPackingsSums) {
  // Without the processor's half conversions every packing is float32.
  const bool halvesExpected = simd::hasF16c();
  using Case = ProductCase;
  const Case cases[] = {
      {1, 24, 2048, false, 1.0f, false}, {12, 2017, 1024, true, 1.0f, false}, {13, 33, 513, true, 0.5f, true},
      {601, 65, 1100, false, 1.0f, true}, {7, 1, 3, false, 1.0f, false},    {50, 300, 1030, false, 2.0f, false},
      {6, 64, 8200, false, 1.0f, true},
      // The recogniser's rows, whose last two go with the tile before them
      // as two tiles of four, over blocks of rows and of k.
      {188, 200, 1100, false, 1.0f, true},
  };
  const Parallel one(1), three(3);
  for (int level = 1; level <= static_cast<int>(simd::supported()); ++level) {
    const simd::ScopedLevel scoped(static_cast<simd::Level>(level));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.m << " x " << c.n << " x " << c.k << " at level " << level);
      const Tensor a = test::randomTensor({c.m, c.k}, 21);
      Tensor b = c.transB ? test::randomTensor({c.n, c.k}, 22) : test::randomTensor({c.k, c.n}, 22);
      float* bv = b.data<float>();
      const std::int64_t count = c.k * c.n;
      // Scaled, each value a half (the scales are powers of two).
      for (std::int64_t i = 0; i < count; ++i) bv[i] = roundToHalf(c.alpha * bv[i]) / c.alpha;
      // Signed zero, a half below the normal range and the largest half.
      bv[0] = -0.0f;
      if (count > 2) bv[1] = std::ldexp(1.0f, -20) / c.alpha, bv[2] = 65504.0f / c.alpha;
      const Tensor c0 = test::randomTensor({c.m, c.n}, 23);
      const std::int64_t ldb = c.transB ? c.k : c.n;
      auto halves = PackedMatrix::pack(bv, ldb, c.transB, c.k, c.n, c.alpha);
      auto floats = PackedMatrix::pack(bv, ldb, c.transB, c.k, c.n, c.alpha, false);
      ASSERT_TRUE(halves && floats);
      EXPECT_EQ(halves->isHalf(), halvesExpected);
      EXPECT_FALSE(floats->isHalf());
      const auto bytes = static_cast<std::size_t>(c.m * c.n) * sizeof(float);
      Tensor expected = c0.clone();
      floats->multiply(c.m, a.data<float>(), c.k, expected.data<float>(), c.n, c.accumulate, one);
      for (const Parallel* parallel : {&one, &three}) {
        Tensor y = c0.clone();
        halves->multiply(c.m, a.data<float>(), c.k, y.data<float>(), c.n, c.accumulate, *parallel);
        EXPECT_EQ(std::memcmp(y.data<float>(), expected.data<float>(), bytes), 0) << parallel->threads() << " threads";
      }
      // The last value no half: the whole matrix stays float32, its sums
      // unchanged by the attempt.
      bv[count - 1] = 0.1f;
      auto mixed = PackedMatrix::pack(bv, ldb, c.transB, c.k, c.n, c.alpha);
      auto mixedFloats = PackedMatrix::pack(bv, ldb, c.transB, c.k, c.n, c.alpha, false);
      EXPECT_FALSE(mixed->isHalf());
      Tensor y1 = c0.clone(), y2 = c0.clone();
      mixed->multiply(c.m, a.data<float>(), c.k, y1.data<float>(), c.n, c.accumulate, three);
      mixedFloats->multiply(c.m, a.data<float>(), c.k, y2.data<float>(), c.n, c.accumulate, three);
      EXPECT_EQ(std::memcmp(y1.data<float>(), y2.data<float>(), bytes), 0);
    }
  }
  // Halves scaled by a tenth are no halves.
  const Tensor b = test::randomTensor({64, 64}, 24);
  std::vector<float> rounded(b.data<float>(), b.data<float>() + 64 * 64);
  for (float& v : rounded) v = roundToHalf(v);
  EXPECT_EQ(PackedMatrix::pack(rounded.data(), 64, false, 64, 64, 0.25f)->isHalf(), halvesExpected);
  EXPECT_FALSE(PackedMatrix::pack(rounded.data(), 64, false, 64, 64, 0.1f)->isHalf());
}

// Products of two inputs (packed call by call where the vector kernels
// serve, OpenBLAS otherwise) match their formula in every transposition,
// tail and scale; those of the vector kernels give the same bits on one
// thread and on several (OpenBLAS's do not, split by columns).
TEST(Kernels, ProductsOfTwoInputsMatchTheirFormula) {
  struct Case {
    std::int64_t m, n, k;
    bool transA, transB;
    float alpha, beta;
  };
  const Case cases[] = {
      {64, 4, 1, false, false, 1.0f, 0.0f},    {70, 17, 300, false, false, 1.0f, 0.0f},
      {77, 33, 513, true, true, 0.5f, 1.0f},   {65, 70, 64, false, true, 2.0f, 1.0f},
      {100, 129, 24, true, false, 1.0f, 0.0f}, {601, 65, 1100, false, false, 1.0f, 1.0f},
      // A given transposed over many panels (copied tile by tile first),
      // k past one block and rows past whole tiles.
      {151, 200, 700, true, false, 1.0f, 1.0f},
      // Attention's shapes: scores (B given transposed) and weighted values.
      {300, 300, 64, false, true, 0.125f, 0.0f}, {300, 64, 300, false, false, 1.0f, 0.0f},
      // Below the packed kernels' sizes, or a scale of C they do not take.
      {13, 33, 513, true, true, 0.5f, 1.0f},   {40, 2, 50, false, true, 1.0f, 1.0f},
      {80, 3, 50, false, false, 1.0f, 0.0f},   {80, 40, 50, false, false, 1.0f, 0.5f},
  };
  const Parallel one(1), three(3);
  for (int level = 0; level <= static_cast<int>(simd::supported()); ++level) {
    const simd::ScopedLevel scoped(static_cast<simd::Level>(level));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.m << " x " << c.n << " x " << c.k << (c.transA ? " A^T" : "")
                                      << (c.transB ? " B^T" : "") << " at level " << level);
      const Tensor a = c.transA ? test::randomTensor({c.k, c.m}, 41) : test::randomTensor({c.m, c.k}, 41);
      const Tensor b = c.transB ? test::randomTensor({c.n, c.k}, 42) : test::randomTensor({c.k, c.n}, 42);
      const Tensor c0 = test::randomTensor({c.m, c.n}, 43);
      const std::int64_t lda = c.transA ? c.m : c.k, ldb = c.transB ? c.k : c.n;
      Tensor y1 = c0.clone(), y3 = c0.clone();
      gemm(c.transA, c.transB, c.m, c.n, c.k, c.alpha, a.data<float>(), lda, b.data<float>(), ldb, c.beta,
           y1.data<float>(), c.n, one);
      gemm(c.transA, c.transB, c.m, c.n, c.k, c.alpha, a.data<float>(), lda, b.data<float>(), ldb, c.beta,
           y3.data<float>(), c.n, three);
      const bool vectorKernels = level > 0 && c.m >= 64 && c.n >= 4 && (c.beta == 0.0f || c.beta == 1.0f);
      if (vectorKernels) {
        EXPECT_EQ(
            std::memcmp(y1.data<float>(), y3.data<float>(), static_cast<std::size_t>(c.m * c.n) * sizeof(float)), 0);
      }
      for (std::int64_t i = 0; i < c.m; ++i) {
        for (std::int64_t j = 0; j < c.n; ++j) {
          double acc = double(c.beta) * c0.data<float>()[i * c.n + j];
          for (std::int64_t k = 0; k < c.k; ++k) {
            const float av = c.transA ? a.data<float>()[k * c.m + i] : a.data<float>()[i * c.k + k];
            const float bv = c.transB ? b.data<float>()[j * c.k + k] : b.data<float>()[k * c.n + j];
            acc += double(c.alpha) * av * bv;
          }
          ASSERT_NEAR(y1.data<float>()[i * c.n + j], acc, 1e-4 * (1 + std::fabs(acc)));
        }
      }
    }
  }
}

// Held in bfloat16 (where the processor computes it), the packed product
// equals the float sum of both operands rounded to bfloat16 to nearest
// even, whatever the tails, blocks, transposition or thread count.
TEST(Kernels, ReducedPrecisionProductsRoundBothOperands) {
  if (!simd::hasBf16512()) GTEST_SKIP() << "the processor has no AVX-512 BF16";
  auto bf16 = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    u += 0x7fffu + ((u >> 16) & 1u);
    u &= 0xffff0000u;
    float r;
    std::memcpy(&r, &u, sizeof r);
    return r;
  };
  struct Case {
    std::int64_t m, n, k;
    bool transA, transB;
    float alpha;
    bool accumulate;
  };
  const Case cases[] = {
      {1, 1, 1, false, false, 1.0f, false},   {5, 17, 301, false, false, 1.0f, false},
      {9, 40, 31, false, true, 1.0f, false},  {9, 40, 32, false, true, 1.0f, false},
      {13, 33, 513, true, true, 0.5f, true},  {25, 70, 64, false, false, 2.0f, true},
      {31, 40, 257, true, false, 1.0f, false}, {250, 65, 700, false, true, 1.0f, false},
      // Many panels: the threads share one rounding of A.
      {100, 1000, 333, false, false, 1.0f, false}, {61, 700, 200, true, true, 0.5f, true},
  };
  const Parallel one(1), three(3);
  const simd::Caches sizes[] = {{32 << 10, 256 << 10}, {48 << 10, 2 << 20}};
  for (const simd::Caches& size : sizes) {
    for (const Case& c : cases) {
      const simd::ScopedCaches caches(size);
      SCOPED_TRACE(testing::Message() << c.m << " x " << c.n << " x " << c.k << (c.transA ? " A^T" : "") << ", L1 "
                                      << (size.l1 >> 10) << " KiB, L2 " << (size.l2 >> 10) << " KiB");
      const Tensor a = c.transA ? test::randomTensor({c.k, c.m}, 21) : test::randomTensor({c.m, c.k}, 21);
      const Tensor b = c.transB ? test::randomTensor({c.n, c.k}, 22) : test::randomTensor({c.k, c.n}, 22);
      const Tensor c0 = test::randomTensor({c.m, c.n}, 23);
      std::shared_ptr<const PackedMatrix> packed;
      {
        const ReducedPrecision reduced(true);
        packed = PackedMatrix::pack(b.data<float>(), c.transB ? c.k : c.n, c.transB, c.k, c.n, c.alpha);
      }
      ASSERT_TRUE(packed);
      // Below the break-even depth a product stays float32 (it would be slower).
      const bool reduced = c.k >= PackedMatrix::reducedFromDepth;
      EXPECT_EQ(packed->isReduced(), reduced);
      const std::int64_t lda = c.transA ? c.m : c.k;
      Tensor y1 = c0.clone(), y3 = c0.clone();
      packed->multiply(c.m, a.data<float>(), lda, y1.data<float>(), c.n, c.accumulate, one, c.transA);
      packed->multiply(c.m, a.data<float>(), lda, y3.data<float>(), c.n, c.accumulate, three, c.transA);
      EXPECT_EQ(
          std::memcmp(y1.data<float>(), y3.data<float>(), static_cast<std::size_t>(c.m * c.n) * sizeof(float)), 0);
      if (!c.transA) expectBiasAddedAsRows(*packed, c.m, c.n, a, lda);
      for (std::int64_t i = 0; i < c.m; ++i) {
        for (std::int64_t j = 0; j < c.n; ++j) {
          double acc = c.accumulate ? c0.data<float>()[i * c.n + j] : 0.0;
          for (std::int64_t k = 0; k < c.k; ++k) {
            const float av = c.transA ? a.data<float>()[k * c.m + i] : a.data<float>()[i * c.k + k];
            const float bv = c.transB ? b.data<float>()[j * c.k + k] : b.data<float>()[k * c.n + j];
            acc += reduced ? double(bf16(av)) * bf16(c.alpha * bv) : double(av) * (c.alpha * bv);
          }
          ASSERT_NEAR(y1.data<float>()[i * c.n + j], acc, 1e-4 * (1 + std::fabs(acc)));
        }
      }
    }
  }
  // Outside the scope operands stay float32.
  const Tensor b = test::randomTensor({8, 8}, 24);
  EXPECT_FALSE(PackedMatrix::pack(b.data<float>(), 8, false, 8, 8)->isReduced());
}

// A graph of the kernels that have vector forms, packed constants or split
// work: planned at every vector level and thread count, its results agree
// with the scalar kernels on one thread.
TEST(Kernels, ResultsAgreeAcrossLevelsAndThreadCounts) {
  const std::string model = test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[40, 96] x, float[1, 1, 600] s, float[6, 2, 24] q)
      => (float[40, 48] y, float[40, 64] z, float[1, 20, 4] f, float[6, 2, 2, 8] gy, float[6, 1, 2, 5] ly) {
      h = MatMul(x, w)
      hb = Add(h, b)
      t = Tanh(hb)
      e = Erf(t)
      g = Gemm<alpha = 0.5, transB = 1>(e, w2, c)
      y = Softmax<axis = -1>(g)
      sg = Sigmoid(hb)
      z = LogSoftmax<axis = -1>(sg)
      f = Conv<strides = [128], pads = [50, 50]>(s, wc)
      gy = GRU<hidden_size = 8, direction = "bidirectional">(q, gw, gr, gb)
      ly = LSTM<hidden_size = 5>(q, lw, lr)
    }
  )", {{"w", test::randomTensor({96, 64}, 21, 0.2f)},
       {"b", test::randomTensor({64}, 22)},
       {"w2", test::randomTensor({48, 64}, 23, 0.3f)},
       {"c", test::randomTensor({48}, 24)},
       {"wc", test::randomTensor({20, 1, 256}, 25, 0.1f)},
       {"gw", test::randomTensor({2, 24, 24}, 28, 0.3f)},
       {"gr", test::randomTensor({2, 24, 8}, 29, 0.3f)},
       {"gb", test::randomTensor({2, 48}, 30, 0.3f)},
       {"lw", test::randomTensor({1, 20, 24}, 31, 0.3f)},
       {"lr", test::randomTensor({1, 20, 5}, 32, 0.3f)}});
  const std::vector<Tensor> inputs{test::randomTensor({40, 96}, 26, 2.0f), test::randomTensor({1, 1, 600}, 27),
                                   test::randomTensor({6, 2, 24}, 33)};
  auto run = [&](simd::Level level, int threads) {
    const simd::ScopedLevel scoped(level);
    TypedGraph typed = Graph::read(model).intoTyped();
    typed.optimise();
    Session session{Plan(typed, PlanOptions{threads})};
    std::vector<Tensor> out;
    for (const Tensor& t : session.run(inputs)) out.push_back(t.clone());
    return out;
  };
  const std::vector<Tensor> reference = run(simd::Level::scalar, 1);
  for (int level = 0; level <= static_cast<int>(simd::supported()); ++level) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", threads " << threads);
      const std::vector<Tensor> got = run(static_cast<simd::Level>(level), threads);
      ASSERT_EQ(got.size(), reference.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(test::tensorsNear(got[i], reference[i], 1e-5, 1e-5));
    }
  }
}

// Recurrent layers wide enough that the whole sequence's input products and
// each step's recurrent product split over the threads, with weights packed
// (constants) and plain (inputs): the same results on one thread and on
// several.
TEST(Kernels, RecurrentLayersAgreeAcrossThreadCounts) {
  struct Case {
    const char* name;
    const char* layer;  // computes y from q, w, r
    Shape w, r;
    bool weightsAreInputs;
  };
  const Case cases[] = {
      {"LSTM", "y = LSTM<hidden_size = 256>(q, w, r)", {1, 1024, 128}, {1, 1024, 256}, false},
      {"LSTM of input weights", "y = LSTM<hidden_size = 256>(q, w, r)", {1, 1024, 128}, {1, 1024, 256}, true},
      {"bidirectional LSTM", "y = LSTM<hidden_size = 256, direction = \"bidirectional\">(q, w, r)", {2, 1024, 128},
       {2, 1024, 256}, false},
      {"GRU", "y = GRU<hidden_size = 256>(q, w, r)", {1, 768, 128}, {1, 768, 256}, false},
      {"GRU resetting after", "y = GRU<hidden_size = 256, linear_before_reset = 1>(q, w, r)", {1, 768, 128},
       {1, 768, 256}, false},
      {"RNN", "y = RNN<hidden_size = 384>(q, w, r)", {1, 384, 128}, {1, 384, 384}, true},
      {"reverse RNN", "y = RNN<hidden_size = 384, direction = \"reverse\">(q, w, r)", {1, 384, 128}, {1, 384, 384},
       false},
  };
  const Tensor q = test::randomTensor({12, 2, 128}, 41);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tensor w = test::randomTensor(c.w, 42, 0.1f);
    const Tensor r = test::randomTensor(c.r, 43, 0.1f);
    auto dims = [](const Shape& s) {
      std::string t;
      for (std::int64_t d : s) t += (t.empty() ? "" : ", ") + std::to_string(d);
      return t;
    };
    const std::string inputs = c.weightsAreInputs ? ", float[" + dims(c.w) + "] w, float[" + dims(c.r) + "] r" : "";
    const std::string text = "<ir_version: 8, opset_import: [\"\" : 17]>\ng (float[12, 2, 128] q" + inputs +
                             ") => (float[12, " + std::to_string(c.w[0]) + ", 2, " + std::to_string(c.r[2]) + "] y) {\n" +
                             c.layer + "\n}\n";
    const std::string model =
        c.weightsAreInputs ? test::modelFromText(text) : test::modelFromText(text, {{"w", w}, {"r", r}});
    std::vector<Tensor> given{q};
    if (c.weightsAreInputs) given = {q, w, r};
    auto run = [&](int threads) {
      Session session{Plan(Graph::read(model).intoTyped(), PlanOptions{threads})};
      return session.run(given)[0].clone();
    };
    const Tensor one = run(1);
    EXPECT_TRUE(test::tensorsNear(run(4), one, 1e-6, 1e-5));
    EXPECT_TRUE(test::tensorsNear(run(2), one, 1e-6, 1e-5));
  }
}

// A GRU that resets before its product steps all the rows of its batch in
// one product, an LSTM its rows through each gate's function together:
// each row, of its own length, comes out bit for bit as when it is run
// alone.
TEST(Kernels, RecurrentRowsSteppedTogetherMatchEachRowAlone) {
  struct Case {
    const char* name;
    const char* layer;  // y, yh from q, w, r, b, lens, h0 (and p)
    int gates, hidden, directions;
  };
  const Case cases[] = {
      {"GRU", "y, yh = GRU<hidden_size = 24>(q, w, r, b, lens, h0)", 3, 24, 1},
      {"GRU of one unit", "y, yh = GRU<hidden_size = 1>(q, w, r, b, lens, h0)", 3, 1, 1},
      {"reverse GRU", "y, yh = GRU<hidden_size = 5, direction = \"reverse\">(q, w, r, b, lens, h0)", 3, 5, 1},
      {"GRU both ways, clipped",
       "y, yh = GRU<hidden_size = 6, direction = \"bidirectional\", clip = 0.7>(q, w, r, b, lens, h0)", 3, 6, 2},
      {"LSTM of one unit", "y, yh = LSTM<hidden_size = 1>(q, w, r, b, lens, h0)", 4, 1, 1},
      // h0 is the initial cell as well.
      {"LSTM with peepholes, clipped",
       "y, yh = LSTM<hidden_size = 5, clip = 0.9>(q, w, r, b, lens, h0, h0, p)", 4, 5, 1},
      {"LSTM both ways, input and forget coupled",
       "y, yh = LSTM<hidden_size = 3, direction = \"bidirectional\", input_forget = 1>(q, w, r, b, lens, h0)", 4, 3, 2},
  };
  constexpr int T = 7, B = 5, I = 4;
  const std::int32_t lengths[B] = {7, 3, 0, 5, 1};
  auto clones = [](std::span<const Tensor> out) {
    std::vector<Tensor> kept;
    for (const Tensor& t : out) kept.push_back(t.clone());
    return kept;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int H = c.hidden, D = c.directions, G = c.gates;
    const Tensor w = test::randomTensor({D, G * H, I}, 51, 0.8f);
    const Tensor r = test::randomTensor({D, G * H, H}, 52, 0.8f);
    const Tensor b = test::randomTensor({D, 2 * G * H}, 53, 0.5f);
    const Tensor peep = test::randomTensor({D, 3 * H}, 56, 0.5f);
    const Tensor h0 = test::randomTensor({D, B, H}, 54, 0.5f);
    const Tensor q = test::randomTensor({T, B, I}, 55, 1.5f);
    auto model = [&](int batch) {
      const std::string d = std::to_string(D), n = std::to_string(batch), h = std::to_string(H), t = std::to_string(T);
      return test::modelFromText("<ir_version: 8, opset_import: [\"\" : 17]>\ng (float[" + t + ", " + n + ", " +
                                     std::to_string(I) + "] q, int32[" + n + "] lens, float[" + d + ", " + n + ", " + h +
                                     "] h0) => (float[" + t + ", " + d + ", " + n + ", " + h + "] y, float[" + d + ", " +
                                     n + ", " + h + "] yh) {\n" + c.layer + "\n}\n",
                                 {{"w", w}, {"r", r}, {"b", b}, {"p", peep}});
    };
    Session together{Plan(Graph::read(model(B)).intoTyped(), PlanOptions{1})};
    const std::vector<Tensor> given{q, Tensor::of<std::int32_t>({B}, std::span(lengths)), h0};
    const std::vector<Tensor> all = clones(together.run(given));
    Session alone{Plan(Graph::read(model(1)).intoTyped(), PlanOptions{1})};
    for (int k = 0; k < B; ++k) {
      SCOPED_TRACE(testing::Message() << "row " << k);
      Tensor qk(DataType::float32, {T, 1, I});
      for (int t = 0; t < T; ++t) std::copy_n(q.data<float>() + (t * B + k) * I, I, qk.data<float>() + t * I);
      Tensor hk(DataType::float32, {D, 1, H});
      for (int dir = 0; dir < D; ++dir) std::copy_n(h0.data<float>() + (dir * B + k) * H, H, hk.data<float>() + dir * H);
      const std::vector<Tensor> row{qk, Tensor::of<std::int32_t>({1}, {lengths[k]}), hk};
      const std::vector<Tensor> one = clones(alone.run(row));
      for (int dir = 0; dir < D; ++dir) {
        for (int i = 0; i < H; ++i) {
          const float got = all[1].data<float>()[(dir * B + k) * H + i], want = one[1].data<float>()[dir * H + i];
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << "last state " << dir << ", " << i;
          for (int t = 0; t < T; ++t) {
            const float gy = all[0].data<float>()[((t * D + dir) * B + k) * H + i];
            const float wy = one[0].data<float>()[(t * D + dir) * H + i];
            ASSERT_EQ(std::bit_cast<std::uint32_t>(gy), std::bit_cast<std::uint32_t>(wy)) << "frame " << t << ", " << dir;
          }
        }
      }
    }
  }
}

// Small layers over many rows without sequence lengths (each row a band of
// a signal, a unit or two each): every frame's output against the cells'
// formulas (gates z, r, h; i, o, f, c).
TEST(Kernels, RecurrentLayersOfFewUnitsOverManyRowsFollowTheirFormulas) {
  struct Case {
    const char* name;
    const char* layer;  // y from q, w, r, b
    bool gru;
    int hidden, inputs;
  };
  const Case cases[] = {
      {"GRU of one unit and one input", "y = GRU<hidden_size = 1>(q, w, r, b)", true, 1, 1},
      {"GRU of two units", "y = GRU<hidden_size = 2>(q, w, r, b)", true, 2, 3},
      {"LSTM of one unit and one input", "y = LSTM<hidden_size = 1>(q, w, r, b)", false, 1, 1},
  };
  constexpr int T = 6, B = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int H = c.hidden, I = c.inputs, G = c.gru ? 3 : 4;
    const Tensor w = test::randomTensor({1, G * H, I}, 61, 0.8f);
    const Tensor r = test::randomTensor({1, G * H, H}, 62, 0.8f);
    const Tensor b = test::randomTensor({1, 2 * G * H}, 63, 0.5f);
    const Tensor q = test::randomTensor({T, B, I}, 64, 1.5f);
    const std::string text = "<ir_version: 8, opset_import: [\"\" : 17]>\ng (float[" + std::to_string(T) + ", " +
                             std::to_string(B) + ", " + std::to_string(I) + "] q) => (float[" + std::to_string(T) +
                             ", 1, " + std::to_string(B) + ", " + std::to_string(H) + "] y) {\n" + c.layer + "\n}\n";
    Session session{Plan(Graph::read(test::modelFromText(text, {{"w", w}, {"r", r}, {"b", b}})).intoTyped(),
                         PlanOptions{1})};
    const Tensor y = session.run({q})[0].clone();
    const float* W = w.data<float>();
    const float* R = r.data<float>();
    const float* Bs = b.data<float>();
    auto sigmoid = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    for (int k = 0; k < B; ++k) {
      std::vector<double> h(H, 0.0), cell(H, 0.0);
      for (int t = 0; t < T; ++t) {
        const float* x = q.data<float>() + (t * B + k) * I;
        auto in = [&](int row) {
          double v = Bs[row];
          for (int i = 0; i < I; ++i) v += W[row * I + i] * double(x[i]);
          return v;
        };
        auto rec = [&](int row, const std::vector<double>& s) {
          double v = Bs[G * H + row];
          for (int j = 0; j < H; ++j) v += R[row * H + j] * s[j];
          return v;
        };
        std::vector<double> next(H);
        for (int u = 0; u < H; ++u) {
          if (c.gru) {
            const double z = sigmoid(in(u) + rec(u, h));
            std::vector<double> reset(H);
            for (int j = 0; j < H; ++j) reset[j] = sigmoid(in(H + j) + rec(H + j, h)) * h[j];
            const double hh = std::tanh(in(2 * H + u) + rec(2 * H + u, reset));
            next[u] = (1 - z) * hh + z * h[u];
          } else {
            const double ig = sigmoid(in(u) + rec(u, h));
            const double og = sigmoid(in(H + u) + rec(H + u, h));
            const double fg = sigmoid(in(2 * H + u) + rec(2 * H + u, h));
            const double cg = std::tanh(in(3 * H + u) + rec(3 * H + u, h));
            cell[u] = fg * cell[u] + ig * cg;
            next[u] = og * std::tanh(cell[u]);
          }
        }
        h = next;
        for (int u = 0; u < H; ++u) {
          ASSERT_NEAR(y.data<float>()[(t * B + k) * H + u], h[u], 1e-5) << "row " << k << ", frame " << t << ", unit " << u;
        }
      }
    }
  }
}

TEST(Kernels, MatrixProductsBroadcastTheirBatches) {
  struct Case {
    Shape a, b, y;
  };
  const Case cases[] = {
      {{2, 1, 3, 4}, {3, 4, 5}, {2, 3, 3, 5}},
      {{4}, {2, 4, 3}, {2, 3}},
      {{2, 3, 4}, {4}, {2, 3}},
      {{3, 4}, {4, 6}, {3, 6}},
      // One row per matrix of a batch, as per-slot heads have.
      {{12, 1, 64}, {12, 64, 70}, {12, 1, 70}},
      // Fewer matrices than threads, large enough to share the pool's
      // threads among all their columns at once.
      {{2, 1, 512}, {2, 512, 2100}, {2, 1, 2100}},
  };
  std::uint32_t seed = 200;
  // b given at run time, and constant (packed matrix by matrix).
  for (const bool constant : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.a) + " x " + toString(c.b) + (constant ? ", constant b" : ""));
    const Tensor a = test::randomTensor(c.a, seed++);
    const Tensor b = test::randomTensor(c.b, seed++);
    test::ModelBuilder m;
    m.input("a", DataType::float32, {c.a.begin(), c.a.end()});
    if (constant) m.initializer("b", b);
    else m.input("b", DataType::float32, {c.b.begin(), c.b.end()});
    m.node("MatMul", {"a", "b"}, {"y"});
    m.output("y", DataType::float32, {c.y.begin(), c.y.end()});
    Session session{Plan(Graph::read(m.bytes()).intoTyped(), PlanOptions{.intraOpThreads = 3})};
    const Tensor y = constant ? session.run({a})[0] : session.run({a, b})[0];
    ASSERT_EQ(y.shape(), c.y);
    if (constant) {
      // Packed products give the same bits on one thread.
      Session one{Plan(Graph::read(m.bytes()).intoTyped(), PlanOptions{.intraOpThreads = 1})};
      const Tensor y1 = one.run({a})[0];
      EXPECT_EQ(std::memcmp(y1.data<float>(), y.data<float>(), static_cast<std::size_t>(elementCount(c.y)) * 4), 0);
    }
    // Both operands as stacks of matrices, 1-D ones widened as ONNX does.
    Shape sa = c.a, sb = c.b;
    if (sa.size() == 1) sa.insert(sa.begin(), 1);
    if (sb.size() == 1) sb.push_back(1);
    const std::int64_t rows = sa[sa.size() - 2], inner = sa.back(), cols = sb.back();
    const std::size_t rank = std::max(sa.size(), sb.size());
    Shape batch(rank - 2, 1);
    for (std::size_t i = 0; i + 2 < rank; ++i) {
      const std::size_t ia = i + sa.size() - rank, ib = i + sb.size() - rank;
      const std::int64_t da = i + sa.size() >= rank ? sa[ia] : 1;
      const std::int64_t db = i + sb.size() >= rank ? sb[ib] : 1;
      batch[i] = std::max(da, db);
    }
    const std::int64_t batches = elementCount(batch);
    for (std::int64_t bi = 0; bi < batches; ++bi) {
      // Offsets of this batch element in a and in b.
      std::int64_t rest = bi, offA = 0, offB = 0, strideA = rows * inner, strideB = inner * cols;
      for (std::size_t d = batch.size(); d-- > 0;) {
        const std::int64_t index = rest % batch[d];
        rest /= batch[d];
        const std::size_t ia = d + sa.size() - rank, ib = d + sb.size() - rank;
        if (d + sa.size() >= rank) {
          if (sa[ia] != 1) offA += index * strideA;
          strideA *= sa[ia];
        }
        if (d + sb.size() >= rank) {
          if (sb[ib] != 1) offB += index * strideB;
          strideB *= sb[ib];
        }
      }
      for (std::int64_t i = 0; i < rows; ++i) {
        for (std::int64_t j = 0; j < cols; ++j) {
          double acc = 0;
          for (std::int64_t k = 0; k < inner; ++k) {
            acc += a.data<float>()[offA + i * inner + k] * b.data<float>()[offB + k * cols + j];
          }
          EXPECT_NEAR(y.data<float>()[(bi * rows + i) * cols + j], acc, 1e-5 * (1 + std::fabs(acc)));
        }
      }
    }
  }
}

// TopK picks the k best along its axis in order, an earlier index first
// among equal values, whatever k, axis and direction: against a stable
// sort of the whole axis, on values of few levels so that ties abound.
TEST(Kernels, TopKKeepsTheEarlierOfEqualValues) {
  struct Case {
    Shape x;
    std::int64_t axis, k;
    bool largest;
  };
  const Case cases[] = {
      {{3, 50, 2}, 1, 1, true}, {{3, 50, 2}, 1, 7, true}, {{3, 50, 2}, 1, 50, false},
      {{4, 33}, 1, 5, false},   {{4, 33}, 0, 4, true},    {{2, 4096}, -1, 64, true},
  };
  std::uint32_t seed = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.x) + " axis " + std::to_string(c.axis) + " k " + std::to_string(c.k) +
                 (c.largest ? " largest" : " smallest"));
    Tensor x = test::randomTensor(c.x, seed++);
    for (std::int64_t i = 0; i < x.elementCount(); ++i) x.data<float>()[i] = std::round(x.data<float>()[i] * 3.0f);
    Tensor k(DataType::int64, {1});
    k.data<std::int64_t>()[0] = c.k;
    const int axis = static_cast<int>(c.axis < 0 ? c.axis + static_cast<std::int64_t>(c.x.size()) : c.axis);
    Shape y = c.x;
    y[static_cast<std::size_t>(axis)] = c.k;
    test::ModelBuilder m;
    m.input("x", DataType::float32, {c.x.begin(), c.x.end()});
    m.initializer("k", k);
    Attributes a;
    a.set("axis", c.axis);
    a.set("largest", std::int64_t{c.largest ? 1 : 0});
    m.node("TopK", {"x", "k"}, {"v", "i"}, a);
    m.output("v", DataType::float32, {y.begin(), y.end()});
    m.output("i", DataType::int64, {y.begin(), y.end()});
    Session session{Plan(Graph::read(m.bytes()).intoTyped())};
    const auto got = session.run({x});
    std::int64_t outer = 1, inner = 1;
    for (int d = 0; d < axis; ++d) outer *= c.x[static_cast<std::size_t>(d)];
    for (std::size_t d = static_cast<std::size_t>(axis) + 1; d < c.x.size(); ++d) inner *= c.x[d];
    const std::int64_t len = c.x[static_cast<std::size_t>(axis)];
    for (std::int64_t o = 0; o < outer; ++o) {
      for (std::int64_t j = 0; j < inner; ++j) {
        const float* p = x.data<float>() + o * len * inner + j;
        std::vector<std::int64_t> order(static_cast<std::size_t>(len));
        for (std::int64_t i = 0; i < len; ++i) order[static_cast<std::size_t>(i)] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t l, std::int64_t r) {
          return c.largest ? p[l * inner] > p[r * inner] : p[l * inner] < p[r * inner];
        });
        for (std::int64_t i = 0; i < c.k; ++i) {
          const std::int64_t at = (o * c.k + i) * inner + j;
          ASSERT_EQ(got[1].data<std::int64_t>()[at], order[static_cast<std::size_t>(i)]) << "row " << o << "," << j;
          ASSERT_EQ(got[0].data<float>()[at], p[order[static_cast<std::size_t>(i)] * inner]);
        }
      }
    }
  }
}

// Sessions share one pool the size of the process's cores: no count asks
// for more, and loops split from several threads at once still cover
// every item exactly once.
TEST(Parallel, SharesOnePoolSizedToTheProcessCores) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(processCores(), CPU_COUNT(&allowed));
  EXPECT_EQ(Parallel(1000).threads(), processCores());
  EXPECT_EQ(Parallel(1).threads(), 1);
  EXPECT_EQ(Parallel(2).threads(), std::min(2, processCores()));

  const Parallel a(1000), b(1000), c(2);
  std::vector<std::vector<int>> hits(3, std::vector<int>(20000, 0));
  std::vector<std::thread> callers;
  const Parallel* pools[] = {&a, &b, &c};
  for (int p = 0; p < 3; ++p) {
    callers.emplace_back([&, p] {
      for (int round = 0; round < 10; ++round) {
        pools[p]->forRange(20000, 64, [&](std::int64_t begin, std::int64_t end) {
          for (std::int64_t i = begin; i < end; ++i) ++hits[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)];
        });
      }
    });
  }
  for (std::thread& t : callers) t.join();
  for (const auto& h : hits) EXPECT_EQ(std::count(h.begin(), h.end(), 10), 20000);
}

}  // namespace
}  // namespace platform::onnxrt

namespace platform::onnxrt {
namespace {

// What the caller writes before a split loop reaches every chunk, and what
// the chunks write reaches the caller after it, on every run of one pool
// (under the thread sanitizer: without a report).
TEST(Parallel, ChunksSeeTheCallersDataAndTheCallerSeesTheirs) {
  const Parallel pool(4);
  std::vector<std::int64_t> input(4096), output(4096);
  for (int round = 0; round < 20; ++round) {
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::int64_t>(i) * (round + 1);
    pool.forRange(static_cast<std::int64_t>(input.size()), 16, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) output[static_cast<std::size_t>(i)] = 2 * input[static_cast<std::size_t>(i)];
    });
    for (std::size_t i = 0; i < output.size(); ++i)
      ASSERT_EQ(output[i], 2 * static_cast<std::int64_t>(i) * (round + 1)) << "round " << round;
  }
}

// Writes a stretch of the calling thread's stack, where the frames of a
// finished loop were.
[[gnu::noinline]] std::int64_t reuseStack(std::int64_t seed) {
  volatile std::int64_t frame[2048];
  for (std::size_t i = 0; i < 2048; ++i) frame[i] = seed + static_cast<std::int64_t>(i);
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < 2048; i += 512) sum += frame[i];
  return sum;
}

// Work that grows along the range, so the last chunks, which workers take,
// finish last.
std::int64_t mixed(std::int64_t i, int round) {
  std::int64_t v = i;
  for (std::int64_t k = 0; k < i / 16; ++k) v = (v * 31 + round) % 1000003;
  return v;
}

// Threads that start loops on one pool at once, some taking an arena slot
// and some handing the loop over, go on using the stack the loop's
// bookkeeping lived on as soon as it returns: the workers are done with it
// by then (under the thread sanitizer: without a report).
TEST(Parallel, CallersReuseTheirStackAfterLoopsOthersFinished) {
  const Parallel pool(1000);
  constexpr int kCallers = 6;
  std::vector<std::int64_t> failures(kCallers, 0);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&pool, &failures, c] {
      std::vector<std::int64_t> output(2048);
      for (int round = 0; round < 60; ++round) {
        pool.forRange(static_cast<std::int64_t>(output.size()), 8, [&](std::int64_t begin, std::int64_t end) {
          for (std::int64_t i = begin; i < end; ++i) output[static_cast<std::size_t>(i)] = mixed(i, round);
        });
        if (reuseStack(round) != 4 * round + 3072) ++failures[static_cast<std::size_t>(c)];
        for (std::size_t i = 0; i < output.size(); ++i)
          if (output[i] != mixed(static_cast<std::int64_t>(i), round)) ++failures[static_cast<std::size_t>(c)];
      }
    });
  }
  for (std::thread& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c) EXPECT_EQ(failures[static_cast<std::size_t>(c)], 0) << "caller " << c;
}

}  // namespace
}  // namespace platform::onnxrt

namespace platform::onnxrt {
namespace {

// Loops started inside a background scope go to another arena, of the same
// pool or of the session's own size; the mark is the scope's thread's only,
// reaches the chunks a worker runs for such a loop, and is gone after the
// scope and after each loop, thrown out of or not.
TEST(Parallel, BackgroundWorkSelectsAnotherArenaForItsScopeOnly) {
  const Parallel shared(1000), own(2), inline1(1);
  EXPECT_EQ(inline1.arenaForThisThread(), nullptr);
  const void* sharedNormal = shared.arenaForThisThread();
  const void* ownNormal = own.arenaForThisThread();
  EXPECT_FALSE(BackgroundWork::active());
  const void* sharedBackground = nullptr;
  const void* ownBackground = nullptr;
  {
    const BackgroundWork outer;
    EXPECT_TRUE(BackgroundWork::active());
    sharedBackground = shared.arenaForThisThread();
    ownBackground = own.arenaForThisThread();
    EXPECT_EQ(inline1.arenaForThisThread(), nullptr);
    {
      const BackgroundWork inner;
      EXPECT_EQ(shared.arenaForThisThread(), sharedBackground);
    }
    // The inner scope's end keeps the outer one's mark.
    EXPECT_TRUE(BackgroundWork::active());
    EXPECT_EQ(shared.arenaForThisThread(), sharedBackground);
    // Another thread meanwhile is not marked.
    std::thread([&] {
      EXPECT_FALSE(BackgroundWork::active());
      EXPECT_EQ(shared.arenaForThisThread(), sharedNormal);
      EXPECT_EQ(own.arenaForThisThread(), ownNormal);
    }).join();
  }
  EXPECT_FALSE(BackgroundWork::active());
  EXPECT_EQ(shared.arenaForThisThread(), sharedNormal);
  EXPECT_EQ(own.arenaForThisThread(), ownNormal);
  // Two arenas per size: the pool's, and a session's own below it (on two
  // cores a count of 2 is the pool's; on one, loops run inline).
  const std::set<const void*> arenas{sharedNormal, sharedBackground, ownNormal, ownBackground};
  if (processCores() > 2) EXPECT_EQ(arenas.size(), 4u);
  else if (processCores() == 2) EXPECT_EQ(arenas, (std::set<const void*>{sharedNormal, sharedBackground}));
  else EXPECT_EQ(arenas, std::set<const void*>{nullptr});

  // Every chunk of a marked loop, on whichever thread ran it, sees the mark
  // and would start its own loops in the background arena; an unmarked loop
  // after it sees no mark, also after a marked loop that threw. How many
  // workers take part is the scheduler's choice, so only what each chunk saw
  // is checked, counted in items so that every item is seen once.
  for (const Parallel* pool : {&shared, &own}) {
    const void* background = pool == &shared ? sharedBackground : ownBackground;
    const void* normal = pool == &shared ? sharedNormal : ownNormal;
    std::atomic<std::int64_t> items{0}, marked{0};
    {
      const BackgroundWork scope;
      pool->forRange(64, 1, [&](std::int64_t begin, std::int64_t end) {
        items.fetch_add(end - begin);
        if (BackgroundWork::active() && pool->arenaForThisThread() == background) marked.fetch_add(end - begin);
      });
      EXPECT_EQ(items.load(), 64);
      EXPECT_EQ(marked.load(), 64);
      std::atomic<std::int64_t> thrownItems{0}, thrownMarked{0};
      EXPECT_THROW(pool->forRange(64, 1,
                                  [&](std::int64_t begin, std::int64_t end) {
                                    thrownItems.fetch_add(end - begin);
                                    if (BackgroundWork::active() && pool->arenaForThisThread() == background)
                                      thrownMarked.fetch_add(end - begin);
                                    if (begin % 4 == 0) throw std::runtime_error("chunk failed");
                                  }),
                   std::runtime_error);
      EXPECT_EQ(thrownMarked.load(), thrownItems.load());
      EXPECT_TRUE(BackgroundWork::active());
      EXPECT_EQ(pool->arenaForThisThread(), background);
    }
    EXPECT_FALSE(BackgroundWork::active());
    std::atomic<std::int64_t> unmarkedItems{0}, unmarked{0};
    for (int round = 0; round < 5; ++round) {
      pool->forRange(64, 1, [&](std::int64_t begin, std::int64_t end) {
        unmarkedItems.fetch_add(end - begin);
        if (!BackgroundWork::active() && pool->arenaForThisThread() == normal) unmarked.fetch_add(end - begin);
      });
    }
    EXPECT_EQ(unmarkedItems.load(), 5 * 64);
    EXPECT_EQ(unmarked.load(), 5 * 64);
  }
  // A loop on one thread runs inline and keeps the mark.
  const BackgroundWork scope;
  bool seen = false;
  inline1.forRange(100, 1, [&](std::int64_t, std::int64_t) { seen = BackgroundWork::active(); });
  EXPECT_TRUE(seen);
}

// A session gives the same bits from a marked thread as from an unmarked
// one, alone and beside an unmarked run of the same plan.
TEST(Parallel, BackgroundWorkLeavesResultsUnchanged) {
  test::ModelBuilder m;
  m.input("a", DataType::float32, {96, 384});
  m.initializer("b", test::randomTensor({384, 512}, 301));
  m.initializer("c", test::randomTensor({512, 200}, 302));
  m.node("MatMul", {"a", "b"}, {"h"});
  m.node("Tanh", {"h"}, {"t"});
  m.node("MatMul", {"t", "c"}, {"y"});
  m.output("y", DataType::float32, {96, 200});
  const Tensor a = test::randomTensor({96, 384}, 303);
  const auto same = [](const Tensor& x, const Tensor& y) {
    return x.shape() == y.shape() &&
           std::memcmp(x.data<float>(), y.data<float>(), static_cast<std::size_t>(elementCount(x.shape())) * 4) == 0;
  };
  for (const int threads : {2, processCores()}) {
    SCOPED_TRACE(threads);
    const Plan plan(Graph::read(m.bytes()).intoTyped(), PlanOptions{.intraOpThreads = threads});
    Session plain{plan};
    const Tensor expected = plain.run({a})[0];
    Tensor alone, beside;
    std::thread([&] {
      const BackgroundWork scope;
      Session marked{plan};
      alone = marked.run({a})[0];
    }).join();
    EXPECT_TRUE(same(alone, expected));
    std::thread background([&] {
      const BackgroundWork scope;
      Session marked{plan};
      for (int i = 0; i < 5; ++i) beside = marked.run({a})[0];
    });
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(same(plain.run({a})[0], expected));
    background.join();
    EXPECT_TRUE(same(beside, expected));
  }
}

}  // namespace
}  // namespace platform::onnxrt

namespace platform::onnxrt {
namespace {

// The source index along one axis of length `length` for output index `o`
// of a pad beginning with `begin` (negative: a crop), or -1 for the fill.
std::int64_t padSource(const std::string& mode, std::int64_t o, std::int64_t begin, std::int64_t length) {
  std::int64_t i = o - begin;
  if (i >= 0 && i < length) return i;
  if (mode == "constant") return -1;
  if (mode == "edge") return std::clamp<std::int64_t>(i, 0, length - 1);
  while (i < 0 || i >= length) i = i < 0 ? -i : 2 * (length - 1) - i;  // reflect
  return i;
}

TEST(Kernels, PadMatchesAPlainReferenceOnEveryThreadCount) {
  struct Case {
    Shape in;
    Ints pads;
    std::string mode;
  };
  const Case cases[] = {
      // The relative shift: one fill column in front of each row.
      {{1, 3, 7, 13}, {0, 0, 0, 1, 0, 0, 0, 0}, "constant"},
      // Both sides of several axes, a crop, rows of one element.
      {{2, 5, 1}, {1, -1, 2, 0, 2, 3}, "constant"},
      {{3, 33, 9}, {0, 2, 3, 1, -2, 4}, "constant"},
      {{4, 6, 5}, {1, 0, 2, 2, 3, 4}, "reflect"},
      {{3, 4, 7}, {2, 1, 0, 0, 5, 9}, "edge"},
      {{2, 3, 5}, {1, -1, 3, 3, 0, -2}, "reflect"},
      // Rows long enough to split over the threads.
      {{1, 64, 1500}, {0, 3, 1, 0, 2, 2}, "constant"},
  };
  for (const Case& c : cases) {
    const std::size_t rank = c.in.size();
    Shape out(rank);
    for (std::size_t d = 0; d < rank; ++d) out[d] = c.in[d] + c.pads[d] + c.pads[d + rank];
    const Tensor x = test::randomTensor(c.in, 7);
    Tensor expected(DataType::float32, out);
    Shape inStrides(rank, 1);
    for (std::size_t d = rank - 1; d-- > 0;) inStrides[d] = inStrides[d + 1] * c.in[d + 1];
    std::int64_t total = 1;
    for (std::int64_t d : out) total *= d;
    for (std::int64_t e = 0; e < total; ++e) {
      std::int64_t rest = e, at = 0;
      bool inside = true;
      for (std::size_t d = rank; d-- > 0;) {
        const std::int64_t o = rest % out[d];
        rest /= out[d];
        const std::int64_t i = padSource(c.mode, o, c.pads[d], c.in[d]);
        if (i < 0) inside = false;
        else at += i * inStrides[d];
      }
      expected.data<float>()[e] = inside ? x.data<float>()[at] : 0.25f;
    }
    test::ModelBuilder m;
    m.input("x", DataType::float32, std::vector<ModelBuilder::DimEntry>(c.in.begin(), c.in.end()));
    m.initializer("pads", Tensor::of<std::int64_t>({static_cast<std::int64_t>(c.pads.size())}, c.pads));
    m.initializer("value", Tensor::of<float>({}, {0.25f}));
    m.node("Pad", {"x", "pads", "value"}, {"y"}, Attributes{{"mode", c.mode}});
    m.outputOfRank("y", DataType::float32, static_cast<int>(rank));
    for (const int threads : {1, 2, 3, 8}) {
      Session session{Plan(Graph::read(m.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped(),
                           PlanOptions{threads})};
      const Tensor y = session.run({x})[0].clone();
      ASSERT_EQ(y.shape(), out) << c.mode << " threads " << threads;
      EXPECT_EQ(std::memcmp(y.data<float>(), expected.data<float>(), static_cast<std::size_t>(total) * sizeof(float)), 0)
          << c.mode << " " << c.in.size() << "-d, threads " << threads;
    }
  }
}

}  // namespace
}  // namespace platform::onnxrt
