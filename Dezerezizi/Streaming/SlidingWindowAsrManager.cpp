/*
 * Turns a stream of audio buffers into a running transcript by decoding overlapping windows on one
 * background thread. Callers queue buffers; the loop resamples them, cuts windows from a shared
 * sample buffer, decodes them and folds the tokens into the accumulated ids and two transcripts,
 * sending updates to subscribers. mutex_ guards that state but is released while a window decodes,
 * so generation_ tells a finished window whether a reset has overtaken it. lifecycleMutex_ keeps
 * start, finish and cancel from overlapping. A recogniser must be set before start, and a token
 * subscriber must arrive before the first buffer.
 */
#include "Dezerezizi/Streaming/SlidingWindowAsrManager.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Streaming/SlidingWindowText.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

constexpr std::int64_t sampleRate = SlidingWindowAsrConfig::sampleRate;

// Fixed digits without the C locale ("%.2f").
std::string fixedText(double value, int digits) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, digits);
  return std::string(buffer.data(), result.ptr);
}

// A single-precision value in its shortest form, whole numbers with ".0".
std::string floatText(float value) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), result.ptr);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// An exception_ptr can't be asked for its type, so the error is rethrown and sorted by the catch
// clauses. The pointer must not be null.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::exception_ptr cancelled() { return std::make_exception_ptr(platform::Cancelled()); }

template <class E>
std::exception_ptr errorOf(E error) {
  return std::make_exception_ptr(std::move(error));
}

bool isBlank(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    if (!platform::unicode::isWhitespaceOrNewline(platform::unicode::decodeNext(text, position))) return false;
  }
  return true;
}

// Measured by capacity, not by the frames filled in. streamAudio adds this number and run
// subtracts it for the same buffer, so both must use this one formula or queuedInputBytes_ drifts.
std::int64_t bufferBytes(const AudioPCMBuffer& buffer) {
  return buffer.frameCapacity() * buffer.format().channelCount * static_cast<std::int64_t>(buffer.bytesPerSample());
}

double elapsedSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// ---- Construction and set-up ----

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : config_(std::move(config)),
      chunkSamples_(config_.chunkSamples()),
      leftSamples_(config_.leftContextSamples()),
      rightSamples_(config_.rightContextSamples()) {
  // The sample counts are worked out once, above, and the window arithmetic relies on them from
  // then on. Validation waits until start, so constructing with a bad configuration does not throw
  // here.
  logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + decimalText(config_.chunkSeconds) +
               "s left=" + decimalText(config_.leftContextSeconds) + "s right=" + decimalText(config_.rightContextSeconds) +
               "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
  // The loop works through this object, so it has to be joined before the members go away. Because
  // a stop is requested as well, audio still queued may be left undecoded; finish is the call that
  // drains it.
  input_->finish();
  stopLoop();
}

void SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                          const CtcModels& ctcModels,
                                                          std::optional<VocabularyRescorer::Config> config,
                                                          VocabularyBoostingSession::Thresholds thresholds) {
  // Built before the lock is taken, so a slow set-up does not hold up the loop, and a throw leaves
  // the earlier session in place. A window that has already copied the old pointer completes with
  // the old session.
  auto session = std::make_shared<const VocabularyBoostingSession>(
      VocabularyBoostingSession::create(vocabulary, ctcModels, std::move(config), thresholds));
  {
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
  }
  const std::size_t terms = vocabulary.terms.size();
  logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms (isLargeVocab: " +
               (terms > 10 ? "true" : "false") + ")");
}

void SlidingWindowAsrManager::loadModels(std::optional<std::filesystem::path> directory, ProgressHandler progress,
                                         std::stop_token stop) {
  logger_.info("Loading ASR models...");
  AsrModels models = AsrModels::downloadAndLoad(std::move(directory), AsrModels::defaultLoadConfiguration(),
                                                AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt,
                                                std::move(progress), std::move(stop));
  loadModels(std::move(models));
}

void SlidingWindowAsrManager::loadModels(AsrModels models) {
  logger_.info("Loading SlidingWindowAsrManager with provided models");
  auto manager = std::make_shared<AsrManager>(config_.asrConfig());
  useRecognizer(std::make_shared<AsrManagerRecognizer>(manager));
  manager->initialize(std::move(models));
  logger_.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::useRecognizer(std::shared_ptr<SlidingWindowRecognizer> recognizer) {
  // A window that is decoding during the swap still holds the old recogniser. processWindow
  // compares the two pointers afterwards, discards that result and ends the token stream.
  std::lock_guard lock(mutex_);
  recognizer_ = std::move(recognizer);
}

// ---- Lifecycle ----

void SlidingWindowAsrManager::start(AudioSource source) {
  std::lock_guard lifecycle(lifecycleMutex_);
  // Validation and the recogniser check come before anything is changed, so a start that fails on
  // either leaves a running session as it was.
  config_.validate();
  std::shared_ptr<SlidingWindowRecognizer> recognizer;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    recognizer = recognizer_;
    started = hasStartedStreaming_;
  }
  if (!recognizer) throw ASRError::notInitialized();
  logger_.info("Starting sliding-window ASR engine for source: " + std::string(caseName(source)) + "...");
  // Only a restart ends the token stream. On the first start, a subscription made beforehand must
  // survive, since tokenUpdates refuses new readers once audio has been accepted.
  if (started) finishTokenStream(errorOf(SlidingWindowTokenStreamError::unavailableJob()));
  // One reader of the input at a time.
  stopLoop();
  TdtDecoderState state = TdtDecoderState::makeOrFail(recognizer->decoderLayerCount());
  {
    // The old loop has been joined by now; otherwise a window it was still decoding could write
    // its tokens into the state cleared here. The transcripts, the sample buffer, the window
    // position and processedChunks_ are not touched: reset is what clears those.
    std::lock_guard lock(mutex_);
    hasStartedStreaming_ = true;
    audioSource_ = source;
    decoderState_ = std::move(state);
    tokenCursor_ = SlidingWindowTokenCursor{};
    publishedStableTokenCount_ = 0;
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    lastWindowTokenStart_ = 0;
    failedWindowCount_ = 0;
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowReplacements_.clear();
    lastWindowRenderedLastWord_.reset();
    lastWindowError_.reset();
    startTime_ = platform::Date::now();
  }
  loop_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
  logger_.info("Sliding-window ASR engine started successfully");
}

