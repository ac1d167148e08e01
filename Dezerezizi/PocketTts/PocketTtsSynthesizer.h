// The PocketTts synthesis entries and the types they share: the chunk
// planner, the host key-value cache and the flow steps, the Mimi decoder
// state and the frame stream. All members are static; the type has no
// state of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsLanguage.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceData.h"
#include "platform/foundation/Concurrency/Channel.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace platform::ml {
class Model;
}

namespace dezerezizi {

class UnigramTokenizer;
class StreamingGenerator;
struct PocketTtsConstantsBundle;
struct PocketTtsMimiKeys;
struct AppLogger;
struct PocketTtsLayerKeys;
class SeededRNG;
class PocketTtsModelSource;
class PocketTtsSession;

struct PocketTtsSynthesizer {
  // "PocketTtsSynthesizer", in the package's default subsystem.
  static const AppLogger& logger();

  // Passes when 0 <= position <= 512, additional >= 0 and position +
  // additional <= 512; else PocketTTSError.processingFailed "PocketTTS KV
  // cache capacity exceeded: position P, requested N additional
  // position(s), capacity 512".
  static void checkCapacity(std::int64_t position, std::int64_t additional);

  // ---- Chunk planning -------------------------------------------------

  // One piece of a plan: the text as cut from the normalised input (not yet
  // prepared) and whether it goes on with the sentence of the piece before.
  struct TextChunk {
    std::string text;
    bool isMidSentence = false;
    bool operator==(const TextChunk&) const = default;
  };

  // Token counts by the text tokenised, kept while one text is planned: a
  // plan tests many candidates more than once.
  using TokenCountMemo = std::unordered_map<std::string, std::int64_t>;

  // What every planning step is handed unchanged.
  struct PlannerParameters {
    const UnigramTokenizer& tokenizer;
    std::int64_t maxTokens;
    std::int64_t mergeTokenLimit;
    std::int64_t voiceCachePosition;
    PocketTtsLanguage language;
    std::int64_t capacity;
    // chunkText gives one of its own when none is given.
    TokenCountMemo* tokenCounts = nullptr;
  };

  struct Clause {
    std::string text;
    bool joinsWithSpace = false;
    bool operator==(const Clause&) const = default;
  };

  struct PreparedChunk {
    std::string text;
    int framesAfterEos = 1;
    bool operator==(const PreparedChunk&) const = default;
  };

  // min(capacity - voiceCachePosition - 1, maxTokensPerChunk); fails with
  // processingFailed when the request is not positive, the position is
  // negative or the voice leaves no room.
  static std::int64_t effectiveMaxTokens(std::int64_t maxTokensPerChunk, std::int64_t voiceCachePosition,
                                         std::int64_t capacity);
  static std::int64_t voiceCachePosition(const PocketTtsVoiceData& voice);
  static std::vector<TextChunk> chunkText(std::string_view text, const UnigramTokenizer& tokenizer,
                                          std::int64_t maxTokens, std::int64_t mergeTokenLimit,
                                          std::int64_t voiceCachePosition, PocketTtsLanguage language,
                                          std::int64_t capacity);
  static std::vector<TextChunk> chunkText(std::string_view text, const PlannerParameters& parameters);
  static PreparedChunk prepareChunkText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);
  static std::string ensureTerminalPunctuation(std::string_view text);
  static std::int64_t estimateFrames(std::string_view text);
  static std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
  static std::vector<std::string> splitLongSentence(std::string_view sentence, const PlannerParameters& parameters);
  static std::vector<Clause> splitClauses(std::string_view text);
  static std::vector<Clause> mergeDecimalClauses(std::vector<Clause> clauses, const PlannerParameters& parameters);
  static std::vector<std::string> splitByWords(std::string_view clause, const PlannerParameters& parameters);
  static bool wordRangeFits(const std::vector<std::string>& words, std::size_t start, std::size_t end,
                            const PlannerParameters& parameters);
  // Ids the tokenizer gives; 0 for an empty text without calling it.
  static std::int64_t modelTokenCount(std::string_view text, const UnigramTokenizer& tokenizer);
  // The same, through the parameters' memo when they have one.
  static std::int64_t modelTokenCount(std::string_view text, const PlannerParameters& parameters);
  // Whether the prepared text keeps within the token limit and leaves the
  // cache room its estimated frames need.
  static bool fits(std::string_view text, bool isMidSentence, const PlannerParameters& parameters);
  // Steps 1-4 of the preparation: trim, quotes, French marks, whitespace runs.
  static std::string normalizeChunkText(std::string_view text, PocketTtsLanguage language);

