// The installed packs' own graphs on one window: the recogniser's encoder
// (15 s) and the English aligner (10 s), on one thread and on two. Each
// window's time stands beside its FLOPs (the matrix products' and
// convolutions') and the share of cblas_sgemm's rate those FLOPs run at,
// sgemm timed on the same products' shapes on as many threads in the same
// run, turn about with ours. The steps are also timed one by one, as the
// session runs them, for the weight products, the attention products
// (both operands computed) and the rest apart; the products as sgemm is,
// warm (the fastest of three runs in a row on the same operands).
//
// BM_EncoderNode times, on one thread, single nodes of the recogniser
// encoder's shapes with random weights (no packs needed): its subsampling's
// strided convolutions (the first two also as the one node they become), its
// pointwise convolutions, attention's p.v and the
// weight products in halves, each against sgemm on the product it amounts
// to or, for the depthwise and one-channel convolutions, a plain reference
// loop over the same outputs.
//
// TIRLOW_REAL_PACKS_OUTPUTS names a folder the windows' outputs are written
// to as raw bytes (pack-threads-index), to compare two builds' outputs.
//
// The packs are read from the models folder in TIRLOW_REAL_PACKS (as
// `tirlow --install-pack asr-parakeet-v3 align-en --models DIR` writes it, or
// the converted packs the real-speech tests keep); skipped with a message
// without it. Pin it to quiet cores: taskset -c 2,3 RealPackGraphsBench.
//
// Goals: the window's FLOPs at 0.9 of sgemm's rate on its matrix products
// or more, the weight products at 0.95, the attention products at 0.85.
// Convolutions that amount to products are also set against sgemm on the
// products they amount to (positions by taps by filters, per group).

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "platform/foundation/Files/MappedFile.h"
#include "platform/onnxrt/Core/DataType.h"
#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Exec/PlanData.h"
#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"
#include "ProcessorReport.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::onnxrt {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tirlow::benchtiming::since;

// The graph file of a pack's model under the models folder, or empty.
fs::path findGraph(const fs::path& root, const std::string& pack, const std::string& model) {
  std::error_code error;
  const fs::path top = root / pack;
  if (!fs::is_directory(top, error)) return {};
  for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path& p = it->path();
    if (p.filename() == "main.onnx" && p.parent_path().filename() == "weights" &&
        p.parent_path().parent_path().filename() == model) {
      return p;
    }
  }
  return {};
}

std::optional<fs::path> packsFolder() {
  const char* root = std::getenv("TIRLOW_REAL_PACKS");
  if (!root || !*root) return std::nullopt;
  return fs::path(root);
}

enum class Kind { weights, attention, convolution, other };

struct StepCost {
  Kind kind = Kind::other;
  double flop = 0;
  // The product as sgemm takes it: batches of m x k by k x n.
  std::int64_t batches = 0, m = 0, n = 0, k = 0;
};

std::int64_t countOf(const Shape& s) {
  std::int64_t n = 1;
  for (std::int64_t d : s) n *= d;
  return n;
}

