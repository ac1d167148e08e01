// The multilingual cache-aware streaming recogniser: a prompt selects the
// language, language-tag tokens report what the model hears, and several
// fused decoder networks give alternative decode paths. Loaded from a
// model folder, or equipped from models preloaded once for many streams.
//
//   StreamingNemotronMultilingualAsrManager manager;
//   manager.loadModels(variantFolder);   // or loadSharedModels(shared)
//   manager.setLanguage("de");
//   manager.setVocabularyTerms({CustomVocabularyTerm("Zoviva")});
//
// One caller at a time: the manager takes no lock, and its caller waits for
// each operation before starting the next one on the same manager. The
// models themselves may be shared by any number of managers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/AudioPCMBuffer.h"
#include "Dezerezizi/Nemotron/NemotronMelExtractor.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualEncoder.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualTokenizer.h"
#include "Dezerezizi/Nemotron/NemotronStreamingConfig.h"
#include "Dezerezizi/Nemotron/NemotronVocabularyBias.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyTerm.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"
#include "platform/ml/Model/PredictionOptions.h"
#include "platform/ml/Model/State.h"

namespace dezerezizi {

struct SharedNemotronMultilingualModels;
struct EncoderFrameView;

// The next chunk's encoder run, computed while the current chunk decodes.
struct EncoderPrefetch {
  platform::ml::MultiArray encoded;
  std::optional<platform::ml::MultiArray> encoderProj;
  platform::ml::MultiArray cacheChannelOut;
  platform::ml::MultiArray cacheTimeOut;
  platform::ml::MultiArray cacheLenOut;
  platform::ml::MultiArray melCache;
};

class StreamingNemotronMultilingualAsrManager {
 public:
  static constexpr std::string_view logCategory = "NemotronMultilingualStreaming";
  static constexpr std::int64_t defaultSpeculativeWindow = 8;
  static constexpr std::int64_t projectionWidth = 640;
  static constexpr int splitEncoderTierMs = 2240;

  static constexpr int maxSymbolsPerFrame = 10;
  static constexpr std::int64_t samplesPerEncoderFrame = 1280;
  static constexpr double secondsPerEncoderFrame = 0.08;

  using PartialCallback = std::function<void(const std::string&)>;

  // Seams for tests and benchmarks. `beforePrediction` runs before every
  // prediction of a chunk with the network's name ("encoder", "decoder",
  // "joint", "decoder_joint", "decoder_joint_argmax",
  // "decoder_joint_noencproj", "joint_noencproj_batched"; "prefetch_encoder"
  // on the prefetch's own thread, so it must be thread-safe) and may throw
  // to fail it. `afterPrediction` runs after every such prediction that
  // returned, on the manager's thread (not for the prefetch).
  struct Hooks {
    std::function<void(std::string_view network)> beforePrediction;
    std::function<void(std::string_view network)> afterPrediction;
  };
  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  enum class DecodePath { b3, b2, b1, bare };
  // Failure texts of the step networks, per decode and per drain.
  struct StepTexts {
    std::string_view b3, b2, b1, decoder, joint;
  };

  // Without a configuration: CPU and Neural Engine, low-precision
  // accumulation on the GPU allowed. Loads nothing, logs nothing.
  explicit StreamingNemotronMultilingualAsrManager(
      std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt);

  // ---- Prompt, language and forced prefix ----
  void setPartialCallback(PartialCallback callback);
  // The prompt of the code (none: automatic); reseeds the forced prefix
  // when it is on. Seeding failures are logged, never thrown.
  void setLanguage(std::optional<std::string> code);
  void setUseForcedPrefix(bool enabled);
  bool isForcedPrefixEnabled() const noexcept { return useForcedPrefix_; }
  // A value outside 32 bits is refused with a warning and changes nothing.
  void setPromptId(std::int64_t prompt);
  std::int64_t promptId() const noexcept { return currentPromptId_; }
  const std::optional<std::string>& detectedLanguage() const noexcept { return firstDetectedLanguage_; }
  // Feeds the chosen language's tag through the bare prediction network and
  // keeps its state. Throws array and prediction errors.
  void seedForcedPrefix();

