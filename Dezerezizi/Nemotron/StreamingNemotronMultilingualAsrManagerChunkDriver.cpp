// One chunk of audio into tokens: the loudness gate, mel and encoder (or the
// output the previous chunk computed ahead), the prefetch of the next chunk
// on its own thread, the decode of the chunk's frames, and the tail that
// carries the stream to the next chunk. A chunk that fails puts the stream
// back as it was before it, so taking the same samples again equals a run
// that never failed.
#include <chrono>
#include <future>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/TdtModelInference.h"
#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::shapeText;

namespace {

// Reads the steady clock, so a difference of two readings can't go negative when the wall clock is
// set. A single value means nothing by itself; callers here only subtract.
std::uint64_t uptimeNanos() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// A one-element array of shape {1}, the form in which the encoder gets its length and prompt id.
MultiArray int32Scalar(std::int32_t value) {
  MultiArray array({1}, MultiArrayDataType::int32);
  array.data<std::int32_t>()[0] = value;
  return array;
}

// Float32 as it is, Float16 converted; anything else refused.
MultiArray float32Output(const MultiArray& array, std::string_view output) {
  if (array.dataType() == MultiArrayDataType::float32) return array;
  if (array.dataType() != MultiArrayDataType::float16)
    throw ASRError::processingFailed("Encoder output \"" + std::string(output) + "\" has type " +
                                     std::string(platform::ml::name(array.dataType())) + ", expected float32");
  // copyValues goes between two arrays of equal shape, so the result takes the source's shape and
  // changes only the element type.
  MultiArray converted(array.shape(), MultiArrayDataType::float32);
  copyValues(converted, array);
  return converted;
}

}  // namespace

// Common path for the decoder and joint networks. Without options the plain overload runs; with
// them the outputs may land in the arrays made by makeOutputBackingOptions. If the prediction
// throws, the after hook isn't called, so the hooks can't be counted on to come in pairs.
platform::ml::DictionaryFeatureProvider StreamingNemotronMultilingualAsrManager::predict(
    const platform::ml::Model& model, std::string_view network, const platform::ml::FeatureProvider& input,
    const std::optional<platform::ml::PredictionOptions>& options) const {
  if (hooks_.beforePrediction) hooks_.beforePrediction(network);
  DictionaryFeatureProvider output = options ? model.prediction(input, *options) : model.prediction(input);
  if (hooks_.afterPrediction) hooks_.afterPrediction(network);
  return output;
}

// Collects what a chunk may change before it fails, for restoreChunkSnapshot to put back. A new
// member that the chunk code changes has to be added to both methods, or a retry would start from
// a half-moved stream. The timing counters are not part of it.
StreamingNemotronMultilingualAsrManager::ChunkSnapshot StreamingNemotronMultilingualAsrManager::takeChunkSnapshot()
    const {
  ChunkSnapshot s;
  s.cacheChannel = cacheChannel_;
  s.cacheTime = cacheTime_;
  s.cacheLen = cacheLen_;
  s.melCache = melCache_;
  s.prefetchedEncoded = prefetchedEncoded_;
  s.prefetchedEncoderProj = prefetchedEncoderProj_;
  s.hState = hState_;
  s.cState = cState_;
  s.lastToken = lastToken_;
  // A stateful encoder advances its buffers in place.
  if (encoderState_) {
    for (const auto& name : encoderState_->stateNames()) {
      // The values are copied into a new array because the next stateful prediction overwrites
      // this buffer; keeping only the buffer would keep the changed contents.
      encoderState_->withMultiArray(name, [&](const MultiArray& buffer) {
        MultiArray copy(buffer.shape(), buffer.dataType());
        copyValues(copy, buffer);
        s.stateBuffers.emplace_back(name, std::move(copy));
      });
    }
  }
  s.frameBase = absoluteFrameBase_;
  s.vadLowChunks = vadConsecutiveLowChunks_;
  // Only the lengths are kept, which is enough as long as a chunk just appends. With 40 ids before
  // the chunk and 43 when it fails, restoring cuts the list back to 40.
  s.tokenCount = accumulatedTokenIds_.size();
  s.timingCount = accumulatedTokenTimings_.size();
  if (vocabularyBias_) s.biasHistory = vocabularyBias_->history();
  return s;
}

// Takes the snapshot by value and empties it by moving, so one snapshot serves one restore. It
// must not run while a prediction still uses the encoder state.
void StreamingNemotronMultilingualAsrManager::restoreChunkSnapshot(ChunkSnapshot s) {
  cacheChannel_ = std::move(s.cacheChannel);
  cacheTime_ = std::move(s.cacheTime);
  cacheLen_ = std::move(s.cacheLen);
  melCache_ = std::move(s.melCache);
  prefetchedEncoded_ = std::move(s.prefetchedEncoded);
  prefetchedEncoderProj_ = std::move(s.prefetchedEncoderProj);
  hState_ = std::move(s.hState);
  cState_ = std::move(s.cState);
  lastToken_ = s.lastToken;
  if (encoderState_) {
    for (const auto& entry : s.stateBuffers) {
      const auto& saved = entry.second;
      // The saved values are written back into the state's own buffers, found by name, so
      // encoderState_ stays the same object for later predictions.
      encoderState_->withMultiArray(entry.first, [&](const MultiArray& buffer) { copyValues(buffer, saved); });
    }
  }
  absoluteFrameBase_ = s.frameBase;
  vadConsecutiveLowChunks_ = s.vadLowChunks;
  // The size test keeps resize from padding a list that is already shorter with default entries.
  if (accumulatedTokenIds_.size() > s.tokenCount) accumulatedTokenIds_.resize(s.tokenCount);
  if (accumulatedTokenTimings_.size() > s.timingCount) accumulatedTokenTimings_.resize(s.timingCount);
  if (vocabularyBias_ && s.biasHistory) vocabularyBias_->restoreHistory(std::move(*s.biasHistory));
}

