// The Cohere recogniser: an encoder over 35 s of normalised log-mel features
// and a decoder that generates one token per prediction after a ten-token
// language prompt, with every layer's key/value cache held here and fed
// back each step. Long audio runs in 35 s windows every 30 s stitched at
// their common tokens, or, for Japanese and Chinese, in chunks of at most
// 20 s cut at the quietest 0.1 s block.
//
//   auto models = CoherePipeline::loadModels(dir, dir, dir, CoherePipeline::DecoderVariant::v3);
//   CoherePipeline pipeline(std::make_unique<CohereMelSpectrogram>());
//   auto result = pipeline.transcribe(samples, models, CohereAsrConfig::Language::english);
//
// One operation runs at a time on a pipeline; loaded models may be shared
// by any number of pipelines.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Dezerezizi/Cohere/CohereAsrConfig.h"
#include "Dezerezizi/Cohere/CohereMelSpectrogram.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct AppLogger;

// What every transcription takes beside the audio: a token limit per
// window (none: as many as the cache holds; below 0: none at all), the
// no-repeat n-gram size (0 or less: off) and the repetition penalty
// (1: off).
struct CohereDecodeOptions {
  std::optional<int> maxNewTokens;
  int noRepeatNgramSize = 0;
  float repetitionPenalty = 1.0f;
};


class CoherePipeline {
 public:
  using Clock = std::chrono::steady_clock;
  using Vocabulary = std::unordered_map<std::int64_t, std::string>;

  enum class DecoderVariant { v3, v2, v1 };
  // "cohere_decoder_cache_external_v3.mlmodelc", ..._v2, and without a
  // suffix for v1.
  static std::string_view decoderFileName(DecoderVariant variant) noexcept;
  // v3 and v2 take a mask as long as the cache; v1 one that grows a column
  // per step.
  static bool hasStaticAttentionMask(DecoderVariant variant) noexcept;
  static std::string_view name(DecoderVariant variant) noexcept;

  struct LoadedModels {
    platform::ml::Model encoder;
    platform::ml::Model decoder;
    Vocabulary vocabulary;
    DecoderVariant decoderVariant = DecoderVariant::v3;
    int cacheLength = 0;
    platform::ml::MultiArrayDataType cacheDataType = platform::ml::MultiArrayDataType::float16;
    platform::ml::ComputeUnits encoderComputeUnits = platform::ml::ComputeUnits::cpuAndNeuralEngine;
    platform::ml::ComputeUnits decoderComputeUnits = platform::ml::ComputeUnits::cpuAndNeuralEngine;
  };

  struct TranscriptionResult {
    std::string text;
    std::vector<int> tokenIds;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
    double totalSeconds = 0;
    int cappedWindows = 0;
  };

  struct Encoded {
    platform::ml::MultiArray hiddenStates;
    int encodedLength = 0;
  };

  struct Decoded {
    std::vector<int> tokens;
    bool hitCap = false;
  };

  using DecodeOptions = CohereDecodeOptions;

  explicit CoherePipeline(std::unique_ptr<CohereMelSpectrogram> melExtractor);
  ~CoherePipeline();

  const CohereMelSpectrogram& melExtractor() const noexcept { return *melExtractor_; }

  // Loads "cohere_encoder.mlmodelc", the variant's decoder and "vocab.json"
  // with the given units (default cpuAndNeuralEngine). Throws
  // CohereAsrError: modelNotFound (no decoder, checked before anything
  // loads; a vocabulary that is not an object of strings), decodingFailed
  // (a decoder that does not fit the cache scheme); model, file and JSON
  // errors pass through.
  static LoadedModels loadModels(const std::filesystem::path& encoderDirectory,
                                 const std::filesystem::path& decoderDirectory,
                                 const std::filesystem::path& vocabularyDirectory, DecoderVariant variant,
                                 std::optional<platform::ml::ComputeUnits> computeUnits = std::nullopt,
                                 std::optional<platform::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                                 std::optional<platform::ml::ComputeUnits> decoderComputeUnits = std::nullopt);

  // "cpu-only", "cpu-gpu", "all", "cpu-ane".
  static std::string_view computeUnitsLabel(platform::ml::ComputeUnits units) noexcept;
  static int detectCacheLength(const platform::ml::Model& decoder, DecoderVariant variant,
                               const std::filesystem::path& decoderPath);
  // The largest extent an input accepts in dimension d (0 outside its rank).
  static std::int64_t maxDimension(const platform::ml::MultiArrayConstraint& constraint, std::size_t dimension);
  static Vocabulary loadVocabulary(const std::filesystem::path& directory);