  // ---- Loading ----
  // Metadata, encoder (single from the folder, or split from
  // `splitEncoderDirectory`), the decoder networks the folder holds (the
  // previous load's are dropped), tokenizer, vocabulary bias, fresh
  // stream state, output backings, step buffers and warm-up.
  void loadModels(const std::filesystem::path& directory,
                  const std::optional<std::filesystem::path>& splitEncoderDirectory = std::nullopt);
  // Equips the manager from models preloaded once; reads no file.
  void loadSharedModels(const SharedNemotronMultilingualModels& sharedModels);
  // One run of every loaded network on zero inputs; changes no state and
  // never throws.
  void warmUp() noexcept;
  // "<compiledName>" in the folder, else "<packageName>" compiled once and
  // kept beside it (a temporary folder when it cannot be kept).
  std::filesystem::path resolveCompiledModel(const std::filesystem::path& directory, std::string_view compiledName,
                                             std::string_view packageName);

  // ---- Stream state ----
  // Fresh encoder caches (length 1), encoder state, zero prediction state,
  // the blank as last token, no carried values, no rescue state. Throws
  // the arrays' errors; fields replaced before a failure stay replaced.
  void resetStates();
  void resetBlankRescueState() noexcept;
  // Fresh caches, encoder state and prediction state, the blank as last
  // token, nothing carried or prefetched; the rescue state untouched.
  void rebuildModelState();
  // A new stream: tokens, timings, detected language, partial text and the
  // bias history cleared, fresh state (a failure is logged), forced prefix
  // seeded again when it is on.
  void reset() noexcept;
  // `reset`, then every network, the mel front ends, tokenizer and state
  // arrays are released.
  void cleanup() noexcept;

  // ---- Streaming ----
  // Converts and buffers without decoding; a conversion error appends
  // nothing.
  void appendAudio(const AudioPCMBuffer& buffer);
  // Converts, then processSamples. Always "".
  std::string processBuffer(const AudioPCMBuffer& buffer, std::stop_token stop = {});
  // Appends 16 kHz samples and decodes every full chunk. notInitialized
  // without mel front end, encoder and a decode path (nothing appended); a
  // failed chunk stays buffered and leaves the stream as before it. "".
  std::string processSamples(std::span<const float> samples, std::stop_token stop = {});
  // Every full chunk waiting, then the rest zero-padded in a copy; the
  // final text (terminal punctuation when asked). Keeps model state and
  // counters, empties tokens, timings and audio.
  std::string finish(std::stop_token stop = {});
  std::pair<std::string, std::vector<TokenTiming>> finishWithTimings(std::stop_token stop = {});
  struct FinishSummary {
    std::int64_t tokenCount = 0;
    std::optional<std::string> detectedLanguage;
    std::int64_t processedChunks = 0;
    bool operator==(const FinishSummary&) const = default;
  };
  FinishSummary lastFinishSummary() const;
  std::string currentTranscript();
  std::vector<TokenTiming> tokenTimings() const { return accumulatedTokenTimings_; }
  const std::vector<TokenTiming>& lastFinishTokenTimings() const noexcept { return lastFinishTokenTimings_; }
  const std::vector<std::int64_t>& accumulatedTokenIds() const noexcept { return accumulatedTokenIds_; }
  // Trimmed, first character upper-cased, "." (or "。" for zh and ja)
  // unless it already ends in a terminal mark; blank text unchanged.
  static std::string applyTerminalPunctuation(std::string_view text, const std::optional<std::string>& language);
  bool isReadyToStream() const noexcept;
  std::int64_t chunkSamples() const noexcept { return config_.chunkMelFrames * 160; }

