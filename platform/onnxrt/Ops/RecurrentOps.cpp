// Recurrent layers: GRU and LSTM, forward, reverse or both ways, with
// sequence lengths, initial states, clipping, peepholes and both layouts;
// and their streaming form, which carries the state from one run to the
// next.

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/Gemm.h"
#include "platform/onnxrt/Kernels/PackedGemm.h"
#include "platform/onnxrt/Kernels/SmallIndex.h"
#include "platform/onnxrt/Kernels/VectorMath.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cstring>

namespace platform::onnxrt {
namespace {

// Runs GRU and LSTM layers from a parsed node to the finished kernel. addRecurrentOps registers a
// factory for each; readRnn turns the attributes into RnnParams, and RnnOp checks shapes, packs
// constant weights and builds an RnnKernel for one concrete shape. The kernel projects the whole
// input through W first, then steps through time, because each step needs the previous hidden
// state. New states go to separate buffers and are copied back only for rows that are still
// running. For streaming, RnnOp replaces itself with a copy whose carry flag makes the kernel keep
// its state and a frame counter between runs.
enum class Cell { gru, lstm };
enum class Direction { forward, reverse, bidirectional };

// Settings shared by the op and its kernel. readRnn fills them from the node's attributes; carry
// and validFrom keep their defaults there and are set only by RnnOp::stream.
struct RnnParams {
  Cell cell = Cell::gru;
  Direction direction = Direction::forward;
  std::int64_t hidden = 0;
  // GRU only: the reset gate scales the finished recurrent product instead of the state going into
  // it, so no second product by Rh is needed.
  bool linearBeforeReset = false;
  // LSTM only: the forget gate becomes 1 - input gate, and its own sums are thrown away.
  bool inputForget = false;
  std::optional<float> clip;
  // With 0 time comes before batch in X and Y; with 1 batch comes first, also in the state shapes.
  int layout = 0;
  // Streaming form: the state carries over, frames before validFrom are
  // skipped (they come from before the signal).
  bool carry = false;
  std::int64_t validFrom = 0;
};

// Blocks of H values per row in W, R and their projections: z, r, h for a GRU and i, o, f, c for
// an LSTM. Buffer sizes and weight offsets all follow from this count.
int gates(const RnnParams& p) { return p.cell == Cell::gru ? 3 : 4; }
int directions(const RnnParams& p) { return p.direction == Direction::bidirectional ? 2 : 1; }

// Limits the sums before the activation to [-c, c]; without a clip attribute the values stay as
// they are.
void clipInPlace(float* v, std::int64_t n, const std::optional<float>& clip) {
  if (!clip) return;
  const float c = *clip;
  for (std::int64_t i = 0; i < n; ++i) v[i] = std::clamp(v[i], -c, c);
}

// Concrete sizes a kernel is built for; scratch and state sizes depend on them, so another shape
// needs another kernel.
struct RnnShapes {
  std::int64_t steps = 0, batch = 0, input = 0;
};

// Constant weights packed at planning, per direction: W^T, R^T and, for a
// GRU that resets before its product, the hidden gate's Rh^T alone.
struct RnnPacked {
  std::vector<std::shared_ptr<const PackedMatrix>> w, r, rh;
};

// Product through the packed operand when it is there and usable.
void product(const PackedMatrix* packed, std::int64_t m, std::int64_t n, std::int64_t k, const float* a,
             const float* b, float* c, const Parallel& parallel) {
  // Here b holds n rows of k values, and c = a * b^T overwrites its m by n target. With k = 1 that
  // is a[i] * b[j]: a = {2, 3} and b = {5, 7} give {10, 14, 15, 21}. The packed operand is ignored
  // in this case.
  if (k == 1) {
    // Layers of one unit (per batch row) make outer products every step:
    // their m n products, without the call that costs far more.
    for (std::int64_t i = 0; i < m; ++i) {
      for (std::int64_t j = 0; j < n; ++j) c[i * n + j] = a[i] * b[j];
    }
    return;
  }
  if (packed && packed->usable()) {
    packed->multiply(m, a, k, c, n, false, parallel);
  } else {
    gemm(false, true, m, n, k, 1.0f, a, k, b, k, 0.0f, c, n, parallel);
  }
}

// Gives null when the weights were not packed, which sends product to the plain gemm route.
const PackedMatrix* at(const std::vector<std::shared_ptr<const PackedMatrix>>& v, std::int64_t i) {
  return static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)].get() : nullptr;
}

