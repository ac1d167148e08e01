// Process CPU time beside wall time, for benchmarks that report both: on a
// shared machine the CPU time is the steadier figure.
#pragma once

#include <time.h>

#include <chrono>

namespace tirlow::benchtiming {

// Wall seconds since a steady-clock instant.
inline double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall and CPU seconds of the calls it times.
struct Timed {
  double wall = 0, cpu = 0;
  template <typename F>
  void add(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processSeconds();
    f();
    cpu += processSeconds() - cpuStart;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

}  // namespace tirlow::benchtiming