StepCost costOf(const PlanData& d, const StepPlan& s) {
  StepCost c;
  const std::string type(s.op->type());
  if (s.inputs.size() < 2 || s.inputs[0] < 0 || s.inputs[1] < 0 || s.outputs.empty()) return c;
  const SlotPlan& a = d.slots[static_cast<std::size_t>(s.inputs[0])];
  const SlotPlan& b = d.slots[static_cast<std::size_t>(s.inputs[1])];
  const SlotPlan& y = d.slots[static_cast<std::size_t>(s.outputs[0])];
  if (y.shape.size() < 2 || a.shape.size() < 2) return c;
  if (type == "MatMul" || type == "Gemm") {
    // From the element counts alone, as operands read in place through a
    // fused transpose have other shapes: batches of m x k by k x n give
    // a / y = k / n (A batched as the result is); the columns stay last.
    const std::int64_t n = y.shape.back();
    const std::int64_t k = countOf(a.shape) * n / std::max<std::int64_t>(1, countOf(y.shape));
    c.batches = std::max<std::int64_t>(1, countOf(b.shape) / std::max<std::int64_t>(1, k * n));
    const std::int64_t m = countOf(y.shape) / std::max<std::int64_t>(1, c.batches * n);
    c.m = m;
    c.n = n;
    c.k = k;
    c.flop = 2.0 * static_cast<double>(countOf(y.shape)) * static_cast<double>(k);
    c.kind = b.source == SlotPlan::Source::constant ? Kind::weights : Kind::attention;
  } else if (type == "ConvPair" && s.inputs.size() >= 4 && s.inputs[3] >= 0 && b.shape.size() == 4 &&
             a.shape.size() == 4 && y.shape.size() == 4) {
    // One channel into filters, then a depthwise filter per plane: the
    // middle planes' size lies between the input's and the output's (their
    // geometric mean where both subsample alike, as in the encoder).
    const SlotPlan& w2 = d.slots[static_cast<std::size_t>(s.inputs[3])];
    const double middle = static_cast<double>(b.shape[0]) *
                          std::sqrt(static_cast<double>(a.shape[2] * a.shape[3]) *
                                    static_cast<double>(y.shape[2] * y.shape[3])) *
                          static_cast<double>(a.shape[0]);
    c.flop = 2.0 * middle * static_cast<double>(countOf(b.shape) / b.shape[0]) +
             2.0 * static_cast<double>(countOf(y.shape)) * static_cast<double>(countOf(w2.shape) / w2.shape[0]);
    c.kind = Kind::convolution;
  } else if (type == "Conv" && b.shape.size() >= 3) {
    c.flop = 2.0 * static_cast<double>(countOf(y.shape)) * static_cast<double>(countOf(b.shape) / b.shape[0]);
    c.kind = Kind::convolution;
    // The product it amounts to, per group: positions by taps by filters;
    // none for a depthwise one (a filter per channel is no product).
    const std::int64_t groups = a.shape[1] / std::max<std::int64_t>(1, b.shape[1]);
    const std::int64_t filters = b.shape[0] / std::max<std::int64_t>(1, groups);
    if (filters >= 16 && countOf(b.shape) / b.shape[0] >= 16) {
      c.batches = groups * y.shape[0];
      c.m = countOf(y.shape) / (y.shape[0] * y.shape[1]);
      c.k = countOf(b.shape) / b.shape[0];
      c.n = filters;
    }
  }
  return c;
}

// The plan's steps run one after another as a session runs them, over the
// plan's own buffers, each timed alone.
class StepRunner {
 public:
  StepRunner(const Plan& plan, const std::vector<Tensor>& inputs, int threads)
      : d_(plan.data()), parallel_(threads), data_(d_.slots.size(), nullptr) {
    for (std::size_t b = 0; b < d_.bufferBytes.size(); ++b) {
      buffers_.emplace_back((std::max<std::size_t>(64, d_.bufferBytes[b]) + 63) / 64);
    }
    scratch_.resize((d_.scratchBytes + 63) / 64 + 1);
    state_.resize((d_.stateBytes + 63) / 64 + 1);
    for (std::size_t s = 0; s < d_.slots.size(); ++s) {
      const SlotPlan& slot = d_.slots[s];
      if (slot.source == SlotPlan::Source::constant) data_[s] = slot.constant ? const_cast<void*>(slot.constant->rawData()) : nullptr;
      if (slot.source == SlotPlan::Source::buffer && slot.index >= 0) {
        data_[s] = buffers_[static_cast<std::size_t>(slot.index)].data();
      }
      if (slot.source == SlotPlan::Source::input) data_[s] = const_cast<void*>(inputs[static_cast<std::size_t>(slot.index)].rawData());
    }
    times_.assign(d_.steps.size(), 1e9);
    warm_.assign(d_.steps.size(), 0);
  }

  bool runnable() const {
    for (const StepPlan& s : d_.steps) {
      if (s.kind == StepPlan::Kind::dynamic) return false;
    }
    return d_.fixed && !d_.stateful;
  }