// Holds no mutable members: working values live in io.scratch and carried values in io.state, so
// run can be const.
class RnnKernel final : public Kernel {
 public:
  RnnKernel(RnnParams p, RnnShapes s, RnnPacked packed = {}) : p_(std::move(p)), s_(s), packed_(std::move(packed)) {}

  // Must match the pointer layout at the top of run. For a GRU with 10 steps, batch 2 and hidden 4
  // the terms are 240 + 24 + 24 + 32 + 32 = 352 floats, so 1408 + 256 = 1664 bytes. A GRU leaves
  // the cell state slots unused.
  std::size_t scratchBytes() const override {
    const std::int64_t g = gates(p_);
    const std::int64_t h = p_.hidden;
    // Input projections, recurrent projections, gate buffers, states.
    const std::int64_t floats = s_.steps * s_.batch * g * h + s_.batch * g * h + 6 * h + 4 * s_.batch * h +
                                4 * s_.batch * h;
    return static_cast<std::size_t>(floats) * sizeof(float) + 256;
  }
  // A 64-byte head holds the frame counter, followed by the hidden states of all directions and
  // then, for an LSTM, the cell states. A forward LSTM with batch 1 and hidden 8 needs 64 + 2 * 8
  // * 4 = 128 bytes.
  std::size_t stateBytes() const override {
    if (!p_.carry) return 0;
    const std::int64_t states = p_.cell == Cell::lstm ? 2 : 1;
    return 64 + static_cast<std::size_t>(states * directions(p_) * s_.batch * p_.hidden) * sizeof(float);
  }
  // Zero bytes put the frame counter back to 0, so the next run starts from the initial states
  // again and not from the carried ones.
  void resetState(std::byte* state) const override {
    if (p_.carry) std::memset(state, 0, stateBytes());
  }

  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    const float* w = static_cast<const float*>(io.inputs[1]);
    const float* r = static_cast<const float*>(io.inputs[2]);
    const float* b = static_cast<const float*>(io.inputs[3]);
    const void* lens = io.inputs[4];
    const float* h0 = static_cast<const float*>(io.inputs[5]);
    const float* c0 = p_.cell == Cell::lstm ? static_cast<const float*>(io.inputs[6]) : nullptr;
    const float* peep = p_.cell == Cell::lstm ? static_cast<const float*>(io.inputs[7]) : nullptr;
    float* y = static_cast<float*>(io.outputs[0]);
    float* yh = static_cast<float*>(io.outputs[1]);
    float* yc = p_.cell == Cell::lstm ? static_cast<float*>(io.outputs[2]) : nullptr;

    const std::int64_t T = s_.steps, B = s_.batch, I = s_.input, H = p_.hidden, G = gates(p_);
    const std::int64_t D = directions(p_);
    SmallIndex length(static_cast<std::size_t>(B));
    // Without sequence lengths every row runs the full T steps.
    for (std::int64_t k = 0; k < B; ++k) length[static_cast<std::size_t>(k)] = T;
    if (lens) {
      for (std::int64_t k = 0; k < B; ++k) {
        const std::int64_t l = static_cast<const std::int32_t*>(lens)[k];
        // Lengths index directly into xw and y, so they are checked before any step. Zero is
        // allowed: such a row makes no step, its outputs stay zero and its final state is its
        // starting state.
        if (l < 0 || l > T) throw OnnxError(OnnxError::Kind::runFailed, "a sequence length is out of range");
        length[static_cast<std::size_t>(k)] = l;
      }
    }
    // The streaming form counts frames since the start; earlier runs'
    // frames before `validFrom` were skipped.
    std::int64_t* position = p_.carry ? reinterpret_cast<std::int64_t*>(io.state) : nullptr;
    float* carried = p_.carry ? reinterpret_cast<float*>(io.state + 64) : nullptr;

    // Scratch is cut up in a fixed order: input projections, recurrent projections, 6 H of gates
    // for single-row steps, h, c, hn, cn, then 4 B H for batch steps. Changing a size here means
    // changing scratchBytes too.
    float* xw = reinterpret_cast<float*>(io.scratch);
    float* hr = xw + T * B * G * H;
    float* gate = hr + B * G * H;
    float* h = gate + 6 * H;
    float* c = p_.cell == Cell::lstm ? h + B * H : nullptr;
    // The offset is 2 B H for a GRU as well, so that both cells share one layout.
    float* hn = h + 2 * B * H;
    float* cn = hn + B * H;
    // Gates of every row of the batch, stepped at once.
    float* rows = cn + B * H;

