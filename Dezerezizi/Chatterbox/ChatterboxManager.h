// The public entry of the multilingual Chatterbox engine: loads its models
// on first use (or at `initialize`), speaks text through a
// ChatterboxSynthesizer and logs one timing line per synthesis. Calls may
// come from any threads: the models are guarded by a mutex that is never
// held across a load or a synthesis, so overlapping first loads both run
// and the later one's models are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Dezerezizi/Chatterbox/ChatterboxConstants.h"
#include "Dezerezizi/Chatterbox/ChatterboxModels.h"

namespace dezerezizi {

class ChatterboxManager {
 public:
  struct Audio {
    std::vector<float> samples;  // mono
    int sampleRate = ChatterboxConstants::sampleRate;
    bool operator==(const Audio&) const = default;
  };

  // No I/O. `directory` replaces the default models root; `loader` loads
  // each compiled model.
  explicit ChatterboxManager(std::optional<std::filesystem::path> directory = std::nullopt,
                             ChatterboxModelLoader loader = defaultChatterboxModelLoader());

  // Downloads and loads unless models are already there; throws what
  // ChatterboxModels::load throws.
  void initialize(ProgressHandler progressHandler = {}, std::stop_token stop = {});

  Audio synthesize(std::string_view text, std::string_view language, std::uint64_t seed,
                   float cfgWeight = ChatterboxConstants::defaultCfgWeight,
                   float temperature = ChatterboxConstants::defaultTemperature,
                   float repetitionPenalty = ChatterboxConstants::defaultRepetitionPenalty,
                   float minP = ChatterboxConstants::defaultMinP, float topP = ChatterboxConstants::defaultTopP);

  std::optional<ChatterboxModels> models() const;

 private:
  std::optional<std::filesystem::path> directory_;
  ChatterboxModelLoader loader_;
  mutable std::mutex mutex_;
  std::optional<ChatterboxModels> models_;
};

}  // namespace dezerezizi
