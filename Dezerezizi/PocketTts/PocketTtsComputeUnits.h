// The compute units of each PocketTts model, chosen by the caller; an absent
// field takes the placement's default when the model is loaded. Compute
// units are recorded and logged; every model runs on the CPU here.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Dezerezizi/ModelRegistry/PocketTtsModelPlacement.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

struct PocketTtsComputeUnits {
  using Units = platform::ml::ComputeUnits;

  std::optional<Units> conditioner;
  std::optional<Units> flowLM;  // aneState: both functions of the state model
  std::optional<Units> flowDecoder;
  std::optional<Units> mimiDecoder;
  std::optional<Units> mimiEncoder;

  // Every field absent.
  static PocketTtsComputeUnits defaultUnits() { return {}; }
  static PocketTtsComputeUnits cpuAndGPU() {
    return {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly, Units::cpuAndGPU};
  }
  static PocketTtsComputeUnits uniform(Units units) { return {units, units, units, units, units}; }

  // The four effective units (the Mimi encoder's default is applied where
  // it is loaded).
  struct Resolved {
    Units conditioner;
    Units flowLM;
    Units flowDecoder;
    Units mimiDecoder;
    bool operator==(const Resolved&) const = default;
  };
  // Absent: all, except the flow LM on ane (cpuAndNeuralEngine) and the
  // Mimi decoder (cpuOnly).
  Resolved resolved(PocketTtsModelPlacement placement) const;

  bool operator==(const PocketTtsComputeUnits&) const = default;
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", else "unknown(" + the
// raw value + ")".
std::string computeUnitsName(platform::ml::ComputeUnits units);

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::PocketTtsComputeUnits> {
  // Each field as a presence flag, then its value when present.
  std::size_t operator()(const dezerezizi::PocketTtsComputeUnits& units) const noexcept;
};
