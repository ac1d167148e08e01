// Memory for weights and large values. Blocks of several MiB are laid on
// 2 MiB boundaries and asked for as transparent huge pages: the first touch
// of a gigabyte of weights then takes a few hundred page faults instead of
// a quarter of a million (each costly under a hypervisor).
#pragma once

#include <cstddef>

namespace platform::onnxrt {

// At least `alignment` (a power of two, at most 4096) aligned; not cleared.
// Null when the memory is not there. Freed with std::free.
void* allocateLarge(std::size_t bytes, std::size_t alignment) noexcept;

}  // namespace platform::onnxrt
