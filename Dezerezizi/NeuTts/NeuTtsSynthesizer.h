// One NeuTts synthesis: the prompt through the prefill (padded to 768
// tokens), its key/value cache moved into a fresh decode state, speech
// tokens drawn one at a time from the stateful decode by a seeded top-k
// sampler (the stop token barred for the first 50 draws, position 2047 of
// the cache never written), and the codes turned into 24 kHz audio by the
// codec. A value that runs on the calling thread; every synthesis keeps its
// own state, generator and decode inputs, so one seed gives the same
// samples.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/NeuTts/NeuTtsModels.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/Model/State.h"

namespace dezerezizi {

struct NeuTtsSynthesizer {
  struct Output {
    std::vector<float> samples;  // 24 kHz mono
    int codeCount = 0;           // all codes generated, before the codec's 2000
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    int decodeSteps = 0;  // tokens drawn, the stop token included
    double codecSeconds = 0;
    bool operator==(const Output&) const = default;
  };

  class SynthesisError : public std::exception {
   public:
    enum class Kind { missingOutput, noSpeechGenerated };
    // "Model output '<name>' missing or has unexpected type".
    static SynthesisError missingOutput(std::string name);
    // "The language model produced no speech tokens".
    static SynthesisError noSpeechGenerated();

    Kind kind() const noexcept { return kind_; }
    const std::string& name() const noexcept { return name_; }
    const std::string& localizedDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    SynthesisError(Kind kind, std::string name, std::string description)
        : kind_(kind), name_(std::move(name)), description_(std::move(description)) {}
    Kind kind_;
    std::string name_;
    std::string description_;
  };

  NeuTtsModels models;

  // Throws NeuTtsPrompt::PromptError (unknownSpeaker first), the speaker
  // file's read and decoding errors, SynthesisError; model errors pass
  // unchanged.
  Output synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, int topK,
                    std::uint64_t seed, float temperature) const;

  // The prefill's "kv_k" and "kv_v" (float32 or float16, at least 28 layers
  // of 1048576 values, layer after layer) into the float16 states "kv_k_0"
  // … "kv_v_27" of exactly 1048576 values each, one layer at a time.
  // Anything else: missingOutput("logits_last/kv_k/kv_v").
  static void loadKVCache(const platform::ml::State& state, const platform::ml::MultiArray& kvK,
                          const platform::ml::MultiArray& kvV);
  // Float16 or float32 values in index order (storage order for the dense
  // arrays models give); missingOutput("unexpected dataType <code>").
  static std::vector<float> readFloats(const platform::ml::MultiArray& array);
  static void readFloats(const platform::ml::MultiArray& array, std::vector<float>& into);
  // k slots filled in index order (a larger logit replaces the first
  // smallest slot), weights exp((v − max) / t) in slot order, one draw
  // walked in slot order. k is clamped to 1 … the candidates.
  static std::int64_t sampleTopK(std::span<const float> logits, int k, std::optional<std::int64_t> excluded,
                                 SplitMix64& random, float temperature);
  // The first 2000 codes through the codec (a warning names a larger count).
  std::vector<float> decodeAudio(std::span<const std::int64_t> codes) const;

  // The decode inputs of one synthesis, made once: each step rewrites the
  // two single values, runs the prediction with the state and reads the
  // logits into the same buffer.
  class DecodeStep {
   public:
    DecodeStep(platform::ml::Model decode, platform::ml::State state);
    // The logits for the token after `token` fed at `position`, valid until
    // the next call; missingOutput("logits") when absent.
    std::span<const float> operator()(std::int64_t token, std::int64_t position);

    // What the step feeds the model, for tests and benchmarks.
    const platform::ml::DictionaryFeatureProvider& inputs() const noexcept { return inputs_; }
    const platform::ml::State& state() const noexcept { return state_; }

   private:
    platform::ml::Model decode_;
    platform::ml::State state_;
    platform::ml::MultiArray inputIds_;
    platform::ml::MultiArray curLen_;
    platform::ml::DictionaryFeatureProvider inputs_;
    std::vector<float> logits_;
  };

  static double secondsSince(std::chrono::steady_clock::time_point start);
};

}  // namespace dezerezizi
