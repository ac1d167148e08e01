// The live recogniser on the cache-aware streaming Parakeet EOU 120M model:
// 16 kHz mono audio in fixed windows (StreamingChunkSize), one streaming
// encoder prediction per shift with the encoder's caches carried from
// window to window, RNN-T decoding of each window's frames, and the tokens
// kept with their times and raw texts. The model's end-of-utterance token
// becomes a debounced end-of-utterance event (callback and timestamp); after
// it, `rearm` listens for the next utterance, replaying the audio consumed
// while the end was pending.
//
//   StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280, false);
//   manager.loadModels();
//   manager.setEouCallback([&](const std::string& text) { manager.rearm(true); });
//   manager.appendAudio(buffer);
//   manager.processBufferedAudio();
//   std::string text = manager.finish();
//
// Thread rule: one mutex guards the fields, taken only to read or change
// them, never across a prediction, a decode or a callback. Steps run one at
// a time under the drain guard (one drain or finish at a time; callers that
// find it taken wait and go on in the order they came). While a step waits
// on the encoder, `reset`, `appendAudio`, `rearm` (deferred to after the
// step, the last request winning) and the setters go through at once. A step
// is all or nothing: its caches, decoder state, tokens and consumed shift
// are stored together once it has succeeded, and dropped when a failure or a
// `reset` (or a re-arm or load) came first, so a retried window decodes as
// if nothing had happened. Callbacks run with no lock held and may call the
// manager (a callback's `rearm` applies after its step).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/Streaming/RnntDecoder.h"
#include "Dezerezizi/Streaming/StreamingAsrManager.h"
#include "Dezerezizi/Streaming/StreamingChunkSize.h"
#include "Dezerezizi/Streaming/StreamingValues.h"
#include "Dezerezizi/Streaming/Tokenizer.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
 public:
  static constexpr std::int64_t defaultEouDebounceMs = 1280;
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t hopLength = 160;
  // The optional fused decoder and joint, used only when HARK_EOU_FUSED is "1".
  static constexpr std::string_view fusedFileName = "decoder_joint_decision_fused.mlmodelc";

  // Seams for tests and benchmarks, called with no lock held.
  struct Hooks {
    // Before every prediction of a step, with the model's file stem
    // ("streaming_encoder", "decoder", "joint_decision",
    // "decoder_joint_decision_fused") and its inputs; may throw to fail the
    // step.
    std::function<void(std::string_view model, const platform::ml::FeatureProvider& inputs)> beforePrediction;
    // When a call starts to wait for a running drain.
    std::function<void()> drainWait;
  };

  // The encoder state a step starts from.
  struct EncoderState {
    std::optional<platform::ml::MultiArray> preCache;
    std::optional<platform::ml::MultiArray> cacheLastChannel;
    std::optional<platform::ml::MultiArray> cacheLastTime;
    std::optional<platform::ml::MultiArray> cacheLastChannelLen;
  };

  explicit StreamingEouAsrManager(platform::ml::ModelConfiguration configuration = {},
                                  StreamingChunkSize chunkSize = StreamingChunkSize::ms160,
                                  std::int64_t eouDebounceMs = defaultEouDebounceMs, bool debugFeatures = false);
  ~StreamingEouAsrManager() override;
  StreamingEouAsrManager(const StreamingEouAsrManager&) = delete;
  StreamingEouAsrManager& operator=(const StreamingEouAsrManager&) = delete;

  // ---- The streaming contract ----
  // "Parakeet EOU 120M (<windowMs>ms)".
  std::string displayName() const override;
  // loadModels(none, none, no progress).
  void loadModels() override;
  // Throws AudioConverterError; nothing is buffered then.
  void appendAudio(const AudioPCMBuffer& buffer) override;
  // The drain: every complete window, one step each, with its shift
  // consumed. platform::Cancelled before a window when `stop` is asked.
  void processBufferedAudio(std::stop_token stop = {}) override;
  // Decodes all buffered audio (complete windows, then zero-padded steps
  // until every buffered sample has been shifted out) and returns the
  // transcript; the accumulated lists are then emptied. The encoder and
  // decoder state, the stream position and the replay tail stay.
  std::string finish(std::stop_token stop = {}) override;
  // A new stream with the same models; never fails and does not wait for a
  // running drain (whose step is then dropped).
  void reset() override;
  // `reset`, then the models, decoder, tokenizer and caches are released.
  void cleanup() noexcept override;
  void setPartialCallback(TextCallback callback) override;
  // The text of all accumulated tokens; "" without a tokenizer.
  std::string getPartialTranscript() const override;

  std::vector<std::int64_t> getTokenTimestampsMs() const override;
  std::vector<std::string> getRawTokenStrings() const override;
  std::vector<std::int64_t> getEouTimestampsMs() const override;

  // ---- Loading ----
  // The models of one variant folder, the tokenizer from its "vocab.json",
  // and the fused model when HARK_EOU_FUSED is exactly "1" and the file is
  // there. Throws the models' and the tokenizer's errors; what was loaded
  // before a failure stays.
  void loadModelsFrom(const std::filesystem::path& folder);
  // The variant folder <directory>/<Repo folder name> ("parakeet-eou-
  // streaming/160ms" …) below the given models root, or the package's
  // models folder; downloaded when files are missing, and again once when
  // loading fails for a reason in the cache.
  void loadModels(std::optional<std::filesystem::path> directory,
                  std::optional<platform::ml::ModelConfiguration> configuration, ProgressHandler progress,
                  std::stop_token stop = {});
  // Zero pre-encode cache and encoder caches. Throws the arrays' errors.
  void resetEncoderCaches();

  // ---- Streaming ----
  void processAudio(const AudioPCMBuffer& buffer, std::stop_token stop = {});
  // Int(seconds x 16000) zero samples. A negative or non-finite duration is
  // refused with StreamingError and buffers nothing.
  void appendSilence(double seconds);
  // One encoder and decoder step on a window of `windowSamples` samples,
  // outside the drain: it waits for a running drain and consumes nothing.
  // Throws ASRError (notInitialized, processingFailed "Missing encoder
  // output"), RnntDecoderError and the models' errors; a failed step
  // changes nothing.
  void processChunk(std::span<const float> window);
  // Listens for the next utterance: at once when no step or drain runs,
  // else after the running step (a later request replaces an earlier one).
  void rearm(bool keepTranscript);
  // The immediate re-arm: fresh encoder and decoder state, the replay tail
  // put back in front of the buffer with the stream position moved back,
  // the end cleared; the transcript emptied unless `keepTranscript`.
  void applyRearm(bool keepTranscript);
  // Returns once no drain runs (waiters go on in the order they came).
  void waitForRunningDrain();
  // A pretty-printed JSON object {"count": n, "mel_features": [...]} of the
  // features collected with debugFeatures on. Throws write errors.
  void dumpDebugFeatures(const std::filesystem::path& file) const;

  void setEouCallback(TextCallback callback);
  void setHooks(Hooks hooks);

  // ---- Readable state ----
  bool eouDetected() const;
  std::int64_t eouDebounceMs() const;
  void setEouDebounceMs(std::int64_t milliseconds);
  platform::ml::ModelConfiguration configuration() const;
  StreamingChunkSize chunkSize() const noexcept { return chunkSize_; }
  std::int64_t processedChunks() const;
  // Samples shifted out so far: where the next window starts in the stream.
  std::int64_t totalSamplesProcessed() const;
  std::int64_t bufferedSampleCount() const;
  // The 16 kHz samples waiting to be decoded.
  std::vector<float> bufferedSamples() const;
  std::vector<std::int64_t> accumulatedTokenIds() const;
  EouReplayTail replayTail() const;
  EncoderState encoderState() const;
  std::optional<RnntDecoder> rnntDecoder() const;
  bool hasFusedDecoder() const;
  std::vector<float> debugFeatureBuffer() const;

 private:
  // Samples with a moving front: consuming a shift does not move the rest.
  class SampleQueue {
   public:
    std::size_t size() const noexcept { return data_.size() - head_; }
    bool empty() const noexcept { return size() == 0; }
    std::span<const float> front(std::size_t count) const { return std::span<const float>(data_).subspan(head_, count); }
    void append(std::span<const float> samples);
    void appendZeros(std::size_t count);
    void prepend(std::span<const float> samples);
    void consume(std::size_t count);
    void clear();

   private:
    std::vector<float> data_;
    std::size_t head_ = 0;
  };

  struct StepOutcome {
    bool applied = false;
    std::vector<std::pair<TextCallback, std::string>> calls;
  };

  // The drain guard; `lock` holds mutex_.
  void acquireDrain(std::unique_lock<std::mutex>& lock);
  void releaseDrain();
  void drainLocked(std::unique_lock<std::mutex>& lock, const std::stop_token& stop, bool flush);
  // One step on `window` (the caller holds the drain guard, not the lock).
  // With `consumeShift` the step's shift leaves the front of the buffer as
  // it is stored. False when the stream changed under the step.
  bool runStep(std::span<const float> window, bool consumeShift);
  void resetEncoderCachesLocked();
  void applyRearmLocked(bool keepTranscript);
  void clearAccumulatedLocked();
  std::string transcriptLocked() const;

  AppLogger logger_{"StreamingEOU"};
  const StreamingChunkSize chunkSize_;
  AudioConverter audioConverter_;
  // The live stream's resampler, from the first buffer to finish or reset.
  StreamingAudioConverter liveConverter_{16000};
  // Used only by the holder of the drain guard.
  AudioMelSpectrogram melProcessor_;

  mutable std::mutex mutex_;
  std::int64_t processedChunks_ = 0;
  std::optional<platform::ml::Model> streamingEncoder_;
  std::optional<platform::ml::Model> decoder_;
  std::optional<platform::ml::Model> joint_;
  std::optional<RnntDecoder> rnntDecoder_;
  std::shared_ptr<const streaming::Tokenizer> tokenizer_;
  SampleQueue audioBuffer_;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
  std::vector<std::string> accumulatedRawTokenStrings_;
  std::vector<std::int64_t> accumulatedEouTimestampsMs_;
  bool eouDetected_ = false;
  TextCallback eouCallback_;
  TextCallback partialCallback_;
  std::int64_t eouDebounceMs_ = defaultEouDebounceMs;
  std::optional<std::int64_t> eouFirstDetectedAt_;
  std::int64_t totalSamplesProcessed_ = 0;
  EouReplayTail replayTail_;
  bool chunkInFlight_ = false;
  std::optional<bool> pendingRearmKeepsTranscript_;
  bool isDraining_ = false;
  std::deque<std::uint64_t> drainWaiters_;
  std::uint64_t nextDrainTicket_ = 0;
  std::condition_variable drainChanged_;
  platform::ml::ModelConfiguration configuration_;
  bool debugFeatures_ = false;
  std::vector<float> debugFeatureBuffer_;
  EncoderState encoderState_;
  // Where the last re-arm moved the stream back from: an end token in the
  // audio replayed up to there was counted already and is not seen again
  // (else a model that marks silence replays its own end forever).
  std::int64_t replayedUpTo_ = 0;
  // Moves on whenever the stream a step started from is replaced (reset,
  // re-arm, load, cache reset): such a step is dropped.
  std::uint64_t streamGeneration_ = 0;
  Hooks hooks_;
};

}  // namespace dezerezizi
