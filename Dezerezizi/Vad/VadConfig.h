// Settings of the Silero voice-activity detector, fixed at its creation.
#pragma once

#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

struct VadConfig {
  // A chunk is voice when its probability is at least this.
  float defaultThreshold = 0.85f;
  // Stored and returned; nothing reads it.
  bool debugMode = false;
  // Where the model runs when it is loaded from the model cache.
  platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::cpuAndNeuralEngine;

  bool operator==(const VadConfig&) const = default;
};

}  // namespace dezerezizi
