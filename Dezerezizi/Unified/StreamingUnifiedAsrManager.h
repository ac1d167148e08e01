// The live recogniser of the unified transducer models: 16 kHz audio as it
// arrives, one cache-free streaming encoder pass per window of left
// context, new chunk and look-ahead (UnifiedStreamingWindower), and every
// encoder frame decoded exactly once, from the first window in which it is
// neither look-ahead nor decoded already, with the decoder state carried
// across windows. Sample and frame indices count from the first sample
// after creation or the last reset; token times are seconds on that clock.
// Audio no later window can need is dropped after every window. With a
// custom vocabulary, tokens are held back and rescored against the CTC
// keyword spotter in segments of about 15 s, cut at a word start.
//
//   StreamingUnifiedAsrManager manager(std::nullopt, *StreamingModelVariant(
//       StreamingModelVariant::parakeetUnified1120ms).unifiedConfig(), UnifiedEncoderPrecision::int8);
//   manager.loadModels();
//   manager.setPartialTranscriptCallback([](const std::string& text) { show(text); });
//   for (const AudioPCMBuffer& buffer : microphone) {
//     manager.appendAudio(buffer);
//     manager.processBufferedAudio();
//   }
//   std::string text = manager.finish();
//
// Thread rule: one public operation runs at a time (loading, processing,
// finishing, resetting, configuring wait for each other); the fields have
// their own short lock, so read-outs, drains, setters and `appendAudio` may
// be called at any time, also from the callbacks, which run with no lock
// held. An operation started from a callback of a running one is refused
// with ASRError::processingFailed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/Streaming/StreamingAsrManager.h"
#include "Dezerezizi/Streaming/StreamingValues.h"
#include "Dezerezizi/Streaming/Tokenizer.h"
#include "Dezerezizi/Unified/UnifiedConfig.h"
#include "Dezerezizi/Unified/UnifiedMelExtractor.h"
#include "Dezerezizi/Unified/UnifiedModelLoading.h"
#include "Dezerezizi/Unified/UnifiedOperationGuard.h"
#include "Dezerezizi/Unified/UnifiedRnntDecoder.h"
#include "Dezerezizi/Unified/UnifiedStreamingWindower.h"
#include "Dezerezizi/Vocabulary/VocabularyBoostingSession.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

class StreamingUnifiedAsrManager final : public StreamingAsrManager {
 public:
  // Every array output of a window's encoder run, the window-local frames
  // it commits [n, p) and the window's first absolute frame.
  using EncoderOutputHandler =
      std::function<void(const std::map<std::string, platform::ml::MultiArray>&, IntRange, std::int64_t)>;

  // A seam for tests and benchmarks, called with no lock held before every
  // prediction ("encoder", "decoder", "joint decision"); may throw to fail
  // the window.
  using PredictionHook = std::function<void(std::string_view model)>;

  // Without a configuration: CPU and Neural Engine, low-precision
  // accumulation allowed.
  StreamingUnifiedAsrManager(std::optional<platform::ml::ModelConfiguration> configuration, UnifiedConfig config,
                             UnifiedEncoderPrecision encoderPrecision);
  ~StreamingUnifiedAsrManager() override;
  StreamingUnifiedAsrManager(const StreamingUnifiedAsrManager&) = delete;
  StreamingUnifiedAsrManager& operator=(const StreamingUnifiedAsrManager&) = delete;