  // One pass; each step keeps its fastest time.
  void run() {
    std::vector<const void*> in;
    std::vector<void*> out;
    for (std::size_t i = 0; i < d_.steps.size(); ++i) {
      const StepPlan& s = d_.steps[i];
      if (s.kind == StepPlan::Kind::view || s.op->isView()) {
        data_[static_cast<std::size_t>(s.outputs[0])] = data_[static_cast<std::size_t>(s.inputs[0])];
        times_[i] = 0;
        continue;
      }
      in.assign(std::max<std::size_t>(d_.maxInputs, s.inputs.size()), nullptr);
      out.assign(std::max<std::size_t>(d_.maxOutputs, s.outputs.size()), nullptr);
      for (std::size_t k = 0; k < s.inputs.size(); ++k) {
        if (s.inputs[k] >= 0) in[k] = data_[static_cast<std::size_t>(s.inputs[k])];
      }
      for (std::size_t k = 0; k < s.outputs.size(); ++k) out[k] = data_[static_cast<std::size_t>(s.outputs[k])];
      const KernelIo io{in.data(), out.data(), reinterpret_cast<std::byte*>(scratch_.data()),
                        reinterpret_cast<std::byte*>(state_.data()) + s.stateOffset, parallel_};
      // Products again at once, warm as sgemm is timed on their shapes.
      for (int r = 0; r < (warm_[i] ? 3 : 1); ++r) {
        const auto start = Clock::now();
        s.kernel->run(io);
        times_[i] = std::min(times_[i], since(start));
      }
    }
  }
  const std::vector<double>& times() const { return times_; }
  // Steps timed warm: run three times in a row (their outputs only written).
  void timeWarm(std::size_t step) { warm_[step] = 1; }

 private:
  const PlanData& d_;
  Parallel parallel_;
  std::vector<void*> data_;
  // In 64-byte blocks, so that every buffer is aligned.
  struct alignas(64) Block {
    float v[16];
  };
  std::vector<std::vector<Block>> buffers_;
  std::vector<Block> scratch_, state_;
  std::vector<double> times_;
  std::vector<char> warm_;
};

// sgemm on each product's shape, batches one call after another: its time.
double sgemmTime(const StepCost& c, std::vector<float>& a, std::vector<float>& b, std::vector<float>& y) {
  const auto need = [](std::vector<float>& v, std::int64_t n) {
    if (static_cast<std::int64_t>(v.size()) < n) v.assign(static_cast<std::size_t>(n), 0.01f);
  };
  need(a, c.m * c.k);
  need(b, c.k * c.n);
  need(y, c.m * c.n);
  double best = 1e9;
  for (int r = 0; r < 3; ++r) {
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < c.batches; ++i) {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(c.m), int(c.n), int(c.k), 1.0f, a.data(), int(c.k),
                  b.data(), int(c.n), 0.0f, y.data(), int(c.n));
    }
    best = std::min(best, since(start));
  }
  return best;
}

struct Window {
  std::string name, pack, model;
  double seconds;  // of audio
};

// The graph with its symbolic extents set for one window: audio samples,
// or feature frames of 10 ms, and a length input holding them.
Plan planWindow(const fs::path& file, const Window& w, int threads, std::vector<Tensor>& inputs) {
  const auto mapping = MappedFile::open(file);
  Graph graph = Graph::read(mapping->bytes(), ReadOptions{.keepAlive = mapping});
  const auto samples = static_cast<std::int64_t>(w.seconds * 16000);
  const auto frames = static_cast<std::int64_t>(w.seconds * 100) + 1;
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < graph.inputCount(); ++i) {
    const Fact& f = graph.inputFact(i);
    DimShape dims;
    Shape shape;
    for (std::size_t k = 0; k < f.shape->size(); ++k) {
      const Dim& dim = (*f.shape)[k];
      std::int64_t v = dim.isConstant() ? dim.value() : (f.shape->size() == 2 ? samples : frames);
      if (k == 0 && !dim.isConstant()) v = 1;
      dims.emplace_back(v);
      shape.push_back(v);
    }
    graph.setInputFact(i, *f.type, dims);
    if (*f.type == DataType::float32) {
      inputs.push_back(test::randomTensor(shape, seed++, 1.0f));
    } else {
      Tensor t(*f.type, shape);
      for (std::int64_t e = 0; e < t.elementCount(); ++e) {
        if (*f.type == DataType::int64) t.data<std::int64_t>()[e] = frames;
        else if (*f.type == DataType::int32) t.data<std::int32_t>()[e] = static_cast<std::int32_t>(frames);
      }
      inputs.push_back(std::move(t));
    }
  }
  TypedGraph typed = std::move(graph).intoTyped();
  typed.optimise();
  return Plan(std::move(typed), PlanOptions{.intraOpThreads = threads});
}

