// The ONNX runtime's hot paths, each against the plainest way of doing the
// same work: the fixed cost of one run, a conformer block against the bare
// matrix products it contains, one layer of the recogniser's encoder
// against its nodes each planned alone (and its depthwise convolution
// against plain loops), Softmax against its scalar kernel, a
// one-channel framing convolution against the per-plane loop and against
// the same convolution with two input channels, an int8 product against
// float32, a streaming graph of the noise reducer's size run frame by
// frame, and an expand of one value against a plain fill. The dense
// products are also measured against the core's own limit: a loop of
// independent fused multiply-adds in registers on the widest vector unit,
// timed in the same run.

#include "Dezerezizi/Diarization/models/ConformerBlockBuilder.h"
#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Exec/PlanData.h"
#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/StreamingGraph.h"
#include "platform/onnxrt/Kernels/Simd.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"
#include "ProcessorReport.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <immintrin.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform::onnxrt {
namespace {

using Ints = std::vector<std::int64_t>;

using tirlow::benchtiming::since;

Plan planOf(const std::string& bytes, int threads = 1, bool reduced = false) {
  TypedGraph typed = Graph::read(bytes).intoTyped();
  typed.optimise();
  PlanOptions options;
  options.intraOpThreads = threads;
  options.reducedPrecision = reduced;
  return Plan(typed, options);
}

// --------------------------------------------------------------- the core's limit

// Independent chains of fused multiply-adds, as many as the registers hold
// beside their operands, so that neither latency nor memory limits them:
// the most float32 arithmetic one core does. Each returns a sum so the
// chains are not thrown away.
__attribute__((target("avx512f,fma"))) float fmaChains512(std::int64_t rounds) {
  // 24 of the 32 registers: more than the latency of an FMA times the
  // units that issue them on any core with AVX-512.
  constexpr int chains = 24;
  __m512 acc[chains];
  for (int j = 0; j < chains; ++j) acc[j] = _mm512_set1_ps(static_cast<float>(j) * 1e-3f);
  const __m512 a = _mm512_set1_ps(0.999999f);
  const __m512 b = _mm512_set1_ps(1e-7f);
  for (std::int64_t i = 0; i < rounds; ++i) {
#pragma GCC unroll 24
    for (int j = 0; j < chains; ++j) acc[j] = _mm512_fmadd_ps(acc[j], a, b);
  }
  __m512 sum = acc[0];
  for (int j = 1; j < chains; ++j) sum = _mm512_add_ps(sum, acc[j]);
  // Summed through memory: GCC 12's own reduction intrinsic warns of an
  // uninitialised temporary.
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, sum);
  float total = 0.0f;
  for (const float lane : lanes) total += lane;
  return total;
}

__attribute__((target("avx2,fma"))) float fmaChains256(std::int64_t rounds) {
  constexpr int chains = 12;
  __m256 acc[chains];
  for (int j = 0; j < chains; ++j) acc[j] = _mm256_set1_ps(static_cast<float>(j) * 1e-3f);
  const __m256 a = _mm256_set1_ps(0.999999f);
  const __m256 b = _mm256_set1_ps(1e-7f);
  for (std::int64_t i = 0; i < rounds; ++i) {
#pragma GCC unroll 12
    for (int j = 0; j < chains; ++j) acc[j] = _mm256_fmadd_ps(acc[j], a, b);
  }
  __m256 sum = acc[0];
  for (int j = 1; j < chains; ++j) sum = _mm256_add_ps(sum, acc[j]);
  float lanes[8];
  _mm256_storeu_ps(lanes, sum);
  float total = 0;
  for (float v : lanes) total += v;
  return total;
}

// The vector unit the kernels use now.
std::string vectorUnit() {
  if (simd::level() == simd::Level::avx512) return "AVX-512 (16 floats)";
  if (simd::level() == simd::Level::avx2) return "AVX2 (8 floats)";
  return "no AVX2";
}

// One core's float32 peak in GFLOP/s on the unit the kernels use now: the
// fastest timing of the chains so far in this run. Benchmarks that report
// a share of it take a sample between their own timings, so that both meet
// the same load from the rest of the machine.
double bestPeak[3] = {0, 0, 0};

double samplePeak() {
  const simd::Level level = simd::level();
  if (level == simd::Level::scalar) return 0.0;
  const bool wide = level == simd::Level::avx512;
  const std::int64_t rounds = 1000000;
  const double flop = 2.0 * static_cast<double>(rounds) * (wide ? 24 * 16 : 12 * 8);
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(wide ? fmaChains512(rounds) : fmaChains256(rounds));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double& best = bestPeak[static_cast<int>(level)];
  best = std::max(best, flop / took * 1e-9);
  return best;
}

double peakGflops() {
  if (bestPeak[static_cast<int>(simd::level())] == 0) {
    for (int i = 0; i < 10; ++i) samplePeak();
  }
  return bestPeak[static_cast<int>(simd::level())];
}

void BM_FmaPeak(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(samplePeak());
  }
  state.counters["peak_gflops"] = peakGflops();
  state.SetLabel(vectorUnit() + ", one thread");
}
BENCHMARK(BM_FmaPeak)->Iterations(1);

// --------------------------------------------------------------- per call

void BM_TrivialGraphCall(benchmark::State& state) {
  const Plan plan = planOf(test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 16] x) => (float[1, 16] y) { y = Add(x, b) }
  )", {{"b", test::randomTensor({16}, 1)}}));
  Session session(plan);
  const std::vector<Tensor> inputs{test::randomTensor({1, 16}, 2)};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto out = session.run(inputs);
    benchmark::DoNotOptimize(out.data());
  }
  const double perCall = since(start) / static_cast<double>(state.iterations());
  state.counters["us_per_call"] = perCall * 1e6;
  state.counters["ratio_to_goal"] = perCall / 1e-6;
  state.SetLabel("goal: under 1 us per call");
}
BENCHMARK(BM_TrivialGraphCall);

// --------------------------------------------------------------- conformer block

constexpr std::int64_t frames = 188;
constexpr std::int64_t width = 1024;
constexpr std::int64_t heads = 8;
constexpr std::int64_t headWidth = width / heads;
constexpr std::int64_t expansion = 4 * width;
constexpr std::int64_t kernel = 31;

struct Product {
  std::int64_t batch, m, n, k;
  bool transB;
};

// The matrix products of the block, in the order it runs them.
std::vector<Product> blockProducts() {
  return {
      {1, frames, expansion, width, false}, {1, frames, width, expansion, false},  // feed-forward 1
      {1, frames, width, width, false},     {1, frames, width, width, false},     {1, frames, width, width, false},
      {heads, frames, frames, headWidth, true},  // scores
      {heads, frames, headWidth, frames, false},  // weighted values
      {1, frames, width, width, false},           // attention output
      {1, frames, 2 * width, width, false},       // pointwise convolution in, before the gated linear unit
      {1, frames, width, width, false},           // pointwise convolution out
      {1, frames, expansion, width, false}, {1, frames, width, expansion, false},  // feed-forward 2
  };
}

// The block of the shared layer code at this benchmark's widths.
class BlockBuilder {
 public:
  BlockBuilder() {
    b_.input("x", DataType::float32, {frames, width});
    b_.outputOfRank("y", DataType::float32, 2);
  }
  std::string build() {
    dezerezizi::models::ConformerBlockBuilder layers(b_, {frames, width, heads, expansion, kernel});
    layers.block("x", "y");
    return b_.bytes();
  }

 private:
  test::ModelBuilder b_;
};

// The block's bare products on one thread, buffers made once: what the
// block is measured against.
class Products {
 public:
  Products() : products_(blockProducts()) {
    for (const Product& p : products_) {
      a_.emplace_back(static_cast<std::size_t>(p.batch * p.m * p.k), 0.01f);
      b_.emplace_back(static_cast<std::size_t>(p.batch * p.k * p.n), 0.01f);
      c_.emplace_back(static_cast<std::size_t>(p.batch * p.m * p.n), 0.0f);
    }
  }
  void run() {
    for (std::size_t i = 0; i < products_.size(); ++i) {
      const Product& p = products_[i];
      for (std::int64_t j = 0; j < p.batch; ++j) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, p.transB ? CblasTrans : CblasNoTrans, int(p.m), int(p.n), int(p.k),
                    1.0f, a_[i].data() + j * p.m * p.k, int(p.k), b_[i].data() + j * p.k * p.n,
                    int(p.transB ? p.k : p.n), 0.0f, c_[i].data() + j * p.m * p.n, int(p.n));
      }
    }
  }

 private:
  std::vector<Product> products_;
  std::vector<std::vector<float>> a_, b_, c_;
};

