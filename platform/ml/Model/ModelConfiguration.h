// How a model is loaded: the compute units it may use (recorded and
// logged; every model runs on the CPU here), whether the GPU may
// accumulate in low precision (recorded), and which function of a
// multi-function model folder to load (none: its default function), and
// how many threads one prediction may split its work over (none: every
// core the process may run on; all models share the runtime's one pool).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ml {

// The platform's raw values.
enum class ComputeUnits : std::int32_t { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine".
std::string_view name(ComputeUnits units) noexcept;

struct ModelConfiguration {
  ComputeUnits computeUnits = ComputeUnits::all;
  bool allowLowPrecisionAccumulationOnGPU = false;
  std::optional<std::string> functionName;
  // Below 1 counts as 1.
  std::optional<int> intraOpThreads;
  // Products on bfloat16 weights where the processor computes them; none:
  // as the model's metadata says (benchmarks compare both).
  std::optional<bool> reducedPrecision;

  bool operator==(const ModelConfiguration&) const = default;
};

}  // namespace platform::ml
