// Delay lines of the streaming form: the input's frames come out a fixed
// number of frames later. The masked form gives a fill value for frames
// from before the start of the signal (padding).

#include "platform/onnxrt/Ops/InternalOps.h"

#include <cstdint>
#include <cstring>

namespace platform::onnxrt {
namespace {

// Works on a tensor seen as [outer, pulse, inner], where pulse is the number of new frames per
// run. The state carries the last `frames` input frames of each outer slice from one run to the
// next.
class DelayKernel final : public Kernel {
 public:
  DelayKernel(std::int64_t outer, std::int64_t pulse, std::int64_t inner, std::int64_t frames, std::size_t size,
              bool masked, std::int64_t validFrom, std::vector<std::byte> fill)
      : outer_(outer), pulse_(pulse), inner_(inner), frames_(frames), size_(size), masked_(masked),
        validFrom_(validFrom), fill_(std::move(fill)) {}

  // The frame counter sits at the start of the first 64 bytes and the held frames follow them; run
  // uses the same offset.
  std::size_t stateBytes() const override { return 64 + bytes(frames_); }
  std::size_t scratchBytes() const override { return bytes(frames_ + pulse_); }
  // Zeroing sets the counter to 0 and makes the held frames zero, which is what an unmasked delay
  // puts out until real input has passed through.
  void resetState(std::byte* state) const override {
    std::memset(state, 0, stateBytes());
  }

  void run(const KernelIo& io) const override {
    auto* position = reinterpret_cast<std::int64_t*>(io.state);
    std::byte* past = io.state + 64;
    const auto* in = static_cast<const std::byte*>(io.inputs[0]);
    auto* out = static_cast<std::byte*>(io.outputs[0]);
    const std::size_t frame = static_cast<std::size_t>(inner_) * size_;
    const std::size_t held = static_cast<std::size_t>(frames_) * frame;
    const std::size_t fresh = static_cast<std::size_t>(pulse_) * frame;
    std::byte* joined = io.scratch;
    // The joined buffer is refilled for each outer slice, so nothing in it has to last beyond one
    // iteration.
    for (std::int64_t o = 0; o < outer_; ++o) {
      std::byte* p = past + static_cast<std::size_t>(o) * held;
      const std::byte* x = in + static_cast<std::size_t>(o) * fresh;
      std::byte* y = out + static_cast<std::size_t>(o) * fresh;
      if (frames_ == 0) {
        std::memcpy(y, x, fresh);
      } else {
        // [held frames | new frames]: the first `pulse` frames go out, the
        // last `frames` stay.
        std::memcpy(joined, p, held);
        std::memcpy(joined + held, x, fresh);
        // With 3 held frames a b c and 2 new ones d e, a b go out and c d e stay. With 1 held
        // frame a and 3 new ones b c d, a b c go out and d stays. Joining first lets one pair of
        // copies serve both cases.
        std::memcpy(y, joined, fresh);
        std::memcpy(p, joined + fresh, held);
      }
      if (masked_) {
        for (std::int64_t j = 0; j < pulse_; ++j) {
          // Index in the whole signal of the frame now at output j; it is negative before the
          // first input frame. With 3 frames of delay, pulses of 2 and validFrom 0, the first run
          // has sources -3 and -2, both filled, and the second has -1 and 0, so just its first
          // frame is filled.
          const std::int64_t source = *position + j - frames_;
          if (source >= validFrom_) continue;
          std::byte* f = y + static_cast<std::size_t>(j) * frame;
          for (std::int64_t i = 0; i < inner_; ++i) std::memcpy(f + static_cast<std::size_t>(i) * size_, fill_.data(), size_);
        }
      }
    }
    *position += pulse_;
  }

 private:
  // Size of a block of this many frames over all outer slices.
  std::size_t bytes(std::int64_t frames) const {
    return static_cast<std::size_t>(outer_ * frames * inner_) * size_;
  }
  std::int64_t outer_, pulse_, inner_, frames_;
  std::size_t size_;
  bool masked_;
  std::int64_t validFrom_;
  std::vector<std::byte> fill_;
};

// Describes the delay by axis and length; the pulse is whatever size the input has along that axis
// when compiled.
class DelayOp final : public Op {
 public:
  DelayOp(int axis, std::int64_t frames, bool masked, std::int64_t validFrom, float fill)
      : axis_(axis), frames_(frames), masked_(masked), validFrom_(validFrom), fill_(fill) {}
  std::string_view type() const override { return masked_ ? "MaskedDelay" : "DelayLine"; }
  bool isStateful() const override { return true; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (axis_ >= inputs[0].rank()) failNode("the delay axis is out of range");
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape s = concreteShape(inputs[0]);
    std::int64_t outer = 1;
    std::int64_t inner = 1;
    // For shape [2, 8, 40] and axis 1 this gives outer 2, pulse 8 and inner 40.
    for (int i = 0; i < axis_; ++i) outer *= s[static_cast<std::size_t>(i)];
    for (std::size_t i = static_cast<std::size_t>(axis_) + 1; i < s.size(); ++i) inner *= s[i];
    // The held and new frames together, counted with overflow checks: a
    // delay from a model may be of any length.
    const std::int64_t pulse = s[static_cast<std::size_t>(axis_)];
    // Called for its check alone; the count is dropped. The comparison with INT64_MAX - pulse
    // keeps the sum itself from overflowing before elementCount sees it.
    elementCount(Shape{outer, frames_ > INT64_MAX - pulse ? INT64_MAX : frames_ + pulse, inner});
    const DataType storage = storageType(*inputs[0].type);
    const std::size_t size = elementSize(storage);
    std::vector<std::byte> fill(size);
    // The fill is converted once to the bytes of one stored element, so run can copy it without
    // knowing the type. Integer types drop the fraction: 2.7 becomes 2.
    if (storage == DataType::float32) {
      std::memcpy(fill.data(), &fill_, size);
    } else if (storage == DataType::int64) {
      const auto v = static_cast<std::int64_t>(fill_);
      std::memcpy(fill.data(), &v, size);
    } else if (storage == DataType::int32) {
      const auto v = static_cast<std::int32_t>(fill_);
      std::memcpy(fill.data(), &v, size);
    } else {
      fill[0] = std::byte{fill_ != 0.0f};
    }
    return std::make_unique<DelayKernel>(outer, pulse, inner, frames_, size, masked_,
                                         validFrom_, std::move(fill));
  }

 private:
  int axis_;
  std::int64_t frames_;
  bool masked_;
  std::int64_t validFrom_;
  float fill_;
};

}  // namespace

// With masked false the kernel never reads validFrom or the fill, so the zeros passed here have no
// effect.
OpPtr makeDelayLineOp(int axis, std::int64_t frames) { return std::make_shared<DelayOp>(axis, frames, false, 0, 0.0f); }

// validFrom is counted in input frames since the last state reset, not in output frames; the
// kernel subtracts the delay itself.
OpPtr makeMaskedDelayOp(int axis, std::int64_t frames, std::int64_t validFrom, float fill) {
  return std::make_shared<DelayOp>(axis, frames, true, validFrom, fill);
}

}  // namespace platform::onnxrt
