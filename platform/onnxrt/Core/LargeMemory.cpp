#include "platform/onnxrt/Core/LargeMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>

namespace platform::onnxrt {

namespace {
constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t hugeFrom = std::size_t{4} << 20;
}  // namespace

void* allocateLarge(std::size_t bytes, std::size_t alignment) noexcept {
  const std::size_t align = bytes >= hugeFrom ? hugePage : std::max<std::size_t>(alignment, alignof(std::max_align_t));
  const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + align - 1) / align * align;
  void* p = std::aligned_alloc(align, rounded);
  if (p && bytes >= hugeFrom) madvise(p, rounded, MADV_HUGEPAGE);  // only advice: a refusal changes nothing
  return p;
}

}  // namespace platform::onnxrt
