// One multilingual Chatterbox synthesis: prefill over the voice's
// conditioning, the text and two start rows; stateful decode with
// classifier-free guidance, the alignment analyzer and a seeded sampler;
// flow to an 80-bin mel at 50 frames per second; vocoder at 480 samples a
// frame, the first 20 ms silenced and the next 20 ms faded in. One seeded
// SplitMix64 drives every draw, so the same call gives the same samples.
// A value that runs on the calling thread; every synthesis keeps its own
// state, analyzer, history and generator.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Chatterbox/ChatterboxModels.h"
#include "Dezerezizi/Foundation/SplitMix64.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Model/State.h"

namespace dezerezizi {

struct ChatterboxSynthesizer {
  struct Output {
    std::vector<float> samples;  // 24 kHz mono
    int speechTokenCount = 0;    // passed to the flow, without the prompt tokens
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    int decodeSteps = 0;  // tokens sampled, the stop token included
    double flowSeconds = 0;
    double vocoderSeconds = 0;
    bool operator==(const Output&) const = default;
  };

  ChatterboxModels models;

  // Throws ChatterboxError (unsupportedLanguage, textTooLong,
  // generationTooLong, processingFailed); model errors pass unchanged.
  Output synthesize(std::string_view text, std::string_view language, std::uint64_t seed, float cfgWeight,
                    float temperature, float repetitionPenalty, float minP, float topP) const;

  // The stages, open to tests and benchmarks.
  platform::ml::MultiArray buildPrefillEmbeddings(std::span<const std::int64_t> textIds) const;
  void fillDecodeState(const platform::ml::State& state, const platform::ml::MultiArray& kvK,
                       const platform::ml::MultiArray& kvV) const;
  void writeStepEmbedding(const platform::ml::MultiArray& array, int token, int position) const;

  // The conditional row plus cfgWeight × (conditional − unconditional).
  static void guide(std::span<const float> logits, float cfgWeight, std::span<float> guided);
  // Penalty, temperature, softmax, min-p, top-p, then one draw.
  static int sampleToken(std::span<float> logits, std::span<const int> history, SplitMix64& rng, float temperature,
                         float repetitionPenalty, float minP, float topP);

  // Both samplers' last steps: each distinct history id's finite logit
  // divided by the penalty when not negative, else multiplied; then the walk
  // in id order over the positive weights that subtracts each from `u` and
  // stops where it reaches 0 (else the last positive weight; 0 if none).
  static void applyRepetitionPenalty(std::span<float> logits, std::span<const int> history, float penalty);
  static int drawByWeight(std::span<const float> weights, float u);

  // Both engines' flow and vocoder, at the given bucket sizes.
  struct Stages {
    int flowTokens = 500;
    int frames = 1000;
  };
  // Box-Muller over two draws, in double precision.
  static float gaussian(SplitMix64& rng);
  static void fillGaussians(SplitMix64& rng, std::span<float> values);
  // Returns the flow's "mel" as dense floats (at least 80 × frames).
  static std::vector<float> runFlow(const platform::ml::Model& flow, const ChatterboxTables::Voice& voice,
                                    std::span<const std::int32_t> speechTokens, SplitMix64& rng, Stages stages);
  static std::vector<float> runVocoder(const platform::ml::Model& vocoder, std::span<const float> mel, int promptTokens,
                                       int speechTokens, SplitMix64& rng, Stages stages);
  static double secondsSince(std::chrono::steady_clock::time_point start);
  // Silences the first 480 samples and fades in the next 480.
  static void shapeOnset(std::vector<float>& audio, std::size_t frames);
};

// "Synthesized 3.2s (80 tokens): prefill 41ms, decode 12.50ms/token, flow
// 95ms, vocoder 30ms": the line both managers log for each synthesis.
std::string chatterboxTimingLine(const ChatterboxSynthesizer::Output& output);

}  // namespace dezerezizi
