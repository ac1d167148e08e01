// The batch recogniser for Parakeet token-and-duration models: it holds the
// loaded model set, the vocabulary and the settings, and turns 16 kHz mono
// samples into an ASRResult with a time and a confidence per token. A
// recording of at most one window (240000 samples, 15 s) is decoded as one
// padded window.
//
// Thread rule: the fields are guarded by one mutex, taken only to read or
// change them, never across a prediction or a decode; transcriptions run one
// at a time under a lock of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/ASR/ASRConfig.h"
#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/ASR/AsrModels.h"
#include "Dezerezizi/ASR/SequenceMatch.h"
#include "Dezerezizi/ASR/TdtDecoderV3.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/ProgressEmitter.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

// True at the first scalar outside the punctuation categories.
bool hasNonPunctuationCharacter(std::string_view text);

// Whether a window's pieces go on with the word the tokens before them ended
// with: the first piece that is neither empty nor "<unk>" carries no word
// mark ("▁" or a space). Never for the Japanese model, whose words carry no
// marks; an absent version counts as not Japanese.
bool continuesPreviousWord(const std::vector<std::string>& pieces, std::optional<AsrModelVersion> version);

class AsrManager {
 public:
  // How the padding at the end of a window is presented to the models.
  struct InferenceLengthPolicy {
    std::int64_t rawValue = 0;
    static constexpr std::int64_t encoderFull = 1;       // every mel frame valid
    static constexpr std::int64_t preprocessorFull = 2;  // every sample valid
    static constexpr std::int64_t trimmedTail = 4;       // last 0.2 s silenced and left out
    bool contains(std::int64_t option) const noexcept { return (rawValue & option) != 0; }
    // "encoderFull+trimmedTail" …; "actual" for none.
    std::string description() const;
    bool operator==(const InferenceLengthPolicy&) const = default;
  };

  struct WindowProgress {
    std::int64_t index = 0;
    std::int64_t windowCount = 0;
    double startSeconds = 0;
    double endSeconds = 0;
    std::string text;
    // The seam-gap repair's work after the last window, foreseen from the
    // gaps in the windows decoded so far, in shares of the windows' own
    // work (0 without the repair).
    double seamProbeWorkAhead = 0;
  };
  using WindowHandler = std::function<void(const WindowProgress&)>;
  // After the windows, the probes that re-decode gaps at their seams: how
  // many are done of how many are planned so far.
  using SeamProbeHandler = std::function<void(std::int64_t done, std::int64_t planned)>;
  // The same probes' work in the stretches of audio they decode side by
  // side, each a window's length (up to three a probe): how many are done
  // of how many are planned so far, as each ends.
  using SeamProbeStretchesHandler = std::function<void(std::int64_t done, std::int64_t planned)>;
  // What the counts do not show of the same stretches' time, as it is
  // learnt: a stretch started; a stretch decoded again (its decode came back
  // empty over speech, and the retries go one length policy at a time on
  // its worker); a stretch ended; and the stretches the next pass will
  // take, foreseen from the gaps the words of the probes answered so far
  // leave (the pass's running total). Stretches are numbered over all
  // passes, in the order they are planned. Called from the workers' threads
  // as well as the caller's.
  struct SeamProbeEvent {
    enum class Kind { started, decodingAgain, ended, nextPassForeseen };
    Kind kind = Kind::started;
    std::int64_t stretch = 0;
    std::int64_t retriesAfter = 0;       // decodingAgain: the decodes that may follow this one
    std::int64_t nextPassStretches = 0;  // nextPassForeseen
  };
  using SeamProbeEventHandler = std::function<void(const SeamProbeEvent&)>;

  // What the window pass hands on to the decoder unchanged.
  struct WindowDecodeOptions {
    std::int64_t startFrameOffset = 0;
    bool isLastChunk = true;
    std::optional<bool> lastChunkOverride;
    std::int64_t globalFrameOffset = 0;
    std::optional<Language> language;
    std::optional<std::int64_t> keepFromFrame;
    std::optional<std::int64_t> startFrame;
  };

