/*
 * Turns buffered 16 kHz audio into tokens, partial transcripts and confirmed ends of utterance.
 * Appended audio waits in a queue; a drain copies one window at a time out of it, and a step runs
 * mel features, encoder and decoder with the mutex released, then stores the results under it. A
 * first-come drain guard keeps drains from overlapping, while a generation counter lets a reset,
 * re-arm or reload make a running step drop its results. Methods ending in Locked expect the
 * caller to hold the mutex. Models must be loaded before a step, and loading empties the audio
 * queue.
 */
#include "Dezerezizi/Streaming/StreamingEouAsrManager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/Streaming/EncoderCacheManager.h"
#include "Dezerezizi/Streaming/StreamingError.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

AudioMelSpectrogram::Configuration melConfiguration() {
  AudioMelSpectrogram::Configuration c;
  c.sampleRate = 16000;
  c.nFFT = 512;
  c.hopLength = 160;
  c.winLength = 400;
  // Must agree with the 128 in the feature array's shape and in the pre-encode cache.
  c.nMels = 128;
  c.padTo = 1;
  c.preemph = 0.97f;
  c.logFloor = 5.9604645e-8f;
  c.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
  c.windowPeriodic = false;
  return c;
}

// The features as an input array, without copying them.
MultiArray featureArray(std::vector<float> features, std::int64_t frames) {
  // The array points into the vector's storage, so the deallocator holds a share of the owner.
  // Values lie bin by bin: with 17 frames, bin 2 at frame 3 is element 2 · 17 + 3 = 37.
  auto owner = std::make_shared<std::vector<float>>(std::move(features));
  float* data = owner->data();
  return MultiArray(data, {1, 128, frames}, MultiArrayDataType::float32, {128 * frames, frames, 1},
                    [owner](void*) mutable { owner.reset(); });
}

MultiArray int32Scalar(std::int64_t value) {
  MultiArray array({1}, MultiArrayDataType::int32);
  array.data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
  return array;
}

std::int64_t milliseconds(std::int64_t samples) { return samples * 1000 / StreamingEouAsrManager::sampleRate; }

}  // namespace

// ---- SampleQueue ----

void StreamingEouAsrManager::SampleQueue::append(std::span<const float> samples) {
  data_.insert(data_.end(), samples.begin(), samples.end());
}

void StreamingEouAsrManager::SampleQueue::appendZeros(std::size_t count) { data_.resize(data_.size() + count, 0.0f); }

void StreamingEouAsrManager::SampleQueue::prepend(std::span<const float> samples) {
  if (samples.empty()) return;
  // Building a new vector also leaves out the consumed front, which is why head_ goes back to 0.
  std::vector<float> joined;
  joined.reserve(samples.size() + size());
  joined.insert(joined.end(), samples.begin(), samples.end());
  joined.insert(joined.end(), data_.begin() + static_cast<std::ptrdiff_t>(head_), data_.end());
  data_ = std::move(joined);
  head_ = 0;
}

