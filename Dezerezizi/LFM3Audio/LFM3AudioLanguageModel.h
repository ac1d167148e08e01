// The language model as the manager and the speech runtime hold it: one
// sequence at a time, continued by every forward call until a reset.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/LFM3Audio/LFM3AudioCallPlan.h"

namespace dezerezizi {

struct LFM3AudioForwardResult {
  // The picked id with an excluded set, else -1.
  std::int32_t token = -1;
  // Without an excluded set: the last position's hidden halves.
  std::vector<std::uint16_t> hidden;
};

class LFM3AudioLanguageModel {
 public:
  virtual ~LFM3AudioLanguageModel() = default;
  // Loads ahead what calls of that size need.
  virtual void prepare(std::int64_t callSize) = 0;
  // `excluding` null: no token is picked and the hidden row comes back.
  virtual LFM3AudioForwardResult forward(const LFM3AudioFeed& feed,
                                         const std::unordered_set<std::int32_t>* excluding) = 0;
  virtual void reset() = 0;
};

}  // namespace dezerezizi
