// One LuxTts synthesis pass: prompt tokens, target tokens and 24 kHz prompt
// samples to 48 kHz speech of the target in the prompt's voice and pace.
// The text encoder embeds all tokens, each feature frame takes its token by
// the uniform duration rule, four flow-matching steps turn seeded noise
// into log-mel frames conditioned on the prompt's own features, and the
// smallest vocoder bucket that holds the generated frames makes the audio.
//
// A pass runs on the calling thread and holds no lock across its
// predictions; it reads the models from the store and keeps no state, so
// passes may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/LuxTts/LuxTtsModelStore.h"
#include "Dezerezizi/LuxTts/LuxTtsSynthesisResult.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class LuxTtsSynthesizer {
 public:
  explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store);

  // Throws LuxTtsError: tokenizerFailed, invalidPromptAudio, inputTooLong
  // (all before any model runs), degenerateDuration, notInitialized and
  // inferenceFailed naming the stage. The result's re-draw and pause
  // counts are 0.
  LuxTtsSynthesisResult synthesize(std::span<const std::int64_t> promptTokens,
                                   std::span<const std::int64_t> textTokens, std::span<const float> promptSamples,
                                   std::uint64_t seed, float speed) const;

  // A zero-filled array; inferenceFailed("allocation", …) when it cannot
  // be made.
  static platform::ml::MultiArray makeArray(const platform::ml::Shape& shape, platform::ml::MultiArrayDataType type);
  // A prediction; any failure is inferenceFailed(stage, its text).
  static platform::ml::DictionaryFeatureProvider predict(const std::string& stage, const platform::ml::Model& model,
                                                         const platform::ml::DictionaryFeatureProvider& inputs);
  // `rows` rows of `columns` values, row r from r × the second-to-last
  // stride. The array must be float32 of rank 2 or more with a last stride
  // of 1 and room for the rows and columns; otherwise inferenceFailed with
  // the layout text.
  static std::vector<float> readRows(const platform::ml::MultiArray& array, std::int64_t rows, std::int64_t columns,
                                     const std::string& stage);
  // `count` Gaussian values from SplitMix64 (0 stands for
  // 0xDEADBEEFCAFEBABE): two draws per value, each raised to the smallest
  // normal double, through Box-Muller's cosine branch.
  static std::vector<float> noise(std::uint64_t seed, std::size_t count);

  const std::shared_ptr<LuxTtsModelStore>& store() const noexcept { return store_; }

 private:
  const AppLogger logger_{"com.zoviva", "LuxTtsSynthesizer"};
  std::shared_ptr<LuxTtsModelStore> store_;
};

}  // namespace dezerezizi