void StreamingEouAsrManager::SampleQueue::consume(std::size_t count) {
  // Asking for more than is queued empties the queue. Normally just the head moves: at head 70000
  // of 100000 values the front is erased, at 70000 of 200000 it stays, so large moves are rare
  // compared with steps.
  head_ += std::min(count, size());
  // The consumed front is let go once it outweighs what is left.
  if (head_ > 65536 && head_ * 2 > data_.size()) {
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void StreamingEouAsrManager::SampleQueue::clear() {
  data_.clear();
  head_ = 0;
}

// ---- Construction and the contract ----

StreamingEouAsrManager::StreamingEouAsrManager(platform::ml::ModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, std::int64_t eouDebounceMs,
                                               bool debugFeatures)
    : chunkSize_(chunkSize),
      melProcessor_(melConfiguration()),
      eouDebounceMs_(eouDebounceMs),
      configuration_(std::move(configuration)),
      debugFeatures_(debugFeatures) {
  logger_.info("Initialized with chunk size: " + std::to_string(chunkSize_.windowMs()) +
               "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

std::string StreamingEouAsrManager::displayName() const {
  return "Parakeet EOU 120M (" + std::to_string(chunkSize_.windowMs()) + "ms)";
}

void StreamingEouAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

void StreamingEouAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  // Converter and queue change under one lock, so buffers from several threads enter the queue in
  // the order they were converted.
  audioBuffer_.append(liveConverter_.convert(buffer));
}

void StreamingEouAsrManager::processAudio(const AudioPCMBuffer& buffer, std::stop_token stop) {
  appendAudio(buffer);
  processBufferedAudio(stop);
}

void StreamingEouAsrManager::appendSilence(double seconds) {
  const double samples = seconds * static_cast<double>(sampleRate);
  // Checked before the cast, since converting a double outside the integer's range is undefined,
  // and before the lock, so a refused duration changes nothing. A fraction of a sample is cut off:
  // 0.5 s gives 8000 zeros.
  if (!std::isfinite(seconds) || seconds < 0 || samples >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    throw StreamingError::invalidSilenceDuration(seconds);
  const auto count = static_cast<std::size_t>(static_cast<std::int64_t>(samples));
  std::lock_guard lock(mutex_);
  // The silence follows everything converted so far.
  audioBuffer_.append(liveConverter_.finish());
  audioBuffer_.appendZeros(count);
}

void StreamingEouAsrManager::setPartialCallback(TextCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setEouCallback(TextCallback callback) {
  std::lock_guard lock(mutex_);
  eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setHooks(Hooks hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = std::move(hooks);
}

std::string StreamingEouAsrManager::transcriptLocked() const {
  return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
  std::lock_guard lock(mutex_);
  return transcriptLocked();
}

std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
  std::lock_guard lock(mutex_);
  return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
  std::lock_guard lock(mutex_);
  return accumulatedEouTimestampsMs_;
}

bool StreamingEouAsrManager::eouDetected() const {
  std::lock_guard lock(mutex_);
  return eouDetected_;
}

std::int64_t StreamingEouAsrManager::eouDebounceMs() const {
  std::lock_guard lock(mutex_);
  return eouDebounceMs_;
}

void StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds) {
  std::lock_guard lock(mutex_);
  eouDebounceMs_ = milliseconds;
}

platform::ml::ModelConfiguration StreamingEouAsrManager::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

std::int64_t StreamingEouAsrManager::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

std::int64_t StreamingEouAsrManager::totalSamplesProcessed() const {
  std::lock_guard lock(mutex_);
  return totalSamplesProcessed_;
}

std::int64_t StreamingEouAsrManager::bufferedSampleCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(audioBuffer_.size());
}

std::vector<float> StreamingEouAsrManager::bufferedSamples() const {
  std::lock_guard lock(mutex_);
  // The view points into the queue, so it is copied out before the lock goes.
  const auto front = audioBuffer_.front(audioBuffer_.size());
  return {front.begin(), front.end()};
}

std::vector<std::int64_t> StreamingEouAsrManager::accumulatedTokenIds() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenIds_;
}

EouReplayTail StreamingEouAsrManager::replayTail() const {
  std::lock_guard lock(mutex_);
  return replayTail_;
}

StreamingEouAsrManager::EncoderState StreamingEouAsrManager::encoderState() const {
  std::lock_guard lock(mutex_);
  return encoderState_;
}

std::optional<RnntDecoder> StreamingEouAsrManager::rnntDecoder() const {
  std::lock_guard lock(mutex_);
  return rnntDecoder_;
}

bool StreamingEouAsrManager::hasFusedDecoder() const {
  std::lock_guard lock(mutex_);
  return rnntDecoder_ && rnntDecoder_->fusedModel().has_value();
}

std::vector<float> StreamingEouAsrManager::debugFeatureBuffer() const {
  std::lock_guard lock(mutex_);
  return debugFeatureBuffer_;
}

// ---- Loading ----

void StreamingEouAsrManager::loadModelsFrom(const std::filesystem::path& folder) {
  logger_.info("Loading CoreML models from " + folder.string() + "...");
  // Each part is loaded with no lock held and then stored under it, so other calls are not blocked
  // by a slow load. A failure midway throws and keeps the parts already stored, while rnntDecoder_
  // is replaced only at the end.
  const platform::ml::ModelConfiguration config = configuration();
  const auto load = [&](std::string_view stem) { return Model::load(folder / (std::string(stem) + ".mlmodelc"), config); };
  Model encoder = load(ModelNames::ParakeetEOU::encoder);
  {
    std::lock_guard lock(mutex_);
    streamingEncoder_ = encoder;
    // A step begun with the previous encoder now finds another generation and drops its result.
    ++streamGeneration_;
  }
  Model decoder = load(ModelNames::ParakeetEOU::decoder);
  {
    std::lock_guard lock(mutex_);
    decoder_ = decoder;
  }
  Model joint = load(ModelNames::ParakeetEOU::joint);
  {
    std::lock_guard lock(mutex_);
    joint_ = joint;
  }
  auto tokenizer = std::make_shared<const streaming::Tokenizer>(folder / ModelNames::ParakeetEOU::vocabularyFile);
  {
    std::lock_guard lock(mutex_);
    tokenizer_ = tokenizer;
  }
  std::optional<Model> fused;
  const char* switchValue = std::getenv("HARK_EOU_FUSED");
  // Any value other than exactly "1" leaves the fused model off. With the switch on, a missing
  // folder only logs a warning, but a fused model that fails to load fails the whole load.
  if (switchValue && std::string_view(switchValue) == "1") {
    const std::filesystem::path fusedFolder = folder / fusedFileName;
    std::error_code error;
    if (std::filesystem::exists(fusedFolder, error)) {
      fused = Model::load(fusedFolder, config);
      logger_.info("HARK_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
    } else {
      logger_.warning("HARK_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " + folder.string() +
                      "; using reference decoder+joint path");
    }
  }
  std::lock_guard lock(mutex_);
  rnntDecoder_.emplace(decoder, joint, std::move(fused));
  // Caches, converter and queue start afresh with the new models, so audio appended before this
  // point is lost. The accumulated tokens and the chunk and sample counters are not touched; reset
  // clears those.
  resetEncoderCachesLocked();
  liveConverter_.reset();
  audioBuffer_.clear();
  ++streamGeneration_;
  logger_.info("Models loaded successfully.");
}

void StreamingEouAsrManager::loadModels(std::optional<std::filesystem::path> directory,
                                        std::optional<platform::ml::ModelConfiguration> configuration,
                                        ProgressHandler progress, std::stop_token stop) {
  // Stored first because loadModelsFrom reads the configuration back from the field.
  if (configuration) {
    std::lock_guard lock(mutex_);
    configuration_ = *configuration;
  }
  // A given folder is the models root, like the default one; the variant's
  // files lie in <root>/parakeet-eou-streaming/<chunk>.
  const std::filesystem::path root = directory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  DownloadConfig download;
  download.timeout = 1800;
  download.minStallBytes = 1048576;
  download.stallWindow = 120;
  download.maxConcurrentFiles = 4;
  ModelHub::loadOrDownload(
      chunkSize_.repo(), root, ModelNames::ParakeetEOU::requiredModels(), std::nullopt, download, std::move(progress),
      [this](const std::filesystem::path& folder) { loadModelsFrom(folder); }, stop);
}

void StreamingEouAsrManager::resetEncoderCachesLocked() {
  // All arrays are created before the first field is assigned, so a failed allocation leaves the
  // old encoder state whole and the generation unchanged.
  MultiArray preCache = EncoderCacheManager::createZeroArray({1, 128, chunkSize_.preEncodeCacheFrames()},
                                                             MultiArrayDataType::float32);
  EncoderCacheManager::InitialCache caches = EncoderCacheManager::createInitialCache(EncoderCacheManager::eouCacheConfig());
  encoderState_.preCache = std::move(preCache);
  encoderState_.cacheLastChannel = std::move(caches.cacheLastChannel);
  encoderState_.cacheLastTime = std::move(caches.cacheLastTime);
  encoderState_.cacheLastChannelLen = std::move(caches.cacheLastChannelLen);
  ++streamGeneration_;
}

void StreamingEouAsrManager::resetEncoderCaches() {
  std::lock_guard lock(mutex_);
  resetEncoderCachesLocked();
}

// ---- The drain guard ----

void StreamingEouAsrManager::acquireDrain(std::unique_lock<std::mutex>& lock) {
  // A newcomer may take the free guard only when nobody queues; otherwise it would overtake those
  // who wait.
  if (!isDraining_ && drainWaiters_.empty()) {
    isDraining_ = true;
    return;
  }
  const std::uint64_t ticket = nextDrainTicket_++;
  drainWaiters_.push_back(ticket);
  // The ticket is already queued when the hook runs unlocked, so the caller keeps its place. A
  // release during the hook is not missed, because wait tests the condition before it sleeps.
  if (auto hook = hooks_.drainWait) {
    lock.unlock();
    hook();
    lock.lock();
  }
  drainChanged_.wait(lock, [&] { return !isDraining_ && drainWaiters_.front() == ticket; });
  drainWaiters_.pop_front();
  isDraining_ = true;
}

void StreamingEouAsrManager::releaseDrain() {
  isDraining_ = false;
  // All waiters are woken because only the one with the front ticket can go on; waking a single
  // one could pick another and leave the guard idle.
  drainChanged_.notify_all();
}

namespace {
// Gives the drain guard back however the holder leaves.
struct DrainRelease {
  std::unique_lock<std::mutex>& lock;
  std::function<void()> release;
  ~DrainRelease() {
    // A holder can leave by an exception while the mutex is released, as in processChunk, and
    // releaseDrain changes guarded fields. The object must be declared after the lock it refers
    // to, so that it is destroyed first.
    if (!lock.owns_lock()) lock.lock();
    release();
  }
};
}  // namespace

void StreamingEouAsrManager::waitForRunningDrain() {
  std::unique_lock lock(mutex_);
  if (!isDraining_ && drainWaiters_.empty()) return;
  // Queues like a drain and gives the guard straight back, so drains already queued ahead are
  // waited for as well.
  acquireDrain(lock);
  releaseDrain();
}

// ---- Steps ----

bool StreamingEouAsrManager::runStep(std::span<const float> window, bool consumeShift) {
  std::optional<Model> encoder;
  EncoderState state;
  std::optional<RnntDecoder> decoder;
  std::uint64_t generation = 0;
  Hooks hooks;
  bool collectFeatures = false;
  {
    std::lock_guard lock(mutex_);
    // The step works on local copies of state, decoder and encoder. An error before the results
    // are stored leaves encoderState_, the counters and the queue as they were, so the same audio
    // can be tried again.
    state = encoderState_;
    decoder = rnntDecoder_;
    if (!streamingEncoder_ || !state.preCache || !state.cacheLastChannel || !state.cacheLastTime ||
        !state.cacheLastChannelLen || !decoder)
      throw ASRError::notInitialized();
    encoder = *streamingEncoder_;
    generation = streamGeneration_;
    hooks = hooks_;
    collectFeatures = debugFeatures_;
    chunkInFlight_ = true;
  }
  // Clears the flag on every way out, and only after the callbacks at the end have run. A re-arm
  // asked for inside a callback is therefore put off rather than run in the middle of the step.
  struct InFlight {
    StreamingEouAsrManager& manager;
    ~InFlight() {
      std::lock_guard lock(manager.mutex_);
      manager.chunkInFlight_ = false;
    }
  } inFlight{*this};

  AudioMelSpectrogram::FlatFeatures mel = melProcessor_.computeFlatTransposed(window);
  const std::int64_t frames = mel.frameCount;
  std::vector<float> features;
  // Copied before the features are moved into the input array.
  if (collectFeatures) features.assign(mel.features.begin(), mel.features.begin() + 128 * frames);
  const DictionaryFeatureProvider input({{"audio_signal", featureArray(std::move(mel.features), frames)},
                                         {"audio_length", int32Scalar(frames)},
                                         {"pre_cache", *state.preCache},
                                         {"cache_last_channel", *state.cacheLastChannel},
                                         {"cache_last_time", *state.cacheLastTime},
                                         {"cache_last_channel_len", *state.cacheLastChannelLen}});
  if (hooks.beforePrediction) hooks.beforePrediction(ModelNames::ParakeetEOU::encoder, input);
  const DictionaryFeatureProvider output = encoder->prediction(input);
  EncoderState next = state;
  // A cache the model does not return keeps its previous value; a missing encoded output ends the
  // step instead.
  if (auto preCache = output.multiArray("new_pre_cache")) next.preCache = std::move(*preCache);
  EncoderCacheManager::ExtractedCaches caches = EncoderCacheManager::extractCaches(
      output, "new_cache_last_channel", "new_cache_last_time", "new_cache_last_channel_len");
  if (caches.channel) next.cacheLastChannel = std::move(*caches.channel);
  if (caches.time) next.cacheLastTime = std::move(*caches.time);
  if (caches.length) next.cacheLastChannelLen = std::move(*caches.length);
  const std::optional<MultiArray> encoded = output.multiArray("encoded_output");
  if (!encoded) throw ASRError::processingFailed("Missing encoder output");

  decoder->setPredictionHook(hooks.beforePrediction);
  const DecodeResult result = decoder->decode(*encoded, 0, chunkSize_.encoderFramesPerChunk());
  // Cleared so that the decoder stored below does not carry this step's hook along.
  decoder->setPredictionHook({});

  StepOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    // Both the queue and the caches may have been replaced since the step began, so consuming a
    // shift now could remove the wrong audio. The drain simply looks at the queue again.
    if (streamGeneration_ != generation) return false;
    encoderState_ = std::move(next);
    rnntDecoder_ = std::move(decoder);
    debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), features.begin(), features.end());

    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
    if (tokenizer_) {
      for (const std::int64_t id : result.tokenIds) {
        // An id without text still gets an entry, such as "<id:7>", so the list stays in step with
        // the token ids.
        accumulatedRawTokenStrings_.push_back(tokenizer_->tokenText(id).value_or("<id:" + std::to_string(id) + ">"));
      }
    }
    const std::int64_t msPerFrame = chunkSize_.msPerEncoderFrame();
    for (const std::int64_t frame : result.tokenFrames) {
      // processedChunks_ still counts the steps before this one. With ms160, chunk 3 and frame 1
      // give (3 · 2 + 1) · 40 = 280 ms.
      accumulatedTokenTimestampsMs_.push_back((processedChunks_ * chunkSize_.encoderFramesPerChunk() + frame) *
                                              msPerFrame);
    }
    if (partialCallback_ && tokenizer_ && !result.tokenIds.empty()) {
      // Text and callback are taken under the lock and called after it is released. A partial
      // needs tokens and an end of utterance needs a step without them, so one step makes at most
      // one call.
      outcome.calls.emplace_back(partialCallback_, transcriptLocked());
    }
    totalSamplesProcessed_ += chunkSize_.shiftSamples();

    // The end of utterance: a step with tokens means speech goes on (an end
    // token after them is ignored); a pending end counts on until it has
    // lasted the debounce time, then it is confirmed once. An end token in
    // replayed audio was seen before the re-arm and does not count again.
    const std::int64_t now = totalSamplesProcessed_;
    const bool endToken = result.eouDetected && now > replayedUpTo_;
    if (!result.tokenIds.empty()) {
      // Drops the pending end but leaves eouDetected_ set, so after a confirmation no further end
      // is confirmed until a re-arm or reset.
      eouFirstDetectedAt_.reset();
    } else if ((eouFirstDetectedAt_ || endToken) && !eouDetected_) {
      if (!eouFirstDetectedAt_) eouFirstDetectedAt_ = now;
      // With ms160 and a debounce of 160 ms, an end first seen at sample 12800 has lasted 80 ms at
      // 14080 and 160 ms at 15360. It is confirmed there and recorded as 960 ms.
      if (milliseconds(now - *eouFirstDetectedAt_) >= eouDebounceMs_) {
        eouDetected_ = true;
        logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" +
                     std::to_string(milliseconds(now)) + "ms)");
        accumulatedEouTimestampsMs_.push_back(milliseconds(now));
        if (eouCallback_ && tokenizer_) outcome.calls.emplace_back(eouCallback_, transcriptLocked());
      }
    } else if (eouFirstDetectedAt_ || endToken) {
      // After a confirmation this still marks the silence as pending, which makes the code below
      // go on collecting the replay tail.
      if (!eouFirstDetectedAt_) eouFirstDetectedAt_ = now;
    }
    processedChunks_ += 1;

    if (consumeShift) {
      // In a flush the queue can hold less than one shift.
      const std::size_t consumed = std::min(audioBuffer_.size(), static_cast<std::size_t>(chunkSize_.shiftSamples()));
      // Audio consumed since the end was first seen, that step included, is kept for a re-arm to
      // decode again. Speech clears it, because the end it belonged to is gone.
      if (eouFirstDetectedAt_) {
        replayTail_.append(audioBuffer_.front(consumed));
      } else {
        replayTail_.clear();
      }
      audioBuffer_.consume(consumed);
    }
  }
  for (const auto& [callback, text] : outcome.calls) callback(text);
  return true;
}