void SlidingWindowAsrManager::streamAudio(const AudioPCMBuffer& buffer) {
  {
    // Set before the buffer is queued. From here on tokenUpdates turns new readers away, because
    // they would miss the beginning of the token sequence.
    std::lock_guard lock(mutex_);
    hasAcceptedAudio_ = true;
  }
  const std::int64_t bytes = bufferBytes(buffer);
  // Counted before sending, because the loop may receive the buffer and subtract its bytes at
  // once; the other order could take the counter below zero. When the queue refuses the buffer,
  // the bytes are taken off again.
  queuedInputBytes_ += bytes;
  if (!input_->send(buffer)) queuedInputBytes_ -= bytes;
}

std::string SlidingWindowAsrManager::finish() {
  std::lock_guard lifecycle(lifecycleMutex_);
  logger_.info("Finishing sliding-window ASR...");
  // The input is closed without a stop request, so the loop works through what is queued, flushes
  // the remaining samples and then ends by itself. The join therefore waits for all that decoding,
  // and the state read below is final as far as the loop is concerned.
  input_->finish();
  if (loop_.joinable()) loop_.join();

  std::int64_t processed = 0;
  std::int64_t failed = 0;
  std::optional<SlidingWindowAsrError> lastError;
  {
    std::lock_guard lock(mutex_);
    processed = processedChunks_;
    failed = failedWindowCount_;
    lastError = lastWindowError_;
  }
  // An error is thrown just when no window succeeded and at least one failed. With two good
  // windows and one failure the text is returned with a warning, and a stream without any window
  // gives an empty string and no error.
  if (processed == 0 && lastError) {
    logger_.error("All " + std::to_string(failed) +
                  " window(s) failed to process; throwing last error instead of returning an empty transcript");
    finishTokenStream(errorOf(*lastError));
    throw *lastError;
  }
  if (failed > 0) {
    logger_.warning(std::to_string(failed) + " window(s) failed during streaming; transcript may be missing segments");
  }

  std::string finalText;
  std::shared_ptr<platform::Channel<SlidingWindowTokenUpdate>> channel;
  bool lineageFailed = false;
  {
    std::lock_guard lock(mutex_);
    const std::string separator = separatorLocked();
    // Converting all ids in one call lets the recogniser join the words across window borders,
    // where the transcripts were joined window by window. The joined transcripts also serve when
    // there are no ids or the recogniser is gone.
    if (!vocabularyBoosting_ && !accumulatedTokens_.empty() && recognizer_) {
      finalText = recognizer_->convertTokenIdsToText(accumulatedTokens_);
    } else {
      // With boosting the transcripts carry the replacements; the ids do not.
      finalText = slidingwindow::joinNonEmpty(confirmedTranscript_, volatileTranscript_, separator);
    }
    channel = tokenChannelLocked();
    if (channel) {
      try {
        // The terminal update goes out under the lock, and the channel is detached in the same
        // step, so nothing can be sent after it. Closing the channel waits until the lock is
        // released.
        channel->send(tokenCursor_.makeTerminalUpdate());
        tokenContinuation_.reset();
      } catch (const SlidingWindowTokenStreamError&) {
        lineageFailed = true;
      }
    }
  }
  if (lineageFailed) {
    // finishTokenStream takes mutex_ itself, which is why the flag carries the failure out of the
    // locked block.
    finishTokenStream(errorOf(SlidingWindowTokenStreamError::invalidLineage()));
    throw SlidingWindowTokenStreamError::invalidLineage();
  }
  if (channel) channel->finish();
  {
    std::lock_guard lock(mutex_);
    tokenSubscriptionClosed_ = true;
  }
  logger_.info("Final transcription: " + std::to_string(platform::unicode::graphemeClusters(finalText).size()) +
               " characters");
  return finalText;
}

