/*
 * Turns queued texts into a stream of audio frames. make() checks the voice position and start()
 * hands the loop to the runner; runGeneration then normalizes each text, splits it into chunks and
 * passes them to generateChunk, which restores the voice, prefills the text and sends frames one
 * by one. Each latent is the input of the next step, so the steps depend on their order.
 * Exceptions thrown while generating are caught in runGeneration and reach the reader as the end
 * of the stream.
 */
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallSession.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"

namespace dezerezizi {

namespace {

using S = PocketTtsSynthesizer;

constexpr std::int64_t requestedTokens = 512;
constexpr std::int64_t chunkTokenLimit = 50;

std::string positionText(float value) {
  if (std::isnan(value)) return "nan";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Only a checked position has a defined integer part.
std::int64_t checkedPosition(float value, std::int64_t capacity) {
  // Written as a negated whole so that NaN, which fails these comparisons, is rejected too. A
  // value equal to the capacity passes: the cache is then full, but the position is still valid.
  if (!(std::isfinite(value) && value >= 0 && value <= static_cast<float>(capacity))) {
    throw PocketTTSError::processingFailed("PocketTTS small: model position " + positionText(value) +
                                           " is outside the " + std::to_string(capacity) + "-slot KV cache");
  }
  return static_cast<std::int64_t>(value);
}

void replaceAll(std::string &text, std::string_view from, std::string_view to) {
  if (text.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // The search resumes behind the match in the source text, so inserted text is not scanned again.
  // from must not be empty, as start would then never advance.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

}  // namespace

const AppLogger &PocketTtsSmallSession::logger() {
  static const AppLogger instance("PocketTtsSmallSession");
  return instance;
}

PocketTtsSmallSession::PocketTtsSmallSession(Fields fields, std::int64_t voicePosition)
    : fields_(std::move(fields)), voicePosition_(voicePosition) {}

std::shared_ptr<PocketTtsSmallSession> PocketTtsSmallSession::make(Fields fields) {
  if (!fields.engine || !fields.voiceSnapshot)
    throw PocketTTSError::processingFailed("PocketTTS small session has no engine or voice");
  // Taken before fields is moved from in the next statement.
  const std::int64_t position = checkedPosition(fields.voiceSnapshot->position, fields.constants->state.kvCacheLen);
  return std::shared_ptr<PocketTtsSmallSession>(new PocketTtsSmallSession(std::move(fields), position));
}

void PocketTtsSmallSession::start() {
  // The loop's thread holds the session until the loop ends.
  runner_.start([self = shared_from_this()](platform::Channel<std::string> &texts, platform::Channel<Frame> &frames,
                                            std::stop_token stop) { self->runGeneration(texts, frames, stop); });
}

std::string PocketTtsSmallSession::normalized(std::string_view text) const {
  std::string out;
  if (fields_.textNormalizer) {
    out = fields_.textNormalizer(text);
  } else {
    out = std::string(text);
    replaceAll(out, "\u2013", ",");
    replaceAll(out, "\u2014", ",");
    replaceAll(out, "\u2019", "'");
    replaceAll(out, "\u2018", "'");
  }
  // Trimming also follows a custom normalizer; a text that ends up empty is skipped by the loop.
  return std::string(hubtext::trimWhitespaceAndNewlines(out));
}

void PocketTtsSmallSession::runGeneration(platform::Channel<std::string> &texts, platform::Channel<Frame> &frames,
                                          const std::stop_token &stop) {
  const auto &constants = *fields_.constants;
  const std::int64_t capacity = constants.state.kvCacheLen;
  std::int64_t utterance = 0;
  std::exception_ptr failure;
  try {
    while (auto text = texts.receive()) {
      if (stop.stop_requested()) break;
      const std::string speech = normalized(*text);
      // Skipped before the utterance is counted, so blank texts leave no gap in the numbering.
      if (speech.empty()) continue;
      // Both chunk limits are the smaller of this result and 50: a result of 200 gives 50, one of
      // 30 gives 30.
      const std::int64_t maxTokens = S::effectiveMaxTokens(requestedTokens, voicePosition_, capacity);
      const auto chunks =
          S::chunkText(speech, constants.tokenizer, std::min(maxTokens, chunkTokenLimit),
                       std::min(maxTokens, chunkTokenLimit), voicePosition_, PocketTtsLanguage::english, capacity);
      const auto count = static_cast<std::int64_t>(chunks.size());
      logger().info("Small session enqueued '" + speech + "', " + std::to_string(count) + " chunk(s)");
      fields_.engine->resetMimi();
      for (std::int64_t k = 0; k < count; ++k) {
        if (stop.stop_requested()) break;
        generateChunk(chunks[static_cast<std::size_t>(k)], {k, count, utterance}, frames, stop);
      }
      ++utterance;
    }
  } catch (...) {
    // Kept rather than rethrown, so the engine is released and the stream finished on the error
    // path as well; a null pointer marks a normal end.
    failure = std::current_exception();
  }
  // The engine is let go before the stream ends, so that a request made
  // once it has ended finds it kept for reuse.
  fields_.engine.reset();
  // An error is handed over only once its handler has ended, and not kept
  // here: the reader that rethrows it is then the last to hold it, and so
  // the one that frees it.
  frames.finish(std::move(failure));
}

void PocketTtsSmallSession::generateChunk(const S::TextChunk &chunk, const ChunkPlace &place,
                                          platform::Channel<Frame> &frames, const std::stop_token &stop) {
  auto &f = fields_;
  const auto &arch = f.constants->arch;
  const std::int64_t capacity = f.constants->state.kvCacheLen;
  const auto prepared = S::prepareChunkText(chunk.text, chunk.isMidSentence, PocketTtsLanguage::english);
  const std::vector<std::int64_t> tokens = f.constants->tokenizer.encode(prepared.text);
  const auto embeddings = f.constants->textEmbeddings(tokens);
  const auto tokenCount = static_cast<std::int64_t>(tokens.size());
  // Every chunk starts from the bare voice conditioning.
  f.engine->restore(*f.voiceSnapshot);
  f.engine->prefill(embeddings, tokenCount);
  const std::int64_t position = checkedPosition(f.engine->position(), capacity);
  logger().info("Small chunk " + std::to_string(place.index) + ": '" + prepared.text + "' (" +
                std::to_string(tokenCount) + " tokens, KV at " + std::to_string(position) + ")");

  const std::int64_t free = std::max<std::int64_t>(capacity - position, 0);
  // The smaller of the cache slots left and the limit for this text. The checks after the loop
  // tell the two apart by comparing budget with free.
  const std::int64_t budget = std::min(free, S::maxGenerationFrames(prepared.text));
  const std::int64_t tail = prepared.framesAfterEos + arch.eosTailFrames();
  const auto ramp = arch.fadeInRamp();
  std::vector<float> sequence = f.constants->bosEmbedding;
  std::optional<std::int64_t> eosStep;
  for (std::int64_t step = 0; step < budget; ++step) {
    if (stop.stop_requested()) return;
    // Drawn once per step, even for the step whose frame is dropped below, so moving the break
    // above this line would shift the noise of later chunks.
    const auto noise = f.rng.latentNoise(static_cast<int>(arch.ldim), f.temperature);
    auto frame = f.engine->generate(sequence, noise);
    // Strictly above: a NaN value never ends speech.
    if (!eosStep && step >= arch.minFramesBeforeEos && arch.eosThreshold < frame.eos) {
      eosStep = step;
      logger().info("Small chunk " + std::to_string(place.index) + " EOS at step " + std::to_string(step));
    }
    // With EOS at step 36 and a tail of 3, steps 0 to 38 are sent; the frame of step 39 is
    // generated and then dropped.
    if (eosStep && step >= *eosStep + tail) break;
    if (step == 0) {
      const std::size_t n = std::min(frame.audio.size(), ramp.size());
      for (std::size_t i = 0; i < n; ++i) frame.audio[i] *= ramp[i];
    }
    frames.send(Frame{std::move(frame.audio), step, place.index, place.count, place.utterance});
    sequence = std::move(frame.latent);
  }
  // A cancellation during the last step must not be reported as a frame limit or a full cache.
  if (stop.stop_requested()) return;
  if (budget != free) {
    if (!eosStep)
      logger().warning("Small chunk " + std::to_string(place.index) + " reached the frame limit (" +
                       std::to_string(budget) + ") without EOS");
    return;
  }
  // The tail may end on the last slot without reaching the break. With 40 free slots and EOS at
  // step 36, a tail of 4 needs exactly 40 frames and is complete, while a tail of 5 needs 41 and
  // throws.
  if (eosStep && free >= *eosStep + tail) return;
  throw PocketTTSError::processingFailed(
      "PocketTTS generation exhausted the KV cache before completing the text: "
      "conditioning ended at position " +
      std::to_string(position) + ", capacity " + std::to_string(capacity));
}

}  // namespace dezerezizi