  // One window: the first 35 s are heard; longer audio logs a warning that
  // the rest is dropped.
  TranscriptionResult transcribeWindow(std::span<const float> audio, const LoadedModels& models,
                                       CohereAsrConfig::Language language, const DecodeOptions& options = {});
  TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                 CohereAsrConfig::Language language, const DecodeOptions& options = {});
  TranscriptionResult transcribeChunked(std::span<const float> audio, const LoadedModels& models,
                                        CohereAsrConfig::Language language, const DecodeOptions& options,
                                        Clock::time_point startTime);

  // At least 128 rows of at least 3500 values, else invalidInput. Throws
  // encodingFailed for an output without a rank-3 "hidden_states".
  Encoded encode(const std::vector<std::vector<float>>& mel, int validFrames, const platform::ml::Model& encoder);
  // Greedy decoding after the language prompt, at most maxTokens tokens.
  // Throws decodingFailed for an output without "logits" or without an
  // updated cache of the declared shape and type.
  Decoded decode(const platform::ml::MultiArray& encoderHiddenStates, int encodedLength,
                 CohereAsrConfig::Language language, int maxTokens, int noRepeatNgramSize,
                 const platform::ml::Model& decoder, int cacheLength, platform::ml::MultiArrayDataType cacheDataType,
                 bool hasStaticAttentionMask, float repetitionPenalty);

  // max(1, min(T, ceil(validFrames * encoderFrames / melFrames))).
  static int encoderValidLength(int validFrames, int encoderFrames, int melFramesPerWindow = 3500,
                                int encoderFramesPerWindow = 438) noexcept;
  // The tokens a window may generate: the cache's capacity after the
  // prompt, capped by maxNewTokens (0 when it is negative).
  static int maxTokens(int cacheLength, std::optional<int> maxNewTokens) noexcept;
  // Predictions one decode runs at most: min(L, 10 + maxTokens - 1).
  static int totalSteps(int cacheLength, int maxTokens) noexcept;

  static platform::ml::MultiArray makeCrossAttentionMask(std::int64_t frames, int valid,
                                                         platform::ml::MultiArrayDataType type);
  static platform::ml::MultiArray makeAttentionMask(int step, int cacheLength, bool isStatic,
                                                    platform::ml::MultiArrayDataType type);
  static std::vector<float> floatValues(const platform::ml::MultiArray& array);
  // The first index of the largest score (0 for none); NaN never wins.
  static int argmax(std::span<const float> scores) noexcept;
  static void applyRepetitionPenalty(std::vector<float>& scores, std::span<const int> history, float penalty);
  static void blockRepeatedNgrams(std::vector<float>& scores, std::span<const int> history, int size);

  static std::string tokensToText(std::span<const int> tokens, const Vocabulary& vocabulary);
  static std::optional<std::uint8_t> parseByteToken(std::string_view piece) noexcept;
  static std::vector<int> mergeTokens(const std::vector<int>& previous, const std::vector<int>& next,
                                      int maxOverlap = 48, int minMatch = 4);
  // The 35 s windows every 30 s of the long-audio path: while audio remains
  // past a window's end, another follows.
  static std::vector<std::pair<std::int64_t, std::int64_t>> windowRanges(std::int64_t sampleCount);
  static std::vector<std::pair<std::int64_t, std::int64_t>> chunkRanges(std::span<const float> samples,
                                                                        std::int64_t maxLength,
                                                                        std::int64_t searchBack,
                                                                        std::int64_t blockLength);

 private:
  static const AppLogger& logger();

  struct Window {
    Decoded decoded;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
    int maxTokens = 0;
  };
  // One window or chunk through the front end, encoder and decoder; its
  // times and cap are added to `sums`.
  Window processWindow(std::span<const float> audio, const LoadedModels& models, CohereAsrConfig::Language language,
                       const DecodeOptions& options, TranscriptionResult& sums);
  TranscriptionResult singleWindow(std::span<const float> audio, const LoadedModels& models,
                                   CohereAsrConfig::Language language, const DecodeOptions& options,
                                   Clock::time_point start);
  TranscriptionResult chunked(std::span<const float> audio, const LoadedModels& models,
                              CohereAsrConfig::Language language, const DecodeOptions& options,
                              Clock::time_point start);
  Encoded encodeUnlocked(const std::vector<std::vector<float>>& mel, int validFrames,
                         const platform::ml::Model& encoder);
  Decoded decodeUnlocked(const platform::ml::MultiArray& encoderHiddenStates, int encodedLength,
                         CohereAsrConfig::Language language, int maxTokens, int noRepeatNgramSize,
                         const platform::ml::Model& decoder, int cacheLength,
                         platform::ml::MultiArrayDataType cacheDataType, bool hasStaticAttentionMask,
                         float repetitionPenalty);

  std::unique_ptr<CohereMelSpectrogram> melExtractor_;
  std::mutex mutex_;
};

}  // namespace dezerezizi
