/*
 * Works out which files a repository folder must hold before its models can load, turning a
 * repository and an optional variant text into a set of relative paths. The dispatcher at the end
 * switches on the repository and hands over to one family's function, which matches or parses the
 * text and picks a default when it has no match. Fixed sets are function-local statics returned by
 * reference, so a set composed of others calls their functions and no set-up order is needed. Sets
 * that depend on a variant are returned by value. Sortformer also maps a variant to its
 * configuration and checks a configuration against that variant's shape.
 */
#include "Dezerezizi/ModelRegistry/ModelNames.h"

#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/SortformerConfig.h"

namespace dezerezizi {

namespace {

// Expects a base name; a constant that already ends in ".mlmodelc" would get the extension twice.
std::string compiled(std::string_view base) { return std::string(base) + ".mlmodelc"; }

using hubtext::endsWith;
using hubtext::startsWith;

// Works on a copy of a, because callers pass shared static sets that must not change. A name found
// in both inputs is kept once.
NameSet unite(const NameSet& a, const NameSet& b) {
  NameSet result = a;
  result.insert(b.begin(), b.end());
  return result;
}

// The variant must hold a value, since it is dereferenced without a test; the dispatcher checks it
// first. The text becomes the file name as it stands, with no extension added.
NameSet single(OptionalText variant) { return NameSet{std::string(*variant)}; }

// The unified recognisers' rule: the decoder set, plus the offline encoder
// for a variant that begins with "offline".
NameSet unifiedRequiredModels(std::string_view family, std::string_view vocabulary, std::string_view metadata,
                              OptionalText variant) {
  // These four names are needed with or without a variant. The vocabulary and metadata views are
  // copied because the set owns its strings.
  NameSet set{unifiedDecoderFileName(family), unifiedJointDecisionFileName(family), std::string(vocabulary),
              std::string(metadata)};
  // "offline-fp16" adds the fp16 encoder, and "offline" or "offline-int8" the int8 one. "fp16"
  // alone adds no encoder, because the start of the text decides first.
  if (variant && startsWith(*variant, "offline")) {
    set.insert(unifiedEncoderFileName(
        family, endsWith(*variant, "fp16") ? UnifiedEncoderPrecision::fp16 : UnifiedEncoderPrecision::int8));
  }
  return set;
}

}  // namespace

// These texts also serve as the parsing table of parakeetEncoderPrecisionFromRawValue, so changing
// one changes which variants the dispatcher recognises for parakeetV3.
std::string_view rawValue(ParakeetEncoderPrecision precision) noexcept {
  switch (precision) {
    case ParakeetEncoderPrecision::int8: return "int8";
    case ParakeetEncoderPrecision::int8V2: return "int8-v2";
    case ParakeetEncoderPrecision::int4: return "int4";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "int8";
}

// Inverse of rawValue by linear search, so there is no second table to keep in step. "int8-v2"
// fails against "int8" and matches the second entry; "int8v2" matches nothing and gives none.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text) noexcept {
  for (auto precision : allParakeetEncoderPrecisions) {
    if (rawValue(precision) == text) return precision;
  }
  return std::nullopt;
}

namespace ModelNames {

// C++ initialises the static once, on the first call, even with concurrent callers, and the
// reference stays valid until the program exits. The other functions here that return a reference
// rely on the same rule.
const NameSet& CuaS1Forms::requiredModels() {
  static const NameSet set{std::string(modelFile)};
  return set;
}

const NameSet& Diarizer::requiredModels() {
  static const NameSet set{std::string(segmentationFile), std::string(embeddingFile)};
  return set;
}

// Four compiled folders and one JSON file. No name is shared with Diarizer's set, so a folder that
// satisfies one does not satisfy the other.
const NameSet& OfflineDiarizer::requiredModels() {
  static const NameSet set{std::string(segmentationFile), std::string(fbankFile), std::string(embeddingFile),
                           std::string(pldaRhoFile), std::string(pldaParametersFile)};
  return set;
}

std::string_view ASR::encoderFile(ParakeetEncoderPrecision precision) noexcept {
  switch (precision) {
    case ParakeetEncoderPrecision::int8: return encoderInt8File;
    case ParakeetEncoderPrecision::int8V2: return encoderInt8V2File;
    case ParakeetEncoderPrecision::int4: return encoderInt4File;
  }
  return encoderInt8File;
}

// Only the encoder name depends on the precision: int4 gives Preprocessor, EncoderInt4, Decoder
// and JointDecisionv3. Being different for each precision, the set cannot be a single static.
NameSet ASR::requiredModels(ParakeetEncoderPrecision precision) {
  return NameSet{std::string(preprocessorFile), std::string(encoderFile(precision)), std::string(decoderFile),
                 std::string(jointDecisionV3File)};
}

// Differs from the int8 set of requiredModels(precision) in one name, JointDecision.mlmodelc in
// place of JointDecisionv3.mlmodelc.
const NameSet& ASR::requiredModelsV2() {
  static const NameSet set{std::string(preprocessorFile), std::string(encoderInt8File), std::string(decoderFile),
                           std::string(jointDecisionFile)};
  return set;
}

// The v2 set without its encoder file.
const NameSet& ASR::requiredModelsTdtCtc110m() {
  static const NameSet set{std::string(preprocessorFile), std::string(decoderFile), std::string(jointDecisionFile)};
  return set;
}

const NameSet& CTC::requiredModels() {
  static const NameSet set{compiled(melSpectrogram), compiled(audioEncoder)};
  return set;
}

// Composed from the two-model set, so a model added there is required here too.
const NameSet& CTC::repositoryRequiredModels() {
  static const NameSet set = unite(requiredModels(), NameSet{std::string(vocabularyFile)});
  return set;
}

// The constants already carry their "coreml/" or "assets/" folder and extension, so they go in
// unchanged.
const NameSet& NemotronTranscribeLite::requiredModels() {
  static const NameSet set{std::string(encoderFile), std::string(ctcHeadFile), std::string(vocabularyFile),
                           std::string(melWindowFile), std::string(melFilterbankFile)};
  return set;
}

std::string LFM3Audio::coreMLPath(std::string_view name) { return "coreml/" + std::string(name) + ".mlmodelc"; }
std::string LFM3Audio::coreAIPath(std::string_view name) { return "coreai/" + std::string(name) + ".aimodel"; }

// Lists the files inside the bundle folder instead of the folder itself, so a caller that looks
// for each name notices a bundle that lacks one of them.
std::vector<std::string> LFM3Audio::coreAIFiles(std::string_view name) {
  const std::string bundle = coreAIPath(name);
  return {bundle + "/main.mlirb", bundle + "/main.hash", bundle + "/metadata.json"};
}

// The chunks are taken by index, so a further entry in backboneChunks enters the set only when it
// is added here as well.
const NameSet& LFM3Audio::backboneModels() {
  static const NameSet set{coreMLPath(backboneChunks[0]), coreMLPath(backboneChunks[1]), coreMLPath(head)};
  return set;
}

const NameSet& LFM3Audio::audioInputModels() {
  static const NameSet set{coreMLPath(audioEncoder), std::string(configFile), std::string(tokenizerFile),
                           std::string(embedTokensFile)};
  return set;
}

// Three backbone names and four audio input names share none, which makes seven.
const NameSet& LFM3Audio::recognitionModels() {
  static const NameSet set = unite(backboneModels(), audioInputModels());
  return set;
}

// Kept apart from speechOutputModels because the "coreai" variant takes these three files without
// the depth decoder and its tables.
const NameSet& LFM3Audio::codecModels() {
  static const NameSet set{coreMLPath(codecDecoder), std::string(codebookEmbeddingFile), std::string(codecHeadFile)};
  return set;
}

const NameSet& LFM3Audio::speechOutputModels() {
  static const NameSet set = unite(codecModels(), NameSet{coreMLPath(depthDecoder), std::string(depthTablesFile)});
  return set;
}

// Seven recognition names and five speech output names make twelve.
const NameSet& LFM3Audio::allModels() {
  static const NameSet set = unite(recognitionModels(), speechOutputModels());
  return set;
}

// The lambda fills a local set that then initialises the constant one. Two bundles of three files
// give six names.
const NameSet& LFM3Audio::coreAIModels() {
  static const NameSet set = [] {
    NameSet s;
    for (auto& f : coreAIFiles(coreAIModel)) s.insert(f);
    for (auto& f : coreAIFiles(coreAIDepthDecoder)) s.insert(f);
    return s;
  }();
  return set;
}

// An empty optional never equals a text, so an absent variant reaches allModels() just as an
// unknown one does, without a test of its own.
NameSet LFM3Audio::requiredModels(OptionalText variant) {
  if (variant == "recognition") return recognitionModels();
  // Seven names: audio input and codec, with no "coreml/" backbone, head or depth decoder. The
  // Core AI bundles for the model and the depth decoder are listed by coreAIModels, for the other
  // repository.
  if (variant == "coreai") return unite(audioInputModels(), codecModels());
  if (variant == "coreai-recognition") return audioInputModels();
  return allModels();
}

// "recognition" narrows the set to the three files of coreAIModel and leaves the depth decoder
// bundle out; other texts and no variant give all six.
NameSet LFM3Audio::coreAIRequiredModels(OptionalText variant) {
  if (variant == "recognition") {
    const auto files = coreAIFiles(coreAIModel);
    return NameSet(files.begin(), files.end());
  }
  return coreAIModels();
}

const NameSet& SenseVoice::defaultRequiredModels() {
  static const NameSet set{compiled(preprocessor), compiled(model)};
  return set;
}

// The preprocessor is in each of the sets and only the model changes. The comparison is
// case-sensitive, so "INT8" gets the default SenseVoiceSmall.
NameSet SenseVoice::requiredModels(OptionalText variant) {
  if (variant == "int8") return NameSet{compiled(preprocessor), compiled(modelInt8)};
  if (variant == "fp32") return NameSet{compiled(preprocessor), compiled(modelFp32)};
  return defaultRequiredModels();
}

const NameSet& CampPlus::requiredModels() {
  static const NameSet set{compiled(preprocessor), compiled(model)};
  return set;
}

const NameSet& FsmnVad::requiredModels() {
  static const NameSet set{compiled(preprocessor), compiled(model)};
  return set;
}

NameSet Canary::requiredModels(CanaryPrecision precision) {
  // Starts from int4, so that only fp16 and int8 need a branch. The fp16 models are the ones
  // without a suffix: "Encoder.mlmodelc" and "Decoder.mlmodelc".
  std::string_view enc = encoderInt4, dec = decoderInt4;
  if (precision == CanaryPrecision::fp16) {
    enc = encoder;
    dec = decoder;
  } else if (precision == CanaryPrecision::int8) {
    enc = encoderInt8;
    dec = decoderInt8;
  }
  return NameSet{std::string(preprocessorFile), std::string(projectionFile), compiled(enc), compiled(dec),
                 std::string(vocabularyFile)};
}

// Holds the encoder and the decoder in both their plain and int8 forms, so a folder with one form
// only does not satisfy it.
const NameSet& ParaformerZh::requiredModels() {
  static const NameSet set{compiled(preprocessor), compiled(encoder),     compiled(encoderInt8),
                           compiled(cifAlphas),    compiled(decoder),     compiled(decoderInt8)};
  return set;
}

const NameSet& TDTJa::requiredModels() {
  static const NameSet set{compiled(preprocessor), compiled(encoder), compiled(decoder), compiled(joint)};
  return set;
}

const NameSet& VAD::requiredModels() {
  static const NameSet set{compiled(model)};
  return set;
}

// Only v13 is tested and other values get the v1.2 prefix, so a further variant needs a case of
// its own here.
std::string_view LocalVQE::versionPrefix(LocalVqeVariant variant) noexcept {
  return variant == LocalVqeVariant::v13 ? "localvqe-v1.3-4.8M" : "localvqe-v1.2-1.3M";
}

std::string_view LocalVQE::versionTag(LocalVqeVariant variant) noexcept { return rawValue(variant); }

std::string_view LocalVQE::chunkTag(LocalVqeChunk chunk) noexcept { return rawValue(chunk); }

std::string LocalVQE::modelFileName(LocalVqeVariant variant, LocalVqeChunk chunk) {
  return std::string(versionPrefix(variant)) + "-" + std::string(chunkTag(chunk)) + ".mlmodelc";
}

// The text that selects this pair in requiredModels, which builds these keys and compares them
// rather than parsing its input. The key format is therefore defined here alone.
std::string LocalVQE::variantKey(LocalVqeVariant variant, LocalVqeChunk chunk) {
  return std::string(versionTag(variant)) + "-" + std::string(chunkTag(chunk));
}

const NameSet& LocalVQE::allModelFiles() {
  static const NameSet set = [] {
    NameSet s;
    for (auto v : allLocalVqeVariants) {
      for (auto c : allLocalVqeChunks) s.insert(modelFileName(v, c));
    }
    return s;
  }();
  return set;
}

// Tries each pair of variant and chunk and returns one file on an exact key match. An absent or
// unknown key asks for all files, not for none.
NameSet LocalVQE::requiredModels(OptionalText variant) {
  if (variant) {
    for (auto v : allLocalVqeVariants) {
      for (auto c : allLocalVqeChunks) {
        if (variantKey(v, c) == *variant) return NameSet{modelFileName(v, c)};
      }
    }
  }
  return allModelFiles();
}

const NameSet& ParakeetEOU::requiredModels() {
  static const NameSet set{compiled(encoder), compiled(decoder), compiled(joint), std::string(vocabularyFile)};
  return set;
}

// Requires the separate joint and the combined decoder_joint. The encoder is the int8 one in the
// "encoder/" subfolder, not encoderFile.
const NameSet& NemotronStreaming::requiredModels() {
  static const NameSet set{std::string(preprocessorFile), std::string(encoderInt8File), std::string(decoderFile),
                           std::string(jointFile),        std::string(decoderJointFile), std::string(tokenizerFile),
                           std::string(metadataFile)};
  return set;
}

// Shares unifiedRequiredModels with ParakeetUnified, so a change to the "offline" rule reaches
// both families.
NameSet NemotronUnified::requiredModels(OptionalText variant) {
  return unifiedRequiredModels("nemotron_unified", "vocab.json", "metadata.json", variant);
}

std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view chunk) {
  return unifiedStreamingEncoderFileName(filePrefix, chunk, precision);
}

std::string ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
  return unifiedEncoderFileName(filePrefix, precision);
}

