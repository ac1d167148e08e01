/*
 * Builds the table of compute units for the stages from named presets. Each factory passes two
 * values to the private constructor, one for noise and tail and one for the other stages; the
 * preset constructor picks a factory, and forStage reads the entry of one stage.
 */
#include "Dezerezizi/Kokoro/KokoroAneComputeUnits.h"

#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {

using Units = platform::ml::ComputeUnits;

KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits() {
  // The result equals aneTailGpu below major version 27 and aneTailCpu from 27 on.
  const bool before27 = platform::currentOperatingSystemVersion().major < 27;
  return {Units::cpuAndNeuralEngine, before27 ? Units::cpuAndGPU : Units::cpuOnly};
}
KokoroAneComputeUnits KokoroAneComputeUnits::allAne() { return {Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine}; }
KokoroAneComputeUnits KokoroAneComputeUnits::cpuAndGpu() { return {Units::cpuAndGPU, Units::cpuAndGPU}; }
KokoroAneComputeUnits KokoroAneComputeUnits::cpuOnly() { return {Units::cpuOnly, Units::cpuOnly}; }
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailGpu() { return {Units::cpuAndNeuralEngine, Units::cpuAndGPU}; }
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailCpu() { return {Units::cpuAndNeuralEngine, Units::cpuOnly}; }

// The fields first get their default initialisers, then the chosen factory's value replaces them.
// The factories use the private constructor, so the default constructor, which delegates here,
// does not recurse.
KokoroAneComputeUnits::KokoroAneComputeUnits(TtsComputeUnitPreset preset) {
  switch (preset.value()) {
    case TtsComputeUnitPreset::Case::default_:
      *this = defaultUnits();
      break;
    case TtsComputeUnitPreset::Case::allAne:
      *this = allAne();
      break;
    case TtsComputeUnitPreset::Case::cpuAndGpu:
      *this = cpuAndGpu();
      break;
    case TtsComputeUnitPreset::Case::cpuOnly:
      *this = cpuOnly();
      break;
    case TtsComputeUnitPreset::Case::aneTailGpu:
      *this = aneTailGpu();
      break;
  }
}

Units KokoroAneComputeUnits::forStage(KokoroAneStage stage) const noexcept {
  switch (stage) {
    case KokoroAneStage::albert:
      return albert;
    case KokoroAneStage::postAlbert:
      return postAlbert;
    case KokoroAneStage::alignment:
      return alignment;
    case KokoroAneStage::prosody:
      return prosody;
    case KokoroAneStage::noise:
      return noise;
    case KokoroAneStage::vocoder:
      return vocoder;
    case KokoroAneStage::tail:
      return tail;
  }
  // Reached only when stage holds none of the seven enumerators.
  return albert;
}

}  // namespace dezerezizi