const Window windows[] = {
    {"recogniser encoder, 15 s", tirlow::PackKinds::recogniserID, "Encoder.mlmodelc", 15.0},
    {"English aligner, 10 s", "align-en", "Aligner.mlmodelc", 10.0},
};

void BM_RealPackWindow(benchmark::State& state) {
  const Window& w = windows[state.range(0)];
  const int threads = static_cast<int>(state.range(1));
  const auto root = packsFolder();
  if (!root) {
    state.SkipWithError("set TIRLOW_REAL_PACKS to a models folder with the installed packs");
    return;
  }
  const fs::path file = findGraph(*root, w.pack, w.model);
  if (file.empty()) {
    state.SkipWithError(("no " + w.model + " of " + w.pack + " under " + root->string()).c_str());
    return;
  }
  if (threads > processCores()) {
    state.SkipWithError("fewer cores than threads");
    return;
  }
  std::vector<Tensor> inputs;
  const Plan plan = planWindow(file, w, threads, inputs);
  Session session(plan);
  StepRunner steps(plan, inputs, threads);
  if (!steps.runnable()) {
    state.SkipWithError("the plan's shapes do not settle at planning");
    return;
  }
  const PlanData& d = plan.data();
  std::vector<StepCost> costs;
  for (const StepPlan& s : d.steps) costs.push_back(costOf(d, s));
  for (std::size_t i = 0; i < costs.size(); ++i) {
    if (costs[i].batches > 0) steps.timeWarm(i);
  }

  // sgemm's time per distinct product shape.
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>, double> blas;
  std::vector<float> ba, bb, by;
  double whole = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      const auto start = Clock::now();
      const std::span<const Tensor> outputs = session.run(inputs);
      benchmark::DoNotOptimize(outputs.data());
      whole = std::min(whole, since(start));
      if (const char* folder = std::getenv("TIRLOW_REAL_PACKS_OUTPUTS"); folder && round == 0) {
        // The window's outputs as raw bytes, to set one build's against another's.
        for (std::size_t i = 0; i < outputs.size(); ++i) {
          const fs::path out = fs::path(folder) / (w.pack + "-" + std::to_string(threads) + "-" + std::to_string(i));
          if (std::FILE* f = std::fopen(out.c_str(), "wb")) {
            std::fwrite(outputs[i].rawData(), 1, outputs[i].byteSize(), f);
            std::fclose(f);
          }
        }
      }
      steps.run();
      openblas_set_num_threads(threads);
      for (const StepCost& c : costs) {
        if (c.batches == 0) continue;
        const auto key = std::make_tuple(c.batches, c.m, c.n, c.k);
        const double t = sgemmTime(c, ba, bb, by);
        auto [at, added] = blas.emplace(key, t);
        if (!added) at->second = std::min(at->second, t);
      }
      openblas_set_num_threads(1);
    }
  }
  double flop[4] = {}, ours[4] = {}, sgemm[4] = {};
  for (std::size_t i = 0; i < costs.size(); ++i) {
    const StepCost& c = costs[i];
    const int k = static_cast<int>(c.kind);
    flop[k] += c.flop;
    ours[k] += steps.times()[i];
    if (c.batches > 0) sgemm[k] += blas.at(std::make_tuple(c.batches, c.m, c.n, c.k));
  }
  // The convolutions that amount to products, against sgemm on those.
  double convOurs = 0, convFlop = 0;
  for (std::size_t i = 0; i < costs.size(); ++i) {
    if (costs[i].kind != Kind::convolution || costs[i].batches == 0) continue;
    convOurs += steps.times()[i];
    convFlop += costs[i].flop;
  }
  const double allFlop = flop[0] + flop[1] + flop[2];
  // sgemm's rate over the window's products, weight and attention alike.
  const double sgemmRate = (flop[0] + flop[1]) / (sgemm[0] + sgemm[1]);
  const double stepsTotal = ours[0] + ours[1] + ours[2] + ours[3];
  state.counters["threads"] = threads;
  state.counters["ms"] = whole * 1e3;
  state.counters["gflop"] = allFlop * 1e-9;
  state.counters["gflops"] = allFlop / whole * 1e-9;
  state.counters["sgemm_gflops"] = sgemmRate * 1e-9;
  state.counters["window_share"] = allFlop / whole / sgemmRate;
  state.counters["weights_share"] = sgemm[0] / ours[0];
  state.counters["attention_share"] = ours[1] > 0 ? sgemm[1] / ours[1] : 0;
  state.counters["products_of_time"] = (ours[0] + ours[1]) / stepsTotal;
  if (convOurs > 0) state.counters["convolutions_share"] = sgemm[2] / convOurs;
  std::printf("%s, %d thread%s: %.1f ms, %.1f GFLOP (weights %.1f, attention %.1f, convolutions %.1f)\n",
              w.name.c_str(), threads, threads > 1 ? "s" : "", whole * 1e3, allFlop * 1e-9, flop[0] * 1e-9,
              flop[1] * 1e-9, flop[2] * 1e-9);
  std::printf("  steps one by one: weights %.1f ms (sgemm %.1f), attention %.1f ms (sgemm %.1f), convolutions %.1f ms"
              " (those that are products %.1f ms, %.1f GFLOP, sgemm %.1f), the rest %.1f ms\n",
              ours[0] * 1e3, sgemm[0] * 1e3, ours[1] * 1e3, sgemm[1] * 1e3, ours[2] * 1e3, convOurs * 1e3,
              convFlop * 1e-9, sgemm[2] * 1e3, ours[3] * 1e3);
  if (std::getenv("TIRLOW_REAL_PACKS_STEPS")) {
    // The slowest kinds of step, for profiling.
    std::map<std::string, std::pair<double, int>> byType;
    for (std::size_t i = 0; i < d.steps.size(); ++i) {
      auto& e = byType[std::string(d.steps[i].op->type())];
      e.first += steps.times()[i];
      ++e.second;
    }
    for (const auto& [type, e] : byType) std::printf("    %-24s %8.2f ms %5d\n", type.c_str(), e.first * 1e3, e.second);
    // The products' shapes, each kind once: ours against sgemm.
    std::map<std::string, std::pair<double, double>> shapes;
    for (std::size_t i = 0; i < d.steps.size(); ++i) {
      const StepCost& c = costs[i];
      if (c.kind == Kind::other) continue;
      const StepPlan& s = d.steps[i];
      std::string key = c.kind == Kind::weights ? "weights " : c.kind == Kind::attention ? "attention " : "conv ";
      for (int in : s.inputs) {
        if (in < 0) continue;
        key += "[";
        for (std::int64_t e : d.slots[static_cast<std::size_t>(in)].shape) key += std::to_string(e) + " ";
        key += "]";
      }
      auto& e = shapes[key];
      e.first += steps.times()[i];
      if (c.batches > 0) e.second += blas.at(std::make_tuple(c.batches, c.m, c.n, c.k));
    }
    for (const auto& [key, e] : shapes) {
      std::printf("    %-60s %8.2f ms, sgemm %8.2f ms, share %.2f\n", key.c_str(), e.first * 1e3, e.second * 1e3,
                  e.second / e.first);
    }
  }
  state.SetLabel(w.name + "; goals: window_share >= 0.9, weights_share >= 0.95, attention_share >= 0.85");
}
BENCHMARK(BM_RealPackWindow)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// ------------------------------------------------------------ single nodes

