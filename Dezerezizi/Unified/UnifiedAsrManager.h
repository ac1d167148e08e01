// The offline recogniser of the unified transducer models: a whole
// recording in 15 s windows with 2 s of overlap, each window's features
// computed here, encoded in one fixed-size buffer and decoded greedily from
// a clean decoder state, the windows' tokens joined at their seams by the
// batch recogniser's merge, then text, token times, a confidence and, when a
// vocabulary is configured, custom-vocabulary rescoring. As a streaming
// recogniser it buffers what it is given and transcribes it all in `finish`.
//
//   UnifiedAsrManager manager(std::nullopt, *StreamingModelVariant(
//       StreamingModelVariant::parakeetUnifiedOffline15s).unifiedManagerConfig(), UnifiedEncoderPrecision::int8);
//   manager.downloadAndLoad();
//   ASRResult result = manager.transcribeWithResult(samples);
//
// Thread rule: one public operation runs at a time (loading, transcribing,
// finishing, resetting wait for each other); the fields have their own short
// lock, so read-outs, setters and `appendAudio` may be called at any time,
// also from the partial callback. An operation started from the callback
// of a running one is refused with ASRError::processingFailed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/ASR/ChunkProcessor.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/Streaming/StreamingAsrManager.h"
#include "Dezerezizi/Streaming/Tokenizer.h"
#include "Dezerezizi/Unified/UnifiedBatchLayout.h"
#include "Dezerezizi/Unified/UnifiedConfig.h"
#include "Dezerezizi/Unified/UnifiedMelExtractor.h"
#include "Dezerezizi/Unified/UnifiedModelLoading.h"
#include "Dezerezizi/Unified/UnifiedOperationGuard.h"
#include "Dezerezizi/Unified/UnifiedRnntDecoder.h"
#include "Dezerezizi/Vocabulary/VocabularyBoostingSession.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

class UnifiedAsrManager final : public StreamingAsrManager {
 public:
  struct TranscriptionWithTimings {
    std::string text;
    std::vector<TokenTiming> tokenTimings;
    bool operator==(const TranscriptionWithTimings&) const = default;
  };

  // Without a configuration: CPU and Neural Engine, low-precision
  // accumulation allowed.
  UnifiedAsrManager(std::optional<platform::ml::ModelConfiguration> configuration, UnifiedConfig config,
                    UnifiedEncoderPrecision encoderPrecision);
  ~UnifiedAsrManager() override;
  UnifiedAsrManager(const UnifiedAsrManager&) = delete;
  UnifiedAsrManager& operator=(const UnifiedAsrManager&) = delete;

