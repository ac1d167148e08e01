// The vocabulary of model files: per model family the compiled model folders
// (base name + ".mlmodelc") and other files it needs, its required-file sets
// and the builders that name a file from a variant. Names are paths relative
// to a repository folder and may hold "/".
//
// `ModelNames::requiredModels(repo, variant)` answers, for any repository,
// which files must exist locally before its models can load. Every set here
// is immutable; the fixed ones are built once, on first use.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/ModelRegistry/CanaryPrecision.h"
#include "Dezerezizi/ModelRegistry/LocalVqeChunk.h"
#include "Dezerezizi/ModelRegistry/LocalVqeVariant.h"
#include "Dezerezizi/ModelRegistry/PocketTtsModelPlacement.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/ModelRegistry/UnifiedEncoderPrecision.h"

namespace dezerezizi {

using NameSet = std::unordered_set<std::string>;
using OptionalText = std::optional<std::string_view>;

// A forward declaration is enough for the reference parameters and the return type declared below;
// code that calls config() or reads a field needs SortformerConfig.h.
struct SortformerConfig;

// Encoder file variants of Parakeet v3.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };
// The parser searches this array, so an enumerator left out of it cannot be reached from text. The
// size is spelled out and must grow with the enum.
inline constexpr std::array<ParakeetEncoderPrecision, 3> allParakeetEncoderPrecisions{
    ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4};
// "int8", "int8-v2" or "int4". The view refers to a string literal, so it stays valid for the
// whole run.
std::string_view rawValue(ParakeetEncoderPrecision precision) noexcept;
// Exact and case-sensitive; text that names no precision gives none and leaves the choice of a
// default to the caller.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text) noexcept;

namespace ModelNames {

// Files that must exist in `repo`'s local folder before its models load.
// Variant texts are compared exactly unless a family says otherwise.
NameSet requiredModels(Repo repo, OptionalText variant = std::nullopt);

namespace CuaS1Forms {
// The base name, without folder or extension. modelFile below is a separate literal and not
// derived from it, so the two must be changed together; the same goes for the other pairs of a
// name and its file in this header.
inline constexpr std::string_view model = "cua_s1_forms_fp16_options32";
inline constexpr std::string_view modelFile = "cua_s1_forms_fp16_options32.mlmodelc";
const NameSet& requiredModels();
}  // namespace CuaS1Forms

namespace Diarizer {
inline constexpr std::string_view segmentation = "powerset_segmentation";
inline constexpr std::string_view embedding = "voice_embedding_v2";
inline constexpr std::string_view segmentationFile = "powerset_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "voice_embedding_v2.mlmodelc";
// The set for repository diarizer unless the variant is "offline".
const NameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
// These names are distinct from Diarizer's, whose segmentation and embedding files are called
// something else, so the two families' constants cannot stand in for each other.
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
// A plain JSON file, required alongside the compiled folders.
inline constexpr std::string_view pldaParametersFile = "plda-parameters.json";
// Used for repository diarizer with the variant "offline".
const NameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace ASR {
// Base names without an extension; the sets in this namespace use the file constants further down.
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view jointDecision = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
// Not part of the three sets below, which list compiled models only.
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
// The int8 encoder carries no precision in its file name. It serves as the v2 encoder too, and as
// the fallback of encoderFile.
inline constexpr std::string_view encoderInt8File = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "JointDecision.mlmodelc";
// Used by the v3 set; the v2 and 110m sets use jointDecisionFile instead.
inline constexpr std::string_view jointDecisionV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view encoderInt8V2File = "Encoder_v2.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
// Maps the precision to one of the three encoder constants. A value outside the enumerators gives
// the int8 file.
std::string_view encoderFile(ParakeetEncoderPrecision precision) noexcept;
// The v3 set, built anew on each call.
NameSet requiredModels(ParakeetEncoderPrecision precision);
// Fixed, because v2 has no choice of encoder precision.
const NameSet& requiredModelsV2();
// Preprocessor, decoder and joint decision only; no encoder file is listed.
const NameSet& requiredModelsTdtCtc110m();
}  // namespace ASR

namespace CTC {
// A base name, to which the set adds the extension; vocabularyFile below is complete already.
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// The two compiled models.
const NameSet& requiredModels();
// The models and the vocabulary.
const NameSet& repositoryRequiredModels();
}  // namespace CTC

namespace NemotronTranscribeLite {
// The base name alone. The file constants below add the folder, "coreml/" for models and "assets/"
// for data, and are the ones the set uses.
inline constexpr std::string_view encoder = "lite_encoder_w48";
inline constexpr std::string_view ctcHead = "lite_ctc_head_w48";
inline constexpr std::string_view encoderFile = "coreml/lite_encoder_w48.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "coreml/lite_ctc_head_w48.mlmodelc";
inline constexpr std::string_view vocabularyFile = "assets/vocab.json";
inline constexpr std::string_view melWindowFile = "assets/mel_window.bin";
inline constexpr std::string_view melFilterbankFile = "assets/mel_filterbank.bin";
// Two compiled models and three asset files, the same for each variant text.
const NameSet& requiredModels();
}  // namespace NemotronTranscribeLite

namespace LFM3Audio {
// Bare names that have to pass through coreMLPath: the first becomes
// "coreml/LFM3-A-C4160-int8b32.mlmodelc". The backbone set needs both chunks and the head.
inline constexpr std::array<std::string_view, 2> backboneChunks{"LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"};
inline constexpr std::string_view head = "LFM3-Head-int8b32";
inline constexpr std::string_view audioEncoder = "AudioEncoder-fp16";
inline constexpr std::string_view depthDecoder = "DepthDecoder-fp16";
inline constexpr std::string_view codecDecoder = "CodecDecoder-fp16";
// The asset constants are complete paths from the repository folder and must not go through
// coreMLPath.
inline constexpr std::string_view configFile = "assets/config.json";
inline constexpr std::string_view tokenizerFile = "assets/tokenizer.json";
inline constexpr std::string_view embedTokensFile = "assets/embed_tokens.f16.bin";
inline constexpr std::string_view codebookEmbeddingFile = "assets/codebook_embedding.f16.bin";
inline constexpr std::string_view depthTablesFile = "assets/depth_tables.f16.bin";
inline constexpr std::string_view codecHeadFile = "assets/codec_head.f32.bin";
// Bundle names for coreAIPath and coreAIFiles, not for coreMLPath; their files belong to
// repository lfm3AudioCoreAI.
inline constexpr std::string_view coreAIModel = "LFM3-Audio-u8b32-f16L20-23";
inline constexpr std::string_view coreAIDepthDecoder = "DepthDecoder-fp16-gpu";
// "coreml/" + name + ".mlmodelc"
std::string coreMLPath(std::string_view name);
// "coreai/" + name + ".aimodel"
std::string coreAIPath(std::string_view name);
// The three files of one Core AI bundle.
std::vector<std::string> coreAIFiles(std::string_view name);
// The two backbone chunks and the head, three compiled models.
const NameSet& backboneModels();
// The audio encoder with the configuration, tokenizer and embedding files. Each variant of
// requiredModels includes these four.
const NameSet& audioInputModels();
// backboneModels and audioInputModels together, the set behind the variant "recognition".
const NameSet& recognitionModels();
// The codec decoder and its two data files, also part of speechOutputModels.
const NameSet& codecModels();
// codecModels plus the depth decoder and its tables, five names.
const NameSet& speechOutputModels();
// Recognition and speech output together; what requiredModels gives without a variant.
const NameSet& allModels();
// The three files of each of the two bundles, with full paths below "coreai/".
const NameSet& coreAIModels();
// Repository lfm3Audio: "recognition", "coreai", "coreai-recognition" or all.
NameSet requiredModels(OptionalText variant);
// Repository lfm3AudioCoreAI: "recognition" or all.
NameSet coreAIRequiredModels(OptionalText variant);
}  // namespace LFM3Audio

namespace SenseVoice {
// Common to the default, int8 and fp32 sets, so that switching the variant changes the model name
// alone.
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view model = "SenseVoiceSmall";
inline constexpr std::string_view modelInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view modelFp32 = "SenseVoiceSmall_fp32";
// A complete file name that the sets of this family do not list.
inline constexpr std::string_view vocabularyFile = "vocab.json";
// The preprocessor and the unsuffixed model, returned by reference to a shared set.
const NameSet& defaultRequiredModels();
// "int8" and "fp32" choose the suffixed models; other texts and no variant give a copy of the
// default set.
NameSet requiredModels(OptionalText variant);
}  // namespace SenseVoice

namespace CampPlus {
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor_v2";
inline constexpr std::string_view model = "CamPlusPlus_v2";
// Two compiled models, the same for each variant text.
const NameSet& requiredModels();
}  // namespace CampPlus

namespace FsmnVad {
// A base name; the set adds ".mlmodelc" to it and to the model.
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
inline constexpr std::string_view model = "FsmnVad";
const NameSet& requiredModels();
}  // namespace FsmnVad

namespace Canary {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view projection = "Projection";
// Without a suffix this is the fp16 encoder, and decoder below follows the same rule. Encoder and
// decoder are always chosen with the same precision.
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
// Listed in the set together with the models, so a folder without the vocabulary does not satisfy
// it.
inline constexpr std::string_view vocabularyFile = "vocab.json";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
// Five names: preprocessor, projection and vocabulary are fixed, while encoder and decoder follow
// the precision. int8 gives EncoderInt8 and DecoderInt8.
NameSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace ParaformerZh {
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// All six models above, without the vocabulary. There is no variant to narrow it to one precision.
const NameSet& requiredModels();
}  // namespace ParaformerZh

namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
// The decoder and the joint carry a version in their names, unlike the preprocessor and the
// encoder.
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// The four compiled models; vocabularyFile is not among them.
const NameSet& requiredModels();
}  // namespace TDTJa

namespace VAD {
// The version is part of the base name, so a new model release means a new folder name and a new
// required file.
inline constexpr std::string_view model = "silero-vad-unified-256ms-v6.2.1";
const NameSet& requiredModels();
}  // namespace VAD

namespace LocalVQE {
// The start of the file name, holding the version and the size. It differs from versionTag, which
// is the short text used in variant keys.
std::string_view versionPrefix(LocalVqeVariant variant) noexcept;
std::string_view versionTag(LocalVqeVariant variant) noexcept;
std::string_view chunkTag(LocalVqeChunk chunk) noexcept;
// versionPrefix + "-" + chunkTag + ".mlmodelc"
std::string modelFileName(LocalVqeVariant variant, LocalVqeChunk chunk);
// versionTag + "-" + chunkTag, without an extension. It is a selector for requiredModels, not a
// file name.
std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk);
// One file for each pair of variant and chunk, taken from the two enumerator arrays.
const NameSet& allModelFiles();
// Takes a text made by variantKey and returns that one file, or all files when the text is absent
// or matches no key.
NameSet requiredModels(OptionalText variant);
}  // namespace LocalVQE

namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// Three compiled models and the vocabulary, one set for the three repositories parakeetEou160,
// parakeetEou320 and parakeetEou1280.
const NameSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";
inline constexpr std::string_view metadataFile = "metadata.json";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
// The encoder at the top of the folder. The required set asks for encoderInt8File instead, which
// lies in a subfolder.
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
// Seven names, shared by the three streaming repositories for 560, 1120 and 2240.
const NameSet& requiredModels();
}  // namespace NemotronStreaming

namespace NemotronUnified {
// The decoder, joint, vocabulary and metadata; a variant that begins with
// "offline" adds the offline encoder (fp16 when it ends with "fp16").
NameSet requiredModels(OptionalText variant);
}  // namespace NemotronUnified

namespace ParakeetUnified {
// Passed to the unified name builders, so decoder, joint and encoder names all follow from it;
// changing it renames them together.
inline constexpr std::string_view filePrefix = "parakeet_unified";
inline constexpr std::string_view vocabularyFile = "vocab.json";
inline constexpr std::string_view metadataFile = "metadata.json";
inline constexpr std::string_view streamingChunk = "70_13_13";
// The family's encoder names (UnifiedEncoderPrecision.h) for this prefix.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view chunk);
// The encoder that requiredModels adds for an "offline" variant, built with the same function and
// prefix. Streaming encoders are not added there.
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
// The same rule as NemotronUnified with this family's prefix: "offline-fp16" adds the fp16
// encoder, and a variant that does not begin with "offline" adds none.
NameSet requiredModels(OptionalText variant);
}  // namespace ParakeetUnified

namespace NemotronMultilingualStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";
inline constexpr std::string_view metadataFile = "metadata.json";
// Chunk lengths in milliseconds, in ascending order. The required set does not depend on them.
inline constexpr std::array<int, 3> supportedChunkMs{560, 1120, 2240};
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
// A second encoder name, which the required set does not ask for; it lists encoder.mlmodelc.
inline constexpr std::string_view encoderV2File = "encoder_v2.mlmodelc";
// An .mlpackage is Core ML's uncompiled model package, while the .mlmodelc names above are
// compiled models. The required set lists compiled ones only.
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
// What repository nemotronMultilingual must hold.
const NameSet& requiredModels();
}  // namespace NemotronMultilingualStreaming