NameSet ParakeetUnified::requiredModels(OptionalText variant) {
  return unifiedRequiredModels(filePrefix, vocabularyFile, metadataFile, variant);
}

// The last three names have no constant in the header and are spelled only here.
const NameSet& NemotronMultilingualStreaming::requiredModels() {
  static const NameSet set{"preprocessor.mlmodelc",          "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                           "decoder_joint.mlmodelc",         "decoder_joint_noencproj.mlmodelc",
                           "joint_noencproj_batched.mlmodelc"};
  return set;
}

// Two .bin files and no compiled model. The dispatcher uses this set only without a variant,
// because a given variant replaces it.
const NameSet& Nemotron3::defaultRequiredModels() {
  static const NameSet set{std::string(learnableSilenceEmbeddingFile), std::string(preEncodeProjectionFile)};
  return set;
}

// ---- Sortformer -----------------------------------------------------------

std::string_view Sortformer::rawValue(ModelPrecision precision) noexcept {
  return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}

std::optional<Sortformer::ModelPrecision> Sortformer::precisionFromRawValue(std::string_view text) noexcept {
  for (auto precision : allPrecisions) {
    if (rawValue(precision) == text) return precision;
  }
  return std::nullopt;
}

// The folder spells the rawValue text again as a literal, so renaming a precision means editing
// both functions.
std::string_view Sortformer::folder(ModelPrecision precision) noexcept {
  return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}