  // ---- Host key-value cache and flow steps ----------------------------

  // One cache tensor per layer ([2, 1, 512, 16, 64] combined, or the key
  // half [1, 512, 16, 64] with `vCaches` the value half) and a [1] position
  // counter per layer. Handles: model outputs replace them, and nothing
  // writes into them, unless their one holder asks for CacheUpdate::inPlace
  // or copies into them.
  struct KVCacheState {
    std::vector<platform::ml::MultiArray> caches;
    std::optional<std::vector<platform::ml::MultiArray>> vCaches;
    std::vector<platform::ml::MultiArray> positions;
  };

  // How a model call leaves the record's new caches: in new arrays that
  // replace the record's (a copy of its handles keeps the old cache), or
  // written into the record's own arrays, for a caller whose record no one
  // else holds (a generator's or a session's own), so that a frame touches
  // no fresh memory. In place only while the calls go to the models
  // themselves (pocketTtsPredictionsAreDirect) and for arrays of the
  // output's described type and shape; otherwise as replace.
  enum class CacheUpdate { replace, inPlace };

  struct FlowLMStepResult {
    platform::ml::MultiArray transformerOut;
    float eosLogit = 0;
  };

  using Inputs = platform::ml::DictionaryFeatureProvider::Dictionary;

  // The shared counter value; processingFailed without counters, when they
  // disagree, or when one is not a finite position.
  static std::int64_t currentPosition(const std::vector<platform::ml::MultiArray>& positions);
  static void addCacheInputs(Inputs& inputs, const std::vector<platform::ml::MultiArray>& caches,
                             const std::optional<std::vector<platform::ml::MultiArray>>& vCaches,
                             const std::vector<platform::ml::MultiArray>& positions, std::size_t layers);
  // Layers before a missing output keep their new arrays.
  static void updateCache(const platform::ml::DictionaryFeatureProvider& outputs, KVCacheState& record,
                          const PocketTtsLayerKeys& keys, std::string_view modelName);
  static KVCacheState emptyKVCacheState(std::size_t layers, bool split);
  static KVCacheState kvCacheStateFromSnapshot(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                                               std::int64_t cacheSeqLen, std::int64_t modelLayers, bool split);
  static KVCacheState copyKVCacheState(const KVCacheState& record);
  // The same into `into`, reusing its arrays where they have the same type
  // and shape (no fresh memory); others are made anew. `into`'s arrays are
  // written into: no one but its holder may hold them.
  static void copyKVCacheState(const KVCacheState& record, KVCacheState& into);
  // [1, 1, count] float32 of values [start, start + count); processingFailed
  // when the source is shorter.
  static platform::ml::MultiArray makeRow(std::span<const float> values, std::size_t start, std::size_t count,
                                          std::string_view name = "PocketTTS conditioning row");
  // `count` rows of 1024 values, up to 256 per call; a short flat array
  // leaves the rest of its batch zero.
  static void condPrefill(std::span<const float> flat, std::int64_t count, KVCacheState& record,
                          const platform::ml::Model& model, const PocketTtsLayerKeys& keys,
                          CacheUpdate update = CacheUpdate::replace);
  static KVCacheState prefillKVCache(const PocketTtsVoiceData& voice, const std::vector<std::vector<float>>& textRows,
                                     const std::optional<std::vector<float>>& bosBeforeVoice,
                                     const platform::ml::Model& condStepModel, const PocketTtsLayerKeys& condStepKeys,
                                     const platform::ml::Model& condPrefillModel,
                                     const std::optional<PocketTtsLayerKeys>& condPrefillKeys, bool useCondPrefill);
  // The voice half of prefillKVCache: the snapshot, or the row before the
  // voice and the prompt rows conditioned; no log.
  static KVCacheState prefillVoice(const PocketTtsVoiceData& voice,
                                   const std::optional<std::vector<float>>& bosBeforeVoice,
                                   const platform::ml::Model& condStepModel, const PocketTtsLayerKeys& condStepKeys,
                                   const platform::ml::Model& condPrefillModel,
                                   const std::optional<PocketTtsLayerKeys>& condPrefillKeys, bool useCondPrefill);
  // The text half: batched when asked and keyed, else one cond_step per row.
  static void conditionTextRows(const std::vector<std::vector<float>>& textRows, KVCacheState& record,
                                const platform::ml::Model& condStepModel, const PocketTtsLayerKeys& condStepKeys,
                                const platform::ml::Model& condPrefillModel,
                                const std::optional<PocketTtsLayerKeys>& condPrefillKeys, bool useCondPrefill,
                                CacheUpdate update = CacheUpdate::replace);
  // The first layer's counter alone (0 without layers); processingFailed
  // when it is not a finite position.
  static std::int64_t firstLayerPosition(const std::vector<platform::ml::MultiArray>& positions);
  static FlowLMStepResult flowLMStep(const platform::ml::MultiArray& sequence, const platform::ml::MultiArray& bosEmb,
                                     KVCacheState& record, const platform::ml::Model& model,
                                     const PocketTtsLayerKeys& keys, CacheUpdate update = CacheUpdate::replace);
  static std::vector<float> flowDecode(const platform::ml::MultiArray& transformerOut, const platform::ml::Model& model,
                                       SeededRNG& rng, float temperature);