void BM_ConformerBlock(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  static const std::string bytes = BlockBuilder().build();
  const Plan plan = planOf(bytes, threads);  // also keeps OpenBLAS on one thread
  Session session(plan);
  Products products;
  const std::vector<Tensor> inputs{test::randomTensor({frames, width}, 99)};
  session.run(inputs);
  products.run();
  // Block and products in turns, so that both meet the same load; the
  // fastest of each is compared.
  double bestBlock = 1e9;
  double bestProducts = 1e9;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto out = session.run(inputs);
    benchmark::DoNotOptimize(out.data());
    const double block = since(start);
    state.PauseTiming();
    const auto between = std::chrono::steady_clock::now();
    products.run();
    bestProducts = std::min(bestProducts, since(between));
    samplePeak();
    state.ResumeTiming();
    bestBlock = std::min(bestBlock, block);
    total += block;
  }
  state.counters["ms_per_block"] = total / static_cast<double>(state.iterations()) * 1e3;
  state.counters["best_block_ms"] = bestBlock * 1e3;
  state.counters["products_ms"] = bestProducts * 1e3;
  // The block's time over its bare products' on one thread (goal: under 0.9).
  state.counters["ratio_to_products"] = bestBlock / bestProducts;
  // The block's products against the peak of the threads it ran on (goal
  // on one thread: at least 0.6).
  double flop = 0;
  for (const Product& p : blockProducts()) flop += 2.0 * static_cast<double>(p.batch * p.m * p.n * p.k);
  state.counters["gflops"] = flop / bestBlock * 1e-9;
  state.counters["share_of_peak"] = flop / bestBlock * 1e-9 / (peakGflops() * std::min(threads, processCores()));
  state.SetLabel(threads == 1 ? "goal: ratio under 0.9, share of peak at least 0.6; " + vectorUnit()
                              : "threads against the one-thread products");
}
BENCHMARK(BM_ConformerBlock)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// --------------------------------------------------------------- Softmax

// Fastest of `rounds` timings of f, in seconds.
template <class F>
double best(F&& f, int rounds) {
  double fastest = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    fastest = std::min(fastest, since(start));
  }
  return fastest;
}

// Expand of one value into 8M floats (a cache a model fills from one
// value) against std::fill of the same floats.
void BM_ExpandOneValue(benchmark::State& state) {
  const Plan plan = planOf(test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1] x) => (float[8, 1024, 1024] y) { y = Expand(x, shape) }
  )", {{"shape", Tensor::of<std::int64_t>({3}, {8, 1024, 1024})}}));
  Session session(plan);
  const std::vector<Tensor> inputs{Tensor::of<float>({1}, {0.25f})};
  std::vector<float> plain(std::size_t{8} << 20);
  double expand = 1e9;
  double fill = 1e9;
  for (auto _ : state) {
    expand = std::min(expand, best([&] { benchmark::DoNotOptimize(session.run(inputs).data()); }, 5));
    fill = std::min(fill, best([&] {
                      std::fill(plain.begin(), plain.end(), 0.25f);
                      benchmark::DoNotOptimize(plain.data());
                    }, 5));
  }
  state.counters["ms_expand"] = expand * 1e3;
  state.counters["ms_fill"] = fill * 1e3;
  state.counters["ratio_to_fill"] = expand / fill;
  state.SetLabel("goal: ratio_to_fill under 2");
}
BENCHMARK(BM_ExpandOneValue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Softmax over the last axis of attention scores, 8 heads of 188 frames,
// with the kernels the processor allows against the scalar kernel.
void BM_Softmax(benchmark::State& state) {
  const Plan plan = planOf(test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[8, 188, 188] x) => (float[8, 188, 188] y) { y = Softmax<axis = -1>(x) }
  )"));
  Session session(plan);
  const std::vector<Tensor> inputs{test::randomTensor({8, 188, 188}, 5, 4.0f)};
  double vector = 1e9;
  double scalar = 1e9;
  for (auto _ : state) {
    vector = std::min(vector, best([&] { benchmark::DoNotOptimize(session.run(inputs).data()); }, 5));
    state.PauseTiming();
    {
      const simd::ScopedLevel plain(simd::Level::scalar);
      scalar = std::min(scalar, best([&] { benchmark::DoNotOptimize(session.run(inputs).data()); }, 5));
    }
    state.ResumeTiming();
  }
  state.counters["us_vector"] = vector * 1e6;
  state.counters["us_scalar"] = scalar * 1e6;
  state.counters["speedup"] = scalar / vector;
  const char* levels[] = {"scalar", "AVX2", "AVX-512"};
  state.SetLabel(std::string(levels[static_cast<int>(simd::supported())]) + "; goal: speedup at least 3");
}
BENCHMARK(BM_Softmax)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Softmax over the attention scores of a long window, [64, 188, 188] (9 MiB
// in and out, past the second-level cache), against one read and one write
// of the same bytes at the copy rate measured in the same run, turn about
// with it. Argument: threads.
void BM_SoftmaxLarge(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  if (threads > processCores()) {
    state.SkipWithError("fewer cores than threads");
    return;
  }
  const Plan plan = planOf(test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[64, 188, 188] x) => (float[64, 188, 188] y) { y = Softmax<axis = -1>(x) }
  )"), threads);
  Session session(plan);
  const std::vector<Tensor> inputs{test::randomTensor({64, 188, 188}, 5, 4.0f)};
  const std::int64_t count = 64 * 188 * 188;
  std::vector<float> from(static_cast<std::size_t>(count), 1.0f), to(static_cast<std::size_t>(count));
  Parallel parallel(threads);
  // The copy split as the kernel splits its rows.
  const auto copy = [&] {
    parallel.forRange(64 * 188, 64, [&](std::int64_t first, std::int64_t last) {
      std::memcpy(to.data() + first * 188, from.data() + first * 188, static_cast<std::size_t>(last - first) * 188 * 4);
    });
    benchmark::DoNotOptimize(to.data());
  };
  double softmax = 1e9, copied = 1e9;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      softmax = std::min(softmax, best([&] { benchmark::DoNotOptimize(session.run(inputs).data()); }, 3));
      copied = std::min(copied, best(copy, 3));
    }
  }
  state.counters["threads"] = threads;
  state.counters["us"] = softmax * 1e6;
  state.counters["copy_us"] = copied * 1e6;
  state.counters["over_copy"] = softmax / copied;
  state.counters["copy_gbps"] = 2.0 * static_cast<double>(count) * 4 / copied * 1e-9;
  state.SetLabel("goal: over_copy at most 1.3");
}
BENCHMARK(BM_SoftmaxLarge)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1);

// --------------------------------------------------------------- recogniser layer

// One layer of the recogniser's encoder at its widths, node for node as the
// converter writes it: feed-forward halves, relative positional attention
// (content and position scores, the shift of the position scores by
// padding and reshaping, the key mask), the convolution module (gated
// linear unit, frame mask, depthwise convolution of 9 taps, batch
// normalisation, swish), no biases. Every node is recorded, so that each
// can also be planned alone.
class RecogniserLayer {
 public:
  static constexpr std::int64_t kT = 188, kW = 1024, kH = 8, kD = kW / kH, kFf = 4096, kK = 9;

  struct Node {
    std::string type;
    std::vector<std::string> inputs, outputs;
    Attributes attributes;
  };

  RecogniserLayer() {
    addInput("x", {1, kT, kW});
    addInput("key_mask", {1, 1, 1, kT});
    addInput("frame_mask", {1, kT, 1});
    std::string x = feedForward("x");
    x = attention(x);
    x = convolution(x);
    x = feedForward(x);
    output_ = layerNorm(x);
  }

  std::string bytes() const {
    test::ModelBuilder b;
    for (const auto& [name, shape] : inputs_) b.input(name, DataType::float32, {shape.begin(), shape.end()});
    for (const auto& [name, value] : constants_) b.initializer(name, value);
    for (const Node& n : nodes_) b.node(n.type, n.inputs, n.outputs, n.attributes);
    b.outputOfRank(output_, DataType::float32, 3);
    return b.bytes();
  }

  // The inputs of a run: frames, every key and every frame valid.
  std::vector<Tensor> inputs() const {
    Tensor keys(DataType::float32, {1, 1, 1, kT});
    std::fill_n(keys.data<float>(), kT, 0.0f);
    Tensor frames(DataType::float32, {1, kT, 1});
    std::fill_n(frames.data<float>(), kT, 1.0f);
    return {test::randomTensor({1, kT, kW}, 99), keys, frames};
  }

  const std::vector<Node>& nodes() const { return nodes_; }
  bool isConstant(const std::string& name) const { return constant_.count(name) > 0; }
  const Tensor* constantValue(const std::string& name) const {
    for (const auto& [n, v] : constants_)
      if (n == name) return &v;
    return nullptr;
  }

  // The depthwise convolution's weights [kW, 1, kK].
  const Tensor& depthwiseWeights() const { return *constantValue(depthwise_); }

