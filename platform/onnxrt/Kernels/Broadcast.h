// Iteration over a broadcast: the output's elements with, for each input,
// the offset of the element that meets it. Dimensions that broadcast alike
// are merged, so the inner loop runs over the longest stretch possible.
#pragma once

#include "platform/onnxrt/Core/Tensor.h"

#include "platform/onnxrt/Kernels/SmallIndex.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::onnxrt {

struct BroadcastLayout {
  Shape dims;                  // merged output dimensions
  std::vector<Shape> strides;  // per input: element stride per merged dimension (0 = broadcast)
  std::int64_t count = 0;      // output elements
  std::int64_t inner() const { return dims.empty() ? 1 : dims.back(); }
  std::int64_t rows() const { return inner() == 0 ? 0 : count / inner(); }
};

BroadcastLayout planBroadcast(const Shape& output, std::span<const Shape> inputs);

// Calls row(offsets, outputOffset, n, innerStrides) for each run of the
// innermost merged dimension in rows [first, last).
template <std::size_t N, class Row>
void forEachRow(const BroadcastLayout& layout, std::int64_t first, std::int64_t last, Row&& row) {
  const std::size_t rank = layout.dims.size();
  const std::int64_t n = layout.inner();
  std::array<std::int64_t, N> innerStride{};
  for (std::size_t k = 0; k < N; ++k) innerStride[k] = rank ? layout.strides[k][rank - 1] : 0;
  if (rank <= 1) {
    if (first < last) {
      std::array<std::int64_t, N> offsets{};
      row(offsets, std::int64_t{0}, n, innerStride);
    }
    return;
  }
  // Index of the first row over the outer dimensions.
  SmallIndex index(rank - 1);
  std::array<std::int64_t, N> offsets{};
  std::int64_t rest = first;
  for (std::size_t d = rank - 1; d-- > 0;) {
    index[d] = rest % layout.dims[d];
    rest /= layout.dims[d];
    for (std::size_t k = 0; k < N; ++k) offsets[k] += index[d] * layout.strides[k][d];
  }
  for (std::int64_t r = first; r < last; ++r) {
    row(offsets, r * n, n, innerStride);
    for (std::size_t d = rank - 1; d-- > 0;) {
      ++index[d];
      for (std::size_t k = 0; k < N; ++k) offsets[k] += layout.strides[k][d];
      if (index[d] < layout.dims[d]) break;
      for (std::size_t k = 0; k < N; ++k) offsets[k] -= index[d] * layout.strides[k][d];
      index[d] = 0;
    }
  }
}

}  // namespace platform::onnxrt
