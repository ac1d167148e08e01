// One StyleTTS2 token sequence and a reference voice's mel to 24 kHz mono
// samples, through the eight stages of the store: text encoder, BERT,
// reference encoder, diffusion sampler, duration predictor with hard
// alignment, F0 and harmonic source, and the two decoder halves.
//
// Holds no state of its own: every call stands alone and runs on the
// calling thread, so calls may overlap and share only the store.
//
//   StyleTTS2Synthesizer synthesizer(store);
//   std::vector<float> samples = synthesizer.synthesize(ids, mel.mel, mel.frames, seed);
//
// Every failure is a StyleTTS2Error: notInitialized for a model the store
// does not hold, noBucketAvailable above 256 tokens, inferenceFailed for a
// prediction error or missing outputs, invalidTensorShape for outputs
// whose counts break the stage contracts, and the store's bucket download
// and load errors.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/StyleTTS2/StyleTTS2Constants.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2ModelStore.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class StyleTTS2Synthesizer {
 public:
  struct BertOutput {
    std::vector<float> embedding;   // [L x D], uncropped
    std::vector<float> projection;  // [C_d x T], cropped to the real tokens
    std::int64_t channels = 0;      // C_d
  };
  struct DurationOutput {
    std::vector<float> prosody;     // [T x C_p]
    platform::ml::MultiArray logits;  // [1, T, C], as the model gave it
  };
  struct F0nHarOutput {
    std::vector<float> f0;
    std::vector<float> energy;
    std::vector<float> harmonicSource;
  };

  explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

  // The reference mel is 80 rows of `frames` values (mel-major). Seed 0
  // stands for 0xdeadbeefcafebabe. Refuses an empty token list and a mel
  // that is not 80 × frames values (frames ≥ 1) with invalidTensorShape,
  // and more than 256 tokens with noBucketAvailable, before any stage.
  std::vector<float> synthesize(std::span<const std::int32_t> tokens, std::span<const float> referenceMel,
                                std::int64_t frames, std::uint64_t seed, float alpha = StyleTTS2Constants::alpha,
                                float beta = StyleTTS2Constants::beta) const;

  // The stages, in pipeline order.
  std::vector<float> runTextEncoder(std::span<const std::int32_t> tokens, std::int64_t count) const;
  BertOutput runBert(std::span<const std::int32_t> tokens, std::int64_t count, std::int64_t paddedLength) const;
  std::vector<float> runRefEncoder(std::span<const float> mel, std::int64_t frames) const;
  std::vector<float> runDiffusionSampler(std::span<const float> embedding, std::int64_t embeddingDim,
                                         std::int64_t paddedLength, std::span<const float> features,
                                         std::uint64_t seed, std::int64_t tokenCount) const;
  DurationOutput runDurationPredictor(std::span<const float> dEn, std::int64_t channels, std::int64_t tokenCount,
                                      std::span<const float> style) const;
  F0nHarOutput runF0nHarSource(std::span<const float> en, std::int64_t channels, std::int64_t frames,
                               std::span<const float> style) const;
  std::vector<float> runDecoderPre(std::span<const float> asr, std::int64_t channels, std::int64_t frames,
                                   std::span<const float> f0, std::span<const float> n,
                                   std::span<const float> ref) const;
  std::vector<float> runDecoderUpsample(std::span<const float> xPre, std::int64_t channels, std::int64_t frames,
                                        std::span<const float> ref, std::span<const float> harSource) const;

  // 57 up to 57 tokens, else the smallest bucket holding them;
  // noBucketAvailable above 256.
  static std::int64_t paddedLength(std::int64_t tokenCount);
  // The model's declared output names in byte order.
  static std::vector<std::string> sortedOutputNames(const platform::ml::Model& model);
  // The model's prediction; any error becomes inferenceFailed(stage, text).
  static platform::ml::DictionaryFeatureProvider predict(const platform::ml::Model& model,
                                                         const platform::ml::FeatureProvider& input,
                                                         std::string_view stage);

  const std::shared_ptr<StyleTTS2ModelStore>& store() const noexcept { return store_; }

 private:
  std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace dezerezizi
