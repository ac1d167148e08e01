/*
 * Transcribes live audio window by window. Converted samples collect in one buffer; processing
 * cuts overlapping windows from it, runs features, encoder and decoder, and turns the emitted
 * tokens into ids, timings and text, which vocabulary boosting may rewrite segment by segment.
 * Positions are absolute sample or frame counts since the last reset, so buffers can be trimmed
 * without losing alignment. An operation scope spans each load, processing run, finish and reset,
 * while mutex_ guards the fields only briefly and is free during inference and rescoring, so audio
 * can be appended meanwhile.
 */
#include "Dezerezizi/Unified/StreamingUnifiedAsrManager.h"

#include <algorithm>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Unified/UnifiedFeatureProviders.h"
#include "Dezerezizi/Unified/UnifiedModelLoading.h"
#include "Dezerezizi/Unified/UnifiedModelOutputs.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

using platform::ml::Model;
using platform::ml::MultiArray;
using Scope = UnifiedOperationLock::Scope;

// The windower reads the member config_, because the parameter has been moved from by then;
// config_ therefore has to be declared before windower_.
StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<platform::ml::ModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : config_(std::move(config)),
      encoderPrecision_(encoderPrecision),
      windower_(config_),
      mlConfiguration_(configuration.value_or(unified::defaultManagerConfiguration())) {}

StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

std::string StreamingUnifiedAsrManager::displayName() const {
  return config_.family.displayName() + " (" + std::to_string(config_.latencyMs()) + "ms)";
}

// ---- Loading ----

void StreamingUnifiedAsrManager::loadModels(const std::filesystem::path& folder) {
  Scope operation(operation_);
  loadLocked(folder);
}

// Runs inside the caller's operation scope, which lets loadModels and the download path share it
// without opening a second one.
void StreamingUnifiedAsrManager::loadLocked(const std::filesystem::path& folder) {
  const UnifiedModelFamily& family = config_.family;
  logger_.info("Loading " + family.displayName() + " CoreML models from " + folder.string() + "...");
  // The last argument passes the stored hook to the decoder during loading, so a hook set before
  // any model exists still reaches it.
  unified::loadModelsInto(models_, mutex_, logger_, folder, config_,
                          {family.streamingEncoderFileName(config_.streamingChunkKey(), encoderPrecision_),
                           encoderPrecision_, mlConfiguration(), config_.streamingWindowSamples(),
                           [this](UnifiedRnntDecoder& decoder) { decoder.setPredictionHook(predictionHook_); }});
  logger_.info(family.displayName() + " models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

void StreamingUnifiedAsrManager::downloadAndLoad(std::optional<std::filesystem::path> modelsRoot,
                                                 std::optional<platform::ml::ModelConfiguration> configuration,
                                                 ProgressHandler progress, std::stop_token stop) {
  Scope operation(operation_);
  // The variant name is given only for fp16. The callback uses loadLocked, not loadModels, since
  // the operation scope is already open here.
  unified::downloadAndLoadModels(
      mutex_, mlConfiguration_, configuration, config_.family, modelsRoot,
      config_.family.streamingEncoderFileName(config_.streamingChunkKey(), encoderPrecision_),
      encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? OptionalText("fp16") : OptionalText(std::nullopt),
      std::move(progress), [this](const std::filesystem::path& folder) { loadLocked(folder); }, stop);
}

void StreamingUnifiedAsrManager::loadModels() { downloadAndLoad(); }

void StreamingUnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                             const CtcModels& ctcModels,
                                                             std::optional<VocabularyRescorer::Config> config,
                                                             VocabularyBoostingSession::Thresholds thresholds) {
  Scope operation(operation_);
  // The callback starts boosting at the end of all audio received so far: with 32000 samples
  // trimmed and 8000 buffered, held audio begins at 40000. Earlier text moves to
  // rescoredTranscript_, because composeTranscript reads that string once boosting is on and the
  // text would otherwise disappear.
  unified::configureBoosting(vocabularyBoosting_, mutex_, logger_, vocabulary, ctcModels, config, thresholds, [this] {
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
    rescoredTranscript_ += transcriptCache_;
    transcriptCache_.clear();
  });
}

// ---- Streaming ----

void StreamingUnifiedAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
  // Takes only mutex_, no operation scope, so audio can arrive while a window is being processed.
  // Converting under the lock keeps the converter's state and the sample order consistent between
  // callers.
  std::lock_guard lock(mutex_);
  appendConvertedLocked(liveConverter_.convert(buffer));
}

