// The English cache-aware streaming recogniser on a Nemotron 0.6B model
// folder: 16 kHz mono audio cut into chunks of chunkMelFrames × 160
// samples, each chunk's log-mel joined to the last mel frames of the chunk
// before, one encoder run with its caches carried from chunk to chunk, and
// greedy RNN-T decoding (at most 10 tokens per 80 ms encoder frame) on the
// fused prediction-and-joint network or the bare pair.
//
//   StreamingNemotronAsrManager manager(std::nullopt,
//   NemotronChunkSize::ms1120); manager.loadModelsFrom(folder);
//   manager.setPartialCallback([](const std::string& text) { show(text); });
//   manager.appendAudio(buffer);
//   manager.processBufferedAudio();
//   auto [text, timings] = manager.finishWithTimings();
//
// Thread rule: one public operation runs at a time (loading, decoding,
// finishing, resetting wait for each other); the fields have their own short
// lock, so read-outs, setters and `appendAudio` may be called at any time,
// also from the callbacks. An operation called from a callback of a running
// one is refused with ASRError::processingFailed. A chunk is all or nothing:
// its caches, mel cache, frame base, decoder state and tokens are stored
// together once it has succeeded, so a retry after a failure decodes as if
// nothing had happened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/Nemotron/NemotronChunkSize.h"
#include "Dezerezizi/Nemotron/NemotronMelExtractor.h"
#include "Dezerezizi/Nemotron/NemotronStreamingConfig.h"
#include "Dezerezizi/Streaming/StreamingAsrManager.h"
#include "Dezerezizi/Streaming/Tokenizer.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Features/FeatureProvider.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

class StreamingNemotronAsrManager final : public StreamingAsrManager {
 public:
  static constexpr double secondsPerEncoderFrame = 0.08;
  static constexpr int maxSymbolsPerFrame = 10;
  static constexpr std::string_view encoderFile = "encoder/encoder_int8.mlmodelc";
  static constexpr std::string_view decoderFile = "decoder.mlmodelc";
  static constexpr std::string_view jointFile = "joint.mlmodelc";
  static constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
  static constexpr std::string_view tokenizerFile = "tokenizer.json";
  static constexpr std::string_view metadataFile = "metadata.json";

  // A chunk's encoder frames [begin, end).
  struct FrameRange {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool operator==(const FrameRange&) const = default;
  };
  // Every array output of a chunk's encoder run but the caches, the chunk's
  // frames and the frames decoded before it.
  using EncoderOutputHandler =
      std::function<void(const std::map<std::string, platform::ml::MultiArray>&, FrameRange, std::int64_t)>;

  // Seams for tests and benchmarks, called with no lock held.
  struct Hooks {
    // Before every prediction of a chunk with the network's name
    // ("encoder", "decoder", "joint", "decoder_joint") and its inputs; may
    // throw to fail the chunk.
    std::function<void(std::string_view network, const platform::ml::FeatureProvider& inputs)> beforePrediction;
    // After every prediction of a chunk that returned.
    std::function<void(std::string_view network)> afterPrediction;
  };

  struct DecoderState {
    std::optional<platform::ml::MultiArray> cacheChannel;
    std::optional<platform::ml::MultiArray> cacheTime;
    std::optional<platform::ml::MultiArray> cacheLen;
    std::optional<platform::ml::MultiArray> melCache;
    std::optional<platform::ml::MultiArray> hState;
    std::optional<platform::ml::MultiArray> cState;
    std::int32_t lastToken = 1024;
  };

  // Without a configuration: CPU and Neural Engine, low-precision
  // accumulation allowed. Without a chunk size the 2240 ms repository.
  explicit StreamingNemotronAsrManager(std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                                       std::optional<NemotronChunkSize> chunkSize = std::nullopt);
  ~StreamingNemotronAsrManager() override;
  StreamingNemotronAsrManager(const StreamingNemotronAsrManager&) = delete;
  StreamingNemotronAsrManager& operator=(const StreamingNemotronAsrManager&) = delete;

  // ---- The streaming contract ----
  // "Nemotron 0.6B (<chunkMs>ms)".
  std::string displayName() const override;
  // downloadAndLoad with the default models root.
  void loadModels() override;
  // Throws AudioConverterError; nothing is buffered then.
  void appendAudio(const AudioPCMBuffer& buffer) override;
  // Every complete chunk buffered now. ASRError::notInitialized before
  // loading; platform::Cancelled before a chunk when `stop` is asked.
  void processBufferedAudio(std::stop_token stop = {}) override;
  // Every complete chunk, then what is left zero-padded to one chunk (in a
  // copy: a failure leaves the buffer as it was); returns the text and
  // moves the timings to lastFinishTokenTimings. The model state stays.
  std::string finish(std::stop_token stop = {}) override;
  // A new stream: no audio, tokens, chunks or frame base; fresh caches.
  // A failure to make the caches is logged.
  void reset() override;
  // `reset`, then the networks, tokenizer and state are released.
  void cleanup() noexcept override;
  void setPartialCallback(TextCallback callback) override;
  // currentTranscript().
  std::string getPartialTranscript() const override;

