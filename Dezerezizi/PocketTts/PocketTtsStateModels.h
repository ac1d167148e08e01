// The two functions of the stateful PocketTts bundle "pocket_state.mlmodelc".
#pragma once

#include <filesystem>

#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct PocketTtsStateModels {
  platform::ml::Model prefill;   // function "prefill"
  platform::ml::Model generate;  // function "generate"

  // The folder loaded twice, once per function, with the given compute units.
  static PocketTtsStateModels load(const std::filesystem::path& folder,
                                   platform::ml::ComputeUnits units = platform::ml::ComputeUnits::cpuAndNeuralEngine);
};

}  // namespace dezerezizi
