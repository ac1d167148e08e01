// Replaces the program's whole operator new and delete family with one that
// counts every allocation, so a test can tell that a stretch of code
// allocated nothing. Include it in one source of a program only: the
// replacements are the program's own definitions. The whole family is
// replaced, since a library's nothrow or array new paired with a delete of
// ours (or the other way round) would mix two allocators. None is inlined:
// the compiler would then see free() given what operator new returned and
// warn of a mismatch it cannot tell is ours.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace platform::counting {

inline std::atomic<long> countedAllocations{0};

inline void* counted(std::size_t size, std::size_t alignment = 0) noexcept {
  countedAllocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

inline void* countedOrThrow(std::size_t size, std::size_t alignment = 0) {
  if (void* p = counted(size, alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace platform::counting

__attribute__((noinline)) void* operator new(std::size_t size) { return platform::counting::countedOrThrow(size); }
__attribute__((noinline)) void* operator new[](std::size_t size) { return platform::counting::countedOrThrow(size); }
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return platform::counting::counted(size);
}
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return platform::counting::counted(size);
}
__attribute__((noinline)) void* operator new(std::size_t size, std::align_val_t a) {
  return platform::counting::countedOrThrow(size, std::size_t(a));
}
__attribute__((noinline)) void* operator new[](std::size_t size, std::align_val_t a) {
  return platform::counting::countedOrThrow(size, std::size_t(a));
}
__attribute__((noinline)) void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return platform::counting::counted(size, std::size_t(a));
}
__attribute__((noinline)) void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return platform::counting::counted(size, std::size_t(a));
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