 private:
  void addInput(const std::string& name, Ints shape) { inputs_.emplace_back(name, std::move(shape)); }
  std::string constant(Tensor t) {
    const std::string name = "c" + std::to_string(constants_.size());
    constants_.emplace_back(name, std::move(t));
    constant_.insert(name);
    return name;
  }
  std::string weight(Shape shape, float scale) { return constant(test::randomTensor(shape, seed_++, scale)); }
  std::string ints(Ints values) {
    const std::int64_t n = static_cast<std::int64_t>(values.size());
    return constant(Tensor::of<std::int64_t>({n}, std::span<const std::int64_t>(values)));
  }
  std::string op(const std::string& type, std::vector<std::string> in, Attributes a = {}) {
    const std::string out = type + std::to_string(nodes_.size());
    bool folds = true;
    for (const std::string& i : in) folds = folds && constant_.count(i) > 0;
    if (folds) constant_.insert(out);
    nodes_.push_back({type, std::move(in), {out}, std::move(a)});
    return out;
  }
  std::string slice(const std::string& x, std::int64_t start, std::int64_t end, std::int64_t axis) {
    return op("Slice", {x, ints({start}), ints({end}), ints({axis})});
  }
  std::string layerNorm(const std::string& x) {
    Tensor gamma = test::randomTensor({kW}, seed_++, 0.1f);
    for (float& v : gamma.values<float>()) v += 1.0f;
    return op("LayerNormalization", {x, constant(gamma), weight({kW}, 0.1f)},
              Attributes{{"axis", std::int64_t{-1}}});
  }
  std::string matmul(const std::string& x, std::int64_t in, std::int64_t out) {
    return op("MatMul", {x, weight({in, out}, 1.0f / std::sqrt(static_cast<float>(in)))});
  }
  std::string swish(const std::string& x) { return op("Mul", {x, op("Sigmoid", {x})}); }
  std::string feedForward(const std::string& x) {
    const std::string y = matmul(swish(matmul(layerNorm(x), kW, kFf)), kFf, kW);
    return op("Add", {x, op("Mul", {y, constant(Tensor::scalar(0.5f))})});
  }
  std::string attention(const std::string& x) {
    const std::string n = layerNorm(x);
    auto split = [&](const std::string& t, Ints perm) {
      return op("Transpose", {op("Reshape", {t, ints({1, kT, kH, kD})})}, Attributes{{"perm", perm}});
    };
    const std::string q = split(matmul(n, kW, kW), {0, 2, 1, 3});
    const std::string k = split(matmul(n, kW, kW), {0, 2, 3, 1});
    const std::string v = split(matmul(n, kW, kW), {0, 2, 1, 3});
    auto queryBias = [&] { return op("Reshape", {weight({kH, kD}, 0.02f), ints({1, kH, 1, kD})}); };
    const std::string content = op("MatMul", {op("Add", {q, queryBias()}), k});
    // Sinusoidal embeddings of the distances T-1 ... -(T-1), projected: a
    // constant of the layer.
    Tensor table(DataType::float32, {2 * kT - 1, kW});
    float* t = table.data<float>();
    for (std::int64_t i = 0; i < 2 * kT - 1; ++i) {
      const double distance = static_cast<double>(kT - 1 - i);
      for (std::int64_t j = 0; j < kW; j += 2) {
        const double rate = std::exp(static_cast<double>(j) * -(std::log(10000.0) / kW));
        t[i * kW + j] = static_cast<float>(std::sin(distance * rate));
        t[i * kW + j + 1] = static_cast<float>(std::cos(distance * rate));
      }
    }
    std::string pos = matmul(constant(table), kW, kW);
    pos = op("Transpose", {op("Reshape", {pos, ints({2 * kT - 1, kH, kD})})}, Attributes{{"perm", Ints{1, 2, 0}}});
    std::string position = op("MatMul", {op("Add", {q, queryBias()}), pos});
    // The shift: query i against distance index T-1-i+j becomes query i
    // against key j.
    const std::string padded = op("Pad", {position, ints({0, 0, 0, 1, 0, 0, 0, 0})});
    const std::string rows = slice(op("Reshape", {padded, ints({1, kH, 2 * kT, kT})}), 1, 2 * kT, 2);
    position = slice(op("Reshape", {rows, ints({1, kH, kT, 2 * kT - 1})}), 0, kT, 3);
    const std::string scale = constant(Tensor::scalar(1.0f / std::sqrt(static_cast<float>(kD))));
    const std::string scores = op("Add", {op("Mul", {op("Add", {content, position}), scale}), "key_mask"});
    std::string context =
        op("MatMul", {op("Softmax", {scores}, Attributes{{"axis", std::int64_t{-1}}}), v});
    context = op("Reshape", {op("Transpose", {context}, Attributes{{"perm", Ints{0, 2, 1, 3}}}), ints({1, kT, kW})});
    return op("Add", {x, matmul(context, kW, kW)});
  }
  std::string convolution(const std::string& x) {
    std::string h = matmul(layerNorm(x), kW, 2 * kW);
    h = op("Mul", {slice(h, 0, kW, 2), op("Sigmoid", {slice(h, kW, 2 * kW, 2)})});
    h = op("Mul", {h, "frame_mask"});
    h = op("Transpose", {h}, Attributes{{"perm", Ints{0, 2, 1}}});
    depthwise_ = weight({kW, 1, kK}, 1.0f / 3.0f);
    h = op("Conv", {h, depthwise_},
           Attributes{{"group", kW}, {"kernel_shape", Ints{kK}}, {"pads", Ints{kK / 2, kK / 2}}});
    Tensor var = test::randomTensor({kW}, seed_++, 0.5f);
    for (float& v : var.values<float>()) v = std::fabs(v) + 0.5f;
    Tensor gamma = test::randomTensor({kW}, seed_++, 0.1f);
    for (float& v : gamma.values<float>()) v += 1.0f;
    h = op("BatchNormalization", {h, constant(gamma), weight({kW}, 0.1f), weight({kW}, 0.1f), constant(var)},
           Attributes{{"epsilon", 1e-5f}});
    h = swish(op("Transpose", {h}, Attributes{{"perm", Ints{0, 2, 1}}}));
    return op("Add", {x, matmul(h, kW, kW)});
  }

  std::uint32_t seed_ = 1;
  std::vector<std::pair<std::string, Ints>> inputs_;
  std::vector<std::pair<std::string, Tensor>> constants_;
  std::set<std::string> constant_;  // constants and what depends only on them
  std::vector<Node> nodes_;
  std::string output_, depthwise_;
};

// A node of the layer alone: its own one-node plan on inputs of its real
// shapes, its constants as initializers.
struct NodeAlone {
  std::string type;
  std::unique_ptr<Plan> plan;
  std::unique_ptr<Session> session;
  std::vector<Tensor> inputs;
  double best = 1e9;
};

std::vector<NodeAlone> nodesAlone(const RecogniserLayer& layer) {
  TypedGraph typed = Graph::read(layer.bytes()).intoTyped();
  std::vector<NodeAlone> alone;
  std::uint32_t seed = 500;
  for (const RecogniserLayer::Node& n : layer.nodes()) {
    if (layer.isConstant(n.outputs[0])) continue;  // folded when the layer is planned
    test::ModelBuilder b;
    NodeAlone a;
    a.type = n.type;
    for (const std::string& in : n.inputs) {
      if (const Tensor* value = layer.constantValue(in)) {
        b.initializer(in, *value);
        continue;
      }
      const Fact& f = typed.fact(in);
      const Ints shape = concrete(*f.shape);
      b.input(in, DataType::float32, {shape.begin(), shape.end()});
      a.inputs.push_back(test::randomTensor(Shape(shape.begin(), shape.end()), seed++));
    }
    b.node(n.type, n.inputs, n.outputs, n.attributes);
    b.outputOfRank(n.outputs[0], DataType::float32, static_cast<int>(typed.fact(n.outputs[0]).rank()));
    a.plan = std::make_unique<Plan>(planOf(b.bytes(), 1));
    a.session = std::make_unique<Session>(*a.plan);
    alone.push_back(std::move(a));
  }
  return alone;
}

