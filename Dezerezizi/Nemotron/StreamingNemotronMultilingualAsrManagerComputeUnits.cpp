// Compute units per network from the environment, and prediction options
// whose outputs are allocated once for the hot decode loops.
#include <exception>

#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/Nemotron/NemotronEnvironment.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"

namespace dezerezizi {

// An unset or unknown value gives the caller's base back unchanged, so a typing error in the
// environment costs a warning and not the load.
platform::ml::ModelConfiguration StreamingNemotronMultilingualAsrManager::configurationForComputeUnits(
    std::string_view environmentKey, const platform::ml::ModelConfiguration& base, const AppLogger& logger) {
  const auto raw = nemotron_environment::value(environmentKey);
  if (!raw) return base;
  const std::string v = nemotron_environment::upperCased(*raw);
  const auto units = nemotron_environment::parseComputeUnits(v);
  if (!units) {
    logger.warning("Unknown value for " + std::string(environmentKey) + ": " + v + "; ignoring");
    return base;
  }
  // Starts from a default configuration, so a recognized value replaces base as a whole and none
  // of its other settings carry over.
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = *units;
  logger.info(std::string(environmentKey) + "=" + v + " \u2192 MLComputeUnits." +
              hubtext::decimal(static_cast<std::int32_t>(*units)));
  return configuration;
}

// Outputs that are fed back as inputs of a later prediction. The transparent comparator allows
// lookups by string_view.
const std::set<std::string, std::less<>>& StreamingNemotronMultilingualAsrManager::stateOutputNames() {
  static const std::set<std::string, std::less<>> names{"h_out",          "c_out",         "cache_channel_out",
                                                        "cache_time_out", "cache_len_out", "mel_cache_out"};
  return names;
}

std::optional<platform::ml::PredictionOptions> StreamingNemotronMultilingualAsrManager::makeOutputBackingOptions(
    const std::optional<platform::ml::Model>& model) {
  if (!model) return std::nullopt;
  platform::ml::PredictionOptions options;
  for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) {
    // A backing array is written again by each prediction that uses it. A state output placed
    // there could be overwritten while it still serves as input or as the committed state.
    if (stateOutputNames().contains(name)) continue;
    if (description.type != platform::ml::FeatureType::multiArray) continue;
    const auto& constraint = description.multiArrayConstraint;
    // An output whose shape follows the inputs has no size to allocate.
    if (constraint.shape.empty() || constraint.shapeConstraint.type != platform::ml::ShapeConstraintType::fixed)
      continue;
    bool fixed = true;
    // One extent below 1 rules the output out, so {1, 0, 8} gets no backing.
    for (const std::int64_t extent : constraint.shape) fixed = fixed && extent >= 1;
    if (!fixed) continue;
    try {
      options.outputBackings.emplace(name, platform::ml::MultiArray(constraint.shape, constraint.dataType));
    } catch (const std::exception&) {
      // An array that can't be made only costs this output its backing; the others keep theirs.
      continue;
    }
  }
  // Empty options become none, which sends predict to the plain overload.
  if (options.outputBackings.empty()) return std::nullopt;
  return options;
}

}  // namespace dezerezizi