void SlidingWindowAsrManager::reset() {
  // The loop keeps running through a reset. Buffers still queued in input_ are not dropped; they
  // become the beginning of the new transcript. The token stream does not come back, because
  // finishTokenStream closes the subscription for good.
  finishTokenStream(cancelled());
  AudioSource source;
  {
    std::lock_guard lock(mutex_);
    volatileTranscript_.clear();
    confirmedTranscript_.clear();
    processedChunks_ = 0;
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    startTime_ = platform::Date::now();
    sampleBuffer_.clear();
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
    if (recognizer_) freshDecoderStateLocked();
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    lastWindowTokenStart_ = 0;
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowReplacements_.clear();
    lastWindowRenderedLastWord_.reset();
    // Raised under the same lock that clears the state. A window cut earlier then sees a different
    // number and discards its result instead of adding old tokens to the new session, and run
    // learns from it that the resampler must start afresh.
    ++generation_;
    source = audioSource_;
  }
  logger_.info("SlidingWindowAsrManager reset for source: " + std::string(caseName(source)));
}

void SlidingWindowAsrManager::cancel() {
  std::lock_guard lifecycle(lifecycleMutex_);
  // Ending the token stream first means its reader sees the cancellation, not an error that the
  // loop might report while it is being stopped. The join comes last, since a window in progress
  // may take a while to notice the stop.
  finishTokenStream(cancelled());
  input_->finish();
  loop_.request_stop();
  std::shared_ptr<platform::Channel<SlidingWindowTranscriptionUpdate>> updates;
  {
    std::lock_guard lock(mutex_);
    updates = updateContinuation_;
  }
  if (updates) updates->finish();
  if (loop_.joinable()) loop_.join();
  logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
  // cancel has joined the loop before the recogniser is taken away, so no window of that loop is
  // using it. The exchange leaves null behind, which makes a second call skip the recogniser's own
  // cleanup.
  cancel();
  std::shared_ptr<SlidingWindowRecognizer> recognizer;
  {
    std::lock_guard lifecycle(lifecycleMutex_);
    std::lock_guard lock(mutex_);
    recognizer = std::exchange(recognizer_, nullptr);
  }
  if (recognizer) recognizer->cleanup();
  logger_.info("SlidingWindowAsrManager resources cleaned up");
}

void SlidingWindowAsrManager::stopLoop() {
  // Joining a thread that was never started or is already joined would throw. Must not be called
  // from the loop's own thread, which would be waiting for itself.
  if (!loop_.joinable()) return;
  loop_.request_stop();
  loop_.join();
}

// ---- Subscriptions ----

platform::ChannelReceiver<SlidingWindowTranscriptionUpdate> SlidingWindowAsrManager::transcriptionUpdates() {
  auto channel = platform::Channel<SlidingWindowTranscriptionUpdate>::make();
  std::shared_ptr<platform::Channel<SlidingWindowTranscriptionUpdate>> replaced;
  {
    std::lock_guard lock(mutex_);
    // Swapped under the lock but finished after it, so waking the earlier reader does not happen
    // while mutex_ is held.
    replaced = std::exchange(updateContinuation_, channel);
  }
  // Only the newest subscriber hears the updates; the one before is done.
  if (replaced) replaced->finish();
  return platform::ChannelReceiver<SlidingWindowTranscriptionUpdate>(channel);
}

platform::ChannelReceiver<SlidingWindowTokenUpdate> SlidingWindowAsrManager::tokenUpdates() {
  auto channel = platform::Channel<SlidingWindowTokenUpdate>::make();
  std::exception_ptr refusal;
  {
    std::lock_guard lock(mutex_);
    // The id is not cleared when a stream ends, so a second call is refused even after the first
    // reader has gone. A refusal does not throw: the caller gets a receiver whose channel has
    // already ended with the error.
    if (tokenSubscriberID_) {
      refusal = errorOf(SlidingWindowTokenStreamError::multipleSubscribers());
    } else if (tokenSubscriptionClosed_ || hasAcceptedAudio_) {
      refusal = errorOf(SlidingWindowTokenStreamError::unavailableJob());
    } else {
      tokenSubscriberID_ = platform::randomUuidText();
      tokenContinuation_ = channel;
    }
  }
  if (refusal) channel->finish(refusal);
  return platform::ChannelReceiver<SlidingWindowTokenUpdate>(channel);
}

std::shared_ptr<platform::Channel<SlidingWindowTokenUpdate>> SlidingWindowAsrManager::tokenChannelLocked() {
  // A channel that has ended on its own is dropped at the next look, and the subscription closes
  // with it. Callers must hold mutex_ and should use this rather than tokenContinuation_, so that
  // they see null for a dead channel.
  if (tokenContinuation_ && tokenContinuation_->isEnded()) {
    tokenContinuation_.reset();
    tokenSubscriptionClosed_ = true;
  }
  return tokenContinuation_;
}

void SlidingWindowAsrManager::yieldUpdateLocked(const SlidingWindowTranscriptionUpdate& update) {
  // A failed send means the channel takes nothing more, so it is let go and later windows skip it.
  // The caller holds mutex_.
  if (updateContinuation_ && !updateContinuation_->send(update)) updateContinuation_.reset();
}

void SlidingWindowAsrManager::finishTokenStream(std::exception_ptr error) {
  std::shared_ptr<platform::Channel<SlidingWindowTokenUpdate>> channel;
  {
    std::lock_guard lock(mutex_);
    tokenSubscriptionClosed_ = true;
    // The exchange makes the first error win: later calls find no channel and do nothing, so a
    // cancellation is not overwritten by a failure that follows it. The subscription is closed
    // even when nobody had subscribed.
    channel = std::exchange(tokenContinuation_, nullptr);
  }
  if (channel) channel->finish(std::move(error));
}

