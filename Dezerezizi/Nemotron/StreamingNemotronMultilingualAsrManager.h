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
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Nemotron/NemotronMelExtractor.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualEncoder.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualTokenizer.h"
#include "Dezerezizi/Nemotron/NemotronStreamingConfig.h"
#include "Dezerezizi/Nemotron/NemotronVocabularyBias.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyTerm.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"
#include "platform/ml/Model/PredictionOptions.h"
#include "platform/ml/Model/State.h"

namespace dezerezizi {

struct SharedNemotronMultilingualModels;

class StreamingNemotronMultilingualAsrManager {
 public:
  static constexpr std::string_view logCategory = "NemotronMultilingualStreaming";
  static constexpr std::int64_t defaultSpeculativeWindow = 8;
  static constexpr std::int64_t projectionWidth = 640;
  static constexpr int splitEncoderTierMs = 2240;

  using PartialCallback = std::function<void(const std::string&)>;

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
  // A new stream: tokens, timings, detected language, partial text and the
  // bias history cleared, fresh state (a failure is logged), forced prefix
  // seeded again when it is on.
  void reset() noexcept;
  // `reset`, then every network, the mel front ends, tokenizer and state
  // arrays are released.
  void cleanup() noexcept;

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

 private:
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
};

}  // namespace dezerezizi
