// A pointwise convolution over planes laid out channel by channel (NCHW)
// as the product it is, filters by channels times channels by positions,
// straight into the output planes: a tile of six filters by 16 positions
// in registers, the input's 16 positions of every channel read in place
// (a panel that stays in the first-level cache while the filters pass
// it), the bias and a Relu applied as the tile is stored. The product
// taken the other way round (positions by channels, with the weights
// packed) left its result to be transposed back into planes and passed
// over again for the bias and Relu: 23-28 ms against 18-20 for 256 into
// 256 channels over 376 x 32 on one Zen 3 core.
#pragma once

#include <cstdint>

namespace platform::onnxrt::pointwise {

// Channels whose 16-position panel (and a tile's filter rows) stay in a
// core's first-level cache: more take the general road.
inline constexpr std::int64_t kMaxChannels = 256;

// Positions a tile covers; runs of them are what callers share out.
inline constexpr std::int64_t kPanel = 16;

// Whether the kernel serves `channels` input channels on this processor
// (AVX2 with FMA).
bool serves(std::int64_t channels) noexcept;

// Positions [p0, p1) of every filter's plane: y[m][p] = (the sum over c in
// order of w[m][c] x[c][p]) + bias[m] (null: no bias), clamped at zero as
// Relu's own kernel clamps when `relu`. x holds `channels` planes of
// `positions`, y `filters` of them; w is filters x channels, row-major.
void positions(const float* x, std::int64_t channels, std::int64_t positions, const float* w, const float* bias,
               std::int64_t filters, float* y, std::int64_t p0, std::int64_t p1, bool relu);

}  // namespace platform::onnxrt::pointwise