    // Steps past a row's length and streaming frames before validFrom are skipped without writing,
    // so their outputs must already be zero.
    if (y) std::fill_n(y, T * D * B * H, 0.0f);
    for (std::int64_t dir = 0; dir < D; ++dir) {
      // The second direction of a bidirectional layer is the reverse one; a purely reverse layer
      // has a single direction, with dir 0.
      const bool reverse = p_.direction == Direction::reverse || dir == 1;
      const float* wd = w + dir * G * H * I;
      const float* rd = r + dir * G * H * H;
      // B holds, for each direction, G H input biases followed by G H recurrent biases. The input
      // half is added to xw once, while the recurrent half is added inside each step.
      const float* wb = b ? b + dir * 2 * G * H : nullptr;
      const float* rb = b ? wb + G * H : nullptr;
      // Projections of every input frame: rows in the order of X. This
      // product and each step's are split over the session's threads by
      // columns (packed, every sum runs in the same order on any count).
      product(at(packed_.w, dir), T * B, G * H, I, x, wd, xw, io.parallel);
      if (wb) {
        // Short rows (layers of a unit or two per row) added in place: a
        // call a row would cost more than its sums.
        if (G * H < 16) {
          for (std::int64_t row = 0; row < T * B; ++row) {
            float* xr = xw + row * G * H;
            for (std::int64_t j = 0; j < G * H; ++j) xr[j] += wb[j];
          }
        } else {
          for (std::int64_t row = 0; row < T * B; ++row) vmath::axpy(wb, xw + row * G * H, G * H, 1.0f);
        }
      }
      // Starting state.
      const std::int64_t stateSize = B * H;
      // Carried state counts only once a valid frame has been processed. With validFrom 3 and runs
      // of 2 frames, the second run starts at position 2 and still takes the initial state, skips
      // frame 2 and steps frame 3; the third starts at 4 and resumes from the carried state.
      if (p_.carry && *position > p_.validFrom) {
        std::memcpy(h, carried + dir * stateSize, static_cast<std::size_t>(stateSize) * sizeof(float));
        if (c) std::memcpy(c, carried + (D + dir) * stateSize, static_cast<std::size_t>(stateSize) * sizeof(float));
      } else {
        if (h0) {
          std::memcpy(h, h0 + dir * stateSize, static_cast<std::size_t>(stateSize) * sizeof(float));
        } else {
          std::fill_n(h, stateSize, 0.0f);
        }
        if (c0 && c) {
          std::memcpy(c, c0 + dir * stateSize, static_cast<std::size_t>(stateSize) * sizeof(float));
        } else if (c) {
          std::fill_n(c, stateSize, 0.0f);
        }
      }
      for (std::int64_t step = 0; step < T; ++step) {
        // Skipping leaves h and c untouched, so frames from before the signal cannot disturb the
        // initial state.
        if (p_.carry && *position + step < p_.validFrom) continue;
        // Multiplies every row's state, finished rows included; their results are not used. The
        // recurrent bias is not in hr yet, because the step functions add it.
        product(at(packed_.r, dir), B, G * H, H, h, rd, hr, io.parallel);
        // Resetting before its product, a GRU of many rows multiplies them
        // all in one product, not one small product a row.
        // An LSTM's rows go through each gate's function together.
        const bool batched = B > 1 && (p_.cell == Cell::lstm || !p_.linearBeforeReset);
        if (batched && p_.cell == Cell::gru) {
          gruBatchStep(xw, hr, rb, h, rd, at(packed_.rh, dir), length.data(), step, reverse, rows, hn, io.parallel);
        } else if (batched) {
          lstmBatchStep(xw, hr, rb, c, peep ? peep + dir * 3 * H : nullptr, length.data(), step, reverse, rows, hn, cn);
        }
        for (std::int64_t k = 0; k < B && !batched; ++k) {
          const std::int64_t len = length[static_cast<std::size_t>(k)];
          if (step >= len) continue;
          // Reversal runs within the row's own length, not within T. With length 3 the steps read
          // frames 2, 1, 0, and padding after them is not touched.
          const std::int64_t t = reverse ? len - 1 - step : step;
          const float* xr = xw + (p_.layout == 0 ? t * B + k : k * T + t) * G * H;
          const float* hrk = hr + k * G * H;
          float* hk = h + k * H;
          float* out = hn + k * H;
          if (p_.cell == Cell::gru) {
            gruStep(xr, hrk, rb, hk, rd, at(packed_.rh, dir), gate, out, io.parallel);
          } else {
            lstmStep(xr, hrk, rb, c + k * H, peep ? peep + dir * 3 * H : nullptr, gate, out, cn + k * H);
          }
        }
        // Taken only when no row can end early and a step's rows are adjacent in Y; then one copy
        // per buffer replaces B copies.
        if (!lens && p_.layout == 0) {
          // Every row steps: the rows' states and outputs lie together.
          const std::int64_t t = reverse ? T - 1 - step : step;
          const std::size_t bytes = static_cast<std::size_t>(B * H) * sizeof(float);
          std::memcpy(h, hn, bytes);
          if (c) std::memcpy(c, cn, bytes);
          if (y) std::memcpy(y + (t * D + dir) * B * H, hn, bytes);
          continue;
        }
        for (std::int64_t k = 0; k < B; ++k) {
          const std::int64_t len = length[static_cast<std::size_t>(k)];
          // A finished row keeps its last h and c, which is what makes the final states below
          // correct for rows of different lengths.
          if (step >= len) continue;
          const std::int64_t t = reverse ? len - 1 - step : step;
          std::memcpy(h + k * H, hn + k * H, static_cast<std::size_t>(H) * sizeof(float));
          if (c) std::memcpy(c + k * H, cn + k * H, static_cast<std::size_t>(H) * sizeof(float));
          if (y) {
            // Y is [T, D, B, H] or [B, T, D, H]. In layout 0 with D = 2 and B = 3, t = 1, dir = 1,
            // k = 2 gives ((1 * 2 + 1) * 3 + 2) = 11, so the row starts at 11 H.
            const std::int64_t at = p_.layout == 0 ? ((t * D + dir) * B + k) * H : ((k * T + t) * D + dir) * H;
            std::memcpy(y + at, hn + k * H, static_cast<std::size_t>(H) * sizeof(float));
          }
        }
      }
      for (std::int64_t k = 0; k < B; ++k) {
        // The work buffer h is ordered by batch row for one direction; in layout 1 the directions
        // of a row lie side by side in the output.
        const std::int64_t at = p_.layout == 0 ? (dir * B + k) * H : (k * D + dir) * H;
        if (yh) std::memcpy(yh + at, h + k * H, static_cast<std::size_t>(H) * sizeof(float));
        if (yc) std::memcpy(yc + at, c + k * H, static_cast<std::size_t>(H) * sizeof(float));
      }
      if (p_.carry) {
        std::memcpy(carried + dir * stateSize, h, static_cast<std::size_t>(stateSize) * sizeof(float));
        if (c) std::memcpy(carried + (D + dir) * stateSize, c, static_cast<std::size_t>(stateSize) * sizeof(float));
      }
    }
    // Advanced after the direction loop, because every direction and step compares against the
    // position at the start of the run.
    if (p_.carry) *position += T;
  }

 private:
  // One GRU step for one batch row. xr: input projections with input bias
  // (z, r, h); hr: h * R^T (z, r, h) without bias.
  void gruStep(const float* xr, const float* hr, const float* rb, const float* h, const float* rd,
               const PackedMatrix* rhPacked, float* gate, float* out, const Parallel& parallel) const {
    // Five of the six H blocks in gate are used: z, r, the candidate state, the reset state and
    // its product.
    const std::int64_t H = p_.hidden;
    float* z = gate;
    float* rg = gate + H;
    float* hh = gate + 2 * H;
    for (std::int64_t i = 0; i < H; ++i) {
      z[i] = xr[i] + hr[i] + (rb ? rb[i] : 0.0f);
      rg[i] = xr[H + i] + hr[H + i] + (rb ? rb[H + i] : 0.0f);
    }
    // z and rg are adjacent, so one call over 2 H values handles both; the same holds for the
    // sigmoid.
    clipInPlace(z, 2 * H, p_.clip);
    vmath::sigmoid(z, z, 2 * H);
    if (p_.linearBeforeReset) {
      for (std::int64_t i = 0; i < H; ++i) hh[i] = xr[2 * H + i] + rg[i] * (hr[2 * H + i] + (rb ? rb[2 * H + i] : 0.0f));
    } else {
      // (r . h) * Rh^T needs the reset gate first.
      float* rh = gate + 3 * H;
      for (std::int64_t i = 0; i < H; ++i) rh[i] = rg[i] * h[i];
      float* acc = gate + 4 * H;
      // The hidden gate's weights are the third H by H block of this direction's R, hence the
      // offset 2 H H. The hidden part of hr is not used on this path.
      product(rhPacked, 1, H, H, rh, rd + 2 * H * H, acc, parallel);
      for (std::int64_t i = 0; i < H; ++i) hh[i] = xr[2 * H + i] + acc[i] + (rb ? rb[2 * H + i] : 0.0f);
    }
    clipInPlace(hh, H, p_.clip);
    vmath::tanh(hh, hh, H);
    // z says how much of the old state stays. With z = 0.25, candidate 0.8 and old state 0.4 the
    // result is 0.75 * 0.8 + 0.25 * 0.4 = 0.7.
    for (std::int64_t i = 0; i < H; ++i) out[i] = (1.0f - z[i]) * hh[i] + z[i] * h[i];
  }

  // gruStep for every row of the batch at once, the sums of each row as
  // gruStep makes them. rows: 4 B H floats of scratch.
  void gruBatchStep(const float* xw, const float* hr, const float* rb, const float* h, const float* rd,
                    const PackedMatrix* rhPacked, const std::int64_t* length, std::int64_t step, bool reverse,
                    float* rows, float* hn, const Parallel& parallel) const {
    const std::int64_t T = s_.steps, B = s_.batch, H = p_.hidden;
    float* z = rows;
    float* rg = rows + B * H;
    float* rh = rows + 2 * B * H;
    float* acc = rows + 3 * B * H;
    // Finds the row's projected input for this step, or null once the row's sequence has ended;
    // the loops below use null as the sign to skip the row.
    auto input = [&](std::int64_t k) -> const float* {
      const std::int64_t len = length[k];
      if (step >= len) return nullptr;
      const std::int64_t t = reverse ? len - 1 - step : step;
      return xw + (p_.layout == 0 ? t * B + k : k * T + t) * 3 * H;
    };
    for (std::int64_t k = 0; k < B; ++k) {
      const float* xr = input(k);
      const float* hrk = hr + k * 3 * H;
      float* zk = z + k * H;
      float* rk = rg + k * H;
      // The activations and the product run over all B rows, so a finished row needs defined
      // values in its place instead of whatever scratch held before.
      if (!xr) {
        std::fill_n(zk, H, 0.0f);
        std::fill_n(rk, H, 0.0f);
        continue;
      }
      for (std::int64_t i = 0; i < H; ++i) {
        zk[i] = xr[i] + hrk[i] + (rb ? rb[i] : 0.0f);
        rk[i] = xr[H + i] + hrk[H + i] + (rb ? rb[H + i] : 0.0f);
      }
      clipInPlace(zk, H, p_.clip);
      clipInPlace(rk, H, p_.clip);
    }
    vmath::sigmoid(z, z, 2 * B * H);
    for (std::int64_t i = 0; i < B * H; ++i) rh[i] = rg[i] * h[i];
    product(rhPacked, B, H, H, rh, rd + 2 * H * H, acc, parallel);
    for (std::int64_t k = 0; k < B; ++k) {
      const float* xr = input(k);
      // The candidate is built in place: acc holds the recurrent product and receives the input
      // projection and bias on top.
      float* hh = acc + k * H;
      if (!xr) {
        std::fill_n(hh, H, 0.0f);
        continue;
      }
      for (std::int64_t i = 0; i < H; ++i) hh[i] = xr[2 * H + i] + hh[i] + (rb ? rb[2 * H + i] : 0.0f);
      clipInPlace(hh, H, p_.clip);
    }
    vmath::tanh(acc, acc, B * H);
    for (std::int64_t k = 0; k < B; ++k) {
      // Finished rows get no new value in hn; run does not copy those rows, so stale contents
      // there do no harm.
      if (!input(k)) continue;
      const float* hh = acc + k * H;
      const float* zk = z + k * H;
      const float* hk = h + k * H;
      float* out = hn + k * H;
      for (std::int64_t i = 0; i < H; ++i) out[i] = (1.0f - zk[i]) * hh[i] + zk[i] * hk[i];
    }
  }

  // lstmStep for every row of the batch at once. rows: 4 B H floats of
  // scratch, the gates i, o, f, c each for all rows.
  void lstmBatchStep(const float* xw, const float* hr, const float* rb, const float* c, const float* peep,
                     const std::int64_t* length, std::int64_t step, bool reverse, float* rows, float* hn,
                     float* cn) const {
    const std::int64_t T = s_.steps, B = s_.batch, H = p_.hidden;
    float* ig = rows;
    float* og = rows + B * H;
    float* fg = rows + 2 * B * H;
    float* cg = rows + 3 * B * H;
    auto input = [&](std::int64_t k) -> const float* {
      const std::int64_t len = length[k];
      if (step >= len) return nullptr;
      const std::int64_t t = reverse ? len - 1 - step : step;
      return xw + (p_.layout == 0 ? t * B + k : k * T + t) * 4 * H;
    };
    for (std::int64_t k = 0; k < B; ++k) {
      const float* xr = input(k);
      const float* hrk = hr + k * 4 * H;
      const float* ck = c + k * H;
      for (int g = 0; g < 4; ++g) {
        // Regroups from gates within a row to rows within a gate, so that each activation runs
        // over one block of B H values. With B = 2 and H = 3, gate 2 of row 1 starts at 2 * 6 + 3
        // = 15.
        float* gate = rows + g * B * H + k * H;
        if (!xr) {
          std::fill_n(gate, H, 0.0f);
          continue;
        }
        for (std::int64_t i = 0; i < H; ++i) gate[i] = xr[g * H + i] + hrk[g * H + i] + (rb ? rb[g * H + i] : 0.0f);
      }
      if (!xr) continue;
      // Peephole weights come in the order i, o, f. The input and forget gates look at the old
      // cell; the output gate has to wait for the new one.
      if (peep) {
        for (std::int64_t i = 0; i < H; ++i) {
          ig[k * H + i] += peep[i] * ck[i];
          fg[k * H + i] += peep[2 * H + i] * ck[i];
        }
      }
    }
    // The output gate is left out here, since its peephole term must be added before clipping.
    clipInPlace(ig, B * H, p_.clip);
    clipInPlace(fg, B * H, p_.clip);
    clipInPlace(cg, B * H, p_.clip);
    vmath::sigmoid(ig, ig, B * H);
    if (p_.inputForget) {
      for (std::int64_t i = 0; i < B * H; ++i) fg[i] = 1.0f - ig[i];
    } else {
      vmath::sigmoid(fg, fg, B * H);
    }
    vmath::tanh(cg, cg, B * H);
    // Also computed for finished rows from their zeroed sums; run ignores these results and keeps
    // the old cell.
    for (std::int64_t i = 0; i < B * H; ++i) cn[i] = fg[i] * c[i] + ig[i] * cg[i];
    if (peep) {
      for (std::int64_t k = 0; k < B; ++k) {
        for (std::int64_t i = 0; i < H; ++i) og[k * H + i] += peep[H + i] * cn[k * H + i];
      }
    }
    clipInPlace(og, B * H, p_.clip);
    vmath::sigmoid(og, og, B * H);
    // hn first receives tanh of the new cell and is then scaled by the output gate, while cn
    // itself stays unsquashed for the next step.
    vmath::tanh(cn, hn, B * H);
    for (std::int64_t i = 0; i < B * H; ++i) hn[i] *= og[i];
  }

  // Gates in the order i, o, f, c.
  void lstmStep(const float* xr, const float* hr, const float* rb, const float* c, const float* peep, float* gate,
                float* out, float* cellOut) const {
    const std::int64_t H = p_.hidden;
    float* ig = gate;
    float* og = gate + H;
    float* fg = gate + 2 * H;
    float* cg = gate + 3 * H;
    // Both projections and the recurrent bias use the same gate order, so a single loop covers all
    // four gates.
    for (std::int64_t k = 0; k < 4 * H; ++k) gate[k] = xr[k] + hr[k] + (rb ? rb[k] : 0.0f);
    if (peep) {
      for (std::int64_t i = 0; i < H; ++i) {
        ig[i] += peep[i] * c[i];
        fg[i] += peep[2 * H + i] * c[i];
      }
    }
    clipInPlace(ig, H, p_.clip);
    clipInPlace(fg, H, p_.clip);
    clipInPlace(cg, H, p_.clip);
    vmath::sigmoid(ig, ig, H);
    // The forget sums, peephole included, are overwritten here, after the input gate has passed
    // through its sigmoid.
    if (p_.inputForget) {
      for (std::int64_t i = 0; i < H; ++i) fg[i] = 1.0f - ig[i];
    } else {
      vmath::sigmoid(fg, fg, H);
    }
    vmath::tanh(cg, cg, H);
    for (std::int64_t i = 0; i < H; ++i) cellOut[i] = fg[i] * c[i] + ig[i] * cg[i];
    if (peep) {
      // Reads cellOut, so this must come after the cell update and before the output gate's clip
      // and sigmoid.
      for (std::int64_t i = 0; i < H; ++i) og[i] += peep[H + i] * cellOut[i];
    }
    clipInPlace(og, H, p_.clip);
    vmath::sigmoid(og, og, H);
    vmath::tanh(cellOut, out, H);
    for (std::int64_t i = 0; i < H; ++i) out[i] *= og[i];
  }

  RnnParams p_;
  RnnShapes s_;
  RnnPacked packed_;
};

