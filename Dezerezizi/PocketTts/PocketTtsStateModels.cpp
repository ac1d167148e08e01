/*
 * Opens one model folder twice through a shared configuration, changing only the function name
 * between the two loads, so both handles use the same compute units.
 */
#include "Dezerezizi/PocketTts/PocketTtsStateModels.h"

namespace dezerezizi {

PocketTtsStateModels PocketTtsStateModels::load(const std::filesystem::path& folder, platform::ml::ComputeUnits units) {
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = units;
  configuration.functionName = "prefill";
  auto prefill = platform::ml::Model::load(folder, configuration);
  configuration.functionName = "generate";
  return {std::move(prefill), platform::ml::Model::load(folder, configuration)};
}

}  // namespace dezerezizi
