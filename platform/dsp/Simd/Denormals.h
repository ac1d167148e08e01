// Flushes denormal numbers to zero while in scope. A recursive filter that
// decays on silence would otherwise crawl through denormal arithmetic,
// which costs a hundred times a normal operation on x86.
#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace platform::dsp {

class ScopedNoDenormals {
 public:
  ScopedNoDenormals() noexcept {
#if defined(__SSE__)
    saved_ = _mm_getcsr();
    _mm_setcsr(saved_ | 0x8040u);  // flush-to-zero and denormals-are-zero
#endif
  }
  ~ScopedNoDenormals() {
#if defined(__SSE__)
    _mm_setcsr(saved_);
#endif
  }
  ScopedNoDenormals(const ScopedNoDenormals&) = delete;
  ScopedNoDenormals& operator=(const ScopedNoDenormals&) = delete;

 private:
  unsigned saved_ = 0;
};

}  // namespace platform::dsp
