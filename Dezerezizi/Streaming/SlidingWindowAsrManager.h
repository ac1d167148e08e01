// Live transcription of one audio stream with the batch recogniser's own
// models: overlapping windows (left context, centre chunk, right context) of
// the audio received so far are decoded again and again, the decoder state
// carried from window to window. Text is kept as confirmed and volatile;
// tokens a later window decodes anew are taken back out of both, a word a
// window boundary cut is glued together, and a custom vocabulary can be
// boosted. After every window a text update goes to the current update
// subscriber and, for the one token subscriber, a checked token revision.
//
//   SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultConfig());
//   manager.loadModels(models);
//   auto updates = manager.transcriptionUpdates();
//   manager.start(AudioSource::microphone);
//   for (const AudioPCMBuffer& buffer : microphone) manager.streamAudio(buffer);
//   std::string text = manager.finish();
//
// Thread rule: the recognition loop runs on a thread of its own, reading the
// input channel buffer by buffer. One mutex guards the fields; it is never
// held across a window decode, the boosting session, a join or the end of a
// channel, so `streamAudio`, `reset`, the subscriptions and the getters go
// through at once while a window decodes. A window that a `reset` overtook
// is dropped: the reset's empty transcript and window position stand.
// `start`, `finish`, `cancel` and `cleanup` run one at a time. Input is
// unbounded and never blocks: buffers wait in memory while decoding is
// slower than real time (`queuedInputBytes`).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/ASR/AsrModels.h"
#include "Dezerezizi/ASR/TdtDecoderState.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/AudioPCMBuffer.h"
#include "Dezerezizi/Foundation/AudioSampleSource.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/Streaming/SlidingWindowAsrConfig.h"
#include "Dezerezizi/Streaming/SlidingWindowRecognizer.h"
#include "Dezerezizi/Streaming/SlidingWindowRecords.h"
#include "Dezerezizi/Vocabulary/VocabularyBoostingSession.h"
#include "platform/foundation/Concurrency/Channel.h"

namespace dezerezizi {

class SlidingWindowAsrManager {
 public:
  static constexpr std::int64_t samplesPerFrame = 1280;

  explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
  // Stops the recognition loop (as `cancel` does) and joins it.
  ~SlidingWindowAsrManager();
  SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
  SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

  // ---- Set-up ----
  // A boosting session for the vocabulary, applied to every later window.
  // Its creation errors propagate and leave the session as it was.
  void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                   std::optional<VocabularyRescorer::Config> config,
                                   VocabularyBoostingSession::Thresholds thresholds);
  // Downloads the v3 models into the folder (none: the default location)
  // when missing, loads them (low-precision accumulation, CPU and Neural
  // Engine) and continues as loadModels(models). Errors propagate.
  void loadModels(std::optional<std::filesystem::path> directory, ProgressHandler progress = {},
                  std::stop_token stop = {});
  // A new recogniser over the configuration's ASRConfig, initialised with
  // the models; it stays in place when initialising fails.
  void loadModels(AsrModels models);
  // Puts a recogniser in place directly (tests and benchmarks).
  void useRecognizer(std::shared_ptr<SlidingWindowRecognizer> recognizer);

  // ---- Running ----
  // Validates the configuration (SlidingWindowAsrError::invalidConfiguration),
  // needs a recogniser (ASRError::notInitialized) and a decoder state
  // (ASRError::processingFailed "Failed to allocate decoder state: …"),
  // then starts a new job and its recognition loop. A second start ends the
  // first job's token stream with unavailableJob and stops (joins) its
  // loop first, so that one loop reads the input. The sample buffer, window
  // position, transcripts and boosting session carry over.
  void start(AudioSource source);
  // Queues the buffer for the loop; never blocks, never drops.
  void streamAudio(const AudioPCMBuffer& buffer);
  // Ends the input, waits for the loop to decode what is queued and the
  // tail, and returns the final text. Throws the last window error when no
  // window succeeded and one failed, and invalidLineage when the token
  // stream cannot end consistently. The transcripts and tokens stay.
  std::string finish();
  // An empty transcript and window position; the loop, the input, the
  // update subscriber and the token cursor stay; the token stream ends with
  // platform::Cancelled.
  void reset();
  // Ends the token stream (platform::Cancelled), the input and the update
  // stream, and stops and joins the loop without decoding the tail.
  void cancel();
  // `cancel`, then the recogniser's models are released.
  void cleanup();

  // ---- Subscriptions ----
  // A new update stream; it replaces (and ends) the one before. A stream
  // whose reader lets go is forgotten, unless another has replaced it.
  platform::ChannelReceiver<SlidingWindowTranscriptionUpdate> transcriptionUpdates();
  // The one token stream of this manager, taken before the first audio
  // buffer; later it ends at once with multipleSubscribers (after a first
  // subscription, even one that ended) or unavailableJob. It ends with the
  // job's terminal update at `finish`, or with the error that stopped it.
  platform::ChannelReceiver<SlidingWindowTokenUpdate> tokenUpdates();