  // ---- One chunk ----
  // The chunk driver: loudness gate, mel and encoder (or the prefetched
  // output), prefetch of `nextSamples`, the decode of its frames.
  void processChunk(std::span<const float> samples, const std::optional<std::vector<float>>& nextSamples);
  // The driver inside the blank-span rescue's scan and partial publication.
  void processChunkWithRescue(std::span<const float> samples, const std::optional<std::vector<float>>& nextSamples);
  void closeRescueSpan();
  void publishPartial(const PartialCallback& callback, bool isFinal);
  // The step rule; ASRError::processingFailed "No decode path: ..." when no
  // network fits.
  DecodePath chooseDecodePath(bool hasProjectionStep) const;

  // ---- Switches ----
  static bool blankRescueEnabled();
  static float rescueRmsThreshold();
  static float vadRmsThreshold();
  static std::int64_t vadHangoverChunks();
  // The grammars behind the once-per-process values, for any value.
  static bool blankRescueGrammar(const std::optional<std::string>& value) noexcept;
  static float rescueThresholdGrammar(const std::optional<std::string>& value) noexcept;
  static float vadThresholdGrammar(const std::optional<std::string>& value) noexcept;
  static std::int64_t vadHangoverGrammar(const std::optional<std::string>& value) noexcept;
  static bool smartSpeculativeEnabled();
  static bool tokenPreallocDisabled();
  static bool tripleStageDisabled();
  static bool blankRescueActive() { return blankRescueEnabled() && rescueRmsThreshold() > 0; }

  // ---- Tensor operations ----
  platform::ml::MultiArray makeEncoderMelInput(const platform::ml::MultiArray& mel) const;
  platform::ml::MultiArray makeMelCache(const platform::ml::MultiArray& mel) const;
  static platform::ml::MultiArray assembleMelInput(const std::optional<platform::ml::MultiArray>& cache,
                                                   const platform::ml::MultiArray& mel, std::int64_t length,
                                                   std::int64_t features, std::int64_t offset);
  static platform::ml::MultiArray melTail(const platform::ml::MultiArray& mel, std::int64_t features,
                                          std::int64_t keep);
  static platform::ml::MultiArray copyFirstColumn(const platform::ml::MultiArray& source);
  static void copyEncoderFrame(const platform::ml::MultiArray& destination, const platform::ml::MultiArray& encoded,
                               std::int64_t t);
  static platform::ml::MultiArray extractEncoderFrame(const platform::ml::MultiArray& encoded, std::int64_t t);
  static void copyProjectionFrame(const platform::ml::MultiArray& destination,
                                  const platform::ml::MultiArray& projection, std::int64_t t);
  static platform::ml::MultiArray extractProjectionFrame(const platform::ml::MultiArray& projection, std::int64_t t);
  static float rootMeanSquare(std::span<const float> samples) noexcept;
  // Checked, strided frame readers: columns of "encoded", rows of
  // "encoder_proj" (Float32). ASRError::processingFailed for a bad layout.
  static EncoderFrameView encoderView(const platform::ml::MultiArray& encoded);
  static EncoderFrameView projectionView(const platform::ml::MultiArray& projection);

  // ---- Emitted tokens ----
  void recordEmittedToken(std::int64_t token, std::int64_t frame, const NemotronMultilingualTokenizer& tokenizer);
  static std::optional<std::string> languageTagText(std::int64_t token, const NemotronMultilingualTokenizer& tokenizer);

  // ---- The prefetch, given values only ----
  struct PrefetchInputs {
    std::optional<std::vector<float>> nextSamples;
    bool encoderIsStateful = false;
    std::optional<platform::ml::MultiArray> cacheChannel;
    std::optional<platform::ml::MultiArray> cacheTime;
    std::optional<platform::ml::MultiArray> cacheLen;
    std::optional<NemotronMelExtractor> melExtractor;
    std::optional<platform::ml::MultiArray> melCache;
    std::int32_t promptId = 0;
    std::int64_t totalMelFrames = 0;
    std::int64_t melFeatures = 0;
    std::int64_t preEncodeCache = 0;
    std::optional<NemotronMultilingualEncoder> encoder;
    std::function<void(std::string_view)> beforePrediction;
  };
  static std::optional<EncoderPrefetch> nextChunkPrefetch(PrefetchInputs inputs);