  // ---- Mimi decoder state ---------------------------------------------

  // The decoder's streaming state by state input name. Tensors are
  // replaced, never written in place, so a copy is an independent snapshot.
  struct MimiState {
    std::map<std::string, platform::ml::MultiArray> tensors;
  };

  // Zeroed tensors of the shapes, each filled from
  // "constants_bin/mimi_init_state/<name>.bin" when that file holds exactly
  // its float32 elements. A name that is not one plain file-name component
  // is never joined to the folder; its tensor starts at zero.
  static std::map<std::string, platform::ml::MultiArray> makeInitialMimiState(
      const std::filesystem::path& languageRoot, const std::map<std::string, std::vector<std::int64_t>>& stateShapes);
  // One 32-value latent to 1920 samples; the state moves on by one frame.
  static std::vector<float> mimiDecodeStep(std::span<const float> latent, MimiState& state,
                                           const platform::ml::Model& model, const std::string& audioOutput,
                                           const std::vector<std::pair<std::string, std::string>>& stateMapping);

  // ---- Frames and the streaming generator -----------------------------

  // One generation step's audio (1920 samples at 24 kHz) and where it sits.
  struct AudioFrame {
    std::vector<float> samples;
    std::int64_t frameIndex = 0;
    std::int64_t chunkIndex = 0;
    std::int64_t chunkCount = 0;
    std::optional<std::int64_t> utteranceIndex;  // set by the sessions only
    bool operator==(const AudioFrame&) const = default;
  };
  using FrameStream = platform::ChannelReceiver<AudioFrame>;

  // What the stream entry gathers for one request.
  struct GeneratorRequest {
    const PocketTtsConstantsBundle& constants;
    PocketTtsVoiceData voiceData;
    std::vector<TextChunk> chunks;
    const platform::ml::Model& condStepModel;
    const platform::ml::Model& condPrefillModel;  // the cond_step model again without batching
    bool useCondPrefill = false;
    const platform::ml::Model& flowLMStepModel;
    const platform::ml::Model& flowDecoderModel;
    const platform::ml::Model& mimiDecoderModel;
    const PocketTtsLayerKeys& condLayerKeys;
    const std::optional<PocketTtsLayerKeys>& condPrefillLayerKeys;
    const PocketTtsLayerKeys& flowlmLayerKeys;
    const PocketTtsMimiKeys& mimiKeys;
    std::optional<float> temperature;
    std::optional<std::uint64_t> seed;
    PocketTtsLanguage language = PocketTtsLanguage::english;
    std::filesystem::path languageRoot;
  };