  // ---- Readable state ----
  const SlidingWindowAsrConfig& config() const noexcept { return config_; }
  std::string volatileTranscript() const;
  std::string confirmedTranscript() const;
  AudioSource audioSource() const;
  std::vector<std::int64_t> accumulatedTokens() const;
  std::vector<std::int64_t> accumulatedTokenTimestamps() const;
  std::int64_t processedChunks() const;
  std::int64_t failedWindowCount() const;
  std::optional<SlidingWindowAsrError> lastWindowError() const;
  std::int64_t publishedStableTokenCount() const;
  bool hasDecoderState() const;
  bool hasRecognizer() const;
  // Bytes of input buffers queued for the loop, and samples it holds.
  std::int64_t queuedInputBytes() const noexcept { return queuedInputBytes_.load(); }
  std::int64_t bufferedSampleCount() const;

 private:
  struct WindowSlice {
    std::vector<float> samples;
    std::int64_t windowStart = 0;
    std::uint64_t generation = 0;
  };

  void run(std::stop_token stop);
  void appendSamples(std::vector<float> samples, const std::stop_token& stop);
  void flushRemainingSamples(const std::stop_token& stop);
  // The window failure path is taken inside; never throws.
  void processWindow(const WindowSlice& window, bool isLastChunk, const std::stop_token& stop);
  void windowFailed(std::exception_ptr error, std::uint64_t generation, const std::stop_token& stop);
  void attemptErrorRecovery(const std::exception_ptr& error);
  void resetDecoderState();
  // A fresh state, or none (logged) when it cannot be allocated.
  void freshDecoderStateLocked();
  void trimLocked();
  std::string separatorLocked() const;
  void updateTranscriptsLocked(float confidence, const std::string& text, bool shouldConfirm);
  std::string mergeWordContinuationLocked(const std::string& finalText, const std::string& windowText,
                                          const std::string& previousWordText);
  // The token subscriber's channel while its reader holds it; a channel the
  // reader let go is dropped here and the subscription closed.
  std::shared_ptr<platform::Channel<SlidingWindowTokenUpdate>> tokenChannelLocked();
  void yieldUpdateLocked(const SlidingWindowTranscriptionUpdate& update);
  void finishTokenStream(std::exception_ptr error);
  // Stops and joins a running loop (not while holding mutex_).
  void stopLoop();

  AppLogger logger_{"SlidingWindowASR"};
  AudioConverter audioConverter_;
  const SlidingWindowAsrConfig config_;
  const std::int64_t chunkSamples_;
  const std::int64_t leftSamples_;
  const std::int64_t rightSamples_;
  const std::shared_ptr<platform::Channel<AudioPCMBuffer>> input_ = platform::Channel<AudioPCMBuffer>::make();
  std::atomic<std::int64_t> queuedInputBytes_{0};

  std::mutex lifecycleMutex_;
  std::jthread loop_;

  mutable std::mutex mutex_;
  std::shared_ptr<platform::Channel<SlidingWindowTranscriptionUpdate>> updateContinuation_;
  std::shared_ptr<platform::Channel<SlidingWindowTokenUpdate>> tokenContinuation_;
  std::optional<std::string> tokenSubscriberID_;
  SlidingWindowTokenCursor tokenCursor_;
  std::int64_t publishedStableTokenCount_ = 0;
  bool tokenSubscriptionClosed_ = false;
  bool hasAcceptedAudio_ = false;
  bool hasStartedStreaming_ = false;
  std::shared_ptr<SlidingWindowRecognizer> recognizer_;
  AudioSource audioSource_ = AudioSource::microphone;
  std::optional<TdtDecoderState> decoderState_;
  std::int64_t segmentIndex_ = 0;
  std::int64_t lastProcessedFrame_ = 0;
  std::vector<std::int64_t> accumulatedTokens_;
  std::vector<std::int64_t> accumulatedTokenTimestamps_;
  std::optional<std::string> lastWindowRenderedLastWord_;
  std::vector<VocabularyRescorer::RescoringResult> lastWindowReplacements_;
  std::int64_t lastWindowTokenStart_ = 0;
  std::vector<float> sampleBuffer_;
  std::int64_t bufferStartIndex_ = 0;
  std::int64_t nextWindowCenterStart_ = 0;
  std::string volatileTranscript_;
  std::string confirmedTranscript_;
  std::optional<platform::Date> startTime_;
  std::int64_t processedChunks_ = 0;
  std::int64_t failedWindowCount_ = 0;
  std::optional<SlidingWindowAsrError> lastWindowError_;
  std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
  // Moves on at every reset: a window begun before it is dropped.
  std::uint64_t generation_ = 0;
};

}  // namespace dezerezizi
