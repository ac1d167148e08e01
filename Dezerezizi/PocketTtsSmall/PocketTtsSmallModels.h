// The loaded functions of one PocketTtsSmall pack for one Mimi precision:
// "prefill" always, then "generate_decode" (fp16Fused) or "generate" with
// the separate float32 Mimi decoder (fp32). Model handles share their
// plans, so copies are cheap.
#pragma once

#include <filesystem>
#include <optional>

#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallModel.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct PocketTtsSmallModels {
  PocketTtsSmallMimiPrecision mimiPrecision;
  platform::ml::Model prefill;
  std::optional<platform::ml::Model> generate;        // fp32
  std::optional<platform::ml::Model> generateDecode;  // fp16Fused
  std::optional<platform::ml::Model> mimiDecoder;     // fp32
  // What the engine makes its state from: generate or generateDecode.
  platform::ml::Model stateSource;

  // The state model's functions with the given compute units (recorded;
  // everything runs on the CPU), the Mimi decoder with cpuOnly.
  // PocketTTSError.modelNotFound when a folder the precision needs is
  // missing; model errors pass through.
  static PocketTtsSmallModels load(const std::filesystem::path& packFolder, platform::ml::ComputeUnits computeUnits,
                                   PocketTtsSmallMimiPrecision mimiPrecision);
};

}  // namespace dezerezizi