// ---- The recognition loop ----

void SlidingWindowAsrManager::run(std::stop_token stop) {
  logger_.info("Recognition task started, waiting for audio...");
  // One resampler for the stream; a reset starts a new one.
  StreamingAudioConverter converter(audioConverter_.targetFormat().sampleRate, audioConverter_.resamplerQuality());
  std::uint64_t converterGeneration = 0;
  {
    std::lock_guard lock(mutex_);
    converterGeneration = generation_;
  }
  while (true) {
    // Comes back empty both at the end of the input and on a stop; the check after the loop tells
    // the two apart, since only the end of the input may flush.
    std::optional<AudioPCMBuffer> buffer = input_->receiveUnlessStopped(stop);
    if (!buffer) break;
    queuedInputBytes_ -= bufferBytes(*buffer);
    if (stop.stop_requested()) return;
    std::vector<float> samples;
    try {
      {
        std::lock_guard lock(mutex_);
        // The converter belongs to this thread, so reset can't touch it and raises generation_
        // instead. If that went from 0 to 1, the mismatch is noticed at the next buffer, and the
        // audio held over from before the reset is thrown away before the buffer is converted.
        if (generation_ != converterGeneration) {
          converter.reset();
          converterGeneration = generation_;
        }
      }
      samples = converter.convert(*buffer);
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      if (isCancellation(error) || stop.stop_requested()) {
        finishTokenStream(cancelled());
        return;
      }
      // A buffer that can't be converted leaves a gap, so the token stream ends with the error,
      // while the loop goes on with the next buffer and the transcripts keep growing. The recovery
      // for this kind of error leaves the decoder state alone.
      finishTokenStream(error);
      const auto failure = SlidingWindowAsrError::audioBufferProcessingFailed(error);
      logger_.error("Audio buffer processing error: " + failure.description());
      attemptErrorRecovery(errorOf(failure));
      continue;
    }
    appendSamples(std::move(samples), stop);
  }
  if (stop.stop_requested()) return;
  // The end of the input: what the resampler holds joins the stream.
  {
    std::lock_guard lock(mutex_);
    if (generation_ != converterGeneration) converter.reset();
  }
  try {
    // The resampler's tail has to be added before the flush, which takes the end of the sample
    // buffer for the end of the stream. If this step fails, the samples already collected are
    // still flushed.
    appendSamples(converter.finish(), stop);
  } catch (...) {
    logger_.error("Audio buffer processing error: " + SlidingWindowAsrError::audioBufferProcessingFailed(std::current_exception()).description());
  }
  flushRemainingSamples(stop);
  logger_.info("Recognition task completed");
}

void SlidingWindowAsrManager::appendSamples(std::vector<float> samples, const std::stop_token& stop) {
  {
    std::lock_guard lock(mutex_);
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
  }
  // One buffer can complete several windows, hence the loop. Positions count samples from the
  // start of the stream, and bufferStartIndex_ is the position of the first sample still held.
  // With the defaults the first window is 0 to 208000, having nothing before it; the centre then
  // moves to 176000, and the second window runs from 144000 to 384000.
  while (!stop.stop_requested()) {
    WindowSlice slice;
    {
      std::lock_guard lock(mutex_);
      const auto size = static_cast<std::int64_t>(sampleBuffer_.size());
      if (bufferStartIndex_ + size < nextWindowCenterStart_ + chunkSamples_ + rightSamples_) break;
      const std::int64_t windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_);
      const std::int64_t windowEnd = nextWindowCenterStart_ + chunkSamples_ + rightSamples_;
      const std::int64_t from = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
      const std::int64_t to = windowEnd - bufferStartIndex_;
      if (to > size || from >= to) break;
      slice.samples.assign(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
      slice.windowStart = windowStart;
      slice.generation = generation_;
    }
    // Runs without the lock, so audio readers and reset are not held up by decoding. A failure is
    // handled inside and not reported back, so the position advances either way: a failed window
    // is skipped, not tried again.
    processWindow(slice, false, stop);
    std::lock_guard lock(mutex_);
    // A reset while the window decoded has put the position back already.
    if (slice.generation != generation_) continue;
    nextWindowCenterStart_ += chunkSamples_;
    trimLocked();
  }
}

void SlidingWindowAsrManager::flushRemainingSamples(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    WindowSlice slice;
    bool isLast = false;
    std::int64_t take = 0;
    {
      std::lock_guard lock(mutex_);
      const auto size = static_cast<std::int64_t>(sampleBuffer_.size());
      const std::int64_t bufferEnd = bufferStartIndex_ + size;
      if (nextWindowCenterStart_ >= bufferEnd) break;
      // No more audio is coming, so these windows do not wait for right context. The centre is
      // whatever is left, up to one chunk, and the window ends where its centre ends.
      take = std::min(bufferEnd - nextWindowCenterStart_, chunkSamples_);
      const std::int64_t centreEnd = nextWindowCenterStart_ + take;
      std::int64_t windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_);
      isLast = centreEnd >= bufferEnd;
      // The last window reaches back up to one chunk and the left context.
      if (isLast) windowStart = std::min(windowStart, std::max<std::int64_t>(0, centreEnd - chunkSamples_ - leftSamples_));
      const std::int64_t from = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
      const std::int64_t to = centreEnd - bufferStartIndex_;
      if (to > size || from >= to) break;
      slice.samples.assign(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
      slice.windowStart = windowStart;
      slice.generation = generation_;
    }
    processWindow(slice, isLast, stop);
    std::lock_guard lock(mutex_);
    if (slice.generation != generation_) continue;
    nextWindowCenterStart_ += take;
    trimLocked();
  }
}

