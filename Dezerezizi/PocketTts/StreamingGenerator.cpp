#include "Dezerezizi/PocketTts/StreamingGenerator.h"

#include <algorithm>
#include <exception>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstants.h"

namespace dezerezizi {

using S = PocketTtsSynthesizer;

StreamingGenerator::StreamingGenerator(Fields fields)
    : fields_(std::move(fields)), chunkCount_(static_cast<std::int64_t>(fields_.chunks.size())) {}

void StreamingGenerator::run(platform::Channel<S::AudioFrame>& channel, std::stop_token stop) {
  try {
    generate(channel, stop);
  } catch (...) {
    channel.finish(std::current_exception());
    return;
  }
  channel.finish();
}

void StreamingGenerator::generate(platform::Channel<S::AudioFrame>& channel, const std::stop_token& stop) {
  constexpr std::int64_t capacity = PocketTtsConstants::kvCacheCapacity;
  const auto count = std::to_string(chunkCount_);
  for (std::int64_t k = 0; k < chunkCount_; ++k) {
    const auto& chunk = fields_.chunks[static_cast<std::size_t>(k)];
    const auto prepared = S::prepareChunkText(chunk.text, chunk.isMidSentence, fields_.language);
    S::logger().info("Stream chunk " + std::to_string(k + 1) + "/" + count + ": '" + prepared.text + "'");
    const auto ids =
        prepared.text.empty() ? std::vector<std::int64_t>{} : fields_.constants.tokenizer.encode(prepared.text);
    const auto rows = S::embedTokens(ids, fields_.constants);
    auto record = S::prefillKVCache(fields_.voiceData, rows, fields_.constants.bosBeforeVoice, fields_.condModel,
                                    fields_.condLayerKeys, fields_.condPrefillModel, fields_.condPrefillLayerKeys,
                                    fields_.useCondPrefill);
    const std::int64_t p = S::currentPosition(record.positions);
    const std::int64_t room = capacity - p;
    const std::int64_t budget = std::min(std::max<std::int64_t>(room, 0), S::maxGenerationFrames(chunk.text));
    const std::int64_t extra = prepared.framesAfterEos + PocketTtsConstants::extraFramesAfterEos;
    auto sequence =
        fields_.flowlmLayerKeys.vCacheKeys ? S::makeSequence(fields_.constants.bosEmbedding) : S::makeNaNSequence();
    std::optional<std::int64_t> eosStep;
    for (std::int64_t i = 0; i < budget; ++i) {
      if (stop.stop_requested()) break;
      auto step = S::flowLMStep(sequence, fields_.bosEmb, record, fields_.stepModel, fields_.flowlmLayerKeys);
      if (step.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
        eosStep = i;
        S::logger().info("Stream chunk " + std::to_string(k + 1) + " EOS at step " + std::to_string(i));
      }
      if (eosStep && i >= *eosStep + extra) break;
      const auto latent = S::flowDecode(step.transformerOut, fields_.flowModel, fields_.rng, fields_.temperature);
      auto samples = S::mimiDecodeStep(latent, fields_.mimiState, fields_.mimiModel, fields_.mimiKeys.audioOutput,
                                       fields_.mimiKeys.stateMapping);
      channel.send(S::AudioFrame{std::move(samples), i, k, chunkCount_, std::nullopt});
      sequence = S::makeSequence(latent);
    }
    if (stop.stop_requested()) return;
    const bool boundByCache = room < 0 || budget == room;
    const bool completed = eosStep && std::max<std::int64_t>(room, 0) >= *eosStep + extra;
    if (boundByCache && !completed)
      throw PocketTTSError::processingFailed(
          "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
          std::to_string(p) + ", capacity " + std::to_string(capacity));
  }
}

}  // namespace dezerezizi
