// The quantized operators beyond the conformance data: the integer product
// at every kernel kind against a direct sum, blocked quantization of
// operator set 21, rounding and saturation, an all-zero dynamic
// quantization, and integer convolutions with groups, strides and pads.

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Kernels/IntegerGemm.h"
#include "platform/onnxrt/Kernels/Simd.h"
#include "platform/onnxrt/Ops/OpFactory.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace platform::onnxrt {
namespace {

using Ints = std::vector<std::int64_t>;

// Checks integer kernels and quantized operators against expected values computed apart from them.
// Random bytes come from a small generator with fixed seeds, so a failure repeats from run to run.
// The matrix test calls the packed kernel directly. The rounding, block and dynamic tests go
// through runOp, which infers, compiles and runs a single operator, and the convolution test
// builds a whole model and runs it in a Session. The product and convolution tests repeat their
// work at the supported simd levels, with reference sums held in 64 bits.
std::uint32_t nextRandom(std::uint32_t& state) { return state = state * 1664525u + 1013904223u; }

// Takes the top byte of the generator's state, because the low bits of such a generator repeat
// after very short periods. It writes one byte per element, so the type must be one byte wide. The
// seed is passed by value, so the caller's copy does not advance.
Tensor randomBytes(DataType type, Shape shape, std::uint32_t seed) {
  Tensor t(type, std::move(shape));
  auto* p = static_cast<std::uint8_t*>(t.rawData());
  for (std::int64_t i = 0; i < t.elementCount(); ++i) p[i] = static_cast<std::uint8_t>(nextRandom(seed) >> 24);
  return t;
}

// Widens to 32 bits so that callers can subtract zero points without wrapping. A type other than
// int8 is read as uint8.
std::int32_t byteAt(const Tensor& t, std::int64_t i) {
  return t.type() == DataType::int8 ? t.data<std::int8_t>()[i] : t.data<std::uint8_t>()[i];
}

TEST(Quantized, IntegerProductsAreExactAtEveryKind) {
  struct Case {
    std::int64_t m, n, k;
    DataType a, b;
  };
  // The longest sum stays within int32: 2000 products of at most 255 * 255 come to 130,050,000.
  const Case cases[] = {
      {1, 1, 1, DataType::uint8, DataType::int8},   {7, 17, 3, DataType::int8, DataType::int8},
      {13, 33, 5, DataType::uint8, DataType::uint8}, {25, 70, 300, DataType::int8, DataType::uint8},
      {12, 64, 256, DataType::uint8, DataType::int8}, {3, 5, 2000, DataType::uint8, DataType::uint8},
  };
  const Parallel one(1), three(3);
  // Stops at what the machine supports, so the kernels covered depend on where the test runs.
  for (int level = 0; level <= static_cast<int>(simd::supported()); ++level) {
    // Must stand before the packing below, so that packing and multiplying see the same level.
    const simd::ScopedLevel scoped(static_cast<simd::Level>(level));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.m << " x " << c.n << " x " << c.k << " " << name(c.a) << " by "
                                      << name(c.b) << " at level " << level);
      const Tensor a = randomBytes(c.a, {c.m, c.k}, 1);
      const Tensor b = randomBytes(c.b, {c.k, c.n}, 2);
      // One zero point per row of a and one per column of b.
      std::vector<std::int32_t> az(static_cast<std::size_t>(c.m)), bz(static_cast<std::size_t>(c.n));
      std::uint32_t seed = 3;
      // The narrowing cast keeps the zero point in its matrix's own range: a top byte of 0xF0
      // becomes -16 for int8 and 240 for uint8.
      for (auto& v : az) v = c.a == DataType::int8 ? std::int8_t(nextRandom(seed) >> 24) : std::uint8_t(nextRandom(seed) >> 24);
      for (auto& v : bz) v = c.b == DataType::int8 ? std::int8_t(nextRandom(seed) >> 24) : std::uint8_t(nextRandom(seed) >> 24);
      // b is dense, so its column count and its row stride are both n.
      auto packed = PackedIntegerMatrix::pack(b.rawData(), c.b == DataType::int8, c.k, c.n, c.n);
      // Both multiplications use this block in turn, so the second starts on whatever the first
      // left there.
      std::vector<std::byte> scratch(packed->scratchBytes(c.m));
      std::vector<std::int32_t> y1(static_cast<std::size_t>(c.m * c.n)), y3(y1.size());
      packed->multiply(c.m, a.rawData(), c.a == DataType::int8, c.k, az.data(), bz.data(), y1.data(), c.n,
                       scratch.data(), one);
      packed->multiply(c.m, a.rawData(), c.a == DataType::int8, c.k, az.data(), bz.data(), y3.data(), c.n,
                       scratch.data(), three);
      EXPECT_EQ(y1, y3);
      int wrong = 0;
      for (std::int64_t i = 0; i < c.m; ++i) {
        for (std::int64_t j = 0; j < c.n; ++j) {
          std::int64_t sum = 0;
          for (std::int64_t k = 0; k < c.k; ++k) {
            // With a = 200, its zero point 50, b = -3 and its zero point 4, the term is 150 * -7 =
            // -1050.
            sum += std::int64_t{byteAt(a, i * c.k + k) - az[static_cast<std::size_t>(i)]} *
                   (byteAt(b, k * c.n + j) - bz[static_cast<std::size_t>(j)]);
          }
          // Mismatches are counted, so a broken kernel reports one number instead of a message per
          // element. Only y1 needs this, as y3 was compared with it above.
          wrong += y1[static_cast<std::size_t>(i * c.n + j)] != sum;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Runs one operator on constant-free inputs, as a plan would.
std::vector<Tensor> runOp(const std::string& type, const Attributes& attributes, const std::vector<Tensor>& inputs,
                          int outputs = 1, int opset = 21) {
  OpRequest request{type, attributes, opset, static_cast<int>(inputs.size()), outputs, {}};
  const OpPtr op = makeOp(request);
  std::vector<Fact> in;
  // The operator gets types and shapes only, so it cannot use input values while inferring or
  // compiling.
  for (const Tensor& t : inputs) in.emplace_back(t.type(), dimsOf(t.shape()));
  const std::vector<Fact> out = op->infer(in);
  const auto kernel = op->compile(in, out);
  std::vector<Tensor> results;
  std::vector<const void*> inPtrs;
  std::vector<void*> outPtrs;
  for (const Tensor& t : inputs) inPtrs.push_back(t.rawData());
  for (const Fact& f : out) {
    // Both the type and the shape of an inferred output must be settled by now, since the result
    // is allocated from them.
    results.emplace_back(*f.type, concrete(*f.shape));
    outPtrs.push_back(results.back().rawData());
  }
  // The extra bytes keep the block from being empty, even for a kernel that asks for no scratch.
  std::vector<std::byte> scratch(kernel->scratchBytes() + 64);
  const Parallel parallel(1);
  kernel->run(KernelIo{inPtrs.data(), outPtrs.data(), scratch.data(), nullptr, parallel});
  return results;
}

TEST(Quantized, QuantizeRoundsHalfToEvenAndSaturates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Tensor x = Tensor::of<float>({8}, {0.5f, 1.5f, 2.5f, -2.5f, 1000.0f, -1000.0f, nan, 3.49f});
  const auto u = runOp("QuantizeLinear", {}, {x, Tensor::scalar(1.0f), Tensor::scalar<std::uint8_t>(10)});
  // Ties go to the even neighbour before the zero point is added: 1.5 and 2.5 both round to 2 and
  // give 12. NaN lands on the zero point, as 0 would.
  EXPECT_TRUE(test::tensorsNear(u[0], Tensor::of<std::uint8_t>({8}, {10, 12, 12, 8, 255, 0, 10, 13})));
  const auto s = runOp("QuantizeLinear", {}, {x, Tensor::scalar(0.5f), Tensor::scalar<std::int8_t>(-1)});
  // Dividing by 0.5 makes the ties whole numbers, so 2.5 gives 5 - 1 = 4. Only 3.49 still rounds:
  // 6.98 to 7, then 6.
  EXPECT_TRUE(test::tensorsNear(s[0], Tensor::of<std::int8_t>({8}, {0, 2, 4, -6, 127, -128, -1, 6})));
  // Without a zero point: uint8, or the type output_dtype names.
  const auto d = runOp("QuantizeLinear", {}, {Tensor::of<float>({2}, {-3.0f, 3.0f}), Tensor::scalar(1.0f)});
  // With a zero point of 0, -3 lies below uint8 and saturates to 0.
  EXPECT_TRUE(test::tensorsNear(d[0], Tensor::of<std::uint8_t>({2}, {0, 3})));
  const auto o = runOp("QuantizeLinear", Attributes{{"output_dtype", std::int64_t{3}}},
                       {Tensor::of<float>({2}, {-3.0f, 3.0f}), Tensor::scalar(1.0f)});
  EXPECT_TRUE(test::tensorsNear(o[0], Tensor::of<std::int8_t>({2}, {-3, 3})));
}

// Operator set 21: scales per block of an axis.
TEST(Quantized, BlockedScalesCoverTheirBlocks) {
  // x [2, 5], blocks of 2 along axis 1: scale [2, 3].
  const Tensor x = Tensor::of<float>({2, 5}, {1, 2, 3, 4, 5, -1, -2, -3, -4, -5});
  // Five entries in blocks of 2 need three scales per row, and the last block holds a single
  // entry.
  const Tensor scale = Tensor::of<float>({2, 3}, {1, 2, 4, 0.5f, 1, 2});
  const Tensor zero = Tensor::of<std::int8_t>({2, 3}, {0, 1, 2, 0, -1, -2});
  const Attributes a{{"axis", std::int64_t{1}}, {"block_size", std::int64_t{2}}};
  const auto q = runOp("QuantizeLinear", a, {x, scale, zero});
  // 1/1, 2/1 | 3/2+1, 4/2+1 | 5/4+2 ; -1/.5, -2/.5 | -3-1, -4-1 | -5/2-2
  EXPECT_TRUE(test::tensorsNear(q[0], Tensor::of<std::int8_t>({2, 5}, {1, 2, 3, 3, 3, -2, -4, -4, -5, -4})));
  // The way back is (q - zero) * scale, so rounding losses stay: 3 became code 3, and (3 - 1) * 2
  // gives 4.
  const auto back = runOp("DequantizeLinear", a, {q[0], scale, zero});
  EXPECT_TRUE(test::tensorsNear(back[0], Tensor::of<float>({2, 5}, {1, 2, 4, 4, 4, -1, -2, -3, -4, -4})));
  // A scale whose blocks do not cover the axis is refused.
  EXPECT_THROW(runOp("QuantizeLinear", a, {x, Tensor::of<float>({2, 2}, {1, 1, 1, 1})}), OnnxError);
  // Per axis (no block): one scale per entry of the axis.
  const auto perAxis = runOp("DequantizeLinear", Attributes{{"axis", std::int64_t{0}}},
                             {Tensor::of<std::uint8_t>({2, 2}, {10, 20, 10, 20}), Tensor::of<float>({2}, {1, 0.5f}),
                              Tensor::of<std::uint8_t>({2}, {10, 0})});
  // Row 0 uses scale 1 and zero point 10, row 1 scale 0.5 and zero point 0, so the same codes 10
  // and 20 give 0, 10 and 5, 10.
  EXPECT_TRUE(test::tensorsNear(perAxis[0], Tensor::of<float>({2, 2}, {0, 10, 5, 10})));
}

TEST(Quantized, DynamicQuantizationOfZerosGivesZeros) {
  const auto z = runOp("DynamicQuantizeLinear", {}, {Tensor(DataType::float32, {4})}, 3);
  EXPECT_TRUE(test::tensorsNear(z[0], Tensor(DataType::uint8, {4})));
  // Zeros span no range, so the scale is 0, and the codes must still come out as 0 although
  // dividing by that scale has no meaning.
  EXPECT_EQ(z[1].data<float>()[0], 0.0f);
  EXPECT_EQ(z[2].data<std::uint8_t>()[0], 0);
  EXPECT_THROW(runOp("DynamicQuantizeLinear", {}, {Tensor::of<float>({2}, {1.0f, std::numeric_limits<float>::infinity()})}, 3),
               OnnxError);
}

// ConvInteger and QLinearConv with groups, strides, pads and per-channel
// weight zero points, planned with constant weights (packed) and run
// against a direct sum; the long ones go in several tiles of positions.
TEST(Quantized, IntegerConvolutionsMatchTheirFormula) {
  struct Case {
    const char* name;
    std::int64_t N, C, H, W, M, G, KH, KW, SH, SW;
    // Order is top, left, bottom, right, as the output size formulas below read them.
    Ints pads;
  };
  const Case cases[] = {
      {"small, groups, strides, pads", 1, 4, 5, 7, 6, 2, 2, 3, 2, 1, {1, 2, 0, 1}},
      {"long, two images, several tiles", 2, 8, 3, 9001, 24, 2, 2, 5, 1, 2, {1, 3, 0, 2}},
  };
  std::uint32_t seed = 5;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::int64_t N = k.N, C = k.C, H = k.H, W = k.W, M = k.M, G = k.G, KH = k.KH, KW = k.KW;
    const Tensor x = randomBytes(DataType::uint8, {N, C, H, W}, seed++);
    const Tensor w = randomBytes(DataType::int8, {M, C / G, KH, KW}, seed++);
    const Tensor wz = randomBytes(DataType::int8, {M}, seed++);
    // Inside the uint8 range, so input differences take both signs, from -120 to 135.
    const std::uint8_t xz = 120;
    const Attributes a{{"group", G}, {"strides", Ints{k.SH, k.SW}}, {"pads", k.pads}};
    const std::int64_t OH = (H + k.pads[0] + k.pads[2] - KH) / k.SH + 1;
    // The division drops a last partial stride: in the long case (9001 + 3 + 2 - 5) / 2 + 1 =
    // 4501.
    const std::int64_t OW = (W + k.pads[1] + k.pads[3] - KW) / k.SW + 1;
    std::vector<std::int64_t> expected(static_cast<std::size_t>(N * M * OH * OW));
    for (std::int64_t n = 0; n < N; ++n) {
      for (std::int64_t m = 0; m < M; ++m) {
        for (std::int64_t i = 0; i < OH; ++i) {
          for (std::int64_t j = 0; j < OW; ++j) {
            std::int64_t sum = 0;
            for (std::int64_t c = 0; c < C / G; ++c) {
              for (std::int64_t p = 0; p < KH; ++p) {
                for (std::int64_t q = 0; q < KW; ++q) {
                  const std::int64_t ih = i * k.SH + p - k.pads[0], iw = j * k.SW + q - k.pads[1];
                  // Skipping a padded position equals padding with xz, whose difference from the
                  // zero point is 0.
                  if (ih < 0 || ih >= H || iw < 0 || iw >= W) continue;
                  // Maps an output channel to its group's inputs: in the small case m = 4 is in
                  // group 4 / 3 = 1, which reads channels 2 and 3.
                  const std::int64_t channel = (m / (M / G)) * (C / G) + c;
                  sum += std::int64_t{byteAt(x, ((n * C + channel) * H + ih) * W + iw) - xz} *
                         (byteAt(w, ((m * (C / G) + c) * KH + p) * KW + q) - byteAt(wz, m));
                }
              }
            }
            expected[static_cast<std::size_t>(((n * M + m) * OH + i) * OW + j)] = sum;
          }
        }
      }
    }
    std::vector<std::int32_t> biases(static_cast<std::size_t>(M));
    // Spreads the biases over both signs within -100 to 100: m = 0 gives -100 and m = 5 gives 85.
    for (std::int64_t m = 0; m < M; ++m) biases[static_cast<std::size_t>(m)] = static_cast<std::int32_t>((m * 37) % 201 - 100);
    for (int level = 0; level <= static_cast<int>(simd::supported()); ++level) {
      // The model is planned again under each level because constant weights are packed during
      // planning.
      const simd::ScopedLevel scoped(static_cast<simd::Level>(level));
      SCOPED_TRACE(testing::Message() << "level " << level);
      test::ModelBuilder b;
      b.input("x", DataType::uint8, {N, C, H, W});
      b.initializer("w", w);
      b.initializer("xz", Tensor::scalar<std::uint8_t>(xz));
      b.initializer("wz", wz);
      b.node("ConvInteger", {"x", "w", "xz", "wz"}, {"y"}, a);
      b.outputOfRank("y", DataType::int32, 4);
      // Requantised: y = round((sum + bias) * 0.5 * 0.25 / 2) + 3.
      b.initializer("xs", Tensor::scalar(0.5f));
      b.initializer("ws", Tensor::scalar(0.25f));
      b.initializer("ys", Tensor::scalar(2.0f));
      b.initializer("yz", Tensor::scalar<std::int8_t>(3));
      b.initializer("bias", Tensor::of<std::int32_t>({M}, biases));
      b.node("QLinearConv", {"x", "xs", "xz", "w", "ws", "wz", "ys", "yz", "bias"}, {"q"}, a);
      b.outputOfRank("q", DataType::int8, 4);
      TypedGraph typed = Graph::read(b.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped();
      Session session{Plan(typed)};
      const auto out = session.run({x});
      // Stops here on a wrong shape, since the loop below indexes the output by the expected size.
      ASSERT_EQ(out[0].shape(), (Shape{N, M, OH, OW}));
      int wrong = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        wrong += out[0].data<std::int32_t>()[i] != expected[i];
        // Recovers the channel from the flat index: in the long case a plane has 3 * 4501 = 13503
        // positions, so index 337575 is plane 25, channel 1 of the second image.
        const std::int64_t m = (static_cast<std::int64_t>(i) / (OH * OW)) % M;
        // The factor is 1/16 and the sums stay below 2^24, so the float product is exact and ties
        // are real: 24 gives 1.5, then 2 + 3 = 5.
        const float v =
            std::nearbyint(static_cast<float>(expected[i] + biases[static_cast<std::size_t>(m)]) * 0.0625f) + 3.0f;
        // Clamps before the cast, because converting an out-of-range float to int8 is undefined.
        wrong += out[1].data<std::int8_t>()[i] != static_cast<std::int8_t>(std::clamp(v, -128.0f, 127.0f));
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace
}  // namespace platform::onnxrt