// Balanced variants map to the "Low" names and high-context ones to the "High" names, so a file
// name does not show its enumerator directly.
std::string_view Sortformer::modelName(Variant variant) noexcept {
  switch (variant) {
    case Variant::fastV2: return "Sortformer_v2";
    case Variant::fastV2_1: return "Sortformer_v2.1";
    case Variant::balancedV2: return "SortformerReveroLow_v2";
    case Variant::balancedV2_1: return "SortformerReveroLow_v2.1";
    case Variant::highContextV2: return "SortformerReveroHigh_v2";
    case Variant::highContextV2_1: return "SortformerReveroHigh_v2.1";
    case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
  }
  return "Sortformer_v2.1";
}

// Both overloads end here. balancedV2 without a precision gives
// "v3/fp16/SortformerReveroLow_v2.mlmodelc".
std::string Sortformer::modelPath(Variant variant, std::optional<ModelPrecision> precision) {
  return std::string(folder(precision.value_or(ModelPrecision::fp16))) + "/" + std::string(modelName(variant)) +
         ".mlmodelc";
}

// The variant is tested before it is dereferenced, and the configuration's own precision chooses
// the folder.
std::optional<std::string> Sortformer::modelPath(const SortformerConfig& config) {
  if (!config.modelVariant) return std::nullopt;
  return modelPath(*config.modelVariant, config.precision);
}

