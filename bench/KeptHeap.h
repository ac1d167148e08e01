// The heap keeps the pages it has once had, as in a long-lived process: on a
// virtual machine a page fault costs more than the work on the page, and
// whether the allocator hands a large buffer back to the kernel between two
// calls would otherwise decide the figures.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

namespace tirlow::bench {

inline void keepHeapPages() {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

// A benchmark program's main, with the heap keeping its pages.
inline int runKeepingHeapPages(int argc, char** argv) {
  keepHeapPages();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tirlow::bench
