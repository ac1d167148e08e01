#include "platform/onnxrt/Kernels/Broadcast.h"

namespace platform::onnxrt {

BroadcastLayout planBroadcast(const Shape& output, std::span<const Shape> inputs) {
  const std::size_t rank = output.size();
  const std::size_t n = inputs.size();
  // Aligned input dimensions (1 where the input has fewer axes).
  std::vector<Shape> dims(n, Shape(rank, 1));
  for (std::size_t k = 0; k < n; ++k) {
    const Shape& s = inputs[k];
    for (std::size_t i = 0; i < s.size(); ++i) dims[k][rank - s.size() + i] = s[i];
  }
  BroadcastLayout layout;
  layout.count = elementCount(output);
  layout.strides.assign(n, {});
  // Drop axes of length 1, merge neighbours that broadcast alike.
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < rank; ++i) {
    if (output[i] != 1) kept.push_back(i);
  }
  std::vector<std::vector<bool>> full(n);
  for (std::size_t i : kept) {
    const bool canMerge = !layout.dims.empty() && [&] {
      for (std::size_t k = 0; k < n; ++k) {
        if (full[k].back() != (dims[k][i] != 1)) return false;
      }
      return true;
    }();
    if (canMerge) {
      layout.dims.back() *= output[i];
    } else {
      layout.dims.push_back(output[i]);
      for (std::size_t k = 0; k < n; ++k) full[k].push_back(dims[k][i] != 1);
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    Shape& strides = layout.strides[k];
    strides.assign(layout.dims.size(), 0);
    std::int64_t stride = 1;
    for (std::size_t d = layout.dims.size(); d-- > 0;) {
      if (full[k][d]) {
        strides[d] = stride;
        stride *= layout.dims[d];
      }
    }
  }
  return layout;
}

}  // namespace platform::onnxrt
