#include "platform/onnxrt/Kernels/StridedCopy.h"

#include "platform/onnxrt/Kernels/SmallIndex.h"

#include <cstring>
#include <vector>

namespace platform::onnxrt {

StridedView simplified(StridedView view) {
  StridedView out;
  out.offset = view.offset;
  for (std::size_t i = 0; i < view.shape.size(); ++i) {
    if (view.shape[i] == 1) continue;
    if (!out.shape.empty() && out.strides.back() == view.strides[i] * view.shape[i]) {
      out.shape.back() *= view.shape[i];
      out.strides.back() = view.strides[i];
    } else {
      out.shape.push_back(view.shape[i]);
      out.strides.push_back(view.strides[i]);
    }
  }
  return out;
}

namespace {

template <class T>
void copyTyped(T* dst, const T* src, const StridedView& v) {
  const std::size_t rank = v.shape.size();
  if (rank == 0) {
    dst[0] = src[v.offset];
    return;
  }
  const std::int64_t n = v.shape[rank - 1];
  const std::int64_t s = v.strides[rank - 1];
  std::int64_t rows = 1;
  for (std::size_t i = 0; i + 1 < rank; ++i) rows *= v.shape[i];
  if (n == 0 || rows == 0) return;
  SmallIndex index(rank);
  std::int64_t offset = v.offset;
  for (std::int64_t r = 0; r < rows; ++r) {
    const T* in = src + offset;
    if (s == 1) {
      std::memcpy(dst, in, static_cast<std::size_t>(n) * sizeof(T));
    } else {
      for (std::int64_t i = 0; i < n; ++i) dst[i] = in[i * s];
    }
    dst += n;
    for (std::size_t d = rank - 1; d-- > 0;) {
      ++index[d];
      offset += v.strides[d];
      if (index[d] < v.shape[d]) break;
      offset -= index[d] * v.strides[d];
      index[d] = 0;
    }
  }
}

}  // namespace

void copyStrided(void* dst, const void* src, const StridedView& view, std::size_t elementSize) {
  switch (elementSize) {
    case 1: copyTyped(static_cast<std::uint8_t*>(dst), static_cast<const std::uint8_t*>(src), view); break;
    case 2: copyTyped(static_cast<std::uint16_t*>(dst), static_cast<const std::uint16_t*>(src), view); break;
    case 4: copyTyped(static_cast<std::uint32_t*>(dst), static_cast<const std::uint32_t*>(src), view); break;
    default: copyTyped(static_cast<std::uint64_t*>(dst), static_cast<const std::uint64_t*>(src), view); break;
  }
}

}  // namespace platform::onnxrt