// The graph-level node: it infers output shapes, builds kernels and decides how the layer can be
// streamed. The plain and the streaming form are the same class and differ only in p_.carry and
// p_.validFrom.
class RnnOp final : public Op {
 public:
  explicit RnnOp(RnnParams p) : p_(std::move(p)) {}
  std::string_view type() const override { return p_.carry ? (p_.cell == Cell::gru ? "StreamGRU" : "StreamLSTM") : (p_.cell == Cell::gru ? "GRU" : "LSTM"); }
  bool isStateful() const override { return p_.carry; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    for (std::size_t i : {0u, 1u, 2u}) {
      if (!isFloating(typeOf(inputs[i]))) unsupported("recurrent layers of integers");
    }
    const DimShape& x = shapeOf(inputs[0]);
    if (x.size() != 3) failNode("X must have three axes");
    const Dim steps = p_.layout == 0 ? x[0] : x[1];
    const Dim batch = p_.layout == 0 ? x[1] : x[0];
    const std::int64_t D = directions(p_);
    const std::int64_t G = gates(p_);
    const std::int64_t H = p_.hidden;
    // Absent optional inputs pass. Sizes are compared only where both are constants, so a symbolic
    // dimension is accepted here without a check.
    auto expect = [&](std::size_t i, DimShape want, const char* what) {
      if (i >= inputs.size() || inputs[i].absent) return;
      const DimShape& s = shapeOf(inputs[i]);
      bool ok = s.size() == want.size();
      for (std::size_t k = 0; ok && k < s.size(); ++k) {
        if (s[k].isConstant() && want[k].isConstant() && s[k].value() != want[k].value()) ok = false;
      }
      if (!ok) failNode(std::string(what) + " has the wrong shape");
    };
    // For a bidirectional GRU with hidden 4 and input 5, W must be {2, 12, 5}, R {2, 12, 4} and B
    // {2, 24}.
    expect(1, {Dim(D), Dim(G * H), x[2]}, "W");
    expect(2, {Dim(D), Dim(G * H), Dim(H)}, "R");
    expect(3, {Dim(D), Dim(2 * G * H)}, "B");
    expect(4, {batch}, "sequence_lens");
    const DimShape state = p_.layout == 0 ? DimShape{Dim(D), batch, Dim(H)} : DimShape{batch, Dim(D), Dim(H)};
    expect(5, state, "initial_h");
    if (p_.cell == Cell::lstm) {
      expect(6, state, "initial_c");
      expect(7, {Dim(D), Dim(3 * H)}, "P");
    }
    if (inputs.size() > 4 && !inputs[4].absent && typeOf(inputs[4]) != DataType::int32) {
      failNode("sequence_lens must be int32");
    }
    const DataType t = typeOf(inputs[0]);
    const DimShape y = p_.layout == 0 ? DimShape{steps, Dim(D), batch, Dim(H)} : DimShape{batch, steps, Dim(D), Dim(H)};
    // Facts are listed for Y and every final state, whether or not the node uses them.
    std::vector<Fact> out{Fact(t, y), Fact(t, state)};
    if (p_.cell == Cell::lstm) out.emplace_back(t, state);
    return out;
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    RnnShapes s;
    s.steps = p_.layout == 0 ? x[0] : x[1];
    s.batch = p_.layout == 0 ? x[1] : x[0];
    s.input = x[2];
    // Constant weights (float32, of the shapes checked above) are packed now.
    RnnPacked packed;
    const std::int64_t D = directions(p_), G = gates(p_), H = p_.hidden, I = s.input;
    // Gives the data only for a known float32 value with the expected element count. Otherwise
    // nothing is packed and the kernel multiplies by the weights it receives at run time.
    auto constant = [&](std::size_t i, std::int64_t count) -> const float* {
      if (inputs.size() <= i || !inputs[i].value || inputs[i].value->type() != DataType::float32) return nullptr;
      return inputs[i].value->elementCount() == count ? inputs[i].value->data<float>() : nullptr;
    };
    if (const float* w = constant(1, D * G * H * I)) {
      for (std::int64_t d = 0; d < D; ++d) packed.w.push_back(PackedMatrix::pack(w + d * G * H * I, I, true, I, G * H));
    }
    if (const float* r = constant(2, D * G * H * H)) {
      for (std::int64_t d = 0; d < D; ++d) {
        const float* rd = r + d * G * H * H;
        packed.r.push_back(PackedMatrix::pack(rd, H, true, H, G * H));
        // Only this kind of GRU multiplies by Rh separately; for the other cells packed.rh stays
        // empty.
        if (p_.cell == Cell::gru && !p_.linearBeforeReset) {
          packed.rh.push_back(PackedMatrix::pack(rd + 2 * H * H, H, true, H, H));
        }
      }
    }
    return std::make_unique<RnnKernel>(p_, s, std::move(packed));
  }