  // Builds the generator and starts it; what the Mimi state or the arrays
  // throw comes out here, before any stream exists.
  static FrameStream makeGenerator(const GeneratorRequest& request);
  // Runs the generator on a detached thread that holds it; dropping the
  // stream stops the run before its next step.
  static FrameStream makeFrameStream(std::shared_ptr<StreamingGenerator> generator);
  // One 1024-value row per id; ids outside the table are clamped, with a
  // warning. processingFailed for ids with an empty table.
  static std::vector<std::vector<float>> embedTokens(const std::vector<std::int64_t>& ids,
                                                     const PocketTtsConstantsBundle& constants);
  // (words separated by spaces + 2) x 12.5, the fraction dropped.
  static std::int64_t maxGenerationFrames(std::string_view text);
  // [1, 1, 32] from the first 32 values.
  static platform::ml::MultiArray makeSequence(std::span<const float> values);
  // [1, 1, 32] of quiet NaN.
  static platform::ml::MultiArray makeNaNSequence();
  // [32] from the first 32 values.
  static platform::ml::MultiArray makeBosEmbedding(std::span<const float> values);

  // The generation steps of one chunk, shared by the generator and the
  // sessions. `step(i)` runs the model call(s) up to the end-of-speech
  // logit; `emit(i)` decodes and sends that step's frame. Speech ends at the
  // first logit above -4 (NaN never); the chunk stops `extraFrames` steps
  // later, at the budget, or at a stop request. A budget that the cache
  // bounded without room for the trailing frames throws the exhausted-cache
  // error naming `position`.
  struct ChunkSteps {
    std::function<float(std::int64_t)> step;
    std::function<void(std::int64_t)> emit;
    std::function<void(std::int64_t)> onEndOfSpeech;
  };
  static void runChunkSteps(std::int64_t position, std::int64_t budget, std::int64_t extraFrames,
                            const std::stop_token& stop, const ChunkSteps& steps);

  // ---- Offline synthesis ----------------------------------------------

  struct SynthesisResult {
    std::vector<std::byte> audio;  // 16-bit mono WAV at 24 kHz, peak-normalised
    std::vector<float> samples;
    std::int64_t frameCount = 0;
    std::optional<std::int64_t> eosStep;
  };

  // processingFailed "PocketTTS temperature must be finite and not
  // negative" otherwise: its square root would turn every sample to NaN.
  static void checkTemperature(float temperature);

  // Each entry fails with processingFailed "PocketTtsSynthesizer requires a
  // model store context." for a null source, before anything else. The
  // source is read once per call. Without a seed one is drawn from the
  // system (SeededRNG::systemSeed).
  static FrameStream synthesizeStream(PocketTtsModelSource* source, std::string_view text,
                                      const PocketTtsVoiceData& voice, std::optional<float> temperature,
                                      std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                      PocketTtsLanguage language);
  static SynthesisResult synthesize(PocketTtsModelSource* source, std::string_view text, const std::string& voiceName,
                                    std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                    bool postProcess, std::int64_t maxTokensPerChunk, PocketTtsLanguage language);
  static SynthesisResult synthesizeWithVoiceData(PocketTtsModelSource* source, std::string_view text,
                                                 const PocketTtsVoiceData& voice, std::optional<float> temperature,
                                                 std::optional<std::uint64_t> seed, bool postProcess,
                                                 std::int64_t maxTokensPerChunk, PocketTtsLanguage language);

  // ---- Sessions -------------------------------------------------------

  // A started session for the voice. gpu and ane condition the voice once
  // here; aneState hands over to makeStateSession with a 512-token limit.
  static std::shared_ptr<PocketTtsSession> makeSession(PocketTtsModelSource* source, const PocketTtsVoiceData& voice,
                                                       std::optional<float> temperature,
                                                       std::optional<std::uint64_t> seed, PocketTtsLanguage language);
  // A started stateful session; the voice is conditioned on first use.
  static std::shared_ptr<PocketTtsSession> makeStateSession(PocketTtsModelSource* source,
                                                            const PocketTtsVoiceData& voice,
                                                            std::optional<float> temperature,
                                                            std::optional<std::uint64_t> seed,
                                                            std::int64_t maxTokensPerChunk, PocketTtsLanguage language);
};

}  // namespace dezerezizi