// The depthwise convolution over [channels, frames] as a plain loop: one
// output at a time, its taps summed in order, the outputs whose taps all
// lie inside the input apart from those near the ends, compiled for AVX2 at -O3
// so that the compiler vectorises what it can.
__attribute__((target("avx2,fma"), optimize("O3"))) void plainDepthwise(const float* __restrict x, const float* __restrict w,
                                                        float* __restrict y, std::int64_t channels,
                                                        std::int64_t frames, std::int64_t kernel) {
  const std::int64_t pad = kernel / 2;
  for (std::int64_t c = 0; c < channels; ++c) {
    const float* xc = x + c * frames;
    const float* wc = w + c * kernel;
    float* yc = y + c * frames;
    for (std::int64_t t = 0; t < frames; ++t) {
      float sum = 0.0f;
      if (t >= pad && t + kernel - pad <= frames) {
        for (std::int64_t k = 0; k < kernel; ++k) sum += wc[k] * xc[t + k - pad];
      } else {
        for (std::int64_t k = 0; k < kernel; ++k) {
          const std::int64_t i = t + k - pad;
          if (i >= 0 && i < frames) sum += wc[k] * xc[i];
        }
      }
      yc[t] = sum;
    }
  }
}
// The same with the taps outermost and the outputs innermost, each output
// still summing its taps in order: the loop the compiler vectorises over
// the outputs.
__attribute__((target("avx2,fma"), optimize("O3"))) void tapLoopDepthwise(const float* __restrict x, const float* __restrict w,
                                                          float* __restrict y, std::int64_t channels,
                                                          std::int64_t frames, std::int64_t kernel) {
  const std::int64_t pad = kernel / 2;
  for (std::int64_t c = 0; c < channels; ++c) {
    const float* xc = x + c * frames;
    float* yc = y + c * frames;
    std::fill_n(yc, frames, 0.0f);
    for (std::int64_t k = 0; k < kernel; ++k) {
      const float wk = w[c * kernel + k];
      const std::int64_t lo = std::max<std::int64_t>(0, pad - k), hi = std::min(frames, frames + pad - k);
      for (std::int64_t t = lo; t < hi; ++t) yc[t] += wk * xc[t + k - pad];
    }
  }
}