namespace Nemotron3 {
// Raw binary data rather than a compiled model; these two .bin files are the whole default set.
inline constexpr std::string_view learnableSilenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
inline constexpr std::string_view releaseTag = "ga-2026-09-23";
// The leading dot hides the file in ordinary Unix directory listings. It is not part of the
// required set.
inline constexpr std::string_view weightsMarkerFile = ".dezerezizi-nemotron3-weights";
// Applies only without a variant; otherwise the dispatcher requires exactly the file that the
// variant names.
const NameSet& defaultRequiredModels();
}  // namespace Nemotron3

namespace Sortformer {
enum class ModelPrecision { fp16, palettized };
// Searched by precisionFromRawValue, so a precision missing here cannot be parsed.
inline constexpr std::array<ModelPrecision, 2> allPrecisions{ModelPrecision::fp16, ModelPrecision::palettized};
std::string_view rawValue(ModelPrecision precision) noexcept;
// Accepts exactly "fp16" or "palettized"; anything else gives none.
std::optional<ModelPrecision> precisionFromRawValue(std::string_view text) noexcept;
// "v3/fp16" or "v3/palettized"
std::string_view folder(ModelPrecision precision) noexcept;

// A pair that differs only in V2 and V2_1 has the same input shape but another model file.
// efficientV2_1 has no V2 partner.
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
// defaultRequiredModels walks this array, so adding an entry also adds a file that must exist
// locally.
inline constexpr std::array<Variant, 7> allVariants{Variant::fastV2,       Variant::fastV2_1,       Variant::balancedV2,
                                                    Variant::balancedV2_1, Variant::highContextV2,  Variant::highContextV2_1,
                                                    Variant::efficientV2_1};
// The base name only, without precision folder or extension; modelPath adds both.
std::string_view modelName(Variant variant) noexcept;

inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr std::string_view defaultPrecisionFolder = "v3/fp16";
// Must stay equal to modelPath(defaultVariant): "v3/fp16" + "/" + "Sortformer_v2.1" + ".mlmodelc".
inline constexpr std::string_view defaultModelPath = "v3/fp16/Sortformer_v2.1.mlmodelc";
// Not a Variant, so it is missing from allVariants and from the default set, and only
// offlineModelPath builds its path.
inline constexpr std::string_view offlineModel = "SortformerOffline_v2.1";

// Precision folder + "/" + model name + ".mlmodelc" (fp16 when not given).
std::string modelPath(Variant variant, std::optional<ModelPrecision> precision = std::nullopt);
// None when the configuration names no variant.
std::optional<std::string> modelPath(const SortformerConfig& config);
// Unlike modelPath, this has no default precision. palettized gives
// "v3/palettized/SortformerOffline_v2.1.mlmodelc".
std::string offlineModelPath(ModelPrecision precision);
// The fp16 model path of every variant.
const NameSet& defaultRequiredModels();
// The settings a variant's compiled model expects.
SortformerConfig config(Variant variant);
// Whether `config` fits the variant's compiled model.
bool matches(Variant variant, const SortformerConfig& config) noexcept;
}  // namespace Sortformer

