// The plain recurrent layer RNN: h_t = f(X_t W^T + h_{t-1} R^T + Wb + Rb),
// forward, reverse or both, with sequence lengths, initial states and the
// batch-first layout. Its products go through the matrix products and the
// session's threads, like the gated layers'.

#include "platform/onnxrt/Kernels/Gemm.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace platform::onnxrt {
namespace {

using Activation = std::function<float(float)>;

// Builds the function applied to each hidden unit. The lambdas capture alpha and beta by value, so
// the result can outlive the attribute lists they came from. A name not listed here ends in
// unsupported. HardSigmoid with alpha 0.2 and beta 0.5 maps 1 to 0.7, and 3 to 1.1, which the
// clamp cuts to 1.
Activation activationOf(const std::string& name, float alpha, float beta) {
  if (name == "Tanh") return [](float x) { return std::tanh(x); };
  if (name == "Relu") return [](float x) { return x > 0 ? x : 0.0f; };
  if (name == "Sigmoid") return [](float x) { return 1.0f / (1.0f + std::exp(-x)); };
  if (name == "Affine") return [alpha, beta](float x) { return alpha * x + beta; };
  if (name == "LeakyRelu") return [alpha](float x) { return x >= 0 ? x : alpha * x; };
  if (name == "HardSigmoid") return [alpha, beta](float x) { return std::clamp(alpha * x + beta, 0.0f, 1.0f); };
  unsupported("RNN activation " + name);
}

// Runs one recurrent layer for fixed sizes. Its members do not change after construction:
// everything a run works on lives in the scratch buffer or in a local vector.
class RnnKernel final : public Kernel {
 public:
  RnnKernel(std::int64_t seq, std::int64_t batch, std::int64_t input, std::int64_t hidden, int directions, bool reverse,
            bool batchFirst, std::vector<Activation> f, std::optional<float> clip)
      : seq_(seq), batch_(batch), input_(input), hidden_(hidden), dirs_(directions), reverse_(reverse),
        batchFirst_(batchFirst), f_(std::move(f)), clip_(clip) {}

