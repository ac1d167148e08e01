// One streaming request of the gpu and ane placements: for every chunk of
// the plan a fresh key-value cache is conditioned on the voice and the
// chunk's text, the flow model steps until end of speech (plus a few
// trailing frames) or the budget, and each step's latent is decoded to
// audio with a Mimi state that runs on across chunks. Created, run once on
// its own thread, then dropped.
#pragma once

#include <optional>
#include <stop_token>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsConstantsBundle.h"
#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsMimiKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/PocketTts/SeededRNG.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class StreamingGenerator {
 public:
  struct Fields {
    PocketTtsConstantsBundle constants;
    PocketTtsVoiceData voiceData;
    std::vector<PocketTtsSynthesizer::TextChunk> chunks;
    platform::ml::Model condModel;
    platform::ml::Model condPrefillModel;
    bool useCondPrefill = false;
    platform::ml::Model stepModel;
    platform::ml::Model flowModel;
    platform::ml::Model mimiModel;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    PocketTtsSynthesizer::MimiState mimiState;
    platform::ml::MultiArray bosEmb;
    SeededRNG rng;
    float temperature = 0.7f;
    PocketTtsLanguage language = PocketTtsLanguage::english;
  };

  explicit StreamingGenerator(Fields fields);

  // Sends every frame into `channel` and then finishes it: normally after
  // the last chunk or once `stop` is requested (checked before every flow
  // step and before each next chunk), or with the first error.
  void run(platform::Channel<PocketTtsSynthesizer::AudioFrame>& channel, std::stop_token stop);

  const Fields& fields() const noexcept { return fields_; }

 private:
  void generate(platform::Channel<PocketTtsSynthesizer::AudioFrame>& channel, const std::stop_token& stop);

  Fields fields_;
  std::int64_t chunkCount_;
};

}  // namespace dezerezizi