std::string Sortformer::offlineModelPath(ModelPrecision precision) {
  return std::string(folder(precision)) + "/" + std::string(offlineModel) + ".mlmodelc";
}

// Follows allVariants, so a variant missing from that array is not required. Palettized files are
// not part of the default.
const NameSet& Sortformer::defaultRequiredModels() {
  static const NameSet set = [] {
    NameSet s;
    for (auto variant : allVariants) s.insert(modelPath(variant, ModelPrecision::fp16));
    return s;
  }();
  return set;
}

namespace {
// The values in which the variants differ. expectedInputFrames is not copied by config();
// matches() compares against it. It equals (chunkLen + 1 + chunkRightContext) * 8, where 1 is the
// left context and 8 the subsampling factor that config() sets.
struct SortformerShape {
  int chunkLen, chunkRightContext, fifoLen, spkcacheUpdatePeriod, expectedInputFrames;
};

// The braces fill the struct by position and all five fields are int, so two swapped numbers would
// still compile.
SortformerShape shapeOf(ModelNames::Sortformer::Variant variant) {
  using V = ModelNames::Sortformer::Variant;
  switch (variant) {
    case V::fastV2:
    // (6 + 1 + 7) * 8 = 112.
    case V::fastV2_1: return {6, 7, 40, 31, 112};
    case V::balancedV2:
    // Same chunk and so the same 112 input frames as the fast variants; only the FIFO and the
    // cache update period are longer.
    case V::balancedV2_1: return {6, 7, 188, 144, 112};
    case V::highContextV2:
    // (340 + 1 + 40) * 8 = 3048.
    case V::highContextV2_1: return {340, 40, 40, 340, 3048};
    // (25 + 1 + 7) * 8 = 264.
    case V::efficientV2_1: return {25, 7, 40, 31, 264};
  }
  return {6, 7, 40, 31, 112};
}

// Shared by config() and matches(), so that a configuration made by the first passes the second.
constexpr int sortformerSpeakerCacheLength = 188;
}  // namespace

