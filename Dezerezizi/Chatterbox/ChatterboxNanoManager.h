// The public entry of the Chatterbox Nano engine, for the output capacity
// fixed at creation: the multilingual manager's shape (load on demand, one
// timing line per synthesis, models guarded by a mutex never held across a
// load or a synthesis) with top-k sampling and no language.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Dezerezizi/Chatterbox/ChatterboxNanoConstants.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoModels.h"

namespace dezerezizi {

class ChatterboxNanoManager {
 public:
  struct Audio {
    std::vector<float> samples;  // mono
    int sampleRate = ChatterboxNanoConstants::sampleRate;
    bool operator==(const Audio&) const = default;
  };

  explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity = ChatterboxNanoOutputCapacity::standard,
                                 std::optional<std::filesystem::path> directory = std::nullopt,
                                 ChatterboxModelLoader loader = defaultChatterboxModelLoader());

  void initialize(ProgressHandler progressHandler = {}, std::stop_token stop = {});

  Audio synthesize(std::string_view text, int topK, std::uint64_t seed,
                   float temperature = ChatterboxNanoConstants::defaultTemperature,
                   float topP = ChatterboxNanoConstants::defaultTopP,
                   float repetitionPenalty = ChatterboxNanoConstants::defaultRepetitionPenalty);

  ChatterboxNanoOutputCapacity outputCapacity() const noexcept { return outputCapacity_; }
  std::optional<ChatterboxNanoModels> models() const;

 private:
  ChatterboxNanoOutputCapacity outputCapacity_;
  std::optional<std::filesystem::path> directory_;
  ChatterboxModelLoader loader_;
  mutable std::mutex mutex_;
  std::optional<ChatterboxNanoModels> models_;
};

}  // namespace dezerezizi