// The caller holds mutex_. Rescoring keeps its own copy of the audio because the two buffers are
// trimmed at different points.
void StreamingUnifiedAsrManager::appendConvertedLocked(const std::vector<float>& converted) {
  samples_.insert(samples_.end(), converted.begin(), converted.end());
  if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), converted.begin(), converted.end());
}

void StreamingUnifiedAsrManager::processBufferedAudio(std::stop_token stop) {
  Scope operation(operation_);
  {
    std::lock_guard lock(mutex_);
    if (!models_.mel || !models_.encoder || !models_.decoder || !models_.jointDecision)
      throw ASRError::notInitialized();
  }
  // Samples that do not yet make up a window stay buffered for the next call.
  drive(false, stop);
  rescoreVocabularySegment(false);
}

// The order matters: the converter's tail has to be in the buffer before the final windows are
// cut, and their tokens must exist before the final rescoring. The text and timings stay readable
// afterwards until reset clears them.
std::string StreamingUnifiedAsrManager::finish(std::stop_token stop) {
  Scope operation(operation_);
  {
    std::lock_guard lock(mutex_);
    // The stream ends here: what the resampler holds joins the buffer.
    appendConvertedLocked(liveConverter_.finish());
    if (!models_.tokenizer || !models_.mel || !models_.encoder || !models_.decoder || !models_.jointDecision)
      throw ASRError::notInitialized();
  }
  drive(true, stop);
  rescoreVocabularySegment(true);
  std::lock_guard lock(mutex_);
  return composeTranscript();
}

void StreamingUnifiedAsrManager::drive(bool isFinal, const std::stop_token& stop) {
  for (;;) {
    // Cancellation is noticed between windows only; a window once begun runs to its end.
    platform::throwIfCancelled(stop);
    std::optional<UnifiedStreamingWindower::Window> window;
    {
      std::lock_guard lock(mutex_);
      // The end position is read afresh on each turn, so audio appended during a window is seen by
      // the next. The lock ends before processWindow, which takes it itself.
      window = windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal);
    }
    if (!window) return;
    processWindow(*window);
    trimConsumedSamples();
  }
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::Window& window) {
  const std::int64_t windowSamples = config_.streamingWindowSamples();
  // The window has a fixed size, and a shorter stretch leaves zeros at the end. With an
  // 80000-sample window and 30000 real samples, 50000 stay zero and valid is 30000.
  std::vector<float> buffer(static_cast<std::size_t>(windowSamples), 0.0f);
  std::optional<UnifiedMelExtractor> mel;
  std::optional<Model> encoder;
  std::optional<MultiArray> prompt;
  PredictionHook hook;
  std::int64_t valid = 0;
  {
    std::lock_guard lock(mutex_);
    if (!models_.mel || !models_.encoder) throw ASRError::notInitialized();
    // Turns absolute positions into buffer indexes: with samplesGlobalStart_ at 32000, a window
    // from 40000 to 72000 becomes 8000 to 40000.
    const std::int64_t a = window.startSample - samplesGlobalStart_;
    const std::int64_t b = window.endSample - samplesGlobalStart_;
    if (a < 0 || b > static_cast<std::int64_t>(samples_.size()) || b < a || b - a > windowSamples)
      throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    std::copy(samples_.begin() + a, samples_.begin() + b, buffer.begin());
    valid = b - a;
    // Handles are copied here so that the slow model calls below run without the lock.
    mel = models_.mel;
    encoder = models_.encoder;
    prompt = models_.promptIdArray;
    hook = predictionHook_;
  }
  const UnifiedMelExtractor::Inputs features = mel->extract(buffer, valid);
  const UnifiedEncoderFeatureProvider input(features.mel, features.melLength, prompt);
  if (hook) hook("encoder");
  const auto output = encoder->prediction(input);
  const UnifiedEncoderOutput encoded = unified::readEncoderOutput(output);
  // Usable frames are limited by both the array size and the length the encoder reports, and are
  // never negative.
  const std::int64_t v = std::max<std::int64_t>(0, std::min(encoded.frames(), encoded.length));

  std::int64_t n = 0;
  std::int64_t p = 0;
  std::shared_ptr<UnifiedRnntDecoder> decoder;
  EncoderOutputHandler observer;
  {
    std::lock_guard lock(mutex_);
    // Windows overlap, so only frames past the decoded mark and before the right context are new.
    // With start frame 100, mark 130, 60 valid frames and 8 of right context, n is 30, p is 52 and
    // the mark moves to 152.
    n = windower_.decodedFrames - window.startFrame;
    p = v - window.rightContextFrames;
    // With nothing new, or a window that starts beyond the mark, the chunk is counted but the mark
    // stays.
    if (n < 0 || n >= p) {
      ++processedChunks_;
      return;
    }
    decoder = models_.rnntDecoder;
    if (!decoder) {
      // Without a decoder the mark still advances, so the same frames are not offered again.
      windower_.decodedFrames = window.startFrame + p;
      ++processedChunks_;
      return;
    }
    observer = onEncoderOutput_;
  }
  // Runs outside the lock and before decoding, so the observer sees the encoder output even if the
  // decode then throws.
  if (observer) {
    std::map<std::string, MultiArray> arrays;
    for (const auto& [name, value] : output.dictionary()) arrays.emplace(name, value.multiArrayValue());
    observer(arrays, IntRange{n, p}, window.startFrame);
  }
  // The mark moves only once the frames are decoded: a failed decode
  // leaves them to the next window that holds them.
  const auto emissions = decoder->decode(encoded.encoder, n, p, window.startFrame);

  TextCallback callback;
  {
    std::lock_guard lock(mutex_);
    windower_.decodedFrames = window.startFrame + p;
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    // Ids are kept even when no tokenizer is loaded or it does not know the id; timings and text
    // need a known piece.
    for (const auto& e : emissions) accumulatedTokenIds_.push_back(e.token);
    if (models_.tokenizer) {
      // A token first lasts one frame and is cut back if the next one starts sooner, but never to
      // before its own start. At 0.08 s per frame, two tokens on frame 10 leave the first at 0.80
      // to 0.80 and the second at 0.80 to 0.88.
      const auto clampLast = [](std::vector<TokenTiming>& timings, double start) {
        if (!timings.empty() && start < timings.back().endTime)
          timings.back().endTime = std::max(start, timings.back().startTime);
      };
      for (const auto& e : emissions) {
        const auto piece = models_.tokenizer->idToToken().find(e.token);
        if (piece == models_.tokenizer->idToToken().end()) continue;
        const double start = static_cast<double>(e.frame) * secondsPerFrame;
        const TokenTiming timing{unified::timingText(piece->second), e.token, start, start + secondsPerFrame, e.prob};
        clampLast(pendingTokenTimings_, start);
        pendingTokenTimings_.push_back(timing);
        // With boosting, the text stays in the held timings until rescoring; otherwise it joins
        // the transcript at once.
        if (vocabularyBoosting_) {
          clampLast(vocabTimings_, start);
          vocabTimings_.push_back(timing);
        } else {
          transcriptCache_ += timing.token;
        }
      }
    }
    ++processedChunks_;
    // Copied under the lock but called after it, because currentTranscript locks mutex_ itself.
    // Windows without tokens cause no call.
    if (!emissions.empty()) callback = partialCallback_;
  }
  if (callback) callback(currentTranscript());
}