  // With 10 frames, 2 batch entries and 4 hidden units this is 80 + 16 = 96 floats plus 64 bytes.
  // The directions run one after the other and reuse the same space, so their number does not
  // count. The split must match the pointers xw, hr and h in run.
  std::size_t scratchBytes() const override {
    // Input projections of the sequence, one step's recurrent projections
    // and the state.
    return static_cast<std::size_t>(seq_ * batch_ * hidden_ + 2 * batch_ * hidden_) * sizeof(float) + 64;
  }

  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    const float* w = static_cast<const float*>(io.inputs[1]);
    const float* r = static_cast<const float*>(io.inputs[2]);
    const float* b = static_cast<const float*>(io.inputs[3]);
    const void* lens = io.inputs[4];
    const float* h0 = static_cast<const float*>(io.inputs[5]);
    float* y = static_cast<float*>(io.outputs[0]);
    float* yh = static_cast<float*>(io.outputs[1]);
    const std::int64_t T = seq_, B = batch_, H = hidden_;
    // Without sequence_lens every entry runs the full T steps.
    std::vector<std::int64_t> length(static_cast<std::size_t>(B), T);
    if (lens) {
      for (std::int64_t n = 0; n < B; ++n) {
        const std::int64_t len = static_cast<const std::int32_t*>(lens)[n];
        // The bounds matter because len - 1 - step becomes a row index below. A length of 0 is
        // allowed and leaves that entry at its initial state.
        if (len < 0 || len > T) throw OnnxError(OnnxError::Kind::runFailed, "a sequence length is out of range");
        length[static_cast<std::size_t>(n)] = len;
      }
    }
    float* xw = reinterpret_cast<float*>(io.scratch);
    float* hr = xw + T * B * H;
    float* h = hr + B * H;
    // Rows of X and of its projections: frame t of batch entry n.
    auto row = [&](std::int64_t n, std::int64_t t) { return batchFirst_ ? n * T + t : t * B + n; };
    for (int d = 0; d < dirs_; ++d) {
      // A single reverse layer has d == 0 and relies on reverse_; in a bidirectional layer the
      // second direction is the backward one.
      const bool backwards = reverse_ || d == 1;
      // W is [directions, hidden, input] and R is [directions, hidden, hidden], so each direction
      // owns one contiguous block. The products below transpose it to get one row of hidden values
      // per frame.
      const float* wd = w + d * H * input_;
      const float* rd = r + d * H * H;
      // Both products go over the session's threads: the whole sequence's
      // input projections at once, then one recurrent product per step.
      gemm(false, true, T * B, H, input_, 1.0f, x, input_, wd, input_, 0.0f, xw, H, io.parallel);
      // The state is set again for each direction, as h still holds the previous direction's last
      // state. Batch-first initial states are [batch, directions, hidden]: with H = 4, two
      // directions, d = 1 and i = 6 (entry 1, unit 2) the index is 8 + 4 + 2 = 14. Otherwise they
      // are [directions, batch, hidden].
      for (std::int64_t i = 0; i < B * H; ++i) {
        h[i] = h0 ? h0[batchFirst_ ? (i / H) * dirs_ * H + d * H + i % H : d * B * H + i] : 0.0f;
      }
      for (std::int64_t step = 0; step < T; ++step) {
        // hr is computed from the previous state of the whole batch before the loop below
        // overwrites h in place. Moving this product into the loop would need care not to mix old
        // and new states.
        gemm(false, true, B, H, H, 1.0f, h, H, rd, H, 0.0f, hr, H, io.parallel);
        for (std::int64_t n = 0; n < B; ++n) {
          const std::int64_t len = length[static_cast<std::size_t>(n)];
          const bool active = step < len;
          // Backward runs start at the entry's own last frame, not at the padded end. With len = 3
          // and T = 5, steps 0, 1, 2 read frames 2, 1, 0; steps 3 and 4 keep t = step, so their
          // zeros land on the padding frames and each output frame is written once.
          const std::int64_t t = active ? (backwards ? len - 1 - step : step) : step;
          float* hn = h + n * H;
          if (active) {
            const float* xr = xw + row(n, t) * H;
            const float* hrn = hr + n * H;
            for (std::int64_t k = 0; k < H; ++k) {
              float v = xr[k] + hrn[k];
              // B holds the input bias and then the recurrent bias for each direction. With H = 4
              // and d = 1 they start at 8 and 12.
              if (b) v += b[d * 2 * H + k] + b[d * 2 * H + H + k];
              // Clipping acts on the sum before the activation, not on the activation's result.
              if (clip_) v = std::clamp(v, -*clip_, *clip_);
              hn[k] = f_[static_cast<std::size_t>(d)](v);
            }
          }
          // Y is [batch, frames, directions, hidden] or [frames, directions, batch, hidden]. In
          // the second layout, with 2 directions and 3 entries, t = 1, d = 1, n = 2 is row (1 * 2
          // + 1) * 3 + 2 = 11.
          if (y) {
            float* yt = y + (batchFirst_ ? ((n * T + t) * dirs_ + d) : ((t * dirs_ + d) * B + n)) * H;
            for (std::int64_t k = 0; k < H; ++k) yt[k] = active ? hn[k] : 0.0f;
          }
        }
      }
      // Finished entries stopped updating h, so this is each entry's state after its own last real
      // step, even where Y was padded with zeros.
      if (yh) {
        for (std::int64_t n = 0; n < B; ++n) {
          float* out = yh + (batchFirst_ ? (n * dirs_ + d) : (d * B + n)) * H;
          std::copy(h + n * H, h + (n + 1) * H, out);
        }
      }
    }
  }

 private:
  std::int64_t seq_, batch_, input_, hidden_;
  int dirs_;
  bool reverse_, batchFirst_;
  std::vector<Activation> f_;
  std::optional<float> clip_;
};

