#include "platform/onnxrt/Core/LargeMemory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace platform::onnxrt {

namespace {
constexpr std::size_t pageBytes = 4096;
constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t mapFrom = std::size_t{1} << 20;
constexpr std::size_t hugeFrom = std::size_t{4} << 20;

constexpr std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A mapping of `bytes` (a multiple of `align`) starting on an `align`
// boundary: the slack of a larger mapping is unmapped again.
void* mapAligned(std::size_t bytes, std::size_t align) noexcept {
  const std::size_t slack = align > pageBytes ? align : 0;
  void* base = mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t aligned = roundUp(start, align);
  if (aligned > start) munmap(base, aligned - start);
  const std::uintptr_t end = start + bytes + slack;
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  return reinterpret_cast<void*>(aligned);
}
}  // namespace

void LargeFree::operator()(void* p) const noexcept {
  if (!p) return;
  if (mappedBytes > 0) {
    munmap(p, mappedBytes);
  } else {
    std::free(p);
  }
}

LargeBlock allocateLarge(std::size_t bytes, std::size_t alignment) noexcept {
  if (bytes >= mapFrom) {
    const std::size_t align = bytes >= hugeFrom ? hugePage : pageBytes;
    const std::size_t rounded = roundUp(bytes, align);
    void* p = mapAligned(rounded, align);
    if (!p) return LargeBlock(nullptr, LargeFree{});
    if (align == hugePage) madvise(p, rounded, MADV_HUGEPAGE);  // only advice: a refusal changes nothing
    return LargeBlock(p, LargeFree{rounded});
  }
  const std::size_t align = std::max<std::size_t>(alignment, alignof(std::max_align_t));
  return LargeBlock(std::aligned_alloc(align, roundUp(std::max<std::size_t>(bytes, 1), align)), LargeFree{});
}

void releaseFreeHeapMemory() noexcept { malloc_trim(0); }

}  // namespace platform::onnxrt
