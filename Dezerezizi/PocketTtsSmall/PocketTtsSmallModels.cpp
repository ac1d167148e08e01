/*
 * Opens the functions one pack needs for the chosen precision and bundles them in an aggregate.
 * The file checks come first, then prefill is loaded, then one of two branches: the fused function
 * alone, or plain generation with a separate decoder. The handle that generates is also stored as
 * the state source.
 */
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallModels.h"

#include <string>

#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;

PocketTtsSmallModels PocketTtsSmallModels::load(const fs::path& packFolder, platform::ml::ComputeUnits computeUnits,
                                                PocketTtsSmallMimiPrecision mimiPrecision) {
  const fs::path stateModel = packFolder / std::string(Names::pocketStateFile);
  if (!fs::exists(stateModel)) {
    throw PocketTTSError::modelNotFound(std::string(Names::pocketStateFile) + " missing in " + packFolder.string());
  }
  const fs::path decoder = packFolder / std::string(Names::mimiDecoderFile);
  // Tested before any load, so a pack without the decoder fails before the state model is opened;
  // fp16Fused does not use that file and skips the test.
  if (mimiPrecision == PocketTtsSmallMimiPrecision::fp32 && !fs::exists(decoder)) {
    throw PocketTTSError::modelNotFound(std::string(Names::mimiDecoderFile) + " missing in " + packFolder.string() +
                                        " (needed for mimiPrecision .fp32; re-download the pack or use .fp16Fused)");
  }
  const auto function = [&](std::string_view name) {
    platform::ml::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.functionName = std::string(name);
    return platform::ml::Model::load(stateModel, configuration);
  };
  auto prefill = function(Names::StateFunction::prefill);
  if (mimiPrecision == PocketTtsSmallMimiPrecision::fp16Fused) {
    auto generateDecode = function(Names::StateFunction::generateDecode);
    // Fields are filled by position: precision, prefill, generate, generateDecode, mimiDecoder,
    // stateSource. generateDecode is passed twice, hence copied and not moved.
    return {mimiPrecision, std::move(prefill), std::nullopt, generateDecode, std::nullopt, generateDecode};
  }
  auto generate = function(Names::StateFunction::generate);
  platform::ml::ModelConfiguration cpuOnly;
  cpuOnly.computeUnits = platform::ml::ComputeUnits::cpuOnly;
  auto mimi = platform::ml::Model::load(decoder, cpuOnly);
  return {mimiPrecision, std::move(prefill), generate, std::nullopt, std::move(mimi), generate};
}

}  // namespace dezerezizi