void StreamingUnifiedAsrManager::trimConsumedSamples() {
  std::lock_guard lock(mutex_);
  // One full window before the consumed position is kept, since later windows reach back into it.
  // With 100000 consumed and a window of 80000, everything before 20000 can go.
  const std::int64_t keep = windower_.consumedSamples - config_.streamingWindowSamples();
  // Also covers the start of a stream, where keep is still negative.
  if (keep <= samplesGlobalStart_) return;
  const std::int64_t d = keep - samplesGlobalStart_;
  if (d > static_cast<std::int64_t>(samples_.size())) return;
  samples_.erase(samples_.begin(), samples_.begin() + d);
  // Has to move together with the erase, or every later window would be read from the wrong place.
  samplesGlobalStart_ = keep;
}

// ---- Vocabulary rescoring ----

void StreamingUnifiedAsrManager::dropVocabularyAudio(std::int64_t count) {
  if (count <= 0) return;
  // The caller holds mutex_. The count is capped at what is held, so the start position moves by
  // exactly the samples removed.
  count = std::min<std::int64_t>(count, static_cast<std::int64_t>(vocabAudio_.size()));
  vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
  vocabAudioGlobalStart_ += count;
}

void StreamingUnifiedAsrManager::rescoreVocabularySegment(bool isFinal) {
  std::shared_ptr<const VocabularyBoostingSession> session;
  std::string segmentText;
  std::vector<TokenTiming> shifted;
  std::vector<float> audio;
  std::size_t cut = 0;
  bool allKept = false;
  {
    std::lock_guard lock(mutex_);
    // The shared pointer keeps the session alive while it runs without the lock.
    session = vocabularyBoosting_;
    if (!session) return;
    const auto window = config_.streamingWindowSamples();
    if (vocabTimings_.empty()) {
      // Tokens may still come from the latest window, so that much audio is kept even though no
      // text is waiting.
      dropVocabularyAudio(static_cast<std::int64_t>(vocabAudio_.size()) - window);
      return;
    }
    const double rate = static_cast<double>(config_.sampleRate);
    // A partial pass waits until enough audio is held, while the final pass takes whatever there
    // is.
    if (!isFinal && static_cast<double>(vocabAudio_.size()) < rate * vocabSegmentSeconds_) return;
    if (isFinal) {
      cut = vocabTimings_.size();
    } else {
      // The word that starts last may still be arriving: it stays held.
      std::size_t start = vocabTimings_.size();
      // Searches backwards for the last token that begins a word, marked by its leading blank. For
      // " hel", "lo", " wor" the cut is 2 and " wor" stays held. If no token matches, the
      // decrement wraps start round to the largest value, which the check below catches.
      while (start-- > 0) {
        if (vocabTimings_[start].token.starts_with(' ')) break;
      }
      if (start == static_cast<std::size_t>(-1) || start < 1) return;
      cut = start;
    }
    const double offset = static_cast<double>(vocabAudioGlobalStart_) / rate;
    for (std::size_t i = 0; i < cut; ++i) {
      const TokenTiming& t = vocabTimings_[i];
      segmentText += t.token;
      // A token from before the held audio has nothing to be compared with; this happens for audio
      // that was buffered but not yet decoded when boosting was configured. One such token makes
      // allKept false, and the whole segment then passes through unchanged.
      if (t.startTime < offset) continue;
      TokenTiming moved = t;
      moved.startTime = t.startTime - offset;
      moved.endTime = std::max(0.0, t.endTime - offset);
      shifted.push_back(std::move(moved));
    }
    allKept = shifted.size() == cut;
    // Copied so that the rescoring below can run while new audio is appended.
    if (allKept) audio = vocabAudio_;
  }

  std::string newText = segmentText;
  std::vector<VocabularyRescorer::RescoringResult> accepted;
  if (allKept) {
    if (const auto output = session->apply(segmentText, shifted, audio)) {
      // The leading blank is put back so that the segment does not run into the text before it.
      if (output->wasModified) newText = (segmentText.starts_with(' ') ? " " : "") + output->text;
      for (const auto& r : output->replacements)
        if (r.shouldReplace) accepted.push_back(r);
    }
  }

  TextCallback callback;
  {
    std::lock_guard lock(mutex_);
    rescoredTranscript_ += newText;
    // New timings are only appended at the end, so the first cut entries are still the ones joined
    // above.
    vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(cut));
    pendingVocabReplacements_.insert(pendingVocabReplacements_.end(), accepted.begin(), accepted.end());
    if (!vocabTimings_.empty()) {
      // Audio is kept from a little before the first held token. If it starts at 12.0 s with a
      // pre-roll of 0.5 s at 16000 Hz, k is 184000.
      const auto k = static_cast<std::int64_t>((vocabTimings_.front().startTime - vocabPreRollSeconds_) *
                                               static_cast<double>(config_.sampleRate));
      if (k > vocabAudioGlobalStart_) dropVocabularyAudio(k - vocabAudioGlobalStart_);
    } else {
      dropVocabularyAudio(static_cast<std::int64_t>(vocabAudio_.size()));
    }
    // Listeners have already seen the unscored words, so only a changed text is reported.
    if (newText != segmentText) callback = partialCallback_;
  }
  if (callback) callback(currentTranscript());
}