namespace LSEEND {
// Each variant has a repository of its own, see repo(), and a short tag in its file names.
enum class Variant { ami, callhome, dihard2, dihard3 };
inline constexpr std::array<Variant, 4> allVariants{Variant::ami, Variant::callhome, Variant::dihard2, Variant::dihard3};
// "ls_eend_" + the short tag ("ami", "ch", "dih2", "dih3").
std::string description(Variant variant);
// One repository for each variant: callhome gives Repo::lseendCallHome.
Repo repo(Variant variant) noexcept;

// The values are hundreds of milliseconds and run from 1 to 5 without a gap; stepSizeFromRawValue
// relies on that when it casts a checked integer.
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
inline constexpr std::array<StepSize, 5> allStepSizes{StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                                      StepSize::step400ms, StepSize::step500ms};
// Takes the enumerator value, not milliseconds: 5 gives step500ms, while 500 is out of range and
// gives none.
std::optional<StepSize> stepSizeFromRawValue(int value) noexcept;
// "100ms" ... "500ms"
std::string_view description(StepSize step) noexcept;

// With defaultStep this makes defaultModelList the single path
// "100ms/ls_eend_dih3_100ms.mlmodelc".
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
// variant text + "_" + step text: ami at 200 ms gives "ls_eend_ami_200ms".
std::string modelName(Variant variant, StepSize step);
// step + "/" + model name + ".mlmodelc"
std::string modelPath(Variant variant, StepSize step);
// Holds exactly one path, the one from modelPath for the same arguments.
std::vector<std::string> modelList(Variant variant, StepSize step);
std::vector<std::string> defaultModelList();
// Every variant at every step, twenty paths; required when the caller names no variant.
const NameSet& allModelPaths();
}  // namespace LSEEND