// Holds the attributes of the node; the sizes that depend on the inputs are settled in compile.
class RnnOp final : public Op {
 public:
  RnnOp(std::int64_t hidden, int directions, bool reverse, bool batchFirst, std::vector<Activation> f,
        std::optional<float> clip)
      : hidden_(hidden), dirs_(directions), reverse_(reverse), batchFirst_(batchFirst), f_(std::move(f)), clip_(clip) {}
  std::string_view type() const override { return "RNN"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (!isFloating(typeOf(inputs[0]))) unsupported("RNN of " + std::string(name(typeOf(inputs[0]))));
    const DimShape& x = shapeOf(inputs[0]);
    if (x.size() != 3) failNode("X must have three axes");
    // run reads the lengths through an int32 pointer, so another integer type has to be refused
    // here.
    if (inputs.size() > 4 && !inputs[4].absent && typeOf(inputs[4]) != DataType::int32) failNode("sequence_lens must be int32");
    const Dim seq = batchFirst_ ? x[1] : x[0], batch = batchFirst_ ? x[0] : x[1];
    const DataType t = typeOf(inputs[0]);
    const Dim d(dirs_), h(hidden_);
    if (batchFirst_) return {Fact(t, {batch, seq, d, h}), Fact(t, {batch, d, h})};
    return {Fact(t, {seq, d, batch, h}), Fact(t, {d, batch, h})};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    const Shape w = concreteShape(inputs[1]);
    const Shape r = concreteShape(inputs[2]);
    const std::int64_t seq = batchFirst_ ? x[1] : x[0], batch = batchFirst_ ? x[0] : x[1];
    // The kernel indexes W, R and B through raw pointers with these sizes and checks nothing
    // itself, so a mismatch must stop here.
    if (w != Shape{dirs_, hidden_, x[2]} || r != Shape{dirs_, hidden_, hidden_}) failNode("W or R does not fit");
    if (inputs.size() > 3 && !inputs[3].absent && concreteShape(inputs[3]) != Shape{dirs_, 2 * hidden_}) failNode("B does not fit");
    return std::make_unique<RnnKernel>(seq, batch, x[2], hidden_, dirs_, reverse_, batchFirst_, f_, clip_);
  }

 private:
  std::int64_t hidden_;
  int dirs_;
  bool reverse_, batchFirst_;
  std::vector<Activation> f_;
  std::optional<float> clip_;
};

}  // namespace

void addSimpleRnnOps(OpTable& table) {
  // X, W and R are required; B, sequence_lens and initial_h may follow.
  table["RNN"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(3, 6);
    s.expectOutputs(0, 2);
    const auto hidden = s.attributes.findInt("hidden_size");
    if (!hidden || *hidden < 1) failNode("RNN needs a positive hidden_size");
    const std::string direction = s.attributes.getString("direction", "forward");
    if (direction != "forward" && direction != "reverse" && direction != "bidirectional") failNode("direction " + direction);
    const int dirs = direction == "bidirectional" ? 2 : 1;
    const auto names = s.attributes.findStrings("activations");
    const auto alphas = s.attributes.findFloats("activation_alpha");
    const auto betas = s.attributes.findFloats("activation_beta");
    std::vector<Activation> f;
    // One activation per direction, picked by position, as the kernel calls f_[d]. A list that is
    // too short falls back entry by entry: a bidirectional node naming just Relu gets Relu forward
    // and Tanh backward.
    for (int d = 0; d < dirs; ++d) {
      const std::string n = names && static_cast<int>(names->size()) > d ? (*names)[static_cast<std::size_t>(d)] : "Tanh";
      const float a = alphas && static_cast<int>(alphas->size()) > d ? (*alphas)[static_cast<std::size_t>(d)] : 0.01f;
      const float b = betas && static_cast<int>(betas->size()) > d ? (*betas)[static_cast<std::size_t>(d)] : 0.0f;
      f.push_back(activationOf(n, a, b));
    }
    std::optional<float> clip = s.attributes.findFloat("clip");
    return std::make_shared<RnnOp>(*hidden, dirs, direction == "reverse", s.attributes.getInt("layout", 0) != 0,
                                   std::move(f), clip);
  };
}

}  // namespace platform::onnxrt