  struct WindowResult {
    TdtHypothesis hypothesis;
    std::int64_t encoderLength = 0;
  };

  // The four parallel lists of a hypothesis.
  struct TokenLists {
    std::vector<std::int64_t> tokenIds;
    std::vector<std::int64_t> frames;
    std::vector<float> confidences;
    std::vector<std::int64_t> durations;
    bool operator==(const TokenLists&) const = default;
  };

  static constexpr std::int64_t windowSamples = 240000;
  static constexpr std::int64_t samplesPerEncoderFrame = 1280;
  static constexpr std::int64_t speechEnergyMinimumSamples = 32000;

  explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);

  const ASRConfig& config() const noexcept { return config_; }
  const AppLogger& logger() const noexcept { return logger_; }

  std::int64_t decoderLayerCount() const;
  std::vector<double> encoderLadderSeconds() const;
  // Encoder runs that completed in this process, by every manager: window
  // passes, their empty-result retries and seam-gap probes alike (the
  // encoder's work a transcription really took).
  static std::int64_t encoderPasses() noexcept;
  bool usesMelChunkContext() const;
  const platform::ml::PredictionOptions& predictionOptions();
  void setWindowHandler(std::optional<WindowHandler> handler);
  std::optional<WindowHandler> windowHandler() const;
  void setSeamProbeHandler(std::optional<SeamProbeHandler> handler);
  std::optional<SeamProbeHandler> seamProbeHandler() const;
  void setSeamProbeStretchesHandler(std::optional<SeamProbeStretchesHandler> handler);
  std::optional<SeamProbeStretchesHandler> seamProbeStretchesHandler() const;
  void setSeamProbeEventHandler(std::optional<SeamProbeEventHandler> handler);
  std::optional<SeamProbeEventHandler> seamProbeEventHandler() const;
  ProgressEmitter::Stream transcriptionProgressStream();
  bool isAvailable() const;
  void initialize(AsrModels models);
  // The loaded model set (its model objects shared), its version and the
  // vocabulary in use.
  std::optional<AsrModels> asrModels() const;
  std::optional<AsrModelVersion> modelVersion() const;
  std::shared_ptr<const Vocabulary> vocabulary() const;
  platform::ml::DictionaryFeatureProvider preparePreprocessorInput(std::span<const float> samples,
                                                                   std::optional<std::int64_t> actualLength);
  void clearCachedArrays();
  void cleanup();

  // Samples that are not finite are heard as silence.
  // Throws ASRError (notInitialized, invalidAudioData, processingFailed),
  // the models' errors, platform::Cancelled.
  ASRResult transcribe(const std::vector<float>& samples, TdtDecoderState& state,
                       std::optional<Language> language = std::nullopt, std::stop_token stop = {});
  // The buffer converted to 16 kHz mono first.
  ASRResult transcribe(const AudioPCMBuffer& buffer, TdtDecoderState& state,
                       std::optional<Language> language = std::nullopt, std::stop_token stop = {});
  // Read whole and converted to 16 kHz mono first, unless streaming is on
  // and the file holds more than the streaming threshold: then it is read
  // window by window from a disk-backed source (the state is left alone).
  ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& state,
                       std::optional<Language> language = std::nullopt, std::stop_token stop = {});
  // Converted into a disk-backed source and transcribed window by window.
  ASRResult transcribeDiskBacked(const std::filesystem::path& file, std::optional<Language> language = std::nullopt,
                                 std::stop_token stop = {});
  // What the chunked transcription reports progress through: the fraction,
  // limited to 0...1, into the manager's progress stream.
  std::function<void(double)> chunkProgressHandler();
  std::string convertTokenIdsToText(const std::vector<std::int64_t>& ids) const;

  // The window pass: preprocessor, encoder (or a ladder function), decoder.
  WindowResult encodeAndDecodeWindow(const std::vector<float>& samples, std::optional<std::int64_t> actualLength,
                                     std::optional<std::int64_t> actualFrames, InferenceLengthPolicy policy,
                                     TdtDecoderState& state, const WindowDecodeOptions& options,
                                     std::stop_token stop = {});
  // The window pass, retried under other length policies from the state
  // the window started with when a speech window decodes to nothing;
  // `decodingAgain` hears each retry as it starts, with how many more may
  // follow it.
  WindowResult decodeWithEmptyRecovery(const std::vector<float>& samples, std::optional<std::int64_t> actualLength,
                                       std::optional<std::int64_t> actualFrames, TdtDecoderState& state,
                                       const WindowDecodeOptions& options, std::stop_token stop = {},
                                       const std::function<void(std::int64_t retriesAfter)>& decodingAgain = {});

  struct StreamingWindowResult {
    std::vector<std::int64_t> tokenIds;
    std::vector<std::int64_t> frames;  // within the window
    std::vector<float> confidences;
    std::int64_t encoderLength = 0;
    std::size_t previousTokensToDrop = 0;
  };
  // One window of the sliding-window recogniser: restarts the decoder at the
  // last word of the previous tokens, decodes with the recovery, and
  // reconciles the seam. A fresh state that cannot be allocated fails with
  // ASRError::processingFailed("Failed to allocate decoder state: …").
  StreamingWindowResult decodeStreamingWindow(const std::vector<float>& samples, TdtDecoderState& state,
                                              const std::vector<std::int64_t>& previousIds,
                                              const std::optional<std::vector<std::int64_t>>& previousFrames,
                                              std::int64_t globalFrameOffset, bool isLastChunk,
                                              std::optional<Language> language, std::size_t stableCount,
                                              std::size_t lastWindowTokenStart, std::stop_token stop = {});

  static platform::ml::DictionaryFeatureProvider buildEncoderInput(const platform::ml::Model& encoder,
                                                                   const platform::ml::DictionaryFeatureProvider& output,
                                                                   const platform::ml::DictionaryFeatureProvider& input);
  static platform::ml::DictionaryFeatureProvider sliceMel(const platform::ml::DictionaryFeatureProvider& provider,
                                                          std::int64_t frames);
  static platform::ml::DictionaryFeatureProvider markMelFullLength(
      const platform::ml::DictionaryFeatureProvider& provider);

  TokenLists removeUnknownTokens(TokenLists lists) const;
  std::vector<TokenTiming> createTokenTimings(const TokenLists& lists) const;
  float calculateConfidence(std::size_t tokenCount, bool textIsEmpty, const std::vector<float>& confidences) const;

  static bool hasSpeechEnergy(std::span<const float> samples, std::int64_t count);
  static bool isConfidentDecode(const TdtHypothesis& hypothesis);
  // Zeros up to whole encoder frames below 188 frames.
  static std::pair<std::vector<float>, std::int64_t> padToEncoderFrame(std::vector<float> samples, bool pad);
  // The new ids without the leading part that repeats the previous ones,
  // and how many were removed.
  std::pair<std::vector<std::int64_t>, std::size_t> dropSeamOverlap(
      const std::vector<std::int64_t>& previous, const std::vector<std::int64_t>& next, std::size_t longestOverlap,
      const std::optional<std::vector<std::int64_t>>& previousFrames,
      const std::optional<std::vector<std::int64_t>>& nextFrames, std::int64_t tolerance,
      const std::optional<std::set<std::int64_t>>& punctuationTokenIds) const;
  std::string vocabularyText(std::int64_t id) const;
  std::size_t lastWordBoundaryIndex(const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& frames) const;
  static std::size_t wordBoundaryIndex(const std::vector<std::string>& texts, const std::vector<std::int64_t>& frames,
                                       std::optional<AsrModelVersion> version);

  // ---- Word matching at window seams ----
  struct WordEntry {
    std::string key;
    std::int64_t frame = 0;
    std::size_t index = 0;
    bool operator==(const WordEntry&) const = default;
  };
  struct KeptToken {
    std::int64_t tokenId = 0;
    std::int64_t frame = 0;
  };
  static std::optional<std::string> tokenTextWithoutWordMark(std::string_view text);
  static bool isPunctuationOnly(std::string_view text);
  static bool startsWord(const std::vector<std::string>& texts, std::size_t index);
  static std::size_t wordEnd(const std::vector<std::string>& texts, std::size_t start);
  static std::string wordKey(std::span<const std::string> texts);
  static std::vector<WordEntry> wordsWithFrames(const std::vector<std::string>& texts,
                                                const std::vector<std::int64_t>& frames, std::size_t count);
  static std::optional<std::size_t> findPreviousWord(const std::vector<WordEntry>& words, std::string_view key,
                                                     std::int64_t frame, std::int64_t tolerance);
  static bool areSimilarWords(std::string_view a, std::string_view b);
  static std::vector<std::string> firstWord(const std::vector<std::string>& texts);
  static bool tokensMatchKept(std::size_t begin, std::size_t end, const std::vector<KeptToken>& kept,
                              const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& frames,
                              std::int64_t tolerance);
  static bool startsMidWord(const std::vector<std::string>& texts, AsrModelVersion version);
  // (trailing previous tokens to drop, leading new tokens to drop).
  static std::pair<std::size_t, std::size_t> seamOverlapTrim(
      const std::vector<std::int64_t>& previousIds, const std::vector<std::int64_t>& previousFrames,
      const std::vector<std::string>& previousTexts, std::int64_t boundaryIndex, const std::vector<std::int64_t>& newIds,
      const std::vector<std::int64_t>& newFrames, const std::vector<std::string>& newTexts,
      const std::vector<std::string>& furtherTexts, const std::vector<std::int64_t>& furtherFrames,
      std::size_t minimumAnchorIndex, std::int64_t gapTolerance, std::int64_t matchTolerance);

 private:
  struct Snapshot {
    std::optional<platform::ml::Model> preprocessor;
    std::optional<platform::ml::Model> encoder;
    std::vector<EncoderLadderFunction> ladder;
    std::optional<platform::ml::Model> decoder;
    std::optional<platform::ml::Model> joint;
    std::optional<AsrModelVersion> version;
    std::shared_ptr<const Vocabulary> vocabulary;
    std::set<std::int64_t> punctuation;
  };
  void store(AsrModels models);
  bool isAvailableLocked() const;
  ASRResult transcribeOneWindow(const std::vector<float>& samples, TdtDecoderState& state,
                                std::optional<Language> language, std::stop_token stop);

  AppLogger logger_{"ASR"};
  ASRConfig config_;
  AudioConverter audioConverter_;
  ProgressEmitter progressEmitter_;

  mutable std::mutex mutex_;
  std::optional<platform::ml::Model> preprocessorModel_;
  std::optional<platform::ml::Model> encoderModel_;
  std::vector<EncoderLadderFunction> encoderLadder_;
  std::optional<platform::ml::Model> decoderModel_;
  std::optional<platform::ml::Model> jointModel_;
  std::optional<AsrModels> asrModels_;
  // Shared, so that a pass reads it without copying its pieces.
  std::shared_ptr<const Vocabulary> vocabulary_ = std::make_shared<const Vocabulary>();
  std::set<std::int64_t> unknownTokenIds_;
  std::set<std::int64_t> punctuationTokenIds_{7883, 7956, 8020};
  std::optional<platform::ml::PredictionOptions> predictionOptions_;
  std::optional<WindowHandler> windowHandler_;
  std::optional<SeamProbeHandler> seamProbeHandler_;
  std::optional<SeamProbeStretchesHandler> seamProbeStretchesHandler_;
  std::optional<SeamProbeEventHandler> seamProbeEventHandler_;

  std::mutex transcriptionMutex_;
};

}  // namespace dezerezizi