  // ---- Custom vocabulary ----
  void setVocabularyTerms(std::vector<CustomVocabularyTerm> terms);
  void rebuildVocabularyBias() noexcept;
  void loadDecoderJointForVocabulary() noexcept;
  bool canApplyVocabularyBias() const noexcept;
  // The arg-max of contiguous Float32 logits with the bias's boosts; ties
  // keep the lowest index, and a candidate must beat the best so far.
  std::int64_t biasedArgmax(const platform::ml::MultiArray& logits);
  std::int64_t biasedArgmax(std::span<const float> logits);

  // ---- Compute units and output backings ----
  // The base when `environmentKey` is unset or unknown (a warning for the
  // latter); otherwise a default configuration with only those units.
  static platform::ml::ModelConfiguration configurationForComputeUnits(std::string_view environmentKey,
                                                                       const platform::ml::ModelConfiguration& base,
                                                                       const AppLogger& logger);
  // Preallocated outputs for every fixed-shape non-state array output;
  // none without a model or without such an output.
  static std::optional<platform::ml::PredictionOptions> makeOutputBackingOptions(
      const std::optional<platform::ml::Model>& model);
  static const std::set<std::string, std::less<>>& stateOutputNames();

  // ---- Read-outs ----
  const NemotronMultilingualStreamingConfig& config() const noexcept { return config_; }
  const platform::ml::ModelConfiguration& mlConfiguration() const noexcept { return mlConfiguration_; }
  bool appendTerminalPunctuation = false;
  const std::optional<NemotronMultilingualEncoder>& encoder() const noexcept { return encoder_; }
  const std::optional<platform::ml::Model>& decoder() const noexcept { return decoder_; }
  const std::optional<platform::ml::Model>& joint() const noexcept { return joint_; }
  const std::optional<platform::ml::Model>& decoderJoint() const noexcept { return decoderJoint_; }
  const std::optional<platform::ml::Model>& decoderJointArgmax() const noexcept { return decoderJointArgmax_; }
  const std::optional<platform::ml::Model>& decoderJointNoEncProj() const noexcept { return decoderJointNoEncProj_; }
  const std::optional<platform::ml::Model>& jointNoEncProjBatched() const noexcept { return jointNoEncProjBatched_; }
  std::int64_t jointNoEncProjBatchedK() const noexcept { return jointNoEncProjBatchedK_; }
  const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer() const noexcept { return tokenizer_; }
  const std::optional<NemotronMelExtractor>& melExtractor() const noexcept { return melExtractor_; }
  const std::optional<NemotronMelExtractor>& prefetchMelExtractor() const noexcept { return prefetchMelExtractor_; }
  const std::vector<CustomVocabularyTerm>& vocabularyTerms() const noexcept { return vocabularyTerms_; }
  const std::optional<NemotronVocabularyBias>& vocabularyBias() const noexcept { return vocabularyBias_; }
  const std::optional<std::filesystem::path>& modelDirectory() const noexcept { return modelDirectory_; }
  const std::optional<platform::ml::MultiArray>& cacheChannel() const noexcept { return cacheChannel_; }
  const std::optional<platform::ml::MultiArray>& cacheTime() const noexcept { return cacheTime_; }
  const std::optional<platform::ml::MultiArray>& cacheLen() const noexcept { return cacheLen_; }
  const std::optional<platform::ml::State>& encoderState() const noexcept { return encoderState_; }
  const std::optional<platform::ml::MultiArray>& melCache() const noexcept { return melCache_; }
  const std::optional<platform::ml::MultiArray>& hState() const noexcept { return hState_; }
  const std::optional<platform::ml::MultiArray>& cState() const noexcept { return cState_; }
  std::int32_t lastToken() const noexcept { return lastToken_; }
  const std::optional<std::string>& currentLanguageCode() const noexcept { return currentLanguageCode_; }
  const std::optional<std::string>& lastDeliveredPartialText() const noexcept { return lastDeliveredPartialText_; }

