// Memory for weights and large values. Blocks of 1 MiB and more come
// straight from the system and go back to it when freed: the C library
// keeps freed blocks of up to 32 MiB in its heaps, where a model's
// weights, packed copies and run buffers, freed and made again between
// models and window lengths, pile up as resident memory no one uses.
// Blocks of several MiB are laid on 2 MiB boundaries and asked for as
// transparent huge pages: the first touch of a gigabyte of weights then
// takes a few hundred page faults instead of a quarter of a million (each
// costly under a hypervisor).
#pragma once

#include <cstddef>
#include <memory>

namespace platform::onnxrt {

struct LargeFree {
  std::size_t mappedBytes = 0;  // 0: from the C library's heap
  void operator()(void* p) const noexcept;
};
using LargeBlock = std::unique_ptr<void, LargeFree>;

// At least `alignment` (a power of two, at most 4096) aligned. Null when
// the memory is not there. Not cleared, unless isZeroed says so.
LargeBlock allocateLarge(std::size_t bytes, std::size_t alignment) noexcept;

// Whether the block came from the system, zeroed and not yet touched.
inline bool isZeroed(const LargeBlock& block) noexcept { return block && block.get_deleter().mappedBytes > 0; }

// Hands the C library's free heap memory back to the system, after work
// that freed much of it (a model loaded or let go).
void releaseFreeHeapMemory() noexcept;

}  // namespace platform::onnxrt