  // Streaming along time needs a forward layer, fixed weights and initial states, no sequence
  // lengths and no use of the final states. The checks end in a replacement by the carrying form
  // of this op.
  StreamDecision stream(const StreamContext& c) const override {
    const int timeAxis = p_.layout == 0 ? 0 : 1;
    const int batchAxis = 1 - timeAxis;
    for (std::size_t i = 1; i < c.streams.size(); ++i) {
      if (c.streams[i].streamed()) rejectStreaming("the weights or states change along the streaming axis");
    }
    // Batch rows do not depend on each other, so this case is accepted before the direction and
    // length checks, and even a reverse layer passes.
    if (c.streams[0].axis == batchAxis) return StreamDecision::frameLocal();
    if (c.streams[0].axis != timeAxis) rejectStreaming("the layer sums over the streaming axis");
    if (p_.direction != Direction::forward) rejectStreaming("the layer reads the sequence backwards");
    if (c.inputs.size() > 4 && !c.inputs[4].absent) rejectStreaming("sequence lengths look at the whole sequence");
    for (std::size_t i = 1; i < c.outputsUsed.size(); ++i) {
      if (c.outputsUsed[i]) rejectStreaming("the final state is only known at the end of the sequence");
    }
    RnnParams carried = p_;
    carried.carry = true;
    // The first c.delay frames come from before the signal; the kernel skips them and leaves
    // zeros, and the outputs are reported with that same delay.
    carried.validFrom = c.delay;
    StreamDecision d;
    d.replace = true;
    std::vector<StreamArg> args;
    // The replacement takes the node's inputs in their original order, so the input indices used
    // in run still apply.
    for (std::size_t i = 0; i < c.inputs.size(); ++i) args.push_back(StreamArg::input(static_cast<int>(i)));
    d.steps.push_back({std::make_shared<RnnOp>(carried), args});
    d.outputDelays.assign(c.outputs.size(), c.delay);
    return d;
  }

