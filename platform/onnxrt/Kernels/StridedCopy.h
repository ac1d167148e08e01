// Copies of n-dimensional strided views into contiguous memory, for any
// element size.
#pragma once

#include "platform/onnxrt/Core/Tensor.h"

#include <cstddef>
#include <cstdint>

namespace platform::onnxrt {

struct StridedView {
  Shape shape;    // of the destination, contiguous
  Shape strides;  // source stride per axis, in elements (may be negative)
  std::int64_t offset = 0;  // source start, in elements
};

// Merges axes that are contiguous in both source and destination.
StridedView simplified(StridedView view);

class Parallel;

// Large copies split over the threads; transposes go in square blocks.
void copyStrided(void* dst, const void* src, const StridedView& view, std::size_t elementSize,
                 const Parallel& parallel);

}  // namespace platform::onnxrt
