// Two-dimensional convolutions over output rows, for the planes a product
// serves badly: a depthwise filter (one channel's plane, nine taps, no
// product to speak of) and one input channel into many filters (a product
// only as deep as the kernel). Each input row a kernel row reads is split
// once into its phases (every stride-th value from each start, zero where
// padded), so that the taps of eight neighbouring outputs are eight
// neighbouring values of one phase: plain vector loads in place of strided
// gathers or columns copied for a shallow product. A depthwise plane at
// stride 2 along the width skips the phases: two vectors loaded from its
// input row hold two taps of eight outputs, taken apart in registers
// (7.3-8.5 ms against 5.4-5.5 for 256 planes of 751 x 64 on one Zen 3 core,
// the split rows' stores and loads gone). A 3 x 3 one at stride 2 both ways
// goes down the plane in strips of 16 outputs, each input row taken apart
// once for the two output rows that read it, the lanes past a row's ends
// cleared after a plain load where the plane holds them (0.019 ms against
// 0.043 for 8 planes of 376 x 32: the masked loads were half the time).
#pragma once

#include <cstdint>
#include <memory>

namespace platform::onnxrt::planeconv {

struct Geometry {
  std::int64_t height = 1, width = 1, outHeight = 1, outWidth = 1;
  std::int64_t kh = 1, kw = 1, sh = 1, sw = 1, ph = 0, pw = 0;  // undilated
};

// Kernels of more taps than this take the general road.
inline constexpr std::int64_t kMaxTaps = 64;

// Whether these kernels serve the geometry on this processor (AVX2 with
// FMA, at most kMaxTaps taps).
bool serves(const Geometry& g) noexcept;

// Rows [oh0, oh1) of one depthwise plane: y[oh][ow] = bias + the sum over
// the taps, row by row and in each row in order, of w[kh][kw] *
// x[oh sh + kh - ph][ow sw + kw - pw] (zeros outside the plane), clamped
// at zero when `relu`. y is the whole output plane. `next`: the plane to be
// read next, if known (asked for ahead of its reads).
void depthwiseRows(const Geometry& g, const float* x, const float* w, float bias, float* y, std::int64_t oh0,
                   std::int64_t oh1, bool relu, const float* next = nullptr);

// Rows [oh0, oh1) of every filter's plane from one input channel: as
// depthwiseRows with filter m's taps at w[m kh kw], its bias bias[m] (null:
// zero) and its plane at y + m outHeight outWidth. `around`: the outputs
// are stored past the caches (an output far larger than they are, which
// would only push the input out and come back from memory anyway).
void oneChannelRows(const Geometry& g, const float* x, const float* w, const float* bias, std::int64_t filters,
                    float* y, std::int64_t oh0, std::int64_t oh1, bool relu, bool around);

class Phases;

// One input channel's rows split into their phases once for runs of
// oneChannelRowsInto calls that each go through output rows in order (a
// call per row would split each input row anew). x: the channel's plane,
// read while the object lives; `span`: the most input rows the runs read
// together (the calls may go back that far, to rows still held).
class SplitRows {
 public:
  SplitRows(const Geometry& g, const float* x, std::int64_t span = 0);
  ~SplitRows();
  SplitRows(const SplitRows&) = delete;
  SplitRows& operator=(const SplitRows&) = delete;

 private:
  friend void oneChannelRowsInto(SplitRows&, const float*, const float*, std::int64_t, float*, std::int64_t,
                                 std::int64_t, std::int64_t, bool);
  Geometry g_;
  const float* x_;
  std::unique_ptr<Phases> phases_;
};

// As oneChannelRows over the geometry and plane of `rows`, row oh of
// filter m at y + m filterStride + (oh - oh0) outWidth: rows into a buffer
// of a few rows that a next step reads while they are in the cache.
void oneChannelRowsInto(SplitRows& rows, const float* w, const float* bias, std::int64_t filters, float* y,
                        std::int64_t filterStride, std::int64_t oh0, std::int64_t oh1, bool relu);

// Whether depthwiseRowFrom serves the geometry: served, stride 2 along the
// width, at most eight taps wide.
bool servesByRowPointers(const Geometry& g) noexcept;

// One output row oh of a depthwise plane, as depthwiseRows, from its input
// rows: rows[kh] is input row oh sh + kh - ph (null where that lies outside
// the plane, read as zeros). The same sums in the same order.
void depthwiseRowFrom(const Geometry& g, const float* const* rows, const float* w, float bias, float* row,
                      bool relu);

// Floats of zeros before and after each input row that depthwiseRowFromPadded
// reads, in place of the masked loads at the rows' ends.
struct RowPads {
  std::int64_t before = 0, after = 0;
};
RowPads rowPads(const Geometry& g) noexcept;

// As depthwiseRowFrom, each row in the plane with rowPads(g) zeros about
// it (+0, as the masked loads read): the same sums, no masked load.
// `around`: the outputs are stored past the caches where the row lies on
// a vector's bounds (storesDone() orders them).
void depthwiseRowFromPadded(const Geometry& g, const float* const* rows, const float* w, float bias, float* row,
                            bool relu, bool around);
// As depthwiseRowFromPadded for output rows oh and oh + 1 at once: rows[kh]
// and rows[kh + g.kh] their input rows, the second's outputs at row +
// outWidth (twice the independent sums for narrow rows).
void depthwiseTwoRowsFromPadded(const Geometry& g, const float* const* rows, const float* w, float bias, float* row,
                                bool relu, bool around);
// Orders the stores past the caches made before it.
void storesDone() noexcept;

// Outputs of more bytes than this are stored past the caches: a subsampling's
// first layer writes 49 MiB of them (256 filters of 751 x 64), in half the
// time so on Zen 3, where each line was read in before being written.
inline constexpr std::int64_t kAroundBytes = std::int64_t{16} << 20;

}  // namespace platform::onnxrt::planeconv
