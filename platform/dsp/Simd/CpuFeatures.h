// Which vector instruction sets this processor offers, asked once.
#pragma once

namespace platform::dsp {

// AVX2 together with FMA (x86-64-v3 level): the fast kernels need both.
bool hasAvx2Fma() noexcept;

}  // namespace platform::dsp