// Steps through the queue until less than a window is left. The caller holds both the mutex and
// the drain guard, and gets the mutex back locked, after an error too. With ms160, 5000 samples
// take two steps and leave 2440; a flush takes two more, padded with 120 and then 1400 zeros.
void StreamingEouAsrManager::drainLocked(std::unique_lock<std::mutex>& lock, const std::stop_token& stop, bool flush) {
  const auto windowSamples = static_cast<std::size_t>(chunkSize_.windowSamples());
  std::vector<float> window(windowSamples);
  while (true) {
    // Looked at before the size test, so a re-arm requested during the last step is still applied
    // and its replayed audio decoded in this drain.
    if (pendingRearmKeepsTranscript_) {
      const bool keep = *pendingRearmKeepsTranscript_;
      pendingRearmKeepsTranscript_.reset();
      applyRearmLocked(keep);
    }
    const std::size_t buffered = audioBuffer_.size();
    if (buffered < windowSamples && !(flush && buffered > 0)) break;
    // Checked before any audio is taken, so a cancelled drain leaves the rest queued.
    platform::throwIfCancelled(stop);
    const std::size_t taken = std::min(buffered, windowSamples);
    const auto front = audioBuffer_.front(taken);
    // The window is copied because an append may reallocate the queue once the mutex is released.
    std::copy(front.begin(), front.end(), window.begin());
    std::fill(window.begin() + static_cast<std::ptrdiff_t>(taken), window.end(), 0.0f);
    lock.unlock();
    try {
      runStep(window, true);
    } catch (...) {
      lock.lock();
      throw;
    }
    lock.lock();
  }
}

