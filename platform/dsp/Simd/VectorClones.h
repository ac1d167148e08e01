// Marks a function to be compiled twice, for x86-64-v3 (AVX2, FMA) and for
// the baseline, the loader picking one by the processor.
#pragma once

// The clone resolvers run while the program or library is still being
// relocated. ThreadSanitizer's instrumented resolvers crash there, as do
// resolvers with coverage hooks (the fuzz build's), which call into a PLT
// not yet relocated. gcc names ThreadSanitizer with __SANITIZE_THREAD__ and
// has no __has_feature; clang defines no __SANITIZE_* names.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(coverage_sanitizer)
#define TIRLOW_VECTOR_CLONES_DROPPED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TIRLOW_VECTOR_CLONES_DROPPED 1
#endif

#if defined(TIRLOW_VECTOR_CLONES_DROPPED)
#define TIRLOW_VECTOR_CLONES
#else
#define TIRLOW_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