namespace CohereTranscribe {
// The encoder is the same for v1, v2 and v3, so only the decoder file changes between versions.
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view decoderV1 = "cohere_decoder_cache_external";
inline constexpr std::string_view decoderV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view decoderV3 = "cohere_decoder_cache_external_v3";
inline constexpr std::string_view vocabularyFile = "vocab.json";
const NameSet& requiredModelsV1();
const NameSet& requiredModelsV2();
// The set the dispatcher uses unless the variant is exactly "v1" or "v2".
const NameSet& requiredModelsV3();
}  // namespace CohereTranscribe

// ---- Synthesis families ------------------------------------------------

namespace PocketTTS {
// Base names without an extension. Some of them also have a file constant below, spelled out
// separately, so a renamed model must be changed in both places.
inline constexpr std::array<std::string_view, 12> models{
    "cond_step",       "cond_prefill",     "flowlm_step",  "flowlm_stepv2", "flow_decoder",   "flow_decoder_fused",
    "flowlm_step_ane", "cond_prefill_ane", "pocket_state", "mimi_decoder",  "mimi_encoderv2", "mimi_encoderv3"};
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
// A folder name without an extension, unlike the file constants around it.
inline constexpr std::string_view constantsFolder = "constants_bin";
inline constexpr std::string_view speakerProjectionWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";
// Base name + ".mlmodelc"
std::string modelFile(std::string_view model);
// The dispatcher returns this set for repository pocketTts whatever the variant; the choice by
// model version and placement has its own function below.
const NameSet& defaultRequiredModels();
std::string_view flowlmStepFile(bool v2) noexcept;
// Takes the FlowLM version and the placement as typed arguments, so it is called directly and not
// through the dispatcher, which has only a text to pass.
NameSet requiredModels(bool flowlmV2, PocketTtsModelPlacement placement);
namespace StateFunction {
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
inline constexpr std::string_view decode = "decode";
inline constexpr std::string_view generateDecode = "generate_decode";
}  // namespace StateFunction
}  // namespace PocketTTS