void SlidingWindowAsrManager::trimLocked() {
  // Keeps a chunk plus the left context before the next centre, which is the furthest back the
  // last window can reach. For a centre at 352000 the samples from 144000 on stay.
  const std::int64_t keepFrom = std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_ - chunkSamples_);
  const std::int64_t drop = keepFrom - bufferStartIndex_;
  if (drop > 0 && static_cast<std::int64_t>(sampleBuffer_.size()) >= drop) {
    sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
    // Must move by exactly the number erased: the start plus the buffer's size is the total
    // received, and both the window schedule and the confirmation rule depend on that sum.
    bufferStartIndex_ += drop;
  }
}

// ---- One window ----

void SlidingWindowAsrManager::processWindow(const WindowSlice& window, bool isLastChunk, const std::stop_token& stop) {
  // Works in alternating steps: copy the state under the lock, decode without it, store the tokens
  // under it, apply the vocabulary without it, then publish under it. After each unlocked stretch
  // the generation is compared again, and a window overtaken by a reset returns without storing or
  // sending more.
  const auto t0 = std::chrono::steady_clock::now();
  const std::int64_t windowStart = window.windowStart;
  const auto windowLength = static_cast<std::int64_t>(window.samples.size());

  std::shared_ptr<SlidingWindowRecognizer> recognizer;
  std::optional<TdtDecoderState> state;
  std::vector<std::int64_t> previousIds;
  std::vector<std::int64_t> previousFrames;
  std::size_t stableHint = 0;
  std::size_t lastTokenStart = 0;
  std::size_t previousCount = 0;
  std::shared_ptr<const VocabularyBoostingSession> boosting;
  {
    std::lock_guard lock(mutex_);
    if (window.generation != generation_) return;
    previousCount = accumulatedTokens_.size();
    if (!decoderState_) {
      logger_.error("Decoder state not initialized");
    } else if (recognizer_) {
      recognizer = recognizer_;
      // The decoder works on a copy, which is stored back only once the result is accepted. A
      // decode that throws halfway therefore does not leave a half-updated state in decoderState_.
      state = *decoderState_;
      previousIds = accumulatedTokens_;
      previousFrames = accumulatedTokenTimestamps_;
      stableHint = tokenChannelLocked() ? static_cast<std::size_t>(publishedStableTokenCount_) : 0;
      lastTokenStart = static_cast<std::size_t>(lastWindowTokenStart_);
      boosting = vocabularyBoosting_;
    }
  }
  if (!recognizer) {
    finishTokenStream(errorOf(SlidingWindowTokenStreamError::invalidNativeUpdate()));
    return;
  }

  AsrManager::StreamingWindowResult result;
  try {
    result = recognizer->decodeStreamingWindow(window.samples, *state, previousIds, previousFrames,
                                               windowStart / samplesPerFrame, isLastChunk, config_.language, stableHint,
                                               lastTokenStart, stop);
  } catch (...) {
    windowFailed(std::current_exception(), window.generation, stop);
    return;
  }

  // The window's own result, in stream frames.
  const std::int64_t frameOffset = windowStart / samplesPerFrame;
  std::vector<std::int64_t> streamFrames;
  streamFrames.reserve(result.frames.size());
  for (const std::int64_t frame : result.frames) streamFrames.push_back(frame + frameOffset);
  // Two lists live side by side from here. The text, timings and confidence come from the one
  // without unknown tokens, while the accumulated ids and the token stream use the unfiltered
  // result.tokenIds, whose positions the revision counts refer to.
  const AsrManager::TokenLists lists =
      recognizer->removeUnknownTokens({result.tokenIds, streamFrames, result.confidences, {}});
  const std::string text = recognizer->convertTokenIdsToText(lists.tokenIds);
  const std::vector<TokenTiming> timings = recognizer->createTokenTimings(lists);
  const float confidence = recognizer->calculateConfidence(lists.tokenIds.size(), isBlank(text), lists.confidences);
  const std::optional<AsrModelVersion> version = recognizer->modelVersion();
  const bool japanese = version == AsrModelVersion::tdtJa;

  std::size_t retained = 0;
  bool shouldConfirm = false;
  {
    std::lock_guard lock(mutex_);
    if (window.generation != generation_) return;
    if (recognizer_ != recognizer) {
      // The recogniser was let go while the window decoded.
      recognizer.reset();
    } else {
      decoderState_ = std::move(state);
      const std::size_t replaced = result.previousTokensToDrop;
      // Windows overlap, so a new one may replace the last tokens of the one before. With 40
      // tokens stored, 3 to drop and 12 new, retained becomes 37 and the total 49. A count that
      // would take the whole list, or more, drops nothing.
      if (replaced > 0 && replaced < accumulatedTokens_.size()) {
        const auto tailStart = accumulatedTokens_.end() - static_cast<std::ptrdiff_t>(replaced);
        const std::vector<std::int64_t> droppedTail(tailStart, accumulatedTokens_.end());
        accumulatedTokens_.erase(tailStart, accumulatedTokens_.end());
        const std::size_t frames = std::min(accumulatedTokenTimestamps_.size(), replaced);
        accumulatedTokenTimestamps_.erase(accumulatedTokenTimestamps_.end() - static_cast<std::ptrdiff_t>(frames),
                                          accumulatedTokenTimestamps_.end());
        const std::string droppedText = recognizer->convertTokenIdsToText(droppedTail);
        if (!droppedText.empty()) {
          // Needs the replacements and last word recorded by the previous window, so it has to run
          // before they are overwritten further down.
          slidingwindow::removeRetractedText(volatileTranscript_, confirmedTranscript_, droppedText,
                                             lastWindowReplacements_, lastWindowRenderedLastWord_, japanese);
        }
      }
      retained = accumulatedTokens_.size();

      accumulatedTokens_.insert(accumulatedTokens_.end(), result.tokenIds.begin(), result.tokenIds.end());
      // A window without tokens leaves the start of the last non-empty one in place.
      if (!result.tokenIds.empty()) lastWindowTokenStart_ = static_cast<std::int64_t>(retained);
      const std::size_t framed = std::min(result.tokenIds.size(), streamFrames.size());
      accumulatedTokenTimestamps_.insert(accumulatedTokenTimestamps_.end(), streamFrames.begin(),
                                         streamFrames.begin() + static_cast<std::ptrdiff_t>(framed));
      // Tokens that came without a frame get -1, which keeps the two lists the same length, so one
      // index fits both.
      accumulatedTokenTimestamps_.resize(accumulatedTokens_.size(), -1);

      lastProcessedFrame_ = std::max(lastProcessedFrame_, streamFrames.empty() ? 0 : streamFrames.back());
      ++segmentIndex_;
      ++processedChunks_;
      logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + text + "', time: " +
                    fixedText(elapsedSince(t0), 3) + "s)");
      // Counts all audio received, not just this window. With the defaults a full window needs at
      // least 13 s, which is over the 10 s minimum, so confidence alone decides; a 5 s recording
      // that is flushed at the end stays volatile whatever its confidence.
      const double received =
          static_cast<double>(bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size())) / sampleRate;
      shouldConfirm = config_.minContextForConfirmation <= received &&
                      config_.confirmationThreshold <= static_cast<double>(confidence);
    }
  }
  if (!recognizer) {
    finishTokenStream(errorOf(SlidingWindowTokenStreamError::invalidNativeUpdate()));
    return;
  }

  // Vocabulary boosting reads the timings against the window's own audio.
  std::string finalText = text;
  slidingwindow::Replacements replacements;
  std::optional<std::vector<std::string>> detectedTerms;
  std::optional<std::vector<std::string>> appliedTerms;
  std::optional<slidingwindow::Replacements> applied;
  if (boosting) {
    const double offset = static_cast<double>(windowStart) / sampleRate;
    std::vector<TokenTiming> local = timings;
    // The session is given the window's own samples, so times must count from the window's start:
    // with a start at sample 144000 the offset is 9 s, and a token at 9.4 s moves to 0.4 s. The
    // copy keeps the stream times intact for the update.
    for (TokenTiming& t : local) {
      t.startTime = std::max(0.0, t.startTime - offset);
      t.endTime = std::max(0.0, t.endTime - offset);
    }
    std::vector<std::string> detected;
    if (auto output = boosting->apply(text, local, window.samples)) {
      finalText = output->text;
      replacements = output->replacements;
      detected = output->detectedTerms;
    }
    slidingwindow::Replacements kept;
    std::vector<std::string> words;
    for (const auto& r : replacements) {
      if (!r.shouldReplace) continue;
      kept.push_back(r);
      if (r.replacementWord) words.push_back(*r.replacementWord);
    }
    // With boosting on, the detected list is present even when empty, whereas the applied terms
    // and replacements are left unset when there are none. A reader can thus tell "nothing found"
    // from "boosting not configured".
    detectedTerms = std::move(detected);
    if (!words.empty()) appliedTerms = std::move(words);
    if (!kept.empty()) applied = std::move(kept);
  }

  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    if (window.generation != generation_) return;
    std::string transcriptText = finalText;
    // A word can only be continued if earlier tokens remain. The merge must come before
    // updateTranscriptsLocked, which may promote the volatile text: the continuation has to join
    // the end of the old text before that moves.
    if (retained > 0) {
      std::vector<std::string> pieces;
      if (const auto vocabulary = recognizer->vocabulary()) {
        for (const std::int64_t id : result.tokenIds) {
          if (const auto found = vocabulary->find(id); found != vocabulary->end()) pieces.push_back(found->second);
        }
      }
      if (continuesPreviousWord(pieces, version)) {
        const std::vector<std::int64_t> previous(accumulatedTokens_.begin(),
                                                 accumulatedTokens_.begin() + static_cast<std::ptrdiff_t>(retained));
        const std::size_t boundary = recognizer->lastWordBoundaryIndex(previous, {});
        const std::vector<std::int64_t> lastWord(
            previous.begin() + static_cast<std::ptrdiff_t>(boundary > 0 ? boundary : 0), previous.end());
        transcriptText = mergeWordContinuationLocked(finalText, text, recognizer->convertTokenIdsToText(lastWord));
      }
    }
    updateTranscriptsLocked(confidence, transcriptText, shouldConfirm);
    // Kept for the next window, which may retract this one's last tokens and must then find them
    // as they were written, after replacements. All replacements are stored here, including those
    // not applied.
    lastWindowRenderedLastWord_ = slidingwindow::renderedLastWord(text, finalText, replacements);
    lastWindowReplacements_ = replacements;

    SlidingWindowTranscriptionUpdate update;
    update.text = finalText;
    update.isConfirmed = shouldConfirm;
    update.confidence = confidence;
    update.timestamp = platform::Date::now();
    update.tokenIds = result.tokenIds;
    update.tokenTimings = timings;
    update.ctcDetectedTerms = std::move(detectedTerms);
    update.ctcAppliedTerms = std::move(appliedTerms);
    update.ctcReplacements = std::move(applied);
    update.confirmedTranscript = confirmedTranscript_;
    update.volatileTranscript = volatileTranscript_;

    if (const auto channel = tokenChannelLocked()) {
      const std::vector<TokenTiming> native =
          recognizer->createTokenTimings({result.tokenIds, streamFrames, result.confidences, {}});
      // The revision counts tokens by position, so the timings must match the ids one for one; a
      // missing or reordered entry would shift all those after it.
      bool matches = native.size() == result.tokenIds.size();
      for (std::size_t i = 0; matches && i < native.size(); ++i) matches = native[i].tokenId == result.tokenIds[i];
      if (!matches) {
        failure = errorOf(SlidingWindowTokenStreamError::invalidNativeUpdate());
      } else {
        const auto boundary = static_cast<std::int64_t>(
            recognizer->lastWordBoundaryIndex(accumulatedTokens_, accumulatedTokenTimestamps_));
        // What has been announced as stable is not taken back: if 47 tokens were published and the
        // word boundary now falls at 45, the count stays at 47.
        const std::int64_t stable = std::max(boundary, publishedStableTokenCount_);
        const std::int64_t windowEnd = windowStart + windowLength;
        try {
          SlidingWindowTokenUpdate tokens;
          // previousCount was read before the tail was dropped and retained after it, so 40 and 37
          // say that 3 tokens were replaced. nextWindowCenterStart_ still points to this window's
          // centre, as the callers advance it after this method returns. In a flush the centre's
          // end is cut to the window's: 528000 becomes 400000.
          tokens.revision = tokenCursor_.advance(
              static_cast<std::int64_t>(previousCount), static_cast<std::int64_t>(retained), stable,
              {windowStart, windowEnd},
              {nextWindowCenterStart_, std::min(nextWindowCenterStart_ + chunkSamples_, windowEnd)}, native);
          tokens.tokens = native;
          tokens.isConfirmed = shouldConfirm;
          channel->send(std::move(tokens));
          // Stored after the send, so an exception from advance leaves the earlier count standing.
          publishedStableTokenCount_ = stable;
        } catch (const SlidingWindowTokenStreamError& error) {
          failure = errorOf(error);
        }
      }
    }
    if (!failure) yieldUpdateLocked(update);
  }
  // windowFailed locks mutex_ itself, so the failure is carried out of the block above. The
  // window's text is already in the transcripts by then.
  if (failure) windowFailed(failure, window.generation, stop);
}