// For each enumerator the result satisfies matches(variant, result). An edit to the chunk,
// context, FIFO, cache length or subsampling values must keep that true.
SortformerConfig Sortformer::config(Variant variant) {
  const auto shape = shapeOf(variant);
  SortformerConfig c;
  c.modelVariant = variant;
  // Set for each variant; modelPath(config) reads this field, so a caller that wants the
  // palettized file changes it afterwards.
  c.precision = ModelPrecision::fp16;
  c.numSpeakers = 4;
  c.preEncoderDims = 512;
  c.subsamplingFactor = 8;
  c.chunkLen = shape.chunkLen;
  c.chunkLeftContext = 1;
  c.chunkRightContext = shape.chunkRightContext;
  c.fifoLen = shape.fifoLen;
  c.spkcacheLen = sortformerSpeakerCacheLength;
  c.spkcacheUpdatePeriod = shape.spkcacheUpdatePeriod;
  c.spkcacheSilFramesPerSpk = 3;
  c.debugMode = false;
  // At 16000 Hz a window of 400 samples lasts 25 ms and a stride of 160 lasts 10 ms. With
  // subsampling by 8, one chunk frame spans 80 ms, so a chunkLen of 6 covers 480 ms.
  c.sampleRate = 16000;
  c.melWindow = 400;
  c.melStride = 160;
  c.melFeatures = 128;
  c.silenceThreshold = 0.2f;
  c.predScoreThreshold = 0.25f;
  c.scoresBoostLatest = 0.05f;
  c.strongBoostRate = 0.75f;
  c.weakBoostRate = 1.5f;
  c.minPosScoresRate = 0.5f;
  c.maxIndex = 99999;
  return c;
}

// Compares shape only. Variants with equal shapes are not told apart, so a fastV2 configuration
// also matches fastV2_1; modelVariant, precision and the thresholds are not read.
bool Sortformer::matches(Variant variant, const SortformerConfig& config) noexcept {
  const auto shape = shapeOf(variant);
  // The cast comes before the additions, so the sum is computed in long. Only the total counts: a
  // chunkLen of 5 with a right context of 8 also gives (5 + 1 + 8) * 8 = 112.
  const long frames =
      (static_cast<long>(config.chunkLen) + config.chunkLeftContext + config.chunkRightContext) * config.subsamplingFactor;
  return frames == shape.expectedInputFrames && config.fifoLen == shape.fifoLen &&
         config.spkcacheLen == sortformerSpeakerCacheLength;
}

