#include "platform/ml/Model/ModelConfiguration.h"

namespace platform::ml {

std::string_view name(ComputeUnits units) noexcept {
  switch (units) {
    case ComputeUnits::cpuOnly: return "cpuOnly";
    case ComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case ComputeUnits::all: return "all";
    case ComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
  }
  return "unknown";
}

}  // namespace platform::ml