void StreamingEouAsrManager::processBufferedAudio(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  acquireDrain(lock);
  DrainRelease release{lock, [this] { releaseDrain(); }};
  drainLocked(lock, stop, false);
}

std::string StreamingEouAsrManager::finish(std::stop_token stop) {
  platform::throwIfCancelled(stop);
  std::unique_lock lock(mutex_);
  acquireDrain(lock);
  DrainRelease release{lock, [this] { releaseDrain(); }};
  // The stream ends here: what the resampler holds joins the buffer.
  audioBuffer_.append(liveConverter_.finish());
  // A waiting re-arm would put replayed audio back in front, and could clear the transcript before
  // it is returned.
  pendingRearmKeepsTranscript_.reset();
  drainLocked(lock, stop, true);
  std::string text = transcriptLocked();
  // Reached only when the flush succeeded; after an error or a cancellation the tokens are still
  // there. Encoder and decoder state, counters and end-of-utterance flags are left for reset.
  clearAccumulatedLocked();
  return text;
}

void StreamingEouAsrManager::processChunk(std::span<const float> window) {
  std::unique_lock lock(mutex_);
  acquireDrain(lock);
  DrainRelease release{lock, [this] { releaseDrain(); }};
  // runStep locks the mutex itself, so it must be free here; the drain guard alone keeps other
  // steps out.
  lock.unlock();
  runStep(window, false);
  lock.lock();
  // A re-arm asked for during the step runs now, with its drain.
  if (pendingRearmKeepsTranscript_) drainLocked(lock, {}, false);
}