// ---- LS-EEND --------------------------------------------------------------

std::string LSEEND::description(Variant variant) {
  switch (variant) {
    case Variant::ami: return "ls_eend_ami";
    case Variant::callhome: return "ls_eend_ch";
    case Variant::dihard2: return "ls_eend_dih2";
    case Variant::dihard3: return "ls_eend_dih3";
  }
  return "ls_eend_dih3";
}

// Falls back to the dihard3 repository for a value outside the enumerators, in line with
// description(variant).
Repo LSEEND::repo(Variant variant) noexcept {
  switch (variant) {
    case Variant::ami: return Repo::lseendAmi;
    case Variant::callhome: return Repo::lseendCallHome;
    case Variant::dihard2: return Repo::lseendDihard2;
    case Variant::dihard3: return Repo::lseendDihard3;
  }
  return Repo::lseendDihard3;
}

// The cast checks nothing itself, so the range test must come first, and it must follow the
// enumerators if they grow. 3 gives step300ms; 0 and 6 give none.
std::optional<LSEEND::StepSize> LSEEND::stepSizeFromRawValue(int value) noexcept {
  if (value < 1 || value > 5) return std::nullopt;
  return static_cast<StepSize>(value);
}

std::string_view LSEEND::description(StepSize step) noexcept {
  switch (step) {
    case StepSize::step100ms: return "100ms";
    case StepSize::step200ms: return "200ms";
    case StepSize::step300ms: return "300ms";
    case StepSize::step400ms: return "400ms";
    case StepSize::step500ms: return "500ms";
  }
  return "100ms";
}

std::string LSEEND::modelName(Variant variant, StepSize step) {
  // The variant text is already a std::string; the step text is a view, which has to be converted
  // before it can be joined.
  return description(variant) + "_" + std::string(description(step));
}

// The step appears in the folder and again in the name: dihard3 at 100 ms gives
// "100ms/ls_eend_dih3_100ms.mlmodelc".
std::string LSEEND::modelPath(Variant variant, StepSize step) {
  return std::string(description(step)) + "/" + modelName(variant, step) + ".mlmodelc";
}

std::vector<std::string> LSEEND::modelList(Variant variant, StepSize step) { return {modelPath(variant, step)}; }

std::vector<std::string> LSEEND::defaultModelList() { return modelList(defaultVariant, defaultStep); }

// Four variants times five steps give twenty paths, not limited to one variant's repository.
const NameSet& LSEEND::allModelPaths() {
  static const NameSet set = [] {
    NameSet s;
    for (auto variant : allVariants) {
      for (auto step : allStepSizes) s.insert(modelPath(variant, step));
    }
    return s;
  }();
  return set;
}

// ---- Cohere ---------------------------------------------------------------

namespace {
// The three versions differ only in the decoder; encoder and vocabulary are common to them.
NameSet cohereSet(std::string_view decoder) {
  return NameSet{compiled(ModelNames::CohereTranscribe::encoder), compiled(decoder),
                 std::string(ModelNames::CohereTranscribe::vocabularyFile)};
}
}  // namespace

const NameSet& CohereTranscribe::requiredModelsV1() {
  static const NameSet set = cohereSet(decoderV1);
  return set;
}

const NameSet& CohereTranscribe::requiredModelsV2() {
  static const NameSet set = cohereSet(decoderV2);
  return set;
}

const NameSet& CohereTranscribe::requiredModelsV3() {
  static const NameSet set = cohereSet(decoderV3);
  return set;
}

// ---- The dispatcher -------------------------------------------------------