namespace StyleTTS2 {
// Eight base names without an extension, whereas bucketModelFiles below holds complete folder
// names.
inline constexpr std::array<std::string_view, 8> models{
    "text_encoder_fp16",    "bert_fp16",        "ref_encoder_fp16", "fused_diffusion_sampler_fp16", "duration_predictor_fp16",
    "fused_f0n_har_source", "decoder_pre_fp16", "decoder_upsample_fp16"};
// Two models, bert_fp16 and fused_diffusion_sampler_fp16, each at 64, 128 and 256: base name +
// "_t" + length + ".mlmodelc". The dispatcher's "t64", "t128" and "t256" refer to these lengths.
inline constexpr std::array<std::string_view, 6> bucketModelFiles{
    "bert_fp16_t64.mlmodelc",
    "bert_fp16_t128.mlmodelc",
    "bert_fp16_t256.mlmodelc",
    "fused_diffusion_sampler_fp16_t64.mlmodelc",
    "fused_diffusion_sampler_fp16_t128.mlmodelc",
    "fused_diffusion_sampler_fp16_t256.mlmodelc"};
// The eight compiled models.
const NameSet& defaultRequiredModels();
// The eight and the six length buckets.
const NameSet& allRequiredModels();
// 64, 128 and 256 name their two bucket folders; other lengths none.
NameSet bucketFiles(int tokens);
}  // namespace StyleTTS2