void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> samples,
                                                           const std::optional<std::vector<float>>& nextSamples) {
  // Checked before anything moves, so this error needs no restore. The decode networks are not
  // checked here; chooseDecodePath throws when no usable set is loaded.
  if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ || !tokenizer_)
    throw ASRError::notInitialized();
  // Counted before the snapshot and not held in it, so a failed chunk still counts here, while
  // processedChunks_ is reached only at the end of the body.
  chunkCount_ += 1;
  ChunkSnapshot snapshot = takeChunkSnapshot();
  try {
    processChunkBody(samples, nextSamples);
  } catch (...) {
    restoreChunkSnapshot(std::move(snapshot));
    // The bare throw passes on the original exception with its type, after the stream has been put
    // back.
    throw;
  }
}

void StreamingNemotronMultilingualAsrManager::processChunkBody(std::span<const float> samples,
                                                               const std::optional<std::vector<float>>& nextSamples) {
  // A skipped chunk ends here: no encoder, decode or prefetch runs, and the frame base below is
  // not advanced by this method.
  if (loudnessGateSkips(samples)) return;

  const std::uint64_t t0 = uptimeNanos();
  std::optional<MultiArray> encodedOutput;
  std::optional<MultiArray> projectionOutput;
  if (prefetchedEncoded_) {
    // The previous chunk ran this one's encoder and installed its caches.
    encodedOutput = prefetchedEncoded_;
    projectionOutput = prefetchedEncoderProj_;
    // Cleared so that the chunk after this one can't take the same output again. If the decode
    // fails later, the snapshot brings both back and the retry skips the encoder once more.
    prefetchedEncoded_.reset();
    prefetchedEncoderProj_.reset();
    prepNanos_ += uptimeNanos() - t0;
  } else {
    const MultiArray mel = melExtractor_->extract(samples);
    prepNanos_ += uptimeNanos() - t0;
    const std::uint64_t t1 = uptimeNanos();
    // Both are needed: the state and one single model that can take it. Otherwise the caches
    // travel as ordinary inputs and outputs.
    const bool stateful = encoderState_ && encoder_->singleModel();
    DictionaryFeatureProvider::Dictionary inputs{
        {"mel", makeEncoderMelInput(mel)},
        {"mel_length", int32Scalar(static_cast<std::int32_t>(config_.totalMelFrames))},
        {"cache_len", *cacheLen_},
        {"prompt_id", int32Scalar(currentPromptId_)}};
    // A stateful encoder keeps its channel and time caches in the state, so only cache_len is
    // passed each time.
    if (!stateful) {
      inputs.emplace("cache_channel", *cacheChannel_);
      inputs.emplace("cache_time", *cacheTime_);
    }
    const DictionaryFeatureProvider input(std::move(inputs));
    DictionaryFeatureProvider output;
    // The encoder is called directly and not through predict, so the hook has to be called by
    // hand.
    if (hooks_.beforePrediction) hooks_.beforePrediction("encoder");
    if (stateful) {
      output = encoder_->singleModel()->prediction(input, *encoderState_,
                                                   options_.encoder.value_or(platform::ml::PredictionOptions{}));
    } else if (const auto* single = encoder_->singleModel()) {
      output = single->prediction(input, options_.encoder.value_or(platform::ml::PredictionOptions{}));
    } else {
      output = encoder_->prediction(input);
    }
    if (!stateful) {
      // An output that is absent leaves the previous cache in place.
      if (auto v = output.multiArray("cache_channel_out")) cacheChannel_ = std::move(*v);
      if (auto v = output.multiArray("cache_time_out")) cacheTime_ = std::move(*v);
    }
    if (auto v = output.multiArray("cache_len_out")) cacheLen_ = std::move(*v);
    auto encoded = output.multiArray("encoded");
    // The caches may already be the new ones at this point; restoreChunkSnapshot in processChunk
    // undoes that.
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    encodedOutput = std::move(*encoded);
    // May stay empty. The decode then does without the B3 path and the speculative one.
    projectionOutput = output.multiArray("encoder_proj");
    encNanos_ += uptimeNanos() - t1;
    // Has to be set before the prefetch inputs are gathered below, since the next chunk's encoder
    // input continues from this chunk's mel.
    melCache_ = makeMelCache(mel);
  }

  // The outputs as the decode reads them.
  const auto& shape = encodedOutput->shape();
  // The last axis is free and gives the number of frames to decode: [1, encoderDim, 7] means
  // seven.
  if (shape.size() != 3 || shape[0] != 1 || shape[1] != config_.encoderDim)
    throw ASRError::processingFailed("Encoder output \"encoded\" has shape " + shapeText(shape) + ", expected [1, " +
                                     hubtext::decimal(config_.encoderDim) + ", T]");
  // The decode works on its own copy of the token and decoder states; the members take them over
  // only after the whole chunk has been decoded.
  ChunkDecode chunk{
      float32Output(*encodedOutput, "encoded"), std::nullopt, shape[2], lastToken_, *hState_, *cState_, {}};
  if (projectionOutput) {
    const auto& p = projectionOutput->shape();
    // The axes are swapped against "encoded": frames come second and width last. Surplus frames
    // are allowed, as the decode stops at chunk.frames.
    if (p.size() != 3 || p[0] != 1 || p[1] < chunk.frames || p[2] != projectionWidth)
      throw ASRError::processingFailed("Encoder output \"encoder_proj\" has shape " + shapeText(p) +
                                       ", expected [1, at least " + hubtext::decimal(chunk.frames) + ", " +
                                       hubtext::decimal(projectionWidth) + "]");
    chunk.projection = float32Output(*projectionOutput, "encoder_proj");
  }

  // The task gets its inputs in this struct and not the manager itself, because the decode below
  // changes members while it runs.
  PrefetchInputs prefetch;
  prefetch.nextSamples = nextSamples;
  prefetch.encoderIsStateful = encoderState_.has_value() && platform::operatingSystemAtLeast(15);
  // These are the caches as they stand after this chunk's encoder, whether it ran above or in the
  // previous prefetch, so this must come after that block.
  prefetch.cacheChannel = cacheChannel_;
  prefetch.cacheTime = cacheTime_;
  prefetch.cacheLen = cacheLen_;
  prefetch.melExtractor = prefetchMelExtractor_;
  prefetch.melCache = melCache_;
  prefetch.promptId = currentPromptId_;
  prefetch.totalMelFrames = config_.totalMelFrames;
  prefetch.melFeatures = config_.melFeatures;
  prefetch.preEncodeCache = config_.preEncodeCache;
  prefetch.encoder = encoder_;
  // The hook can be called on the task's thread while predict calls it on this one, so it must
  // bear concurrent calls.
  prefetch.beforePrediction = hooks_.beforePrediction;
  // Without next samples the task has nothing to do; no thread for that.
  std::future<std::optional<EncoderPrefetch>> pending =
      nextSamples ? std::async(std::launch::async, &nextChunkPrefetch, std::move(prefetch))
                  : std::async(std::launch::deferred, &nextChunkPrefetch, std::move(prefetch));

  const std::uint64_t decodeStart = uptimeNanos();
  try {
    const bool speculative = smartSpeculativeEnabled() && jointNoEncProjBatched_ && decoder_ && chunk.projection;
    if (speculative) {
      speculativeDecode(chunk);
    } else {
      decodeChunkFrames(chunk);
    }
    // Taken before the wait for the prefetch, so that wait doesn't count as decode time.
    decNanos_ += uptimeNanos() - decodeStart;
    lastToken_ = chunk.lastToken;
    hState_ = chunk.h;
    cState_ = chunk.c;
    // Inside the try block, so an exception that comes out of publishing also fails the chunk and
    // rolls it back.
    if (!chunk.chunkTokens.empty()) publishPartial(partialCallback_, false);
  } catch (...) {
    // The task looks at no cancellation: it runs out and its result goes.
    pending.wait();
    // The task has ended by now, so processChunk restores the state buffers with no prefetch still
    // using the encoder.
    throw;
  }

  std::optional<EncoderPrefetch> ahead;
  try {
    // Waits for the task and rethrows what it threw. Without next samples the deferred task runs
    // here, on this thread.
    ahead = pending.get();
  } catch (...) {
    // The chunk itself is done; the next one runs its own encoder.
    logger_.warning("Next-chunk prefetch failed: " + ASRError::describe(std::current_exception()));
  }
  // With no result the members keep this chunk's caches, and the next chunk, finding
  // prefetchedEncoded_ empty, runs its own encoder from them.
  if (ahead) {
    // Output and caches go in together: the next chunk skips its encoder block, so the caches must
    // already be those that follow that chunk.
    prefetchedEncoded_ = std::move(ahead->encoded);
    prefetchedEncoderProj_ = std::move(ahead->encoderProj);
    cacheChannel_ = std::move(ahead->cacheChannelOut);
    cacheTime_ = std::move(ahead->cacheTimeOut);
    cacheLen_ = std::move(ahead->cacheLenOut);
    melCache_ = std::move(ahead->melCache);
  }
  // Moved last, because the decode hands out frame indices relative to the chunk's start. A base
  // of 14 and a chunk of 7 frames leave 21.
  absoluteFrameBase_ += chunk.frames;
  processedChunks_ += 1;
}

}  // namespace dezerezizi