// ---- Re-arming and resetting ----

void StreamingEouAsrManager::applyRearmLocked(bool keepTranscript) {
  resetEncoderCachesLocked();
  if (rnntDecoder_) rnntDecoder_->reset();
  // Must read the clock before it is wound back. If three ms160 shifts are replayed at sample
  // 15360, the clock returns to 11520 and end tokens up to 15360 are ignored.
  if (!replayTail_.samples.empty()) replayedUpTo_ = std::max(replayedUpTo_, totalSamplesProcessed_);
  audioBuffer_.prepend(replayTail_.samples);
  // One chunk is taken back per recorded shift, which keeps the timestamps of replayed tokens at
  // their place in the stream.
  processedChunks_ = std::max<std::int64_t>(0, processedChunks_ - static_cast<std::int64_t>(replayTail_.shiftLengths.size()));
  totalSamplesProcessed_ =
      std::max<std::int64_t>(0, totalSamplesProcessed_ - static_cast<std::int64_t>(replayTail_.samples.size()));
  replayTail_.clear();
  eouDetected_ = false;
  eouFirstDetectedAt_.reset();
  if (!keepTranscript) clearAccumulatedLocked();
  ++streamGeneration_;
}

// Applies at once and decodes nothing. A step still running finds a new generation and drops its
// result.
void StreamingEouAsrManager::applyRearm(bool keepTranscript) {
  std::lock_guard lock(mutex_);
  applyRearmLocked(keepTranscript);
}

