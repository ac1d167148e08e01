// Where each of the seven Kokoro stage models may run, with the named
// presets. Every model runs on the CPU here; the units are recorded on each
// model's configuration and logged.
#pragma once

#include "Dezerezizi/Kokoro/KokoroAneStage.h"
#include "Dezerezizi/TtsFrontEnd/TtsSettings.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

struct KokoroAneComputeUnits {
  using Units = platform::ml::ComputeUnits;

  Units albert = Units::cpuAndNeuralEngine;
  Units postAlbert = Units::cpuAndNeuralEngine;
  Units alignment = Units::cpuAndNeuralEngine;
  Units prosody = Units::cpuAndNeuralEngine;
  Units noise = Units::cpuAndGPU;
  Units vocoder = Units::cpuAndNeuralEngine;
  Units tail = Units::cpuAndGPU;

  // The neural engine for every stage but noise and tail, which take the GPU
  // below OS 27 and the CPU from 27 on; the version is read at each call.
  static KokoroAneComputeUnits defaultUnits();
  static KokoroAneComputeUnits allAne();
  static KokoroAneComputeUnits cpuAndGpu();
  static KokoroAneComputeUnits cpuOnly();
  static KokoroAneComputeUnits aneTailGpu();
  static KokoroAneComputeUnits aneTailCpu();

  // The preset of the same name.
  explicit KokoroAneComputeUnits(TtsComputeUnitPreset preset);
  KokoroAneComputeUnits() : KokoroAneComputeUnits(TtsComputeUnitPreset::Case::default_) {}

  Units forStage(KokoroAneStage stage) const noexcept;

  bool operator==(const KokoroAneComputeUnits&) const = default;

 private:
  KokoroAneComputeUnits(Units main, Units noiseAndTail) noexcept
      : albert(main),
        postAlbert(main),
        alignment(main),
        prosody(main),
        noise(noiseAndTail),
        vocoder(main),
        tail(noiseAndTail) {}
};

}  // namespace dezerezizi