namespace Supertonic3 {
// Three of the four base names end in "_v2"; the vocoder does not, so the suffix cannot be added
// by rule.
inline constexpr std::string_view textEncoder = "TextEncoder_v2";
inline constexpr std::string_view durationPredictor = "DurationPredictor_v2";
inline constexpr std::string_view vectorEstimator = "VectorEstimator_v2";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view ttsConfigFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
inline constexpr std::string_view variantFolder = "VectorEstimatorVariants";
// In ascending order; a length is passed on as the optional bucketLength of the two name builders
// below.
inline constexpr std::array<int, 3> aneBucketLengths{128, 256, 512};
// The four compiled models.
const NameSet& modelFiles();
// The models and the two configuration files.
const NameSet& repositoryRequiredModels();
// Text encoder, duration predictor and vocoder.
const NameSet& baseRequiredModels();
const NameSet& configurationFiles();
// Both choices are optional and independent in the signature, so a caller can leave out the bucket
// length, the quantization or both.
std::string vectorEstimatorName(std::optional<int> bucketLength, OptionalText quantization);
std::string vectorEstimatorFile(std::optional<int> bucketLength, OptionalText quantization);
// Variants "dyn-<q>" and "ane-<q>" choose the vector estimator.
NameSet requiredModels(OptionalText variant);
}  // namespace Supertonic3

namespace Inflect {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
// Ascending, but not evenly spaced: steps of 128 up to 1024, then a jump to 2048. A bucket cannot
// be computed from its index.
inline constexpr std::array<int, 8> synthesizerBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
std::string synthesizerFile(int bucket);
// One set for both repositories, inflectMicro and inflectNano.
const NameSet& requiredModels();
}  // namespace Inflect

namespace Paradee {
inline constexpr std::string_view textFile = "ParadeeText.mlmodelc";
inline constexpr std::string_view acousticFile = "ParadeeAcoustic.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
inline constexpr std::string_view g2pFile = "ParadeeG2P.mlmodelc";
inline constexpr std::string_view g2pVocabularyFile = "paradee_g2p.json";
// Shared by six repositories, the int8 and fp32 forms of three releases. The file names carry no
// precision, so only the repository folder tells them apart.
const NameSet& requiredModels();
// A set of its own, because the dispatcher has a separate repository, paradeeV13G2P, for it.
const NameSet& g2pRequiredModels();
}  // namespace Paradee