 private:
  RnnParams p_;
};

// Reads and checks the attributes shared by both cells, filling in defaults for optional ones;
// hidden_size is the only one that must be present.
RnnParams readRnn(const OpRequest& s, Cell cell) {
  RnnParams p;
  p.cell = cell;
  const std::string direction = s.attributes.getString("direction", "forward");
  if (direction == "forward") p.direction = Direction::forward;
  else if (direction == "reverse") p.direction = Direction::reverse;
  else if (direction == "bidirectional") p.direction = Direction::bidirectional;
  else failNode("direction " + direction + " is unknown");
  const auto hidden = s.attributes.findInt("hidden_size");
  // The lower limit rules out empty states; the upper limit of 1048576 bounds the sizes computed
  // from H.
  if (!hidden || *hidden < 1 || *hidden > (1 << 20)) failNode("hidden_size is missing or out of range");
  p.hidden = *hidden;
  p.linearBeforeReset = s.attributes.getInt("linear_before_reset", 0) != 0;
  p.inputForget = s.attributes.getInt("input_forget", 0) != 0;
  p.clip = s.attributes.findFloat("clip");
  p.layout = static_cast<int>(s.attributes.getInt("layout", 0));
  if (p.layout != 0 && p.layout != 1) failNode("layout must be 0 or 1");
  if (auto acts = s.attributes.findStrings("activations")) {
    const std::vector<std::string> defaults = cell == Cell::gru ? std::vector<std::string>{"Sigmoid", "Tanh"}
                                                                : std::vector<std::string>{"Sigmoid", "Tanh", "Tanh"};
    for (std::size_t i = 0; i < acts->size(); ++i) {
      // The list repeats per direction, so the defaults are matched cyclically: a bidirectional
      // GRU may name Sigmoid, Tanh, Sigmoid, Tanh. Other functions are refused because the kernel
      // has these two built in.
      if ((*acts)[i] != defaults[i % defaults.size()]) unsupported("activation " + (*acts)[i]);
    }
  }
  return p;
}

}  // namespace

// Input and output counts are checked before the attributes are read. The first three inputs, X, W
// and R, are required, which lets infer index them without a size check.
void addRecurrentOps(OpTable& table) {
  table["GRU"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(3, 6);
    s.expectOutputs(0, 2);
    return std::make_shared<RnnOp>(readRnn(s, Cell::gru));
  };
  table["LSTM"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(3, 8);
    s.expectOutputs(0, 3);
    return std::make_shared<RnnOp>(readRnn(s, Cell::lstm));
  };
}

}  // namespace platform::onnxrt