void SlidingWindowAsrManager::windowFailed(std::exception_ptr error, std::uint64_t generation,
                                           const std::stop_token& stop) {
  // A cancellation is not a failure: it is not counted, finish will not throw it, and no recovery
  // is tried.
  if (isCancellation(error) || stop.stop_requested()) {
    finishTokenStream(cancelled());
    return;
  }
  finishTokenStream(error);
  const auto failure = SlidingWindowAsrError::modelProcessingFailed(error);
  std::int64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    // A failure from before a reset must not count against the new session, or finish might throw
    // an error that belongs to the discarded audio.
    if (generation != generation_) return;
    count = ++failedWindowCount_;
    lastWindowError_ = failure;
  }
  logger_.error("Model processing error (window failure #" + std::to_string(count) + "): " + failure.description());
  attemptErrorRecovery(errorOf(failure));
}

void SlidingWindowAsrManager::attemptErrorRecovery(const std::exception_ptr& error) {
  logger_.warning("Attempting error recovery for: " + ASRError::describe(error));
  try {
    // Rethrown so that the catch clauses can choose by type. Among the manager's own error kinds
    // just modelProcessingFailed renews the decoder state; an exception of any other type renews
    // it too. Tokens and transcripts stay in either case.
    std::rethrow_exception(error);
  } catch (const SlidingWindowAsrError& failure) {
    using Kind = SlidingWindowAsrError::Kind;
    switch (failure.kind()) {
      case Kind::streamAlreadyExists: logger_.error("Stream already exists - cannot recover automatically"); break;
      case Kind::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
      case Kind::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
      case Kind::modelProcessingFailed:
        logger_.info("Recovering from model processing error - resetting decoder state");
        resetDecoderState();
        break;
      case Kind::invalidConfiguration: logger_.error("Configuration error cannot be recovered automatically"); break;
      case Kind::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
      case Kind::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
    }
  } catch (...) {
    resetDecoderState();
  }
}

