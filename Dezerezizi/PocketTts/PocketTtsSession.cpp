/*
 * Turns queued texts into audio frames on a background thread, one session per voice. The two
 * factories at the end collect models and voice into Fields, then call make and start;
 * runGeneration takes texts from one channel, splits them into chunks and sends frames into the
 * other. A chunk runs either on cache arrays passed in and out of the models or on
 * PocketTtsStateEngine, and both routes begin from the voice alone, add the chunk's text and step
 * until the end signal or the frame budget. The random generator and the audio decoder's state
 * belong to the session and run on from chunk to chunk.
 */
#include "Dezerezizi/PocketTts/PocketTtsSession.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstants.h"
#include "Dezerezizi/PocketTts/PocketTtsModelSource.h"
#include "Dezerezizi/PocketTts/PocketTtsPrediction.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {

namespace {

using S = PocketTtsSynthesizer;
constexpr std::int64_t capacity = PocketTtsConstants::kvCacheCapacity;
constexpr std::int64_t rowWidth = PocketTtsConstants::embeddingDim;

std::vector<std::vector<float>> chunkRows(const S::PreparedChunk& prepared, const PocketTtsConstantsBundle& constants) {
  const auto ids = constants.tokenizer.encode(prepared.text);
  return S::embedTokens(ids, constants);
}

// The smaller of the cache slots left and the limit for the text: with 40 slots left and a limit
// of 100, the budget is 40. A position at or past capacity gives 0 and not a negative count.
std::int64_t frameBudget(std::int64_t position, const std::string& chunkText) {
  return std::min(std::max<std::int64_t>(capacity - position, 0), S::maxGenerationFrames(chunkText));
}

}  // namespace

const AppLogger& PocketTtsSession::logger() {
  static const AppLogger instance("PocketTtsSession");
  return instance;
}

PocketTtsSession::PocketTtsSession(Fields fields) : fields_(std::move(fields)) {}

std::shared_ptr<PocketTtsSession> PocketTtsSession::make(Fields fields) {
  return std::shared_ptr<PocketTtsSession>(new PocketTtsSession(std::move(fields)));
}

PocketTtsSession::~PocketTtsSession() = default;

// shared_from_this needs a shared_ptr that already owns the session, which is not yet so inside
// the constructor. The factories therefore call make first and start second.
void PocketTtsSession::start() {
  // The loop's thread holds the session until the loop ends.
  runner_.start([self = shared_from_this()](platform::Channel<std::string>& texts, platform::Channel<Frame>& frames,
                                            std::stop_token stop) { self->runGeneration(texts, frames, stop); });
}