struct NodeCase {
  const char* name;
  // pair: the conv (one channel, relu) and a depthwise 3x3 of stride 2
  // after it, as the encoder's subsampling begins.
  enum Kind { conv, attention, weights, pair } kind;
  Shape x;          // conv, pair: [1, C, H, W]; attention: p [8, m, k]; weights: [1, m, k]
  std::int64_t m;   // conv: filters; attention: v's columns; weights: columns
  std::int64_t kernel, stride, group;
  bool relu;
};

const NodeCase nodeCases[] = {
    {"depthwise 3x3, stride 2, 256 channels, 751x64", NodeCase::conv, {1, 256, 751, 64}, 256, 3, 2, 256, false},
    {"3x3, stride 2, 1 -> 256 channels, 1501x128, Relu", NodeCase::conv, {1, 1, 1501, 128}, 256, 3, 2, 1, true},
    {"depthwise 3x3, stride 2, 256 channels, 376x32", NodeCase::conv, {1, 256, 376, 32}, 256, 3, 2, 256, false},
    {"pointwise 256 -> 256, 376x32, Relu", NodeCase::conv, {1, 256, 376, 32}, 256, 1, 1, 1, true},
    {"pointwise 256 -> 256, 188x16, Relu", NodeCase::conv, {1, 256, 188, 16}, 256, 1, 1, 1, true},
    {"1 -> 256 with Relu, then depthwise, 1501x128 -> 376x32", NodeCase::pair, {1, 1, 1501, 128}, 256, 3, 2, 1, true},
    {"attention p.v, [8,188,188] x [8,188,128]", NodeCase::attention, {8, 188, 188}, 128, 0, 0, 0, false},
    {"weights in halves, 188 x 1024 x 4096", NodeCase::weights, {1, 188, 1024}, 4096, 0, 0, 0, false},
    {"weights in halves, 188 x 4096 x 1024", NodeCase::weights, {1, 188, 4096}, 1024, 0, 0, 0, false},
    {"weights in halves, 188 x 1024 x 1024", NodeCase::weights, {1, 188, 1024}, 1024, 0, 0, 0, false},
};