  struct PredictionOptionsSet {
    std::optional<platform::ml::PredictionOptions> encoder;
    std::optional<platform::ml::PredictionOptions> decoder;
    std::optional<platform::ml::PredictionOptions> joint;
    std::optional<platform::ml::PredictionOptions> decoderJoint;
    std::optional<platform::ml::PredictionOptions> decoderJointArgmax;
    std::optional<platform::ml::PredictionOptions> decoderJointNoEncProj;
    std::optional<platform::ml::PredictionOptions> jointNoEncProjBatched;
  };
  const PredictionOptionsSet& predictionOptions() const noexcept { return options_; }

  struct StepBuffers {
    std::optional<platform::ml::MultiArray> encoderStep;
    std::optional<platform::ml::MultiArray> encoderProjStep;
    std::optional<platform::ml::MultiArray> tokenInput;
    std::optional<platform::ml::MultiArray> tokenLength;
  };
  const StepBuffers& stepBuffers() const noexcept { return stepBuffers_; }

  struct RescueState {
    std::int64_t frameCursor = 0;
    bool spanOpen = false;
    std::int64_t spanStartFrame = 0;
    std::int64_t spanLastSpeechFrame = 0;
    std::int64_t spanSpeechWindows = 0;
    std::int64_t spanPreRollFrames = 0;
    std::int64_t silentWindowRun = 0;
    std::vector<float> spanAudio;
    bool spanOverflowed = false;
    std::vector<float> preRollTail;
    bool inBlankRescue = false;
    std::int64_t detectedBlankSpanCount = 0;
    std::int64_t blankRescueCount = 0;
  };
  const RescueState& rescueState() const noexcept { return rescue_; }
  std::int64_t partialPublicationSuppressionDepth() const noexcept { return partialPublicationSuppressionDepth_; }

  std::uint64_t prepNanos() const noexcept { return prepNanos_; }
  std::uint64_t encNanos() const noexcept { return encNanos_; }
  std::uint64_t decNanos() const noexcept { return decNanos_; }
  std::int64_t chunkCount() const noexcept { return chunkCount_; }
  std::int64_t vadSkipCount() const noexcept { return vadSkipCount_; }
  std::int64_t specWindowsTotal() const noexcept { return specWindowsTotal_; }
  std::int64_t specWindowsAllBlank() const noexcept { return specWindowsAllBlank_; }
  std::int64_t specWindowsHitNonBlank() const noexcept { return specWindowsHitNonBlank_; }
  std::int64_t detectedBlankSpanCount() const noexcept { return rescue_.detectedBlankSpanCount; }
  std::int64_t blankRescueCount() const noexcept { return rescue_.blankRescueCount; }
  std::int64_t processedChunks() const noexcept { return processedChunks_; }
  std::int64_t absoluteFrameBase() const noexcept { return absoluteFrameBase_; }
  std::int64_t audioBufferOffset() const noexcept { return audioBufferOffset_; }
  std::size_t bufferedSampleCount() const noexcept { return audioBuffer_.size(); }
  const std::vector<float>& bufferedSamples() const noexcept { return audioBuffer_; }
  std::int64_t vadConsecutiveLowChunks() const noexcept { return vadConsecutiveLowChunks_; }
  bool hasPrefetchedEncoderOutput() const noexcept { return prefetchedEncoded_.has_value(); }

 private:
  // One public stream operation at a time; refuses one started from inside
  // a running one on the same thread (a callback calling back).
  class Operation {
   public:
    explicit Operation(StreamingNemotronMultilingualAsrManager& manager);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    bool owns() const noexcept { return owns_; }

   private:
    StreamingNemotronMultilingualAsrManager& manager_;
    bool owns_ = false;
  };
  bool operationRunningOnThisThread() const;
  void runGuarded(std::string_view name, void (StreamingNemotronMultilingualAsrManager::*body)() noexcept) noexcept;

