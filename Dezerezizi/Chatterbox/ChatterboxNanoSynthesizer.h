// One Chatterbox Nano synthesis: the multilingual pipeline's four stages
// on the smaller language model, without guidance or the alignment
// analyzer, with a top-k sampler, three silence tokens after the speech and
// the flow and vocoder sizes of the models' capacity.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "Dezerezizi/Chatterbox/ChatterboxNanoModels.h"
#include "Dezerezizi/Chatterbox/ChatterboxSynthesizer.h"

namespace dezerezizi {

struct ChatterboxNanoSynthesizer {
  ChatterboxNanoModels models;

  // Throws ChatterboxError (textTooLong, generationTooLong,
  // processingFailed); model errors pass unchanged.
  ChatterboxSynthesizer::Output synthesize(std::string_view text, int topK, std::uint64_t seed, float temperature,
                                           float topP, float repetitionPenalty) const;

  platform::ml::MultiArray buildPrefillEmbeddings(std::span<const std::int64_t> textIds) const;
  void writeStepEmbedding(const platform::ml::MultiArray& array, int token) const;
  // Temperature, top-k, top-p, penalty, then one draw over the weights.
  static int sampleToken(std::span<float> logits, std::span<const int> history, SplitMix64& rng, int topK,
                         float temperature, float topP, float repetitionPenalty);
};

}  // namespace dezerezizi
