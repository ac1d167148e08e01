// The processor a benchmark ran on, in one line for its output: name,
// the vector extensions the kernels care about, the data caches of one
// core, the runtime's kernel level and OpenBLAS's kernel. Kernel speeds
// mean little without it: block sizes follow the caches and kernels the
// extensions, and OpenBLAS picks its own kernel by processor model.
#pragma once

#include "platform/onnxrt/Kernels/Simd.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" char* openblas_get_corename(void);

namespace bench {

inline std::string processorReport() {
  std::string name = "unknown processor", flags;
  {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    bool haveName = false, haveFlags = false;
    while ((!haveName || !haveFlags) && std::getline(cpuinfo, line)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
      const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
      if (key == "model name" && !haveName) {
        name = value;
        haveName = true;
      } else if (key == "flags" && !haveFlags) {
        flags = " " + value + " ";
        haveFlags = true;
      }
    }
  }
  std::ostringstream out;
  out << name << ";";
  const std::vector<std::pair<const char*, const char*>> extensions = {
      {"avx2", "AVX2"},           {"fma", "FMA"},         {"f16c", "F16C"},
      {"avx512f", "AVX-512F"},    {"avx512_vnni", "VNNI"}, {"avx_vnni", "AVX-VNNI"},
      {"avx512_bf16", "BF16"},    {"amx_tile", "AMX"}};
  bool any = false;
  for (const auto& [flag, shown] : extensions) {
    if (flags.find(std::string(" ") + flag + " ") == std::string::npos) continue;
    out << (any ? " " : " ") << shown;
    any = true;
  }
  if (!any) out << " no AVX2";
  const auto kib = [](int what) {
    const long v = sysconf(what);
    return v > 0 ? std::to_string(v >> 10) + " KiB" : std::string("?");
  };
  out << "; L1d " << kib(_SC_LEVEL1_DCACHE_SIZE) << ", L2 " << kib(_SC_LEVEL2_CACHE_SIZE) << ", L3 "
      << kib(_SC_LEVEL3_CACHE_SIZE);
  using platform::onnxrt::simd::Level;
  const Level level = platform::onnxrt::simd::level();
  out << "; kernels " << (level == Level::avx512 ? "AVX-512" : level == Level::avx2 ? "AVX2" : "scalar");
  out << "; OpenBLAS " << openblas_get_corename();
  return out.str();
}

}  // namespace bench
