/*
 * Speaks the chunks of one request in order and sends the audio frame by frame. run wraps generate
 * and turns an exception into the channel's closing error; generate prepares a chunk, fills its
 * cache and hands three callbacks to runChunkSteps, which decides when the chunk ends. The
 * callbacks share state: step stores its result in pending, and emit turns that into audio and
 * into the next step's input.
 */
#include "Dezerezizi/PocketTts/StreamingGenerator.h"

#include <algorithm>
#include <exception>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstants.h"

namespace dezerezizi {

using S = PocketTtsSynthesizer;

// chunkCount_ reads the member, since the parameter has been moved from by then; fields_ must stay
// declared before it.
StreamingGenerator::StreamingGenerator(Fields fields)
    : fields_(std::move(fields)), chunkCount_(static_cast<std::int64_t>(fields_.chunks.size())) {}

void S::runChunkSteps(std::int64_t position, std::int64_t budget, std::int64_t extraFrames, const std::stop_token& stop,
                      const ChunkSteps& steps) {
  constexpr std::int64_t capacity = PocketTtsConstants::kvCacheCapacity;
  bool eosSeen = false;
  std::int64_t eosStep = 0;
  for (std::int64_t i = 0; i < budget; ++i) {
    if (stop.stop_requested()) return;
    const float logit = steps.step(i);
    // A NaN logit compares false: never end of speech.
    if (!eosSeen && logit > PocketTtsConstants::eosThreshold) {
      eosSeen = true;
      eosStep = i;
      if (steps.onEndOfSpeech) steps.onEndOfSpeech(i);
    }
    // With end of speech at step 10 and 3 extra frames, steps 0 to 12 are emitted; step 13 still
    // runs but is not.
    if (eosSeen && i >= eosStep + extraFrames) return;
    steps.emit(i);
  }
  if (stop.stop_requested()) return;
  const std::int64_t remaining = std::max<std::int64_t>(capacity - position, 0);
  // The text's own frame limit ended the chunk.
  if (budget != remaining) return;
  // In the same example, 13 free positions let the loop emit all 13 frames and end normally, while
  // 12 lose the last trailing frame and throw. With no room at all the chunk throws without a
  // step.
  if (eosSeen && remaining >= eosStep + extraFrames) return;
  throw PocketTTSError::processingFailed(
      "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
      std::to_string(position) + ", capacity " + std::to_string(capacity));
}

void StreamingGenerator::run(platform::Channel<S::AudioFrame>& channel, std::stop_token stop) {
  std::exception_ptr failure;
  try {
    generate(channel, stop);
  } catch (...) {
    failure = std::current_exception();
  }
  // Handed over once the handler has ended, so that the reader frees it.
  channel.finish(std::move(failure));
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
    // Clamped like remaining in runChunkSteps, which compares the two to learn which limit ended
    // the chunk.
    const std::int64_t budget = std::min(std::max<std::int64_t>(room, 0), S::maxGenerationFrames(chunk.text));
    const std::int64_t extra = prepared.framesAfterEos + PocketTtsConstants::extraFramesAfterEos;
    // The first step has no earlier latent, so its input depends on the key layout; emit replaces
    // it afterwards.
    auto sequence =
        fields_.flowlmLayerKeys.vCacheKeys ? S::makeSequence(fields_.constants.bosEmbedding) : S::makeNaNSequence();
    // Set by step before emit reads it for the same i.
    std::optional<S::FlowLMStepResult> pending;
    S::runChunkSteps(p, budget, extra, stop,
                     {[&](std::int64_t) {
                        pending =
                            S::flowLMStep(sequence, fields_.bosEmb, record, fields_.stepModel, fields_.flowlmLayerKeys,
                                          S::CacheUpdate::inPlace);  // the chunk's own record
                        return pending->eosLogit;
                      },
                      [&](std::int64_t i) {
                        const auto latent =
                            S::flowDecode(pending->transformerOut, fields_.flowModel, fields_.rng, fields_.temperature);
                        auto samples = S::mimiDecodeStep(latent, fields_.mimiState, fields_.mimiModel,
                                                         fields_.mimiKeys.audioOutput, fields_.mimiKeys.stateMapping);
                        // i restarts at 0 in each chunk, and k counts from 0, unlike the k + 1 of
                        // the log.
                        channel.send(S::AudioFrame{std::move(samples), i, k, chunkCount_, std::nullopt});
                        sequence = S::makeSequence(latent);
                      },
                      [&](std::int64_t i) {
                        S::logger().info("Stream chunk " + std::to_string(k + 1) + " EOS at step " + std::to_string(i));
                      }});
    // runChunkSteps returns alike for a stop and a finished chunk; without this test the next
    // chunk would be prefilled before the stop was noticed.
    if (stop.stop_requested()) return;
  }
}

}  // namespace dezerezizi