// The layer on one thread: planned whole with every rewrite, against the
// sum of its nodes each planned alone (goal: at most 0.85 of it), and its
// depthwise convolution alone against the plain loop over the same data
// (goal: at or under the loop). Whole layer and nodes in turns, fastest of
// each.
void BM_RecogniserLayer(benchmark::State& state) {
  using L = RecogniserLayer;
  static const RecogniserLayer layer;
  const Plan plan = planOf(layer.bytes(), 1);
  Session session(plan);
  const std::vector<Tensor> inputs = layer.inputs();
  std::vector<NodeAlone> alone = nodesAlone(layer);
  const Tensor h = test::randomTensor({L::kW, L::kT}, 7);
  std::vector<float> y(static_cast<std::size_t>(L::kW * L::kT));
  NodeAlone* conv = nullptr;
  for (NodeAlone& a : alone)
    if (a.type == "Conv") conv = &a;
  double whole = 1e9, loop = 1e9, tapLoop = 1e9;
  for (auto _ : state) {
    whole = std::min(whole, best([&] { benchmark::DoNotOptimize(session.run(inputs).data()); }, 3));
    state.PauseTiming();
    for (NodeAlone& a : alone)
      a.best = std::min(a.best, best([&] { benchmark::DoNotOptimize(a.session->run(a.inputs).data()); }, 3));
    loop = std::min(loop, best([&] {
                      plainDepthwise(h.data<float>(), layer.depthwiseWeights().data<float>(), y.data(), L::kW, L::kT,
                                     L::kK);
                      benchmark::DoNotOptimize(y.data());
                    }, 5));
    tapLoop = std::min(tapLoop, best([&] {
                         tapLoopDepthwise(h.data<float>(), layer.depthwiseWeights().data<float>(), y.data(), L::kW,
                                          L::kT, L::kK);
                         benchmark::DoNotOptimize(y.data());
                       }, 5));
    state.ResumeTiming();
  }
  double sum = 0, products = 0;
  std::map<std::string, double> byType;
  for (const NodeAlone& a : alone) {
    sum += a.best;
    byType[a.type] += a.best;
    if (a.type == "MatMul") products += a.best;
  }
  // Where the nodes alone spend their time, for profiling by eye.
  if (std::getenv("TIRLOW_LAYER_NODES")) {
    for (const auto& [type, t] : byType) std::fprintf(stderr, "%-20s %8.3f ms\n", type.c_str(), t * 1e3);
    TypedGraph fused = Graph::read(layer.bytes()).intoTyped();
    fused.optimise();
    std::fprintf(stderr, "planned whole:");
    for (const auto& [name, type] : fused.nodes()) std::fprintf(stderr, " %s", type.c_str());
    std::fprintf(stderr, "\n");
    for (std::size_t i = 0; i < alone.size(); ++i)
      std::fprintf(stderr, "%3zu %-20s %8.3f ms\n", i, alone[i].type.c_str(), alone[i].best * 1e3);
  }
  state.counters["layer_ms"] = whole * 1e3;
  state.counters["nodes_alone_sum_ms"] = sum * 1e3;
  state.counters["layer_over_nodes_sum"] = whole / sum;
  state.counters["nodes"] = static_cast<double>(alone.size());
  // The products' share: the same kernels whole and alone.
  state.counters["products_alone_ms"] = products * 1e3;
  // The least layer_over_nodes_sum could be were every node but the
  // products free.
  state.counters["products_over_nodes_sum"] = products / sum;
  // What the layer spends beyond its products' time alone.
  state.counters["layer_beyond_products_ms"] = (whole - products) * 1e3;
  state.counters["depthwise_alone_us"] = conv->best * 1e6;
  state.counters["depthwise_plain_loop_us"] = loop * 1e6;
  state.counters["depthwise_over_loop"] = conv->best / loop;
  state.counters["depthwise_tap_loop_us"] = tapLoop * 1e6;
  state.counters["depthwise_over_tap_loop"] = conv->best / tapLoop;
  state.SetLabel("one thread; goals: layer_over_nodes_sum at most 0.85, depthwise_over_loop at most 1; " +
                 vectorUnit());
}
BENCHMARK(BM_RecogniserLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The layer alone on one thread, run after run: what to profile.
void BM_RecogniserLayerWhole(benchmark::State& state) {
  static const RecogniserLayer layer;
  const Plan plan = planOf(layer.bytes(), 1);
  Session session(plan);
  const std::vector<Tensor> inputs = layer.inputs();
  for (auto _ : state) benchmark::DoNotOptimize(session.run(inputs).data());
}
BENCHMARK(BM_RecogniserLayerWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

// --------------------------------------------------------------- framing convolution

// A voice-activity front end: 258 filters of 256 taps at a hop of 128 over
// 576 samples, with one input channel (and, for comparison, two).
std::string framingConv(std::int64_t channels) {
  test::ModelBuilder b;
  b.input("x", DataType::float32, {1, channels, 576});
  b.initializer("w", test::randomTensor({258, channels, 256}, 7, 0.1f));
  b.node("Conv", {"x", "w"}, {"y"}, Attributes{{"strides", Ints{128}}});
  b.outputOfRank("y", DataType::float32, 3);
  return b.bytes();
}

// The per-plane loop one-input-channel convolutions used to take: taps
// outermost, the valid outputs of each tap found by division.
void perPlaneLoop(const float* x, const float* w, float* y, std::int64_t filters, std::int64_t kernel,
                  std::int64_t stride, std::int64_t width, std::int64_t outWidth) {
  for (std::int64_t m = 0; m < filters; ++m) {
    float* row = y + m * outWidth;
    std::fill_n(row, outWidth, 0.0f);
    for (std::int64_t k = 0; k < kernel; ++k) {
      const float wv = w[m * kernel + k];
      const std::int64_t off = k;
      std::int64_t lo = off >= 0 ? 0 : (-off + stride - 1) / stride;
      std::int64_t hi = width - off <= 0 ? 0 : (width - off - 1) / stride + 1;
      lo = std::min(lo, outWidth);
      hi = std::clamp(hi, lo, outWidth);
      for (std::int64_t o = lo; o < hi; ++o) row[o] += wv * x[o * stride + off];
    }
  }
}

void BM_OneChannelConv(benchmark::State& state) {
  Session one{planOf(framingConv(1))};
  Session two{planOf(framingConv(2))};
  const std::vector<Tensor> x1{test::randomTensor({1, 1, 576}, 8)};
  const std::vector<Tensor> x2{test::randomTensor({1, 2, 576}, 8)};
  const Tensor w = test::randomTensor({258, 1, 256}, 7, 0.1f);
  std::vector<float> y(258 * 3);
  double fast = 1e9, twoChannels = 1e9, loop = 1e9;
  for (auto _ : state) {
    fast = std::min(fast, best([&] { benchmark::DoNotOptimize(one.run(x1).data()); }, 20));
    state.PauseTiming();
    twoChannels = std::min(twoChannels, best([&] { benchmark::DoNotOptimize(two.run(x2).data()); }, 20));
    loop = std::min(loop, best([&] {
                      perPlaneLoop(x1[0].data<float>(), w.data<float>(), y.data(), 258, 256, 128, 576, 3);
                      benchmark::DoNotOptimize(y.data());
                    }, 20));
    state.ResumeTiming();
  }
  state.counters["us_one_channel"] = fast * 1e6;
  state.counters["us_two_channels"] = twoChannels * 1e6;
  state.counters["us_per_plane_loop"] = loop * 1e6;
  state.counters["speedup_to_loop"] = loop / fast;
  state.counters["ratio_to_two_channels"] = fast / twoChannels;
  state.SetLabel("goal: speedup at least 10, ratio at most 1.2");
}
BENCHMARK(BM_OneChannelConv)->Unit(benchmark::kMicrosecond)->UseRealTime();

// --------------------------------------------------------------- 2-D convolution

// 64 channels, 3 x 3, over 100 x 100: against its plainest form, the
// copied taps and one bare OpenBLAS product.
void BM_Conv2d(benchmark::State& state) {
  constexpr std::int64_t c = 64, h = 100, w = 100;
  test::ModelBuilder b;
  b.input("x", DataType::float32, {1, c, h, w});
  b.initializer("w", test::randomTensor({c, c, 3, 3}, 9, 0.1f));
  b.node("Conv", {"x", "w"}, {"y"}, Attributes{{"pads", Ints{1, 1, 1, 1}}});
  b.outputOfRank("y", DataType::float32, 4);
  Session session{planOf(b.bytes())};
  const std::vector<Tensor> x{test::randomTensor({1, c, h, w}, 10)};
  const Tensor weights = test::randomTensor({c, c, 3, 3}, 9, 0.1f);
  std::vector<float> cols(c * 9 * h * w), y(c * h * w);
  auto plain = [&] {
    const float* in = x[0].data<float>();
    for (std::int64_t r = 0; r < c * 9; ++r) {
      const std::int64_t ch = r / 9, kh = (r / 3) % 3, kw = r % 3;
      float* d = cols.data() + r * h * w;
      for (std::int64_t i = 0; i < h; ++i) {
        for (std::int64_t j = 0; j < w; ++j) {
          const std::int64_t ih = i + kh - 1, iw = j + kw - 1;
          d[i * w + j] = ih >= 0 && ih < h && iw >= 0 && iw < w ? in[(ch * h + ih) * w + iw] : 0.0f;
        }
      }
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(c), int(h * w), int(c * 9), 1.0f,
                weights.data<float>(), int(c * 9), cols.data(), int(h * w), 0.0f, y.data(), int(h * w));
  };
  double ours = 1e9, bare = 1e9;
  for (auto _ : state) {
    ours = std::min(ours, best([&] { benchmark::DoNotOptimize(session.run(x).data()); }, 5));
    state.PauseTiming();
    bare = std::min(bare, best(plain, 5));
    state.ResumeTiming();
  }
  state.counters["ms_conv"] = ours * 1e3;
  state.counters["ms_plain"] = bare * 1e3;
  state.counters["ratio_to_plain"] = ours / bare;
}
BENCHMARK(BM_Conv2d)->Unit(benchmark::kMillisecond)->UseRealTime();

// The speaker embedding's residual trunk, one convolution of each kind over
// four windows of 80 bands x 998 frames, on every allowed core: its rate as
// a share of the cores' FMA peak. Argument: the stage (0-3; channels 32 <<
// stage over a plane halved per stage), then the kind: 0 a 3 x 3 of the
// stage's width, 1 the stage's first (stride 2, from half the channels),
// 2 its 1 x 1 shortcut (stride 2).
void BM_ResidualConv(benchmark::State& state) {
  const std::int64_t stage = state.range(0), kind = state.range(1);
  const std::int64_t out = 32 << stage, in = kind == 0 ? out : out / 2;
  const std::int64_t h = kind == 0 ? 80 >> stage : 80 >> (stage - 1), w = kind == 0 ? (998 + (1 << stage) - 1) >> stage
                                                                                     : (998 + (1 << (stage - 1)) - 1) >> (stage - 1);
  const std::int64_t k = kind == 2 ? 1 : 3, stride = kind == 0 ? 1 : 2, batch = 4;
  test::ModelBuilder b;
  b.input("x", DataType::float32, {batch, in, h, w});
  b.initializer("w", test::randomTensor({out, in, k, k}, 9, 0.1f));
  b.node("Conv", {"x", "w"}, {"y"}, Attributes{{"pads", Ints(4, k / 2)}, {"strides", Ints{stride, stride}}});
  b.outputOfRank("y", DataType::float32, 4);
  const int threads = static_cast<int>(processCores());
  Session session{planOf(b.bytes(), threads)};
  const std::vector<Tensor> x{test::randomTensor({batch, in, h, w}, 10)};
  const std::int64_t oh = (h + 2 * (k / 2) - k) / stride + 1, ow = (w + 2 * (k / 2) - k) / stride + 1;
  const double flop = 2.0 * static_cast<double>(batch * out * in * k * k * oh * ow);
  double ours = 1e9;
  for (auto _ : state) {
    ours = std::min(ours, best([&] { benchmark::DoNotOptimize(session.run(x).data()); }, 5));
    state.PauseTiming();
    samplePeak();
    state.ResumeTiming();
  }
  state.counters["ms_conv"] = ours * 1e3;
  state.counters["gflops"] = flop / ours * 1e-9;
  state.counters["share_of_peak"] = flop / ours * 1e-9 / (samplePeak() * threads);
}
BENCHMARK(BM_ResidualConv)
    ->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({3, 0})
    ->Args({1, 1})->Args({2, 1})->Args({3, 1})
    ->Args({1, 2})->Args({2, 2})->Args({3, 2})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// ------------------------------------------------- recogniser subsampling

// The recogniser's subsampling convolutions, each on its own, on one thread
// and on every allowed core: the one-channel 3 x 3 stride-2 convolution of
// the mel (1 x 1501 x 128 to 256 x 751 x 64), the depthwise 3 x 3 stride-2
// one after it (to 376 x 32) and the pointwise 256 x 256 product.
void BM_SubsamplingConvs(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? platform::onnxrt::processCores() : static_cast<int>(state.range(0));
  auto conv = [&](Shape x, std::int64_t filters, std::int64_t group, std::int64_t kernel, std::int64_t stride) {
    test::ModelBuilder b;
    b.input("x", DataType::float32, std::vector<test::ModelBuilder::DimEntry>(x.begin(), x.end()));
    b.initializer("w", test::randomTensor({filters, x[1] / group, kernel, kernel}, 9, 0.1f));
    b.initializer("b", test::randomTensor({filters}, 10, 0.1f));
    const std::int64_t pad = kernel / 2;
    b.node("Conv", {"x", "w", "b"}, {"y"},
           Attributes{{"pads", Ints{pad, pad, pad, pad}}, {"strides", Ints{stride, stride}}, {"group", group}});
    b.outputOfRank("y", DataType::float32, 4);
    return std::make_unique<Session>(planOf(b.bytes(), threads));
  };
  auto first = conv({1, 1, 1501, 128}, 256, 1, 3, 2);
  auto depthwise = conv({1, 256, 751, 64}, 256, 256, 3, 2);
  auto pointwise = conv({1, 256, 376, 32}, 256, 1, 1, 1);
  const std::vector<Tensor> x1{test::randomTensor({1, 1, 1501, 128}, 11)};
  const std::vector<Tensor> x2{test::randomTensor({1, 256, 751, 64}, 12)};
  const std::vector<Tensor> x3{test::randomTensor({1, 256, 376, 32}, 13)};
  double a = 1e9, d = 1e9, p = 1e9;
  for (auto _ : state) {
    a = std::min(a, best([&] { benchmark::DoNotOptimize(first->run(x1).data()); }, 5));
    d = std::min(d, best([&] { benchmark::DoNotOptimize(depthwise->run(x2).data()); }, 5));
    p = std::min(p, best([&] { benchmark::DoNotOptimize(pointwise->run(x3).data()); }, 5));
  }
  state.counters["ms_one_channel"] = a * 1e3;
  state.counters["ms_depthwise"] = d * 1e3;
  state.counters["ms_pointwise"] = p * 1e3;
  state.counters["threads"] = threads;
}
// Arguments: threads (0: every allowed core).
BENCHMARK(BM_SubsamplingConvs)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// --------------------------------------------------------------- LSTM

// 188 frames through an LSTM of 256 with constant weights (packed).
void BM_Lstm(benchmark::State& state) {
  constexpr std::int64_t t = 188, n = 256;
  test::ModelBuilder b;
  b.input("x", DataType::float32, {t, 1, n});
  b.initializer("w", test::randomTensor({1, 4 * n, n}, 11, 0.05f));
  b.initializer("r", test::randomTensor({1, 4 * n, n}, 12, 0.05f));
  b.node("LSTM", {"x", "w", "r"}, {"y"}, Attributes{{"hidden_size", n}});
  b.outputOfRank("y", DataType::float32, 4);
  Session session{planOf(b.bytes())};
  const std::vector<Tensor> x{test::randomTensor({t, 1, n}, 13)};
  double ours = 1e9;
  for (auto _ : state) ours = std::min(ours, best([&] { benchmark::DoNotOptimize(session.run(x).data()); }, 5));
  state.counters["ms_lstm"] = ours * 1e3;
}
BENCHMARK(BM_Lstm)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 188 x 1024 by 1024 x 4096 float32 product with constant weights (the
// block's feed-forward shape) on one thread: its share of the core's peak,
// and bare OpenBLAS's beside it.
// Argument: 1 for the kernels of the widest unit, 0 for AVX2's (the
// processors without AVX-512), each against its own unit's peak.
void BM_DenseMatMul(benchmark::State& state) {
  constexpr std::int64_t m = 188, k = 1024, n = 4096;
  if (state.range(0) == 0 && simd::supported() != simd::Level::avx512) {
    state.SkipWithError("the widest unit is AVX2 already");
    return;
  }
  const simd::ScopedLevel level(state.range(0) == 0 ? simd::Level::avx2 : simd::supported());
  test::ModelBuilder fb;
  fb.input("x", DataType::float32, {m, k});
  fb.initializer("w", test::randomTensor({k, n}, 3, 0.05f));
  fb.node("MatMul", {"x", "w"}, {"y"});
  fb.output("y", DataType::float32, {m, n});
  Session ours{planOf(fb.bytes())};
  const std::vector<Tensor> in{test::randomTensor({m, k}, 4)};
  std::vector<float> a(m * k, 0.01f), b(k * n, 0.01f), c(m * n);
  double tours = 1e9, tblas = 1e9;
  for (auto _ : state) {
    tours = std::min(tours, best([&] { benchmark::DoNotOptimize(ours.run(in).data()); }, 5));
    state.PauseTiming();
    tblas = std::min(tblas, best([&] {
                       cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(m), int(n), int(k), 1.0f, a.data(),
                                   int(k), b.data(), int(n), 0.0f, c.data(), int(n));
                     }, 5));
    for (int i = 0; i < 3; ++i) samplePeak();
    state.ResumeTiming();
  }
  const double flop = 2.0 * m * k * n;
  state.counters["ms"] = tours * 1e3;
  state.counters["gflops"] = flop / tours * 1e-9;
  state.counters["share_of_peak"] = flop / tours * 1e-9 / peakGflops();
  state.counters["openblas_share_of_peak"] = flop / tblas * 1e-9 / peakGflops();
  state.SetLabel("goal: share of peak at least 0.75; " + vectorUnit());
}
BENCHMARK(BM_DenseMatMul)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The attention products of one window, batched per head, both operands
// computed: q k^T ([heads, frames, d] by [heads, d, frames]) and p v
// ([heads, frames, frames] by [heads, frames, d]), against cblas_sgemm on
// each head in turn on as many threads, turn about. Arguments: the shape
// (below), the threads. Goal: sgemm_share at least 0.85.
void BM_AttentionProducts(benchmark::State& state) {
  struct Shape {
    std::int64_t heads, frames, d;
    bool scores;  // q k^T, else p v
    const char* name;
  };
  static const Shape shapes[] = {
      {8, 188, 128, true, "encoder q k^T 8 x 188 x 128 x 188"},
      {8, 188, 128, false, "encoder p v 8 x 188 x 188 x 128"},
      {12, 499, 64, true, "aligner q k^T 12 x 499 x 64 x 499"},
      {12, 499, 64, false, "aligner p v 12 x 499 x 499 x 64"},
  };
  const Shape& s = shapes[state.range(0)];
  const int threads = static_cast<int>(state.range(1));
  if (threads > processCores()) {
    state.SkipWithError("fewer cores than threads");
    return;
  }
  const std::int64_t h = s.heads, f = s.frames, d = s.d;
  const std::int64_t m = f, k = s.scores ? d : f, n = s.scores ? f : d;
  test::ModelBuilder fb;
  fb.input("a", DataType::float32, {h, m, k});
  fb.input("b", DataType::float32, {h, k, n});
  fb.node("MatMul", {"a", "b"}, {"y"});
  fb.output("y", DataType::float32, {h, m, n});
  Session ours{planOf(fb.bytes(), threads)};
  const std::vector<Tensor> in{test::randomTensor({h, m, k}, 4), test::randomTensor({h, k, n}, 5)};
  const float* a = in[0].data<float>();
  const float* b = in[1].data<float>();
  std::vector<float> c(static_cast<std::size_t>(h * m * n));
  const auto blas = [&] {
    for (std::int64_t i = 0; i < h; ++i) {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(m), int(n), int(k), 1.0f, a + i * m * k, int(k),
                  b + i * k * n, int(n), 0.0f, c.data() + i * m * n, int(n));
    }
  };
  double tours = 1e9, tblas = 1e9;
  for (auto _ : state) {
    for (int r = 0; r < 10; ++r) {
      tours = std::min(tours, best([&] { benchmark::DoNotOptimize(ours.run(in).data()); }, 5));
      openblas_set_num_threads(threads);
      tblas = std::min(tblas, best(blas, 5));
      openblas_set_num_threads(1);
    }
  }
  const double flop = 2.0 * static_cast<double>(h * m * n * k);
  state.counters["threads"] = threads;
  state.counters["us"] = tours * 1e6;
  state.counters["sgemm_us"] = tblas * 1e6;
  state.counters["sgemm_share"] = tblas / tours;
  state.counters["gflops"] = flop / tours * 1e-9;
  state.SetLabel(std::string(s.name) + "; goal: sgemm_share at least 0.85");
}
BENCHMARK(BM_AttentionProducts)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(1);

// A weight product of the encoder's feed-forward, 188 x 1024 x 4096, with
// weights a file holds as halves (so packed as halves, widened as they
// load) against the same product packed in floats, and against sgemm;
// turn about on one thread. Argument: 1 for weights that are halves.
void BM_HalfWeights(benchmark::State& state) {
  constexpr std::int64_t m = 188, k = 1024, n = 4096;
  Tensor w = test::randomTensor({k, n}, 3, 0.05f);
  if (state.range(0) == 1) {
    for (float& v : w.values<float>()) v = roundToHalf(v);
  }
  test::ModelBuilder fb;
  fb.input("x", DataType::float32, {m, k});
  fb.initializer("w", w);
  fb.node("MatMul", {"x", "w"}, {"y"});
  fb.output("y", DataType::float32, {m, n});
  Session ours{planOf(fb.bytes())};
  const std::vector<Tensor> in{test::randomTensor({m, k}, 4)};
  std::vector<float> c(m * n);
  double tours = 1e9, tblas = 1e9;
  for (auto _ : state) {
    for (int r = 0; r < 10; ++r) {
      tours = std::min(tours, best([&] { benchmark::DoNotOptimize(ours.run(in).data()); }, 3));
      tblas = std::min(tblas, best([&] {
                         cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(m), int(n), int(k), 1.0f,
                                     in[0].data<float>(), int(k), w.data<float>(), int(n), 0.0f, c.data(), int(n));
                       }, 3));
    }
  }
  state.counters["ms"] = tours * 1e3;
  state.counters["sgemm_ms"] = tblas * 1e3;
  state.counters["sgemm_share"] = tblas / tours;
  state.SetLabel(state.range(0) == 1 ? "weights of halves, packed as halves" : "float weights, packed as floats");
}
BENCHMARK(BM_HalfWeights)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The aligner's largest feature convolution, [1, 512, 31999] by 512 x 512
// taps of 3 at stride 2 (weights held as halves, as its pack's are),
// against sgemm on the product it amounts to (15999 positions x 1536 taps
// x 512 filters), turn about on one thread.
void BM_SignalConvAsProduct(benchmark::State& state) {
  constexpr std::int64_t c = 512, t = 31999, k = 3, out = 15999;
  Tensor w = test::randomTensor({c, c, k}, 3, 0.05f);
  for (float& v : w.values<float>()) v = roundToHalf(v);
  test::ModelBuilder fb;
  fb.input("x", DataType::float32, {1, c, t});
  fb.initializer("w", w);
  fb.node("Conv", {"x", "w"}, {"y"}, Attributes{{"strides", std::vector<std::int64_t>{2}}});
  fb.output("y", DataType::float32, {1, c, out});
  Session ours{planOf(fb.bytes())};
  const std::vector<Tensor> in{test::randomTensor({1, c, t}, 4)};
  std::vector<float> a(out * c * k, 0.01f), y(out * c);
  double tours = 1e9, tblas = 1e9;
  for (auto _ : state) {
    for (int r = 0; r < 3; ++r) {
      tours = std::min(tours, best([&] { benchmark::DoNotOptimize(ours.run(in).data()); }, 2));
      tblas = std::min(tblas, best([&] {
                         cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(out), int(c), int(c * k), 1.0f,
                                     a.data(), int(c * k), w.data<float>(), int(c), 0.0f, y.data(), int(c));
                       }, 2));
    }
  }
  state.counters["ms"] = tours * 1e3;
  state.counters["sgemm_ms"] = tblas * 1e3;
  state.counters["sgemm_share"] = tblas / tours;
}
BENCHMARK(BM_SignalConvAsProduct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Single float32 products with constant weights on several threads against
// OpenBLAS on as many threads, both called back to back (fastest of many):
// how our product splits its work, apart from any model around it.
// Arguments: the shape (below), the threads, and 1 for the kernels of the
// widest unit, 0 for AVX2's. Run it on at least as many cores as threads.
void BM_DenseMatMulThreads(benchmark::State& state) {
  struct Shape {
    std::int64_t m, k, n;
    const char* name;
  };
  static const Shape shapes[] = {
      {132, 1024, 512, "split pre-encode 132 x 1024 x 512"},
      {380, 4096, 512, "fused pre-encode 380 x 4096 x 512"},
      {684, 512, 2048, "feed-forward in 684 x 512 x 2048"},
      {684, 2048, 512, "feed-forward out 684 x 2048 x 512"},
      {684, 512, 512, "projection 684 x 512 x 512"},
      {188, 1024, 4096, "feed-forward 188 x 1024 x 4096"},
  };
  const Shape& s = shapes[state.range(0)];
  const int threads = static_cast<int>(state.range(1));
  if (state.range(2) == 0 && simd::supported() != simd::Level::avx512) {
    state.SkipWithError("the widest unit is AVX2 already");
    return;
  }
  if (threads > processCores()) {
    state.SkipWithError("fewer cores than threads");
    return;
  }
  const simd::ScopedLevel level(state.range(2) == 0 ? simd::Level::avx2 : simd::supported());
  test::ModelBuilder fb;
  fb.input("x", DataType::float32, {s.m, s.k});
  fb.initializer("w", test::randomTensor({s.k, s.n}, 3, 0.05f));
  fb.node("MatMul", {"x", "w"}, {"y"});
  fb.output("y", DataType::float32, {s.m, s.n});
  Session ours{planOf(fb.bytes(), threads)};
  const std::vector<Tensor> in{test::randomTensor({s.m, s.k}, 4)};
  std::vector<float> a(s.m * s.k, 0.01f), b(s.k * s.n, 0.01f), c(s.m * s.n);
  const auto blas = [&] {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(s.m), int(s.n), int(s.k), 1.0f, a.data(), int(s.k),
                b.data(), int(s.n), 0.0f, c.data(), int(s.n));
  };
  double tours = 1e9, tblas = 1e9;
  for (auto _ : state) {
    tours = std::min(tours, best([&] { benchmark::DoNotOptimize(ours.run(in).data()); }, 50));
    state.PauseTiming();
    openblas_set_num_threads(threads);
    tblas = std::min(tblas, best(blas, 50));
    openblas_set_num_threads(1);  // as the runtime keeps it
    state.ResumeTiming();
  }
  const double flop = 2.0 * static_cast<double>(s.m * s.k * s.n);
  state.counters["threads"] = threads;
  state.counters["us"] = tours * 1e6;
  state.counters["openblas_us"] = tblas * 1e6;
  state.counters["over_openblas"] = tours / tblas;
  state.counters["gflops"] = flop / tours * 1e-9;
  state.SetLabel(std::string(s.name) + "; " + vectorUnit());
}
BENCHMARK(BM_DenseMatMulThreads)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {6, 8}, {1, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(3);

// 200 frames through an LSTM of 512 (constant weights, packed) on one
// thread and on two, in turns; run it on two cores.
void BM_LstmThreads(benchmark::State& state) {
  constexpr std::int64_t t = 200, n = 512;
  test::ModelBuilder b;
  b.input("x", DataType::float32, {t, 1, n});
  b.initializer("w", test::randomTensor({1, 4 * n, n}, 11, 0.05f));
  b.initializer("r", test::randomTensor({1, 4 * n, n}, 12, 0.05f));
  b.node("LSTM", {"x", "w", "r"}, {"y"}, Attributes{{"hidden_size", n}});
  b.outputOfRank("y", DataType::float32, 4);
  Session one{planOf(b.bytes(), 1)};
  Session two{planOf(b.bytes(), 2)};
  const std::vector<Tensor> x{test::randomTensor({t, 1, n}, 13)};
  double t1 = 1e9, t2 = 1e9;
  for (auto _ : state) {
    t1 = std::min(t1, best([&] { benchmark::DoNotOptimize(one.run(x).data()); }, 5));
    t2 = std::min(t2, best([&] { benchmark::DoNotOptimize(two.run(x).data()); }, 5));
  }
  state.counters["ms_one_thread"] = t1 * 1e3;
  state.counters["ms_two_threads"] = t2 * 1e3;
  state.counters["two_over_one"] = t2 / t1;
  state.SetLabel(processCores() >= 2 ? "goal: two_over_one at most 0.8" : "one core: both on one thread");
}
BENCHMARK(BM_LstmThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// --------------------------------------------------------------- int8 product

// A 188 x 1024 by 1024 x 4096 product with constant weights: uint8
// activations by int8 weights summed in integers, against float32 through
// the runtime and through bare OpenBLAS.
void BM_Int8MatMul(benchmark::State& state) {
  constexpr std::int64_t m = 188, k = 1024, n = 4096;
  Tensor wq(DataType::int8, {k, n});
  Tensor xq(DataType::uint8, {m, k});
  std::uint32_t r = 1;
  auto next = [&] { return r = r * 1664525u + 1013904223u; };
  for (std::int64_t i = 0; i < k * n; ++i) wq.data<std::int8_t>()[i] = static_cast<std::int8_t>(next() >> 24);
  for (std::int64_t i = 0; i < m * k; ++i) xq.data<std::uint8_t>()[i] = static_cast<std::uint8_t>(next() >> 24);
  test::ModelBuilder qb;
  qb.input("x", DataType::uint8, {m, k});
  qb.initializer("w", wq);
  qb.initializer("xz", Tensor::scalar<std::uint8_t>(128));
  qb.node("MatMulInteger", {"x", "w", "xz"}, {"y"});
  qb.output("y", DataType::int32, {m, n});
  Session quantized{planOf(qb.bytes())};
  test::ModelBuilder fb;
  fb.input("x", DataType::float32, {m, k});
  fb.initializer("w", test::randomTensor({k, n}, 3, 0.05f));
  fb.node("MatMul", {"x", "w"}, {"y"});
  fb.output("y", DataType::float32, {m, n});
  Session floats{planOf(fb.bytes())};
  const std::vector<Tensor> qIn{xq};
  const std::vector<Tensor> fIn{test::randomTensor({m, k}, 4)};
  std::vector<float> a(m * k, 0.01f), b(k * n, 0.01f), c(m * n);
  double tq = 1e9, tf = 1e9, tb = 1e9;
  for (auto _ : state) {
    tq = std::min(tq, best([&] { benchmark::DoNotOptimize(quantized.run(qIn).data()); }, 3));
    state.PauseTiming();
    tf = std::min(tf, best([&] { benchmark::DoNotOptimize(floats.run(fIn).data()); }, 3));
    tb = std::min(tb, best([&] {
                    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(m), int(n), int(k), 1.0f, a.data(),
                                int(k), b.data(), int(n), 0.0f, c.data(), int(n));
                  }, 3));
    state.ResumeTiming();
  }
  state.counters["ms_int8"] = tq * 1e3;
  state.counters["ms_float32"] = tf * 1e3;
  state.counters["ms_openblas"] = tb * 1e3;
  state.counters["speedup_to_float32"] = tf / tq;
  state.SetLabel(simd::hasVnni512() ? "AVX-512 VNNI; goal: speedup at least 1.5" : "goal: speedup at least 1.5");
}
BENCHMARK(BM_Int8MatMul)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same float product with its constant weights held in bfloat16 (where
// the processor computes it) against float32, on one thread.
// Arguments m, k, n: the shape classes that decide where bfloat16 pays.
void BM_ReducedPrecisionMatMul(benchmark::State& state) {
  const std::int64_t m = state.range(0), k = state.range(1), n = state.range(2);
  test::ModelBuilder fb;
  fb.input("x", DataType::float32, {m, k});
  fb.initializer("w", test::randomTensor({k, n}, 3, 0.05f));
  fb.node("MatMul", {"x", "w"}, {"y"});
  fb.output("y", DataType::float32, {m, n});
  Session full{planOf(fb.bytes())};
  Session reduced{planOf(fb.bytes(), 1, true)};
  const std::vector<Tensor> in{test::randomTensor({m, k}, 4)};
  double tf = 1e9, tr = 1e9;
  for (auto _ : state) {
    tr = std::min(tr, best([&] { benchmark::DoNotOptimize(reduced.run(in).data()); }, 3));
    state.PauseTiming();
    tf = std::min(tf, best([&] { benchmark::DoNotOptimize(full.run(in).data()); }, 3));
    state.ResumeTiming();
  }
  const double flop = 2.0 * m * k * n;
  state.counters["ms_float32"] = tf * 1e3;
  state.counters["ms_bfloat16"] = tr * 1e3;
  state.counters["gflops_float32"] = flop / tf * 1e-9;
  state.counters["gflops_bfloat16"] = flop / tr * 1e-9;
  state.counters["speedup"] = tf / tr;
  state.SetLabel(simd::hasBf16512() ? "AVX-512 BF16" : "no BF16: both float32");
}
BENCHMARK(BM_ReducedPrecisionMatMul)
    ->ArgsProduct({{1, 12, 64, 188, 749}, {16, 32, 64, 256, 768, 1024}, {16, 32, 64, 256, 768, 4096}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --------------------------------------------------------------- streaming

// An encoder of the noise reducer's size: 32 ERB bands and 96 spectral bins
// per frame, 2-D convolutions (causal in time, one with a frame of look
// ahead, strided in frequency), a GRU of 256 and a linear output.
std::string noiseReducerModel() {
  test::ModelBuilder b;
  b.input("erb", DataType::float32, {1, 1, std::string("T"), 32});
  b.input("spectrum", DataType::float32, {1, 2, std::string("T"), 96});
  std::uint32_t seed = 1;
  auto w = [&](Shape shape, float scale) {
    const std::string name = b.fresh("w");
    b.initializer(name, test::randomTensor(shape, seed++, scale));
    return name;
  };
  auto conv = [&](const std::string& x, std::int64_t in, std::int64_t out, Ints k, Ints pads, Ints strides) {
    const std::string y = b.fresh("conv");
    b.node("Conv", {x, w({out, in, k[0], k[1]}, 0.3f), w({out}, 0.05f)}, {y},
           Attributes{{"pads", pads}, {"strides", strides}});
    const std::string r = b.fresh("relu");
    b.node("Relu", {y}, {r});
    return r;
  };
  // ERB path: 32 -> 16 -> 8 bands, 64 channels.
  std::string e = conv("erb", 1, 64, {3, 3}, {2, 1, 0, 1}, {1, 1});
  e = conv(e, 64, 64, {1, 3}, {0, 1, 0, 1}, {1, 2});
  e = conv(e, 64, 64, {2, 3}, {1, 1, 0, 1}, {1, 2});  // one frame of look-ahead
  // Spectral path: 96 -> 48 -> 24 -> 8 bins.
  std::string s = conv("spectrum", 2, 64, {3, 3}, {2, 1, 0, 1}, {1, 2});
  s = conv(s, 64, 64, {1, 3}, {0, 1, 0, 1}, {1, 2});
  s = conv(s, 64, 64, {1, 3}, {0, 0, 0, 0}, {1, 3});
  b.node("Add", {e, s}, {"joined"});  // [1, 64, T, 8]
  b.node("Transpose", {"joined"}, {"tf"}, Attributes{{"perm", Ints{2, 0, 1, 3}}});
  b.initializer("seqShape", Tensor::of<std::int64_t>({3}, {0, 1, 512}));
  b.node("Reshape", {"tf", "seqShape"}, {"seq"});  // [T, 1, 512]
  b.node("GRU", {"seq", w({1, 768, 512}, 0.05f), w({1, 768, 256}, 0.06f), w({1, 1536}, 0.05f)}, {"gy"},
         Attributes{{"hidden_size", std::int64_t{256}}, {"linear_before_reset", std::int64_t{1}}});
  b.initializer("axis1", Tensor::of<std::int64_t>({1}, {1}));
  b.node("Squeeze", {"gy", "axis1"}, {"gs"});  // [T, 1, 256]
  b.node("MatMul", {"gs", w({256, 32}, 0.06f)}, {"lin"});
  b.node("Sigmoid", {"lin"}, {"gains"});
  b.outputOfRank("gains", DataType::float32, 3);
  return b.bytes();
}

void BM_StreamingFrame(benchmark::State& state) {
  Graph graph = Graph::read(noiseReducerModel(), ReadOptions{.ignoreOutputFacts = true});
  const Symbol s = graph.symbol("S");
  graph.setInputFact(0, DataType::float32, {1, 1, s, 32});
  graph.setInputFact(1, DataType::float32, {1, 2, s, 96});
  TypedGraph typed = graph.intoTyped();
  typed.simplify();
  TypedGraph pulsed = typed.toStreaming(s, 1).intoTyped();
  pulsed.optimise();
  const Plan plan(pulsed);
  Session session(plan);
  const std::vector<Tensor> inputs{test::randomTensor({1, 1, 1, 32}, 1), test::randomTensor({1, 2, 1, 96}, 2)};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto out = session.run(inputs);
    benchmark::DoNotOptimize(out.data());
  }
  const double perFrame = since(start) / static_cast<double>(state.iterations());
  state.counters["us_per_frame"] = perFrame * 1e6;
  state.counters["ratio_to_goal"] = perFrame / 1e-3;
  // Against the 10 ms hop of 480 samples at 48 kHz.
  state.counters["real_time_factor"] = perFrame / 0.010;
  state.SetLabel("goal: under 1 ms per frame");
}
BENCHMARK(BM_StreamingFrame)->Unit(benchmark::kMicrosecond);

// --------------------------------------------------------------- signal convolutions

// An aligner's front end over a 25 s window of 16 kHz samples: seven
// strided convolutions of 512 channels (kernels 10, 3, 3, 3, 3, 2, 2;
// strides 5, 2, ...), a pointwise one to 768 and the grouped positional
// convolution (kernel 128, 16 groups). Argument: threads. Counters: the
// time of one run and the kernel scratch a session holds for it.
void BM_SignalConvStack(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr std::int64_t samples = 400000;
  test::ModelBuilder b;
  b.input("x", DataType::float32, {1, 1, samples});
  std::uint32_t seed = 20;
  std::string h = "x";
  std::int64_t in = 1;
  const std::int64_t kernels[] = {10, 3, 3, 3, 3, 2, 2}, strides[] = {5, 2, 2, 2, 2, 2, 2};
  for (int i = 0; i < 7; ++i) {
    const std::string w = b.fresh("w"), y = b.fresh("conv"), r = b.fresh("relu");
    b.initializer(w, test::randomTensor({512, in, kernels[i]}, seed++, 0.1f));
    b.node("Conv", {h, w}, {y}, Attributes{{"strides", Ints{strides[i]}}});
    b.node("Relu", {y}, {r});
    h = r;
    in = 512;
  }
  b.initializer("wp", test::randomTensor({768, 512, 1}, seed++, 0.05f));
  b.initializer("bp", test::randomTensor({768}, seed++, 0.05f));
  b.node("Conv", {h, "wp", "bp"}, {"projected"});
  b.initializer("wc", test::randomTensor({768, 48, 128}, seed++, 0.02f));
  b.initializer("bc", test::randomTensor({768}, seed++, 0.05f));
  b.node("Conv", {"projected", "wc", "bc"}, {"y"}, Attributes{{"group", std::int64_t{16}}, {"pads", Ints{64, 64}}});
  b.outputOfRank("y", DataType::float32, 3);
  const Plan plan = planOf(b.bytes(), threads);
  Session session(plan);
  const std::vector<Tensor> x{test::randomTensor({1, 1, samples}, 30)};
  double ours = 1e9;
  for (auto _ : state) ours = std::min(ours, best([&] { benchmark::DoNotOptimize(session.run(x).data()); }, 3));
  state.counters["ms_run"] = ours * 1e3;
  state.counters["scratch_mib"] = static_cast<double>(plan.data().scratchBytes) / (1 << 20);
}
BENCHMARK(BM_SignalConvStack)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace platform::onnxrt

// --l1=KIB and --l2=KIB size the kernels' blocks for another processor's
// caches (the same kernels, this processor's speed).
int main(int argc, char** argv) {
  using platform::onnxrt::simd::Caches;
  Caches sizes;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--l1=", 0) == 0) {
      sizes.l1 = std::stol(arg.substr(5)) << 10;
    } else if (arg.rfind("--l2=", 0) == 0) {
      sizes.l2 = std::stol(arg.substr(5)) << 10;
    } else {
      rest.push_back(argv[i]);
    }
  }
  platform::onnxrt::simd::setCaches(sizes);
  benchmark::AddCustomContext("processor", bench::processorReport());
  const Caches used = platform::onnxrt::simd::caches();
  benchmark::AddCustomContext("blocks sized for", "L1d " + std::to_string(used.l1 >> 10) + " KiB, L2 " +
                                                      std::to_string(used.l2 >> 10) + " KiB");
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