void SlidingWindowAsrManager::resetDecoderState() {
  bool reset = false;
  {
    std::lock_guard lock(mutex_);
    if (!recognizer_) return;
    freshDecoderStateLocked();
    // freshDecoderStateLocked logs a failure instead of throwing it, so success is read from
    // whether a state exists afterwards.
    reset = decoderState_.has_value();
  }
  if (reset) logger_.info("Successfully reset decoder state during error recovery");
}

void SlidingWindowAsrManager::freshDecoderStateLocked() {
  try {
    // The caller must hold mutex_ and have checked that recognizer_ is set.
    decoderState_ = TdtDecoderState::makeOrFail(recognizer_->decoderLayerCount());
  } catch (const std::exception& error) {
    // The next window then finds no state and ends the token stream.
    decoderState_.reset();
    logger_.error(error.what());
  }
}

// ---- Transcripts ----

std::string SlidingWindowAsrManager::separatorLocked() const {
  // Japanese text is joined without spaces. Without a recogniser the condition is false and the
  // separator is a space.
  return recognizer_ && recognizer_->modelVersion() == AsrModelVersion::tdtJa ? "" : " ";
}

void SlidingWindowAsrManager::updateTranscriptsLocked(float confidence, const std::string& text, bool shouldConfirm) {
  const std::string separator = separatorLocked();
  const double seconds =
      static_cast<double>(bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size())) / sampleRate;
  // Confirming promotes the earlier volatile text, not the new one, which stays volatile so that
  // the next window can still revise it. With "a" confirmed, "b" volatile and "c" arriving, a
  // confirmation gives "a b" and "c"; otherwise the result is "a" and "b c".
  if (shouldConfirm) {
    if (!volatileTranscript_.empty()) {
      confirmedTranscript_ = slidingwindow::joinNonEmpty(confirmedTranscript_, volatileTranscript_, separator);
    }
    volatileTranscript_ = text;
    logger_.debug("CONFIRMED (" + floatText(confidence) + ", " + fixedText(seconds, 2) +
                  "s context): promoted to confirmed; new volatile '" + text + "'");
  } else {
    volatileTranscript_ = slidingwindow::joinNonEmpty(volatileTranscript_, text, separator);
    const std::string reason = seconds >= config_.minContextForConfirmation
                                   ? std::string("low confidence")
                                   : "insufficient context (" + fixedText(seconds, 2) + "s)";
    logger_.debug("VOLATILE (" + floatText(confidence) + "): " + reason + " - updated volatile '" + text + "'");
  }
}