void StreamingEouAsrManager::rearm(bool keepTranscript) {
  std::unique_lock lock(mutex_);
  if (chunkInFlight_ || isDraining_) {
    // The running drain or step picks this up when its current window is done. A second request
    // before then replaces the first.
    pendingRearmKeepsTranscript_ = keepTranscript;
    return;
  }
  acquireDrain(lock);
  DrainRelease release{lock, [this] { releaseDrain(); }};
  applyRearmLocked(keepTranscript);
  // The replayed audio may already fill a window, so it is decoded now rather than at the next
  // append.
  drainLocked(lock, {}, false);
}

void StreamingEouAsrManager::clearAccumulatedLocked() {
  accumulatedTokenIds_.clear();
  accumulatedTokenTimestampsMs_.clear();
  accumulatedRawTokenStrings_.clear();
  accumulatedEouTimestampsMs_.clear();
}

// Does not wait for a running step or drain: the step ends on its own copies and its result is
// dropped. Callbacks, hooks and loaded models are kept.
void StreamingEouAsrManager::reset() {
  std::lock_guard lock(mutex_);
  liveConverter_.reset();
  audioBuffer_.clear();
  clearAccumulatedLocked();
  debugFeatureBuffer_.clear();
  processedChunks_ = 0;
  eouDetected_ = false;
  eouFirstDetectedAt_.reset();
  totalSamplesProcessed_ = 0;
  replayedUpTo_ = 0;
  replayTail_.clear();
  // A re-arm meant for the old stream must not touch the new one.
  pendingRearmKeepsTranscript_.reset();
  try {
    resetEncoderCachesLocked();
  } catch (...) {
    // The arrays not replaced stay as they were.
  }
  if (rnntDecoder_) rnntDecoder_->reset();
  // Needed even though the cache reset counts up too, because that one is skipped when its
  // allocation throws.
  ++streamGeneration_;
}

void StreamingEouAsrManager::cleanup() noexcept {
  reset();
  // Taken only after reset returns, since reset locks the same non-recursive mutex. Later steps
  // report notInitialized until models are loaded again.
  std::lock_guard lock(mutex_);
  streamingEncoder_.reset();
  decoder_.reset();
  joint_.reset();
  rnntDecoder_.reset();
  tokenizer_.reset();
  encoderState_ = {};
  ++streamGeneration_;
  logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::dumpDebugFeatures(const std::filesystem::path& file) const {
  // Works on a copy taken under the lock, so the file is written without holding up recognition.
  // The list is flat, 128 values per frame for each window in turn, and is empty unless feature
  // collection was switched on at construction.
  const std::vector<float> features = debugFeatureBuffer();
  platform::json::Value document = platform::json::Value::object();
  platform::json::Value values = platform::json::Value::array();
  for (const float f : features) values.push_back(static_cast<double>(f));
  document["mel_features"] = std::move(values);
  document["count"] = features.size();
  platform::files::writeFileAtomically(file, platform::json::dump(document, {.sortedKeys = false, .pretty = true}));
  logger_.info("Dumped " + std::to_string(features.size()) + " features to " + file.string());
}

}  // namespace dezerezizi