  // The working state of one chunk's decode.
  struct ChunkDecode {
    platform::ml::MultiArray encoded;
    std::optional<platform::ml::MultiArray> projection;
    std::int64_t frames = 0;
    std::int32_t lastToken = 0;
    platform::ml::MultiArray h;
    platform::ml::MultiArray c;
    std::vector<std::int64_t> chunkTokens;
  };
  struct StepResult {
    std::int64_t token = 0;
    std::optional<platform::ml::MultiArray> h;
    std::optional<platform::ml::MultiArray> c;
  };
  struct StepFrames {
    platform::ml::MultiArray encoder;
    std::optional<platform::ml::MultiArray> projection;
  };
  // What a failed chunk puts back.
  struct ChunkSnapshot {
    std::optional<platform::ml::MultiArray> cacheChannel, cacheTime, cacheLen, melCache;
    std::optional<platform::ml::MultiArray> prefetchedEncoded, prefetchedEncoderProj;
    std::optional<platform::ml::MultiArray> hState, cState;
    std::int32_t lastToken = 0;
    std::vector<std::pair<std::string, platform::ml::MultiArray>> stateBuffers;
    std::int64_t frameBase = 0;
    std::int64_t vadLowChunks = 0;
    std::size_t tokenCount = 0;
    std::size_t timingCount = 0;
    std::optional<NemotronVocabularyBias::History> biasHistory;
  };
  ChunkSnapshot takeChunkSnapshot() const;
  void restoreChunkSnapshot(ChunkSnapshot snapshot);
  void processChunkBody(std::span<const float> samples, const std::optional<std::vector<float>>& nextSamples);
  bool loudnessGateSkips(std::span<const float> samples);
  platform::ml::DictionaryFeatureProvider predict(const platform::ml::Model& model, std::string_view network,
                                                  const platform::ml::FeatureProvider& input,
                                                  const std::optional<platform::ml::PredictionOptions>& options) const;
  void decodeChunkFrames(ChunkDecode& chunk);
  void speculativeDecode(ChunkDecode& chunk);
  void drainFrame(ChunkDecode& chunk, std::int64_t frame);
  StepFrames stepFrames(const ChunkDecode& chunk, std::int64_t frame) const;
  static const StepTexts& stepTexts(bool drain) noexcept;
  StepResult runStep(DecodePath path, const ChunkDecode& chunk, const StepFrames& frames, bool freshTokens, bool drain);
  std::int64_t logitsToken(const platform::ml::MultiArray& logits, std::string_view network);
  void emitToken(ChunkDecode& chunk, std::int64_t token, std::int64_t frame, platform::ml::MultiArray h,
                 platform::ml::MultiArray c);
  std::int64_t chooseRowToken(const platform::ml::MultiArray& logits, std::int64_t row);
  void scanRescueWindows(std::span<const float> samples, std::int64_t firstFrame);
  void rescueBlankSpan(const std::vector<float>& audio, std::int64_t startFrame, std::int64_t endFrame);
  bool spanHasLexicalContent(const std::vector<TokenTiming>& timings, std::int64_t start, std::int64_t last) const;
  std::vector<std::int64_t> publishableTokenIds() const;
  void processPendingChunks(const std::stop_token& stop);
  void resetStream() noexcept;
  void cleanupLocked() noexcept;
  std::string finishLocked(const std::stop_token& stop);

  // Resolved and loaded; a temporary compiled copy is removed afterwards.
  platform::ml::Model loadResolvedModel(const std::filesystem::path& directory, std::string_view compiledName,
                                        std::string_view packageName,
                                        const platform::ml::ModelConfiguration& configuration);
  platform::ml::Model loadNetwork(const std::filesystem::path& directory, std::string_view baseName,
                                  const platform::ml::ModelConfiguration& configuration);
  bool assetExists(const std::filesystem::path& directory, std::string_view baseName) const;
  void commitConfig(const std::filesystem::path& directory, const NemotronMultilingualStreamingConfig& config);
  void readSpeculativeWindow(bool logged);
  void logSmartSpeculativeReport();
  void releaseDecoderNetworks() noexcept;
  void makeOutputBackings();
  void makeStepBuffers();
  void writeBiasFlip(std::int64_t from, float fromLogit, std::int64_t to, float toLogit) const;
  std::string tokenLabel(std::int64_t id) const;

