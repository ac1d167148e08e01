/*
 * Settles which compute unit each model gets, names a unit for messages, and hashes a set of
 * choices.
 */
#include "Dezerezizi/PocketTts/PocketTtsComputeUnits.h"

#include <cstdint>

namespace dezerezizi {

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
  const Units flowDefault = placement == PocketTtsModelPlacement::ane ? Units::cpuAndNeuralEngine : Units::all;
  return {conditioner.value_or(Units::all), flowLM.value_or(flowDefault), flowDecoder.value_or(Units::all),
          mimiDecoder.value_or(Units::cpuOnly)};
}

std::string computeUnitsName(platform::ml::ComputeUnits units) {
  switch (units) {
    case PocketTtsComputeUnits::Units::cpuOnly:
    case PocketTtsComputeUnits::Units::cpuAndGPU:
    case PocketTtsComputeUnits::Units::all:
    case PocketTtsComputeUnits::Units::cpuAndNeuralEngine:
      return std::string(platform::ml::name(units));
  }
  // A raw value outside the four cases leaves the switch and is printed as its number: 9 gives
  // "unknown(9)".
  return "unknown(" + std::to_string(static_cast<std::int32_t>(units)) + ")";
}

}  // namespace dezerezizi

std::size_t std::hash<dezerezizi::PocketTtsComputeUnits>::operator()(
    const dezerezizi::PocketTtsComputeUnits& units) const noexcept {
  std::size_t seed = 0;
  // The shifted seed makes the order of the mixes count, so that swapping two fields' units
  // changes the outcome.
  const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2); };
  for (const auto& field : {units.conditioner, units.flowLM, units.flowDecoder, units.mimiDecoder, units.mimiEncoder}) {
    // The flag tells an absent field (mixes 0) from a present one with raw value 0 (mixes 1, then
    // 0).
    mix(field.has_value() ? 1 : 0);
    if (field) mix(static_cast<std::size_t>(static_cast<std::int32_t>(*field)));
  }
  return seed;
}