  // ---- Loading ----
  // The offline encoder, decoder and joint network, "vocab.json", the
  // prompt and the feature extractor from a folder. The decoder and joint
  // load for the CPU; an int8 encoder asked for every compute unit loads for
  // the CPU and Neural Engine. Errors pass on (an int8 encoder's also logged
  // first); what loaded before a failure stays.
  void loadModels(const std::filesystem::path& folder);
  // The family's repository folder below the models root (the package's
  // models folder when none is given), downloaded when files are missing
  // and once more when loading fails for a reason in the cache.
  void downloadAndLoad(std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                       std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                       ProgressHandler progress = {}, std::stop_token stop = {});
  // A boosting session for every later transcription; absent
  // configuration: the unified recognisers' preset. A failure keeps the
  // session there was.
  void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                   std::optional<VocabularyRescorer::Config> config,
                                   VocabularyBoostingSession::Thresholds thresholds);

  // ---- Transcription (16 kHz mono) ----
  // ASRError::notInitialized without the models; platform::Cancelled
  // between windows when `stop` is asked.
  std::string transcribe(std::span<const float> samples, std::stop_token stop = {});
  // Converted with the recogniser's converter first.
  std::string transcribe(const AudioPCMBuffer& buffer, std::stop_token stop = {});
  ASRResult transcribeWithResult(std::span<const float> samples, std::stop_token stop = {});
  // The timings describe the tokens before rescoring.
  TranscriptionWithTimings transcribeWithTimings(std::span<const float> samples, std::stop_token stop = {});
  // None without a session or tokenizer, or when the session has nothing to
  // say.
  std::optional<VocabularyRescorer::RescoreOutput> applyVocabularyBoosting(const std::string& text,
                                                                           const std::vector<WindowToken>& tokens,
                                                                           std::span<const float> samples);
  // The merged tokens of every window, by frame.
  std::vector<WindowToken> decodeAllWindows(std::span<const float> samples, const streaming::Tokenizer& tokenizer,
                                            std::stop_token stop = {});
  // One window [start, end), at most one window long, its frames absolute.
  std::vector<WindowToken> decodeWindow(std::span<const float> samples, std::int64_t start, std::int64_t end);

  // Token timings of the tokens the vocabulary knows: frame x seconds per
  // frame, one frame long, an earlier token's end pulled back to the next
  // start (never before its own start), the last end at most the duration.
  static std::vector<TokenTiming> makeTokenTimings(const std::vector<WindowToken>& tokens,
                                                   const Vocabulary& vocabulary, std::optional<double> audioDuration,
                                                   double secondsPerFrame);

  // Empties the buffer and the last transcript and resets the decoder.
  void reset() override;
  // `reset`, then the models, decoder, extractor and tokenizer are dropped;
  // the prompt, the boosting session and the configuration stay.
  void cleanup() noexcept override;

  // ---- The streaming contract ----
  // The family's name and " (offline 15s batch)".
  std::string displayName() const override;
  // downloadAndLoad with the default models root.
  void loadModels() override;
  // Throws AudioConverterError; nothing is buffered then.
  void appendAudio(const AudioPCMBuffer& buffer) override;
  // Nothing: the audio is transcribed by `finish`.
  void processBufferedAudio(std::stop_token stop = {}) override;
  // Transcribes the buffered samples; on success they leave the buffer,
  // the text becomes the last transcript and the partial callback hears it.
  std::string finish(std::stop_token stop = {}) override;
  void setPartialCallback(TextCallback callback) override { setPartialTranscriptCallback(std::move(callback)); }
  std::string getPartialTranscript() const override { return currentTranscript(); }
  void setPartialTranscriptCallback(TextCallback callback);
  // The last transcript `finish` returned.
  std::string currentTranscript() const;

  // ---- Read-outs ----
  const UnifiedConfig& config() const noexcept { return config_; }
  UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }
  const UnifiedBatchLayout& layout() const noexcept { return layout_; }
  platform::ml::ModelConfiguration mlConfiguration() const;
  bool isLoaded() const;
  std::optional<platform::ml::Model> encoder() const;
  std::optional<platform::ml::Model> decoder() const;
  std::optional<platform::ml::Model> jointDecision() const;
  std::optional<platform::ml::MultiArray> promptIdArray() const;
  bool hasVocabularyBoosting() const;
  std::int64_t bufferedSampleCount() const;
  // The 16 kHz samples waiting for `finish`.
  std::vector<float> bufferedSamples() const;

 private:
  struct Loaded {
    platform::ml::Model encoder;
    std::shared_ptr<UnifiedRnntDecoder> decoder;
    UnifiedMelExtractor mel;
    std::optional<platform::ml::MultiArray> promptId;
  };

  void loadLocked(const std::filesystem::path& folder);
  Loaded loaded() const;
  std::shared_ptr<const streaming::Tokenizer> requireTokenizer() const;
  std::vector<WindowToken> decodeWindowLocked(const Loaded& models, std::span<const float> samples,
                                              std::int64_t start, std::int64_t end);
  std::vector<WindowToken> decodeAllWindowsLocked(std::span<const float> samples,
                                                  const streaming::Tokenizer& tokenizer, const std::stop_token& stop);
  std::optional<VocabularyRescorer::RescoreOutput> boostLocked(const std::string& text,
                                                               const std::vector<WindowToken>& tokens,
                                                               std::span<const float> samples,
                                                               const streaming::Tokenizer& tokenizer);
  std::string transcribeLocked(std::span<const float> samples, const std::stop_token& stop);
  void resetLocked();

  const AppLogger logger_{"UnifiedOffline"};
  const AudioConverter audioConverter_;
  // The live stream's resampler, from the first buffer to finish or reset.
  StreamingAudioConverter liveConverter_{16000};
  const UnifiedConfig config_;
  const UnifiedEncoderPrecision encoderPrecision_;
  const UnifiedBatchLayout layout_;
  UnifiedOperationLock operation_{"UnifiedAsrManager"};

  mutable std::mutex mutex_;
  unified::UnifiedLoadedModels models_;
  std::vector<float> bufferedSamples_;
  std::string lastTranscript_;
  TextCallback partialCallback_;
  std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
  platform::ml::ModelConfiguration mlConfiguration_;
};

}  // namespace dezerezizi
