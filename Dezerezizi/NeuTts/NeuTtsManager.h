// The public entry of the NeuTts engine: loads the models on first use (or
// through `initialize`), then speaks text in one of the four built-in
// voices with one of the seven emotions, logging one timing line per
// synthesis. The models are guarded by a mutex that is never held across a
// load or a synthesis: two overlapping first loads both run and the later
// one is kept, and syntheses run side by side, each with its own state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/NeuTts/NeuTtsConstants.h"
#include "Dezerezizi/NeuTts/NeuTtsModels.h"
#include "Dezerezizi/NeuTts/NeuTtsSynthesizer.h"

namespace dezerezizi {

class NeuTtsManager {
 public:
  struct Audio {
    std::vector<float> samples;  // mono
    int sampleRate = NeuTtsConstants::sampleRate;
    bool operator==(const Audio&) const = default;
  };

  // No input or output. `directory` is the models root (absent: the
  // synthesis cache's); `loader` loads each compiled model.
  explicit NeuTtsManager(std::optional<std::filesystem::path> directory = std::nullopt,
                         NeuTtsModelLoader loader = defaultNeuTtsModelLoader());

  // Returns at once when loaded; otherwise NeuTtsModels::load, whose errors
  // pass unchanged and leave the manager unloaded.
  void initialize(ProgressHandler progressHandler = {}, std::stop_token stop = {});

  // Speaker, emotion, topK and temperature have the published values of
  // NeuTtsConstants; errors of the load and the synthesis pass unchanged.
  Audio synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, int topK,
                   std::uint64_t seed, float temperature = NeuTtsConstants::defaultTemperature);

  std::optional<NeuTtsModels> models() const;

 private:
  std::optional<std::filesystem::path> directory_;
  NeuTtsModelLoader loader_;
  mutable std::mutex mutex_;
  std::optional<NeuTtsModels> models_;
};

// "Synthesized 2.00s (100 codes): prefill 41ms, decode 12.5ms/token, codec
// 30ms": the line logged for each synthesis (the per-token figure divides by
// the steps when there were at least two).
std::string neuTtsTimingLine(const NeuTtsSynthesizer::Output& output);

}  // namespace dezerezizi