namespace LuxTts {
// The two texts that variantFromEnvironment can return.
inline constexpr std::array<std::string_view, 2> variants{"gpu", "ane"};
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";
// The name of the environment variable, not its value.
inline constexpr std::string_view variantVariable = "DEZEREZIZI_LUXTTS_VARIANT";
// "gpu" or "ane" from the environment, read on each call.
std::optional<std::string> variantFromEnvironment();
std::string defaultVariant();
// The dispatcher passes the caller's variant on unchanged, including an absent one.
NameSet requiredModels(OptionalText variant);
}  // namespace LuxTts

namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
// The set for repository multilingualG2p; G2P below has different file names and serves another
// repository.
const NameSet& requiredModels();
}  // namespace MultilingualG2P

namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
// The dispatcher returns this set for repository kokoro, while the kokoroAne repositories use the
// KokoroAne sets.
const NameSet& requiredModels();
}  // namespace G2P

namespace KokoroAne {
inline constexpr std::string_view albertFile = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbertFile = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignmentFile = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosodyFile = "KokoroProsody_v2.mlmodelc";
inline constexpr std::string_view noiseFile = "KokoroNoise_v2.mlmodelc";
// Two vocoder files exist side by side under different names; stageModels counts this one and not
// vocoderV2File.
inline constexpr std::string_view vocoderFile = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view vocoderV2File = "KokoroVocoder_v2.mlmodelc";
inline constexpr std::string_view tailFile = "KokoroTail_v2.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// Lies at the top of the repository folder, while the Mandarin and Japanese voices are under
// "voices/".
inline constexpr std::string_view englishVoiceFile = "af_heart.bin";
inline constexpr std::string_view mandarinVoiceFile = "voices/zf_001.bin";
inline constexpr std::string_view japaneseVoiceFile = "voices/jf_alpha.bin";
inline constexpr std::string_view g2pwFile = "g2pw/g2pw.mlmodelc";
// The seven stages (without the v2 vocoder).
const NameSet& stageModels();
// For repository kokoroAne; the Mandarin and Japanese sets below belong to kokoroAneZh and
// kokoroAneJa.
const NameSet& requiredModels();
const NameSet& requiredModelsMandarin();
const NameSet& requiredModelsJapanese();
}  // namespace KokoroAne

namespace NeuTts {
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecDecoderFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";
// The one set for repository neuTts, which takes no variant.
const NameSet& requiredModels();
}  // namespace NeuTts

namespace Chatterbox {
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr std::string_view hiftFile = "HiFT-T1000-fp16.mlmodelc";
// Paths with a subfolder: tables and tokenizer files are not at the top of the repository folder,
// where the compiled models are.
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view graphemeTokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
const NameSet& requiredModels();
// A vector and not a set, so the files have a fixed order.
const std::vector<std::string>& assetFiles();
}  // namespace Chatterbox

namespace ChatterboxNano {
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "FlowMean-N500-fp16.mlmodelc";
// The same file name as in Chatterbox, but relative to another repository's folder.
inline constexpr std::string_view hiftFile = "HiFT-T1000-fp16.mlmodelc";
// A longer counterpart of flowFile, N1000 against N500 in the name, as hiftExtendedFile is T2000
// against T1000.
inline constexpr std::string_view flowExtendedFile = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr std::string_view hiftExtendedFile = "HiFT-T2000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view vocabularyFile = "tokenizer/vocab.json";
inline constexpr std::string_view mergesFile = "tokenizer/merges.txt";
inline constexpr std::string_view addedTokensFile = "tokenizer/added_tokens.json";
// The flag is a bool, so the dispatcher turns the text into it: only "extended" gives true.
NameSet requiredModels(bool extended);
const std::vector<std::string>& assetFiles();
}  // namespace ChatterboxNano

}  // namespace ModelNames
}  // namespace dezerezizi