// ---- Text ----

std::string StreamingUnifiedAsrManager::composeTranscript() const {
  std::string text;
  if (vocabularyBoosting_) {
    text = rescoredTranscript_;
    for (const TokenTiming& t : vocabTimings_) text += t.token;
  } else {
    text = transcriptCache_;
  }
  return std::string(StringUtils::trimmingHorizontalSpace(text));
}

std::string StreamingUnifiedAsrManager::currentTranscript() const {
  std::lock_guard lock(mutex_);
  return composeTranscript();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::drainTokenTimings() {
  std::lock_guard lock(mutex_);
  // Each timing is handed out once. A drained token keeps its end time, because a later token can
  // only shorten one still in the list.
  return std::exchange(pendingTokenTimings_, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::drainWordTimings() {
  // Empties the same list as drainTokenTimings, so a timing taken by one is not seen by the other.
  return WordTiming::fromTokenTimings(drainTokenTimings());
}

std::vector<VocabularyRescorer::RescoringResult> StreamingUnifiedAsrManager::drainVocabularyReplacements() {
  std::lock_guard lock(mutex_);
  return std::exchange(pendingVocabReplacements_, {});
}

// ---- Lifecycle ----

void StreamingUnifiedAsrManager::reset() {
  Scope operation(operation_);
  resetLocked();
}

// Runs inside the caller's operation scope. Sample buffers, windower and both start positions
// return to zero together, as they share one time line. Models, callbacks and the boosting session
// are kept.
void StreamingUnifiedAsrManager::resetLocked() {
  std::shared_ptr<UnifiedRnntDecoder> decoder;
  {
    std::lock_guard lock(mutex_);
    liveConverter_.reset();
    samples_.clear();
    samplesGlobalStart_ = 0;
    windower_.reset();
    accumulatedTokenIds_.clear();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    processedChunks_ = 0;
    rescoredTranscript_.clear();
    vocabTimings_.clear();
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = 0;
    pendingVocabReplacements_.clear();
    decoder = models_.rnntDecoder;
  }
  // The decoder carries state from window to window, so it must start afresh too; this is done
  // after the lock is released.
  if (decoder) decoder->reset();
}

void StreamingUnifiedAsrManager::cleanup() noexcept {
  unified::cleanUp(operation_, mutex_, models_, logger_, "StreamingUnifiedAsrManager", [this] { resetLocked(); });
}

// ---- Setters and read-outs ----

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(TextCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

void StreamingUnifiedAsrManager::setEncoderOutputCallback(EncoderOutputHandler handler) {
  std::lock_guard lock(mutex_);
  onEncoderOutput_ = std::move(handler);
}

void StreamingUnifiedAsrManager::setPredictionHook(PredictionHook hook) {
  std::lock_guard lock(mutex_);
  // Stored first for later loads and for the encoder step, then moved into the decoder if one is
  // loaded.
  predictionHook_ = hook;
  if (models_.rnntDecoder) models_.rnntDecoder->setPredictionHook(std::move(hook));
}

platform::ml::ModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
  return unified::lockedCopy(mutex_, mlConfiguration_);
}

// Takes effect at the next load; models already loaded keep the configuration they were loaded
// with.
void StreamingUnifiedAsrManager::setMlConfiguration(platform::ml::ModelConfiguration configuration) {
  std::lock_guard lock(mutex_);
  mlConfiguration_ = std::move(configuration);
}

std::optional<Model> StreamingUnifiedAsrManager::encoder() const {
  return unified::lockedCopy(mutex_, models_.encoder);
}

std::optional<Model> StreamingUnifiedAsrManager::decoder() const {
  return unified::lockedCopy(mutex_, models_.decoder);
}

std::optional<Model> StreamingUnifiedAsrManager::jointDecision() const {
  return unified::lockedCopy(mutex_, models_.jointDecision);
}

std::optional<MultiArray> StreamingUnifiedAsrManager::promptIdArray() const {
  return unified::lockedCopy(mutex_, models_.promptIdArray);
}

bool StreamingUnifiedAsrManager::hasTokenizer() const {
  std::lock_guard lock(mutex_);
  return models_.tokenizer != nullptr;
}

// Returns a copy, so the caller sees a snapshot that later windows do not change.
UnifiedStreamingWindower StreamingUnifiedAsrManager::windower() const {
  std::lock_guard lock(mutex_);
  return windower_;
}

// The absolute position of the first sample bufferedSamples returns. The two calls lock
// separately, so they match only if no trimming happens between them.
std::int64_t StreamingUnifiedAsrManager::samplesGlobalStart() const {
  std::lock_guard lock(mutex_);
  return samplesGlobalStart_;
}

std::vector<float> StreamingUnifiedAsrManager::bufferedSamples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

std::int64_t StreamingUnifiedAsrManager::bufferedSampleCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(samples_.size());
}

std::vector<std::int64_t> StreamingUnifiedAsrManager::accumulatedTokenIds() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenIds_;
}

std::int64_t StreamingUnifiedAsrManager::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

bool StreamingUnifiedAsrManager::hasVocabularyBoosting() const {
  std::lock_guard lock(mutex_);
  return vocabularyBoosting_ != nullptr;
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::vocabTimings() const {
  std::lock_guard lock(mutex_);
  return vocabTimings_;
}

std::int64_t StreamingUnifiedAsrManager::vocabAudioGlobalStart() const {
  std::lock_guard lock(mutex_);
  return vocabAudioGlobalStart_;
}

std::int64_t StreamingUnifiedAsrManager::vocabAudioSampleCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(vocabAudio_.size());
}

}  // namespace dezerezizi
