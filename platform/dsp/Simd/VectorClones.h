// Marks a function to be compiled twice, for x86-64-v3 (AVX2, FMA) and for
// the baseline, the loader picking one by the processor.
#pragma once

// The clone resolvers run while the program is still being relocated, before
// ThreadSanitizer's runtime is up; its instrumented resolvers crash there.
#if defined(__SANITIZE_THREAD__)
#define TIRLOW_VECTOR_CLONES
#else
#define TIRLOW_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