  // ---- Loading ----
  // The streaming encoder of the configuration's chunk key, the decoder
  // and joint network (on the CPU), "vocab.json", the prompt, a fresh
  // decoder and the window's feature extractor. Errors pass on (an int8
  // encoder's logged first); what loaded before a failure stays; the
  // stream is left as it is.
  void loadModels(const std::filesystem::path& folder);
  // The family's repository folder below the models root (the package's
  // models folder when none is given), downloaded when files are missing.
  void downloadAndLoad(std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                       std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                       ProgressHandler progress = {}, std::stop_token stop = {});
  // From here on decoded tokens are held and rescored in segments; absent
  // configuration: the unified recognisers' preset. The boosting audio
  // starts with the next sample appended. A failure changes nothing.
  void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                   std::optional<VocabularyRescorer::Config> config,
                                   VocabularyBoostingSession::Thresholds thresholds);

  // ---- The streaming contract ----
  // The family's name, " (", the latency and "ms)".
  std::string displayName() const override;
  // downloadAndLoad with the default models root.
  void loadModels() override;
  // Throws AudioConverterError; nothing is buffered then.
  void appendAudio(const AudioPCMBuffer& buffer) override;
  // Every complete window buffered now, then a rescoring segment when one
  // is due. ASRError::notInitialized before loading; platform::Cancelled
  // before a window when `stop` is asked. A failed window ends the call; its
  // frames are decoded by the next window that holds them.
  void processBufferedAudio(std::stop_token stop = {}) override;
  // The last windows as the end of the stream, everything held rescored,
  // and the transcript. Nothing more is decoded until `reset`.
  std::string finish(std::stop_token stop = {}) override;
  // A new stream at time 0 with the same models, callbacks and session;
  // the decoder's reset error passes on after everything else is cleared.
  void reset() override;
  // `reset`, then the models, decoder, tokenizer and extractor are
  // released; the prompt, the callbacks and the session stay.
  void cleanup() noexcept override;
  void setPartialCallback(TextCallback callback) override { setPartialTranscriptCallback(std::move(callback)); }
  std::string getPartialTranscript() const override { return currentTranscript(); }
  void setPartialTranscriptCallback(TextCallback callback);
  void setEncoderOutputCallback(EncoderOutputHandler handler);
  void setPredictionHook(PredictionHook hook);
  // The committed text, and while boosting the held tokens after it.
  std::string currentTranscript() const;

  // ---- Drains (each returns its list and empties it) ----
  std::vector<TokenTiming> drainTokenTimings();
  // The same list, as words.
  std::vector<WordTiming> drainWordTimings();
  std::vector<VocabularyRescorer::RescoringResult> drainVocabularyReplacements();

  // ---- Read-outs ----
  const UnifiedConfig& config() const noexcept { return config_; }
  UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }
  platform::ml::ModelConfiguration mlConfiguration() const;
  // Used by the next load.
  void setMlConfiguration(platform::ml::ModelConfiguration configuration);
  std::optional<platform::ml::Model> encoder() const;
  std::optional<platform::ml::Model> decoder() const;
  std::optional<platform::ml::Model> jointDecision() const;
  std::optional<platform::ml::MultiArray> promptIdArray() const;
  bool hasTokenizer() const;
  UnifiedStreamingWindower windower() const;
  std::int64_t samplesGlobalStart() const;
  std::int64_t bufferedSampleCount() const;
  // The 16 kHz samples not yet dropped behind the windows.
  std::vector<float> bufferedSamples() const;
  std::vector<std::int64_t> accumulatedTokenIds() const;
  std::int64_t processedChunks() const;
  bool hasVocabularyBoosting() const;
  std::vector<TokenTiming> vocabTimings() const;
  std::int64_t vocabAudioGlobalStart() const;
  std::int64_t vocabAudioSampleCount() const;
  double vocabSegmentSeconds() const noexcept { return vocabSegmentSeconds_; }
  double vocabPreRollSeconds() const noexcept { return vocabPreRollSeconds_; }

 private:
  void loadLocked(const std::filesystem::path& folder);
  void drive(bool isFinal, const std::stop_token& stop);
  void processWindow(const UnifiedStreamingWindower::Window& window);
  void trimConsumedSamples();
  void appendConvertedLocked(const std::vector<float>& converted);
  void resetLocked();
  void rescoreVocabularySegment(bool isFinal);
  // With the lock held.
  void dropVocabularyAudio(std::int64_t count);
  std::string composeTranscript() const;

  const AppLogger logger_{"UnifiedStreaming"};
  const AudioConverter audioConverter_;
  // The live stream's resampler, from the first buffer to finish or reset.
  StreamingAudioConverter liveConverter_{16000};
  const UnifiedConfig config_;
  const UnifiedEncoderPrecision encoderPrecision_;
  const double vocabSegmentSeconds_ = 15;
  const double vocabPreRollSeconds_ = 1;
  UnifiedOperationLock operation_{"StreamingUnifiedAsrManager"};

  mutable std::mutex mutex_;
  unified::UnifiedLoadedModels models_;
  std::vector<float> samples_;
  std::int64_t samplesGlobalStart_ = 0;
  UnifiedStreamingWindower windower_;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::string transcriptCache_;
  std::vector<TokenTiming> pendingTokenTimings_;
  TextCallback partialCallback_;
  EncoderOutputHandler onEncoderOutput_;
  PredictionHook predictionHook_;
  std::int64_t processedChunks_ = 0;
  std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
  std::string rescoredTranscript_;
  std::vector<TokenTiming> vocabTimings_;
  std::vector<float> vocabAudio_;
  std::int64_t vocabAudioGlobalStart_ = 0;
  std::vector<VocabularyRescorer::RescoringResult> pendingVocabReplacements_;
  platform::ml::ModelConfiguration mlConfiguration_;
};

}  // namespace dezerezizi