  const AppLogger logger_{std::string(logCategory)};
  std::optional<NemotronMelExtractor> melExtractor_;
  std::optional<NemotronMelExtractor> prefetchMelExtractor_;
  std::optional<NemotronMultilingualEncoder> encoder_;
  std::optional<platform::ml::Model> decoder_;
  std::optional<platform::ml::Model> joint_;
  std::optional<platform::ml::Model> decoderJoint_;
  std::optional<platform::ml::Model> decoderJointArgmax_;
  std::optional<platform::ml::Model> decoderJointNoEncProj_;
  std::optional<platform::ml::Model> jointNoEncProjBatched_;
  std::int64_t jointNoEncProjBatchedK_ = defaultSpeculativeWindow;
  const AudioConverter audioConverter_;
  // The live stream's resampler, from the first buffer to finish or reset.
  StreamingAudioConverter liveConverter_{16000};
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
  NemotronMultilingualStreamingConfig config_;
  std::vector<float> audioBuffer_;
  std::int64_t audioBufferOffset_ = 0;
  std::vector<std::int64_t> accumulatedTokenIds_;
  std::vector<CustomVocabularyTerm> vocabularyTerms_;
  std::optional<NemotronVocabularyBias> vocabularyBias_;
  std::optional<std::filesystem::path> modelDirectory_;
  std::vector<TokenTiming> accumulatedTokenTimings_;
  std::int64_t absoluteFrameBase_ = 0;
  std::vector<TokenTiming> lastFinishTokenTimings_;
  std::optional<std::string> firstDetectedLanguage_;
  std::optional<platform::ml::MultiArray> cacheChannel_;
  std::optional<platform::ml::MultiArray> cacheTime_;
  std::optional<platform::ml::MultiArray> cacheLen_;
  std::optional<platform::ml::State> encoderState_;
  std::optional<platform::ml::MultiArray> melCache_;
  PredictionOptionsSet options_;
  StepBuffers stepBuffers_;
  std::optional<platform::ml::MultiArray> encProjBatchReusable_;
  std::optional<platform::ml::MultiArray> prefetchedEncoded_;
  std::optional<platform::ml::MultiArray> prefetchedEncoderProj_;
  std::uint64_t prepNanos_ = 0;
  std::uint64_t encNanos_ = 0;
  std::uint64_t decNanos_ = 0;
  std::int64_t chunkCount_ = 0;
  std::int64_t vadSkipCount_ = 0;
  std::int64_t specWindowsTotal_ = 0;
  std::int64_t specWindowsAllBlank_ = 0;
  std::int64_t specWindowsHitNonBlank_ = 0;
  std::int64_t vadConsecutiveLowChunks_ = 0;
  RescueState rescue_;
  std::optional<platform::ml::MultiArray> hState_;
  std::optional<platform::ml::MultiArray> cState_;
  std::int32_t lastToken_;
  std::int32_t currentPromptId_;
  std::optional<std::string> currentLanguageCode_;
  bool useForcedPrefix_ = false;
  PartialCallback partialCallback_;
  std::int64_t partialPublicationSuppressionDepth_ = 0;
  std::optional<std::string> lastDeliveredPartialText_;
  std::int64_t processedChunks_ = 0;
  std::int64_t lastFinishTokenCount_ = 0;
  std::optional<std::string> lastFinishDetectedLanguage_;
  std::int64_t lastFinishProcessedChunks_ = 0;
  platform::ml::ModelConfiguration mlConfiguration_;
  Hooks hooks_;
  std::vector<float> rowScratch_;
  std::mutex operationMutex_;
  mutable std::mutex ownerMutex_;
  std::thread::id operationOwner_;
};

}  // namespace dezerezizi