std::string SlidingWindowAsrManager::mergeWordContinuationLocked(const std::string& finalText,
                                                                 const std::string& windowText,
                                                                 const std::string& previousWordText) {
  // The word to continue sits at the end of the latest text, which is the confirmed transcript
  // when the volatile one is empty. That transcript is changed in place, and the returned rest is
  // what remains to be added. With both empty there is nothing to join, and the text comes back
  // unchanged. The caller holds mutex_.
  std::string& target = volatileTranscript_.empty() ? confirmedTranscript_ : volatileTranscript_;
  if (target.empty()) return finalText;
  auto [glued, rest] = slidingwindow::glueContinuation(target, finalText, windowText, previousWordText);
  target = std::move(glued);
  return rest;
}

// ---- Readable state ----

std::string SlidingWindowAsrManager::volatileTranscript() const {
  // The getters lock separately and return copies, so two calls in a row may fall on either side
  // of a window. A transcription update carries both transcripts as they stood at one moment.
  std::lock_guard lock(mutex_);
  return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
  std::lock_guard lock(mutex_);
  return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::audioSource() const {
  std::lock_guard lock(mutex_);
  return audioSource_;
}

std::vector<std::int64_t> SlidingWindowAsrManager::accumulatedTokens() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokens_;
}

std::vector<std::int64_t> SlidingWindowAsrManager::accumulatedTokenTimestamps() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimestamps_;
}

std::int64_t SlidingWindowAsrManager::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

std::int64_t SlidingWindowAsrManager::failedWindowCount() const {
  std::lock_guard lock(mutex_);
  return failedWindowCount_;
}

std::optional<SlidingWindowAsrError> SlidingWindowAsrManager::lastWindowError() const {
  std::lock_guard lock(mutex_);
  return lastWindowError_;
}

std::int64_t SlidingWindowAsrManager::publishedStableTokenCount() const {
  std::lock_guard lock(mutex_);
  return publishedStableTokenCount_;
}

bool SlidingWindowAsrManager::hasDecoderState() const {
  // False before start, and after an attempt to build a new state has failed.
  std::lock_guard lock(mutex_);
  return decoderState_.has_value();
}

bool SlidingWindowAsrManager::hasRecognizer() const {
  std::lock_guard lock(mutex_);
  return recognizer_ != nullptr;
}

std::int64_t SlidingWindowAsrManager::bufferedSampleCount() const {
  std::lock_guard lock(mutex_);
  // Counts the samples still held, not all that were received; trimLocked lowers it as windows
  // advance.
  return static_cast<std::int64_t>(sampleBuffer_.size());
}

}  // namespace dezerezizi