// Each value rounded to the nearest half (a model stored in halves).
Tensor halvesOf(Tensor t) {
  for (float& v : t.values<float>()) v = roundToHalf(v);
  return t;
}

// The plain reference: the convolution output by output, pads of one for
// a 3x3 kernel.
void plainConv(const NodeCase& c, const float* x, const float* w, const float* b, float* y) {
  const std::int64_t C = c.x[1], H = c.x[2], W = c.x[3], k = c.kernel, s = c.stride, pad = k / 2;
  const std::int64_t oh = (H + 2 * pad - k) / s + 1, ow = (W + 2 * pad - k) / s + 1, cg = C / c.group;
  const std::int64_t mg = c.m / c.group;
  for (std::int64_t m = 0; m < c.m; ++m)
    for (std::int64_t i = 0; i < oh; ++i)
      for (std::int64_t j = 0; j < ow; ++j) {
        float sum = b[m];
        for (std::int64_t ch = 0; ch < cg; ++ch) {
          const float* plane = x + ((m / mg) * cg + ch) * H * W;
          for (std::int64_t u = 0; u < k; ++u) {
            const std::int64_t ih = i * s + u - pad;
            if (ih < 0 || ih >= H) continue;
            for (std::int64_t v = 0; v < k; ++v) {
              const std::int64_t iw = j * s + v - pad;
              if (iw >= 0 && iw < W) sum += w[((m * cg + ch) * k + u) * k + v] * plane[ih * W + iw];
            }
          }
        }
        y[(m * oh + i) * ow + j] = c.relu ? std::max(sum, 0.0f) : sum;
      }
}