  // ---- Loading ----
  // The folder's metadata (when there), mel front end, encoder, decoder,
  // joint, fused network (when there: none otherwise), tokenizer, fresh
  // state and a probe of the encoder. Throws what the readers and the
  // runtime throw, ASRError::processingFailed for refused metadata and
  // ASRError::encoderInstantiationFailed for an encoder that computes
  // only zeros. After a failure the encoder is unset, so nothing decodes
  // until a load succeeds.
  void loadModelsFrom(const std::filesystem::path& folder);
  // <root>/nemotron-streaming/<chunk>ms below the given root or the
  // package's models folder, downloaded when files are missing.
  void downloadAndLoad(std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                       std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                       ProgressHandler progress = {}, std::stop_token stop = {});
  // Fresh encoder caches (cache length 1), no mel cache, zero recurrent
  // state, the blank as last token. Throws the arrays' errors.
  void resetStates();

  // ---- Streaming ----
  // Appends and decodes; always returns "". notInitialized before loading
  // (nothing appended then).
  std::string processBuffer(const AudioPCMBuffer& buffer, std::stop_token stop = {});
  std::pair<std::string, std::vector<TokenTiming>> finishWithTimings(std::stop_token stop = {});
  // One chunk of exactly chunk-length samples, outside the buffer.
  void processChunk(std::span<const float> samples);
  // The text of the tokens since the last reset or finish.
  std::string currentTranscript() const;
  std::vector<TokenTiming> tokenTimings() const;
  void setEncoderOutputHandler(EncoderOutputHandler handler);
  void setHooks(Hooks hooks);

  // ---- Read-outs ----
  NemotronStreamingConfig config() const;
  platform::ml::ModelConfiguration mlConfiguration() const;
  std::optional<NemotronChunkSize> requestedChunkSize() const noexcept { return requestedChunkSize_; }
  std::int64_t chunkSamples() const;
  std::int64_t processedChunks() const;
  std::int64_t absoluteFrameBase() const;
  std::int64_t bufferedSampleCount() const;
  // The 16 kHz samples waiting to be decoded.
  std::vector<float> bufferedSamples() const;
  std::vector<std::int64_t> accumulatedTokenIds() const;
  std::vector<TokenTiming> lastFinishTokenTimings() const;
  DecoderState decoderState() const;
  bool isReady() const;
  bool hasEncoder() const;
  bool hasFusedDecoder() const;
  bool hasTokenizer() const;

 private:
  // Holds the operation lock for one public operation; refuses an
  // operation started from inside a running one on the same thread.
  class Operation {
   public:
    explicit Operation(StreamingNemotronAsrManager& manager);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

   private:
    StreamingNemotronAsrManager& manager_;
  };

  void loadLocked(const std::filesystem::path& folder);
  void resetStatesLocked();
  void resetLocked() noexcept;
  bool readyLocked() const;
  void chunkLoop(const std::stop_token& stop);
  void processChunkLocked(std::span<const float> samples);
  std::string finishLocked(const std::stop_token& stop);
  std::string transcriptLocked() const;

  AppLogger logger_{"NemotronStreaming"};
  const AudioConverter audioConverter_;
  // The live stream's resampler, from the first buffer to finish or reset.
  StreamingAudioConverter liveConverter_{16000};
  const std::optional<NemotronChunkSize> requestedChunkSize_;

  std::mutex operationMutex_;
  std::thread::id operationOwner_;

  mutable std::mutex mutex_;
  std::optional<NemotronMelExtractor> melExtractor_;
  std::optional<platform::ml::Model> encoder_;
  std::optional<platform::ml::Model> decoder_;
  std::optional<platform::ml::Model> joint_;
  std::optional<platform::ml::Model> decoderJoint_;
  std::shared_ptr<const streaming::Tokenizer> tokenizer_;
  NemotronStreamingConfig config_;
  std::vector<float> audioBuffer_;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::vector<TokenTiming> accumulatedTokenTimings_;
  std::int64_t absoluteFrameBase_ = 0;
  std::vector<TokenTiming> lastFinishTokenTimings_;
  DecoderState state_;
  TextCallback partialCallback_;
  EncoderOutputHandler onEncoderOutput_;
  std::int64_t processedChunks_ = 0;
  platform::ml::ModelConfiguration mlConfiguration_;
  Hooks hooks_;
};

}  // namespace dezerezizi
