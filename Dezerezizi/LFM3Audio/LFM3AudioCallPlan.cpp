/*
 * Turns a count of positions into fixed-size model calls and computes the numbers those calls take
 * as inputs. The plan gives each chunk a slot, a size and a padding count; the rotary tables,
 * masks, write position and embedding rows are then filled from such numbers. The fills for
 * tables, masks and rows exist twice: the span form does the arithmetic on dense halves, and the
 * array form passes through one shared writer that handles element type and strides. Nothing is
 * kept between calls here except the audio cursor, which the caller owns and passes back in for
 * the next chunk.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioCallPlan.h"
#include "platform/dsp/Simd/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "platform/ml/Arrays/ElementCopy.h"

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace dezerezizi {

namespace {

// Writes `count` halves into the array in linear order: straight into
// dense half storage, else through a dense copy and the array's strides.
void lfm3WriteHalves(const MultiArray& array, std::int64_t count, const char* what,
                     const std::function<void(std::span<std::uint16_t>)>& write) {
  // Checked before the writer runs, so neither path below can run past the array. A larger array
  // is accepted.
  if (array.count() < count) {
    throw LFM3AudioError::processingFailed(std::string(what) + " holds fewer than " + std::to_string(count) +
                                           " values");
  }
  if (array.dataType() == MultiArrayDataType::float16 && array.isContiguous()) {
    // The writer works in place here, so if it throws halfway, the values it has already written
    // stay in the array.
    write({array.data<std::uint16_t>(), static_cast<std::size_t>(count)});
    return;
  }
  // On this path the array is touched only after the writer has returned, so a throwing writer
  // leaves it as it was.
  std::vector<std::uint16_t> scratch(static_cast<std::size_t>(count));
  write(scratch);
  copyValues(array, MultiArray(scratch.data(), {count}, MultiArrayDataType::float16, {1}));
}

// Single precision to half precision, nearest even, through the runtime's
// element copy.
void lfm3ToHalves(std::span<const float> from, std::span<std::uint16_t> to) {
  // The length comes from the source alone; the destination must hold at least as many halves.
  const std::int64_t shape[1] = {static_cast<std::int64_t>(from.size())};
  const std::int64_t strides[1] = {1};
  platform::ml::copyElements(shape, {from.data(), platform::ml::ElementType::float32, strides},
                             {to.data(), platform::ml::ElementType::float16, strides});
}

// Cosines and sines of single-precision angles, in double precision and
// as vector loops: the angle less the nearest multiple of pi/2 (two-part
// constant with fused multiply-adds, exact far beyond the context's
// positions), series to the 15th power on [-pi/4, pi/4], the quadrant by
// selection. Good to about 1e-14, so each value is the angle's cosine
// rounded once to single precision, as the mathematics library gives it.
// Built twice, for AVX2 with FMA and for any x86-64, chosen at load; ISO
// mode contracts nothing, so both give the same bits.
TIRLOW_VECTOR_CLONES
void lfm3SinCosWide(const double* __restrict x, double* __restrict cosines, double* __restrict sines, std::size_t n) {
  // pi/2 is split into its nearest double and the small remainder, so that subtracting k multiples
  // loses no more than the second part's rounding.
  constexpr double twoOverPi = 0.63661977236758134, pio2High = 1.5707963267948966, pio2Low = 6.123233995736766e-17;
  for (std::size_t i = 0; i < n; ++i) {
    // Rounded to the nearest integer by the magic-number addition (exact
    // below 2^51), which vectorises where a rounding call would not.
    constexpr double magic = 6755399441055744.0;  // 1.5 * 2^52
    // Adding the large constant pushes the fraction bits out of the mantissa, and subtracting it
    // leaves the rounded integer. This relies on the two operations not being reassociated. For x
    // = 3, x * 2/pi is about 1.91, so k is 2 and r becomes about -0.1416.
    const double k = (x[i] * twoOverPi + magic) - magic;
    double r = std::fma(-k, pio2High, x[i]);
    r = std::fma(-k, pio2Low, r);
    const double r2 = r * r;
    const double sinR =
        r + r * r2 *
                (-1.0 / 6 +
                 r2 * (1.0 / 120 +
                       r2 * (-1.0 / 5040 +
                             r2 * (1.0 / 362880 + r2 * (-1.0 / 39916800 +
                                                        r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0)))))));
    const double cosR =
        1.0 +
        r2 * (-0.5 +
              r2 * (1.0 / 24 + r2 * (-1.0 / 720 +
                                     r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 + r2 * (1.0 / 479001600.0 +
                                                                                      r2 * (-1.0 / 87178291200.0)))))));
    // The mask also works for negative k in two's complement: -1 & 3 is 3, the quadrant just
    // before zero. k has to fit an int for this.
    const int quadrant = static_cast<int>(k) & 3;
    const bool odd = (quadrant & 1) != 0;
    // An odd number of quarter turns swaps the two series. The signs follow from the quadrant: for
    // x = 3 it is 2, so the cosine is -cos(-0.1416), about -0.990, and the sine is -sin(-0.1416),
    // about 0.141.
    const double c = odd ? sinR : cosR, s = odd ? cosR : sinR;
    cosines[i] = (quadrant == 1 || quadrant == 2) ? -c : c;
    sines[i] = quadrant >= 2 ? -s : s;
  }
}

void lfm3SinCos(const float* angles, float* cosines, float* sines, std::size_t n) {
  // Widening a float to double is exact, so the only rounding to single precision happens at the
  // end.
  std::vector<double> x(angles, angles + n), c(n), s(n);
  lfm3SinCosWide(x.data(), c.data(), s.data(), n);
  for (std::size_t i = 0; i < n; ++i) {
    cosines[i] = static_cast<float>(c[i]);
    sines[i] = static_cast<float>(s[i]);
  }
}

}  // namespace

std::vector<LFM3AudioChunk> LFM3AudioChunk::plan(std::int64_t count, std::span<const std::int64_t> buckets,
                                                 bool padFirst, std::int64_t start) {
  std::vector<std::int64_t> sizes;
  for (const auto b : buckets) {
    // Buckets of 0 or less are dropped because a 0 would keep the greedy loop below from ever
    // reducing n.
    if (b > 0) sizes.push_back(b);
  }
  // Descending order serves both branches: the front is the largest bucket, and the greedy loop
  // tries big calls first.
  std::sort(sizes.begin(), sizes.end(), std::greater<>());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  std::vector<LFM3AudioChunk> chunks;
  if (sizes.empty() || count < 1) return chunks;
  // Padding goes in front of the first call, so the last real position ends exactly at the end of
  // the last call. With count 70 and buckets 64, 16 and 4, the remainder is 6, giving {0, 16, 10}
  // and then {16, 64, 0}.
  if (padFirst && start == 0) {
    const std::int64_t big = sizes.front(), full = count / big, d = count % big;
    std::int64_t slot = 0;
    if (d > 0) {
      // The smallest bucket that holds the remainder; the largest does.
      std::int64_t m = big;
      // As the sizes descend, the last one that still holds d is the smallest that fits.
      for (const auto b : sizes) {
        if (b >= d) m = b;
      }
      chunks.push_back({0, m, m - d});
      slot = m;
    }
    // When there was no remainder, slot is still 0 and the full calls start at the first slot.
    for (std::int64_t k = 0; k < full; ++k) chunks.push_back({slot + k * big, big, 0});
    return chunks;
  }
  std::int64_t s = start, n = count;
  // Without padding, count 70 from slot 10 with buckets 64 and 16 gives one call of 64 at slot 10,
  // then six single calls at slots 74 to 79.
  for (const auto b : sizes) {
    while (n >= b) {
      chunks.push_back({s, b, 0});
      s += b;
      n -= b;
    }
  }
  // Single calls are issued even when 1 is not among the buckets, so the caller needs a function
  // for size 1.
  while (n > 0) {
    chunks.push_back({s, 1, 0});
    s += 1;
    n -= 1;
  }
  return chunks;
}

LFM3AudioRope::LFM3AudioRope(std::int64_t pairs, std::int64_t dim, double theta) : headDim(dim) {
  // invFreq stays empty in this case, and fill then writes nothing.
  if (headDim < 2) return;
  const std::int64_t half = headDim / 2;
  invFreq.resize(static_cast<std::size_t>(half), 0.0f);
  const float base = static_cast<float>(theta), width = static_cast<float>(headDim);
  // Entry i is theta to the power -2i / headDim; with headDim 8 and theta 10000 these are 1, 0.1,
  // 0.01 and 0.001. Entries from `pairs` on keep 0, so their angle is 0 at any position, with
  // cosine 1 and sine 0.
  for (std::int64_t i = 0; i < half && i < pairs; ++i) {
    invFreq[static_cast<std::size_t>(i)] = 1.0f / std::pow(base, static_cast<float>(2 * i) / width);
  }
}

void LFM3AudioRope::fill(std::int64_t p0, std::int64_t q, std::span<std::uint16_t> cos,
                         std::span<std::uint16_t> sin) const {
  const std::int64_t half = static_cast<std::int64_t>(invFreq.size());
  const auto n = static_cast<std::size_t>(q * headDim);
  if (cos.size() < n || sin.size() < n) throw LFM3AudioError::processingFailed("rotary table row overflow");
  if (half == 0) return;
  // One half row per position, rounded to halves in one pass, then each
  // row's two halves written from it.
  const auto halves = static_cast<std::size_t>(q * half);
  std::vector<float> angles(halves), c(halves), s(halves);
  for (std::int64_t i = 0; i < q; ++i) {
    // A position converts to float exactly up to 2^24; the product below is then rounded to single
    // precision before the cosine is taken.
    const float position = static_cast<float>(p0 + i);
    for (std::int64_t j = 0; j < half; ++j) {
      angles[static_cast<std::size_t>(i * half + j)] = invFreq[static_cast<std::size_t>(j)] * position;
    }
  }
  lfm3SinCos(angles.data(), c.data(), s.data(), halves);
  std::vector<std::uint16_t> ch(halves), sh(halves);
  lfm3ToHalves(c, ch);
  lfm3ToHalves(s, sh);
  // The row stride in the destinations is headDim, while the source rows are only half as wide.
  for (std::int64_t i = 0; i < q; ++i) {
    const std::uint16_t* cr = ch.data() + i * half;
    const std::uint16_t* sr = sh.data() + i * half;
    std::uint16_t* co = cos.data() + i * headDim;
    std::uint16_t* so = sin.data() + i * headDim;
    std::copy_n(cr, half, co);
    std::copy_n(cr, half, co + half);
    std::copy_n(sr, half, so);
    std::copy_n(sr, half, so + half);
  }
}

void LFM3AudioRope::fill(std::int64_t p0, std::int64_t q, const MultiArray& cos, const MultiArray& sin) const {
  const std::int64_t n = q * headDim;
  // One computation serves both arrays. The cosine array is written before the sine array's size
  // is checked, so a failure on the second leaves the first filled.
  std::vector<std::uint16_t> c(static_cast<std::size_t>(n)), s(static_cast<std::size_t>(n));
  fill(p0, q, c, s);
  lfm3WriteHalves(cos, n, "rotary cosine",
                  [&](std::span<std::uint16_t> to) { std::copy(c.begin(), c.end(), to.begin()); });
  lfm3WriteHalves(sin, n, "rotary sine",
                  [&](std::span<std::uint16_t> to) { std::copy(s.begin(), s.end(), to.begin()); });
}

namespace LFM3AudioMasks {

void fillGlobal(std::span<std::uint16_t> mask, std::int64_t columns, std::int64_t slotStart, std::int64_t q,
                std::int64_t nPad) {
  if (columns < 1 || q < 1) return;
  if (static_cast<std::int64_t>(mask.size()) < q * columns)
    throw LFM3AudioError::processingFailed("mask_g row overflow");
  for (std::int64_t i = 0; i < q; ++i) {
    std::uint16_t* row = mask.data() + i * columns;
    const std::int64_t slot = slotStart + i;
    // A slot at or beyond the last column sees up to the final column.
    const std::int64_t last = std::min(slot, columns - 1);  // last visible column
    std::int64_t first = 0;
    // Rows of real positions skip the padding, while padding rows still see from column 0 to
    // themselves and so never end up with nothing visible. With 8 columns, slotStart 0 and nPad 2,
    // row 1 sees columns 0 and 1, row 2 only column 2, and row 3 columns 2 and 3.
    if (nPad >= 1 && slot >= nPad) first = std::min(columns, nPad);
    // Keeps the three fills in order when the padding covers the whole row; the visible run is
    // then empty.
    const std::int64_t end = std::max<std::int64_t>(last + 1, first);
    std::fill(row, row + first, hidden);
    std::fill(row + first, row + end, visible);
    std::fill(row + end, row + columns, hidden);
  }
}

void fillGlobal(const MultiArray& mask, std::int64_t slotStart, std::int64_t q, std::int64_t nPad) {
  const auto& shape = mask.shape();
  // A mask of lower rank uses its last dimension as the key count. An empty shape gives 0 columns,
  // and the fill returns without writing.
  const std::int64_t columns = shape.size() >= 4 ? shape[3] : (shape.empty() ? 0 : shape.back());
  lfm3WriteHalves(mask, q * columns, "mask_g",
                  [&](std::span<std::uint16_t> to) { fillGlobal(to, columns, slotStart, q, nPad); });
}

void fillSliding(std::span<std::uint16_t> mask, std::int64_t slotStart, std::int64_t q, std::int64_t nPad,
                 std::int64_t fifoLen, std::int64_t slidingWindow) {
  const std::int64_t width = fifoLen + q;
  if (width < 1 || q < 1) return;
  if (static_cast<std::int64_t>(mask.size()) < q * width) throw LFM3AudioError::processingFailed("mask_s row overflow");
  // Column c stands for key firstKey + c. Early in a sequence firstKey is negative, and since lo
  // is at least 0, the window columns that hold no key yet stay hidden.
  const std::int64_t firstKey = slotStart - fifoLen;  // key of column 0
  for (std::int64_t i = 0; i < q; ++i) {
    std::uint16_t* row = mask.data() + i * width;
    const std::int64_t slot = slotStart + i;
    // Visible keys form one run: max(0, slot - window + 1) ... slot, kept
    // on the row's side of the padding.
    std::int64_t lo = std::max<std::int64_t>(0, slot - slidingWindow + 1), hi = slot;
    // A padding row's run ends at its own slot, so it reaches no real key; a real row starts at
    // nPad at the earliest. With nPad 2 and a window of 3, slot 3 sees keys 2 and 3 but not 1.
    if (nPad > 0) {
      if (slot < nPad) {
        hi = std::min(hi, nPad - 1);
      } else {
        lo = std::max(lo, nPad);
      }
    }
    // Converts keys to columns. With fifoLen 4, slotStart 10, a window of 3 and no padding, column
    // 0 is key 6, so slot 10 sees keys 8 to 10 in columns 2 to 4.
    const std::int64_t from = std::clamp<std::int64_t>(lo - firstKey, 0, width);
    // `to` is exclusive and never below `from`, so a run that lies outside the columns becomes
    // empty instead of reversing the fills.
    const std::int64_t to = std::clamp<std::int64_t>(hi - firstKey + 1, from, width);
    std::fill(row, row + from, hidden);
    std::fill(row + from, row + to, visible);
    std::fill(row + to, row + width, hidden);
  }
}

void fillSliding(const MultiArray& mask, std::int64_t slotStart, std::int64_t q, std::int64_t nPad,
                 std::int64_t fifoLen, std::int64_t slidingWindow) {
  lfm3WriteHalves(mask, q * (fifoLen + q), "mask_s",
                  [&](std::span<std::uint16_t> to) { fillSliding(to, slotStart, q, nPad, fifoLen, slidingWindow); });
}

void fillWritePosition(const MultiArray& writePos, std::int64_t slotStart) {
  if (writePos.count() < 1) throw LFM3AudioError::processingFailed("write_pos holds no value");
  // The slot is narrowed to 32 bits first; a double holds any such value exactly.
  writePos.setValue(0, static_cast<double>(static_cast<std::int32_t>(slotStart)));
}

void fillOneHot(const MultiArray& oneHot, std::int64_t slotStart) {
  // Cleared first so that a 1 from an earlier slot cannot remain; a slot outside the array leaves
  // only zeros.
  fill(oneHot, 0.0);
  if (slotStart >= 0 && slotStart < oneHot.count()) oneHot.setValue(slotStart, 1.0);
}

}  // namespace LFM3AudioMasks

// The braces set the members by position, so these three factories depend on the order in which
// the struct declares them.
LFM3AudioFeed LFM3AudioFeed::tokens(std::vector<std::int32_t> ids) { return {Kind::tokens, std::move(ids), {}, 0}; }
LFM3AudioFeed LFM3AudioFeed::embeddings(std::vector<std::uint16_t> rows) {
  return {Kind::embeddings, {}, std::move(rows), 0};
}
LFM3AudioFeed LFM3AudioFeed::tokensWithAudio(std::vector<std::int32_t> ids, std::vector<std::uint16_t> audio,
                                             std::int32_t placeholder) {
  return {Kind::tokensWithAudio, std::move(ids), std::move(audio), placeholder};
}

void LFM3AudioEmbeddingTable::fill(std::span<std::uint16_t> destination, const LFM3AudioFeed& feed, std::int64_t offset,
                                   std::int64_t count, std::int64_t& audioCursor) const {
  if (count <= 0) return;
  const auto rowBytes = static_cast<std::size_t>(hidden) * sizeof(std::uint16_t);
  // The sizes are checked before the first copy, so a wrong offset or a short destination writes
  // nothing.
  if (offset < 0 || static_cast<std::int64_t>(destination.size()) < count * hidden) {
    throw LFM3AudioError::processingFailed("row overflow");
  }
  if (feed.kind == LFM3AudioFeed::Kind::embeddings) {
    if (static_cast<std::int64_t>(feed.rows.size()) < hidden * (offset + count)) {
      throw LFM3AudioError::processingFailed("row overflow");
    }
    // Embedding feeds are already input rows: no table lookup takes place and the audio cursor
    // does not move.
    std::memcpy(destination.data(), feed.rows.data() + offset * hidden, rowBytes * static_cast<std::size_t>(count));
    return;
  }
  if (static_cast<std::int64_t>(feed.ids.size()) < offset + count)
    throw LFM3AudioError::processingFailed("row overflow");
  for (std::int64_t r = 0; r < count; ++r) {
    const std::int32_t id = feed.ids[static_cast<std::size_t>(offset + r)];
    std::uint16_t* row = destination.data() + r * hidden;
    // Tested before the range check below, so the placeholder may be an id outside the vocabulary.
    if (feed.kind == LFM3AudioFeed::Kind::tokensWithAudio && id == feed.placeholder) {
      const std::int64_t t = audioCursor;
      if (t < 0 || static_cast<std::int64_t>(feed.rows.size()) < hidden * (t + 1)) {
        throw LFM3AudioError::processingFailed("more placeholders than audio rows");
      }
      std::memcpy(row, feed.rows.data() + t * hidden, rowBytes);
      // The caller starts the cursor once per forward call and passes it on from chunk to chunk.
      // If two chunks hold one placeholder each, the first takes audio row 0 and leaves the cursor
      // at 1, and the second takes row 1.
      audioCursor = t + 1;
      continue;
    }
    // The table's real length is checked besides vocab, so a table shorter than its stated size
    // fails here instead of being read past its end. The id is widened before the multiplication
    // to avoid 32-bit overflow.
    if (id < 0 || id >= vocab ||
        static_cast<std::int64_t>(data.size()) < (static_cast<std::int64_t>(id) + 1) * hidden) {
      throw LFM3AudioError::processingFailed("token id " + std::to_string(id) + " out of range");
    }
    std::memcpy(row, data.data() + static_cast<std::int64_t>(id) * hidden, rowBytes);
  }
}

void LFM3AudioEmbeddingTable::fill(const MultiArray& destination, const LFM3AudioFeed& feed, std::int64_t offset,
                                   std::int64_t count, std::int64_t& audioCursor) const {
  lfm3WriteHalves(destination, count * hidden, "embedding input",
                  [&](std::span<std::uint16_t> to) { fill(to, feed, offset, count, audioCursor); });
}

}  // namespace dezerezizi