// Runs until the text channel ends, a stop is requested or something throws. An exception ends the
// session and not just the current text: texts still waiting are not generated, and the error
// reaches the reader through the frame channel. In each case the channel is finished, so a reader
// is not left waiting.
void PocketTtsSession::runGeneration(platform::Channel<std::string>& texts, platform::Channel<Frame>& frames,
                                     const std::stop_token& stop) {
  std::int64_t utterance = 0;
  std::exception_ptr failure;
  try {
    while (auto text = texts.receive()) {
      if (stop.stop_requested()) break;
      const std::string trimmed(hubtext::trimWhitespaceAndNewlines(*text));
      // Blank text uses up no utterance number: "A", " ", "B" become utterances 0 and 1.
      if (trimmed.empty()) continue;
      // The voice's position is passed along because voice and text share the same cache capacity.
      // The fourth argument cannot exceed the third: a limit of 30 gives 30, a limit of 120 gives
      // 50.
      const auto chunks = S::chunkText(trimmed, fields_.constants.tokenizer, fields_.maxTokensPerChunk,
                                       std::min<std::int64_t>(fields_.maxTokensPerChunk, 50),
                                       fields_.voiceCachePosition, fields_.language, capacity);
      const auto count = static_cast<std::int64_t>(chunks.size());
      logger().info("Session enqueued '" + trimmed + "', " + std::to_string(count) + " chunk(s)");
      for (std::int64_t i = 0; i < count; ++i) {
        // Looked at between chunks as well as between texts; within a chunk, runChunkSteps
        // receives the same token.
        if (stop.stop_requested()) break;
        generateChunk(chunks[static_cast<std::size_t>(i)], {i, count, utterance}, frames, stop);
      }
      ++utterance;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Handed over once the handler has let go of it: the receiver then holds
  // the only reference, and the error goes with the receiver's last copy.
  if (failure) {
    frames.finish(std::move(failure));
    return;
  }
  frames.finish();
}

// Presence of the state models picks the route. On the array route the text rows are written into
// a copy of the voice cache, then each step feeds the previous latent back in, reads the end
// logit, and turns the transformer output into the next latent and its audio.
void PocketTtsSession::generateChunk(const S::TextChunk& chunk, const ChunkPlace& place,
                                     platform::Channel<Frame>& frames, const std::stop_token& stop) {
  if (fields_.stateModels) {
    if (!platform::operatingSystemAtLeast(15))
      throw PocketTTSError::processingFailed("PocketTTS `.aneState` placement requires macOS 15+/iOS 18+");
    generateChunkWithState(chunk, place, frames, stop);
    return;
  }
  auto& f = fields_;
  // These are optional in Fields because a state session leaves them unset, so they are checked
  // before the dereferences below. The prefill model is not in the list: without it, condModel
  // takes its place.
  if (!f.condModel || !f.stepModel || !f.flowModel || !f.condLayerKeys || !f.flowlmLayerKeys || !f.voiceKVSnapshot)
    throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
  const auto prepared = S::prepareChunkText(chunk.text, chunk.isMidSentence, f.language);
  const std::int64_t extra = prepared.framesAfterEos + PocketTtsConstants::extraFramesAfterEos;
  logger().info("Session chunk " + std::to_string(place.index) + ": '" + prepared.text + "'");
  const auto rows = chunkRows(prepared, f.constants);
  // Every chunk starts from the voice alone, in the arrays of the last
  // chunk where only the session can have seen them: the copy writes every
  // element, and the steps write into it, so no fresh memory is touched.
  auto& record = chunkRecord_;
  if (pocketTtsPredictionsAreDirect()) {
    S::copyKVCacheState(*f.voiceKVSnapshot, record);
  } else {
    // A hook may keep the arrays it is shown, so under a hook the chunk gets fresh ones and those
    // of the last chunk are not overwritten.
    record = S::copyKVCacheState(*f.voiceKVSnapshot);
  }
  S::conditionTextRows(rows, record, *f.condModel, *f.condLayerKeys,
                       f.condPrefillModel ? *f.condPrefillModel : *f.condModel, f.condPrefillLayerKeys,
                       f.useCondPrefill, S::CacheUpdate::inPlace);
  // Read after the text rows are in, so it counts voice and text together; the frame budget is
  // what remains beyond it.
  const std::int64_t p = S::currentPosition(record.positions);
  // The first step has no previous latent. What stands in for it depends on the cache layout: the
  // bos embedding when the models have separate value caches, a NaN sequence otherwise.
  auto sequence = f.flowlmLayerKeys->vCacheKeys ? S::makeSequence(f.constants.bosEmbedding) : S::makeNaNSequence();
  // Carries the step's output from the first callback to the second, which dereferences it without
  // a check; the first must have run for the same step.
  std::optional<S::FlowLMStepResult> pending;
  S::runChunkSteps(
      p, frameBudget(p, chunk.text), extra, stop,
      {[&](std::int64_t) {
         pending = S::flowLMStep(sequence, f.bosEmb, record, *f.stepModel, *f.flowlmLayerKeys, S::CacheUpdate::inPlace);
         return pending->eosLogit;
       },
       [&](std::int64_t step) {
         // The latent is drawn here, not in the step callback, so a step that gets no frame uses
         // no random numbers.
         const auto latent = S::flowDecode(pending->transformerOut, *f.flowModel, f.rng, f.temperature);
         decodeAndSend(latent, step, place, frames);
         // The latent just decoded becomes the input of the next step.
         sequence = S::makeSequence(latent);
       },
       [&](std::int64_t step) {
         logger().info("Session chunk " + std::to_string(place.index) + " EOS at step " + std::to_string(step));
       }});
}

// The same course as the array route, with the cache held inside the engine. One engine call
// returns both the end logit and the latent, so there is no separate flow decode.
void PocketTtsSession::generateChunkWithState(const S::TextChunk& chunk, const ChunkPlace& place,
                                              platform::Channel<Frame>& frames, const std::stop_token& stop) {
  auto& f = fields_;
  const auto prepared = S::prepareChunkText(chunk.text, chunk.isMidSentence, f.language);
  const std::int64_t extra = prepared.framesAfterEos + PocketTtsConstants::extraFramesAfterEos;
  logger().info("Session chunk " + std::to_string(place.index) + " (state): '" + prepared.text + "'");
  const auto rows = chunkRows(prepared, f.constants);
  auto& engine = stateEngine();
  // The argument is evaluated first. On the first chunk that may reset and prefill the engine to
  // make the snapshot; restore then sets the engine to the voice alone, wiping the text and frames
  // of an earlier chunk.
  engine.restore(stateVoiceSnapshot(engine));
  std::vector<float> flat;
  flat.reserve(rows.size() * rowWidth);
  // The engine takes one flat array, so 3 rows become 3 * rowWidth floats in row order. Each row
  // must hold at least rowWidth values, since that many are read without a check.
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.begin() + rowWidth);
  engine.prefill(flat, static_cast<std::int64_t>(rows.size()));
  const auto p = static_cast<std::int64_t>(engine.position());
  logger().info("State KV prefilled to position " + std::to_string(p));
  // Must come before the copy below, which reads latentDim values from the start of the embedding.
  if (f.constants.bosEmbedding.size() < PocketTtsConstants::latentDim)
    throw PocketTTSError::processingFailed("PocketTTS bos embedding has " +
                                           std::to_string(f.constants.bosEmbedding.size()) + " values, expected 32");
  std::vector<float> sequence(f.constants.bosEmbedding.begin(),
                              f.constants.bosEmbedding.begin() + PocketTtsConstants::latentDim);
  std::vector<float> latent;
  S::runChunkSteps(
      p, frameBudget(p, chunk.text), extra, stop,
      {[&](std::int64_t) {
         // Noise is drawn before the step's end logit is known, so here a step uses random numbers
         // even if no frame follows. Changing when draws happen changes the audio a given seed
         // produces.
         const auto noise = f.rng.latentNoise(PocketTtsConstants::latentDim, f.temperature);
         auto step = engine.generate(sequence, noise);
         latent = std::move(step.latent);
         return step.eosLogit;
       },
       [&](std::int64_t step) {
         decodeAndSend(latent, step, place, frames);
         sequence = latent;
       },
       [&](std::int64_t step) {
         logger().info("Session chunk " + std::to_string(place.index) + " (state) EOS at step " + std::to_string(step));
       }});
}

// Both routes end here. The decoder state is a field that neither a new chunk nor a new utterance
// resets, so latents must be decoded in the order their frames are played.
void PocketTtsSession::decodeAndSend(std::span<const float> latent, std::int64_t step, const ChunkPlace& place,
                                     platform::Channel<Frame>& frames) {
  auto samples = S::mimiDecodeStep(latent, fields_.mimiState, fields_.mimiModel, fields_.mimiKeys.audioOutput,
                                   fields_.mimiKeys.stateMapping);
  frames.send(Frame{std::move(samples), step, place.index, place.count, place.utterance});
}

// Built on first use, which puts its cost on the generation thread and not on the caller of the
// factory. Later chunks get the same engine.
PocketTtsStateEngine& PocketTtsSession::stateEngine() {
  if (stateEngine_) return *stateEngine_;
  if (!fields_.stateModels)
    throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
  stateEngine_.emplace(*fields_.stateModels, layerCount(fields_.language));
  return *stateEngine_;
}

// Made once and then reused for each chunk. A voice with a stored cache is converted directly; one
// without prompt rows gives the snapshot of a freshly reset engine; otherwise the prompt is run
// through the engine, which leaves the engine changed, so callers restore afterwards. If a check
// throws, nothing is stored.
const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::stateVoiceSnapshot(PocketTtsStateEngine& engine) {
  if (stateVoiceSnapshot_) return *stateVoiceSnapshot_;
  if (!fields_.stateVoiceData) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
  const auto& voice = *fields_.stateVoiceData;
  PocketTtsStateEngine::Fp16Snapshot snapshot;
  if (voice.cacheSnapshot) {
    snapshot = PocketTtsStateEngine::makeVoiceSnapshot(voice.cacheSnapshot->layers, voice.cacheSnapshot->cacheSeqLen,
                                                       layerCount(fields_.language));
  } else if (voice.promptLength < 1) {
    engine.reset();
    snapshot = engine.snapshot();
  } else {
    const auto& bos = fields_.constants.bosBeforeVoice;
    if (!bos)
      throw PocketTTSError::processingFailed(
          "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack.");
    const std::int64_t values = voice.promptLength * rowWidth;
    // The prompt may be longer than needed, and the surplus is ignored; the bos row must be
    // exactly one row wide, or the rows after it would be shifted.
    if (static_cast<std::int64_t>(voice.audioPrompt.size()) < values ||
        static_cast<std::int64_t>(bos->size()) != rowWidth)
      throw PocketTTSError::processingFailed("PocketTTS voice audio prompt has " +
                                             std::to_string(voice.audioPrompt.size()) + " values, expected " +
                                             std::to_string(values));
    std::vector<float> rows(*bos);
    rows.insert(rows.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + values);
    engine.reset();
    // The bos row goes in front, hence the extra one: a prompt of 100 rows prefills 101.
    engine.prefill(rows, voice.promptLength + 1);
    snapshot = engine.snapshot();
  }
  stateVoiceSnapshot_ = std::move(snapshot);
  logger().info("Session state voice snapshot ready at position " +
                std::to_string(static_cast<std::int64_t>(stateVoiceSnapshot_->position)));
  return *stateVoiceSnapshot_;
}

// Builds a session of the kind the loaded pack calls for. On the array route the voice is
// prefilled here, before the session exists, so a voice that cannot be prefilled throws to the
// caller and no thread is started.
std::shared_ptr<PocketTtsSession> S::makeSession(PocketTtsModelSource* source, const PocketTtsVoiceData& voice,
                                                 std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                                 PocketTtsLanguage language) {
  auto& store = requireModelSource(source);
  const float resolved = resolvedPocketTtsTemperature(temperature, language);
  const PocketTtsModelContents pack = store.contents();
  // Capacity is passed as the requested chunk size, just as this function does below, which leaves
  // effectiveMaxTokens to work out the real limit.
  if (pack.placement == PocketTtsModelPlacement::aneState)
    return makeStateSession(source, voice, resolved, seed, capacity, language);
  const auto& constants = requirePackConstants(pack);
  const auto& [packConstants, condStep, flowlmStep, flowDecoder, mimiDecoder, condKeys, flowKeys, mimiKeys, root] =
      requireStepParts(pack);
  // Otherwise every chunk's cache record would drop value caches.
  if (condKeys.vCacheKeys.has_value() != flowKeys.vCacheKeys.has_value() ||
      condKeys.cacheKeys.size() != flowKeys.cacheKeys.size())
    throw PocketTTSError::processingFailed("PocketTTS cond_step and flowlm_step keys disagree on the cache layout");
  // Batched prefill needs both the model and its keys; with either missing, the single-step model
  // is used for the prefill too.
  const bool batched = pack.condPrefillModel && pack.condPrefillLayerKeys;
  const auto& prefillModel = batched ? *pack.condPrefillModel : condStep;

  // The snapshot, token limit and voice position are placeholders until the prefill below has run.
  PocketTtsSession::Fields fields{
      .condModel = condStep,
      .condPrefillModel = prefillModel,
      .useCondPrefill = batched,
      .stepModel = flowlmStep,
      .flowModel = flowDecoder,
      .mimiModel = mimiDecoder,
      .condLayerKeys = condKeys,
      .condPrefillLayerKeys = pack.condPrefillLayerKeys,
      .flowlmLayerKeys = flowKeys,
      .mimiKeys = mimiKeys,
      .voiceKVSnapshot = std::nullopt,
      .constants = constants,
      .bosEmb = makeBosEmbedding(constants.bosEmbedding),
      .temperature = resolved,
      .language = language,
      .maxTokensPerChunk = 0,
      .voiceCachePosition = 0,
      .mimiState = MimiState{makeInitialMimiState(root, mimiKeys.stateShapes)},
      .rng = SeededRNG(seed ? *seed : SeededRNG::systemSeed()),
      .stateModels = std::nullopt,
      .stateVoiceData = std::nullopt,
  };
  auto record = prefillVoice(voice, constants.bosBeforeVoice, condStep, condKeys, prefillModel,
                             pack.condPrefillLayerKeys, batched);
  // The position has to be read before the record is moved into the fields.
  const std::int64_t p = firstLayerPosition(record.positions);
  logger().info("Session voice prefill at position " + std::to_string(p));
  fields.maxTokensPerChunk = effectiveMaxTokens(capacity, p, capacity);
  fields.voiceCachePosition = p;
  fields.voiceKVSnapshot = std::move(record);
  auto session = PocketTtsSession::make(std::move(fields));
  // Comes last because the generation thread reads the fields as soon as it runs.
  session->start();
  return session;
}

// Does not run the voice through the models. It computes the voice's position from the data and
// keeps the data itself; the first chunk makes the snapshot. An unusable prompt or missing bos row
// therefore shows up as an error on the frame channel, not as an exception from this call.
std::shared_ptr<PocketTtsSession> S::makeStateSession(PocketTtsModelSource* source, const PocketTtsVoiceData& voice,
                                                      std::optional<float> temperature,
                                                      std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                                      PocketTtsLanguage language) {
  auto& store = requireModelSource(source);
  const float resolved = resolvedPocketTtsTemperature(temperature, language);
  if (!platform::operatingSystemAtLeast(15))
    throw PocketTTSError::processingFailed(
        "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
  const PocketTtsModelContents pack = store.contents();
  const auto& constants = requirePackConstants(pack);
  const auto& stateModels = requirePackPart(pack.stateModels, "PocketTTS state models not loaded");
  const auto& mimiDecoder = requirePackPart(pack.mimiDecoderModel, "PocketTTS mimi_decoder model not loaded");
  const auto& mimiKeys = requirePackPart(pack.mimiDecoderKeys, "PocketTTS mimi_decoder keys not discovered");
  const auto& root = requirePackPart(pack.languageRootDirectory, "PocketTTS repository not loaded");
  auto mimiState = MimiState{makeInitialMimiState(root, mimiKeys.stateShapes)};
  auto bosEmb = makeBosEmbedding(constants.bosEmbedding);
  // Without a seed the system supplies one, so two such sessions need not sound alike.
  const std::uint64_t drawn = seed ? *seed : SeededRNG::systemSeed();
  const std::int64_t position = voiceCachePosition(voice);
  // The array-route models and keys stay unset; generateChunk branches on stateModels before it
  // looks at them.
  PocketTtsSession::Fields fields{
      .mimiModel = mimiDecoder,
      .mimiKeys = mimiKeys,
      .constants = constants,
      .bosEmb = std::move(bosEmb),
      .temperature = resolved,
      .language = language,
      .maxTokensPerChunk = effectiveMaxTokens(maxTokensPerChunk, position, capacity),
      .voiceCachePosition = position,
      .mimiState = std::move(mimiState),
      .rng = SeededRNG(drawn),
      .stateModels = stateModels,
      .stateVoiceData = voice,
  };
  auto session = PocketTtsSession::make(std::move(fields));
  session->start();
  return session;
}

}  // namespace dezerezizi