void BM_EncoderNode(benchmark::State& state) {
  const NodeCase& c = nodeCases[state.range(0)];
  test::ModelBuilder model;
  std::vector<Tensor> inputs;
  StepCost product;  // what sgemm is timed on; none for a plain reference
  Tensor weights, bias, weights2, bias2;
  const NodeCase depthwise{"", NodeCase::conv, {}, c.m, 3, 2, c.m, false};
  if (c.kind == NodeCase::conv || c.kind == NodeCase::pair) {
    const std::int64_t pad = c.kernel / 2;
    weights = test::randomTensor({c.m, c.x[1] / c.group, c.kernel, c.kernel}, 11, 0.2f);
    bias = test::randomTensor({c.m}, 12);
    model.input("x", DataType::float32, {c.x.begin(), c.x.end()});
    model.initializer("w", weights);
    model.initializer("b", bias);
    Attributes a;
    a.set("strides", std::vector<std::int64_t>{c.stride, c.stride});
    a.set("pads", std::vector<std::int64_t>{pad, pad, pad, pad});
    a.set("group", c.group);
    const std::string out = c.kind == NodeCase::pair ? "z" : "y";
    model.node("Conv", {"x", "w", "b"}, {c.relu ? "h" : out}, a);
    if (c.relu) model.node("Relu", {"h"}, {out});
    if (c.kind == NodeCase::pair) {
      weights2 = test::randomTensor({c.m, 1, 3, 3}, 18, 0.2f);
      bias2 = test::randomTensor({c.m}, 19);
      model.initializer("w2", weights2);
      model.initializer("b2", bias2);
      Attributes d;
      d.set("strides", std::vector<std::int64_t>{2, 2});
      d.set("pads", std::vector<std::int64_t>{1, 1, 1, 1});
      d.set("group", c.m);
      model.node("Conv", {"z", "w2", "b2"}, {"y"}, d);
    }
    model.outputOfRank("y", DataType::float32, 4);
    inputs.push_back(test::randomTensor(c.x, 13));
    if (c.kernel == 1) product = {Kind::convolution, 0, 1, c.x[2] * c.x[3], c.m, c.x[1]};
  } else if (c.kind == NodeCase::attention) {
    // v as the heads' transpose of [1, positions, heads, columns], read
    // through strides as in the encoder.
    const std::int64_t heads = c.x[0], rows = c.x[1], k = c.x[2];
    model.input("p", DataType::float32, {1, heads, rows, k});
    model.input("v", DataType::float32, {1, k, heads, c.m});
    Attributes perm;
    perm.set("perm", std::vector<std::int64_t>{0, 2, 1, 3});
    model.node("Transpose", {"v"}, {"vt"}, perm);
    model.node("MatMul", {"p", "vt"}, {"y"});
    model.outputOfRank("y", DataType::float32, 4);
    inputs.push_back(test::randomTensor({1, heads, rows, k}, 14));
    inputs.push_back(test::randomTensor({1, k, heads, c.m}, 15));
    product = {Kind::attention, 0, heads, rows, c.m, k};
  } else {
    weights = halvesOf(test::randomTensor({c.x[2], c.m}, 16, 0.05f));
    model.input("a", DataType::float32, {c.x.begin(), c.x.end()});
    model.initializer("w", weights);
    model.node("MatMul", {"a", "w"}, {"y"});
    model.outputOfRank("y", DataType::float32, 3);
    inputs.push_back(test::randomTensor(c.x, 17));
    product = {Kind::weights, 0, 1, c.x[1], c.m, c.x[2]};
  }
  TypedGraph typed = Graph::read(model.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped();
  typed.optimise();
  // The steps over the plan's own buffers, as a session runs them, with
  // none of a run's allocations.
  const Plan plan(std::move(typed), PlanOptions{.intraOpThreads = 1});
  StepRunner steps(plan, inputs, 1);
  if (!steps.runnable()) {
    state.SkipWithError("the plan's shapes do not settle at planning");
    return;
  }
  std::vector<float> ba, bb, by, plain;
  openblas_set_num_threads(1);
  double ours = 1e9, reference = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      steps.run();
      double sum = 0;
      for (const double t : steps.times()) sum += t;
      ours = std::min(ours, sum);
      if (product.batches > 0) {
        reference = std::min(reference, sgemmTime(product, ba, bb, by));
      } else {
        const Shape& out = plan.data().slots[static_cast<std::size_t>(plan.data().steps.back().outputs[0])].shape;
        if (plain.empty()) plain.resize(static_cast<std::size_t>(countOf(out)));
        std::vector<float> middle;
        if (c.kind == NodeCase::pair) middle.resize(static_cast<std::size_t>(c.m * ((c.x[2] + 1) / 2) * ((c.x[3] + 1) / 2)));
        const auto t = Clock::now();
        plainConv(c, inputs[0].data<float>(), weights.data<float>(), bias.data<float>(),
                  c.kind == NodeCase::pair ? middle.data() : plain.data());
        if (c.kind == NodeCase::pair) {
          NodeCase second = depthwise;
          second.x = {1, c.m, (c.x[2] + 1) / 2, (c.x[3] + 1) / 2};
          plainConv(second, middle.data(), weights2.data<float>(), bias2.data<float>(), plain.data());
        }
        reference = std::min(reference, since(t));
      }
    }
  }
  state.counters["ms"] = ours * 1e3;
  state.counters[product.batches > 0 ? "sgemm_ms" : "plain_ms"] = reference * 1e3;
  state.counters["share"] = reference / ours;
  state.SetLabel(c.name);
}
BENCHMARK(BM_EncoderNode)->DenseRange(0, std::size(nodeCases) - 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace platform::onnxrt

int main(int argc, char** argv) {
  std::printf("%s\n", bench::processorReport().c_str());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