NameSet requiredModels(Repo repo, OptionalText variant) {
  // Families whose function takes no variant ignore the text. A set that comes back by reference
  // is copied into the result, so the caller can change its own copy.
  switch (repo.value()) {
    case Repo::cuaS1Forms: return CuaS1Forms::requiredModels();
    case Repo::vad: return VAD::requiredModels();
    case Repo::localVqe: return LocalVQE::requiredModels(variant);
    case Repo::parakeetV3: {
      // A text that names no precision is not an error: it yields none here and then int8 on the
      // next line.
      const auto precision = variant ? parakeetEncoderPrecisionFromRawValue(*variant) : std::nullopt;
      return ASR::requiredModels(precision.value_or(ParakeetEncoderPrecision::int8));
    }
    case Repo::parakeetRedux:
    case Repo::parakeetUltra:
    case Repo::phonon2:
    case Repo::phonon25:
    case Repo::bark3:
    case Repo::bark3Clean:
      // The same four names as ASR::requiredModels for int8, whatever the variant says.
      return NameSet{std::string(ASR::preprocessorFile), std::string(ASR::encoderInt8File),
                     std::string(ASR::decoderFile), std::string(ASR::jointDecisionV3File)};
    case Repo::parakeetV2: return ASR::requiredModelsV2();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b: return CTC::repositoryRequiredModels();
    case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
    case Repo::nemotron35TranscribeLite: return NemotronTranscribeLite::requiredModels();
    case Repo::lfm3Audio: return LFM3Audio::requiredModels(variant);
    case Repo::lfm3AudioCoreAI: return LFM3Audio::coreAIRequiredModels(variant);
    case Repo::campPlus: return CampPlus::requiredModels();
    case Repo::fsmnVad: return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
    case Repo::parakeetJa: return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronUnified: return NemotronUnified::requiredModels(variant);
    case Repo::nemotronMultilingual: return NemotronMultilingualStreaming::requiredModels();
    case Repo::diarizer:
      // Only the exact text "offline" switches to the other family's file names.
      return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    // A given variant is taken as the whole path, extension included, and replaces the seven
    // default paths.
    case Repo::sortformer: return variant ? single(variant) : Sortformer::defaultRequiredModels();
    case Repo::nemotron3Diarization: return variant ? single(variant) : Nemotron3::defaultRequiredModels();
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    case Repo::lseendDihard3:
      // Here the variant comes without its extension: "100ms/ls_eend_dih3_100ms" becomes the path
      // that modelPath builds for dihard3 at 100 ms.
      return variant ? NameSet{std::string(*variant) + ".mlmodelc"} : LSEEND::allModelPaths();
    case Repo::parakeetTdtCtc110m: return ASR::requiredModelsTdtCtc110m();
    case Repo::cohereTranscribeCoreml:
      if (variant == "v1") return CohereTranscribe::requiredModelsV1();
      if (variant == "v2") return CohereTranscribe::requiredModelsV2();
      // v3 serves both an absent and an unknown variant.
      return CohereTranscribe::requiredModelsV3();
    case Repo::canary1bV2: {
      const auto precision = variant ? canaryPrecisionFromRawValue(*variant) : std::nullopt;
      // The fallback is int4, unlike the int8 of parakeetV3.
      return Canary::requiredModels(precision.value_or(CanaryPrecision::int4));
    }
    // This repository's own set is the one of the G2P family.
    case Repo::kokoro: return G2P::requiredModels();
    case Repo::kokoroAne: return KokoroAne::requiredModels();
    case Repo::kokoroAneZh: return KokoroAne::requiredModelsMandarin();
    case Repo::kokoroAneJa: return KokoroAne::requiredModelsJapanese();
    case Repo::pocketTts: return PocketTTS::defaultRequiredModels();
    case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
    case Repo::styletts2:
      if (variant == "all") return StyleTTS2::allRequiredModels();
      if (variant == "t64") return StyleTTS2::bucketFiles(64);
      if (variant == "t128") return StyleTTS2::bucketFiles(128);
      if (variant == "t256") return StyleTTS2::bucketFiles(256);
      // Reached without a variant and for lengths other than the three above, so "t512" gets the
      // default set.
      return StyleTTS2::defaultRequiredModels();
    case Repo::supertonic3: return Supertonic3::requiredModels(variant);
    case Repo::neuTts: return NeuTts::requiredModels();
    case Repo::luxtts: return LuxTts::requiredModels(variant);
    case Repo::inflectMicro:
    case Repo::inflectNano: return Inflect::requiredModels();
    case Repo::paradeeInt8:
    case Repo::paradeeFp32:
    case Repo::paradeeV12Int8:
    case Repo::paradeeV12Fp32:
    case Repo::paradeeV13Int8:
    case Repo::paradeeV13Fp32: return Paradee::requiredModels();
    case Repo::paradeeV13G2P: return Paradee::g2pRequiredModels();
    case Repo::chatterbox: return Chatterbox::requiredModels();
    // True only for the exact text "extended"; an absent variant compares unequal and gives false.
    case Repo::chatterboxNano: return ChatterboxNano::requiredModels(variant == "extended");
  }
  // A repository value without a case gets an empty set, which names no file to look for.
  return {};
}

}  // namespace ModelNames
}  // namespace dezerezizi
