// The speech-synthesis families of the model-file names.
#include <cstdlib>

#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"

namespace dezerezizi::ModelNames {

namespace {

std::string compiled(std::string_view base) { return std::string(base) + ".mlmodelc"; }

using hubtext::startsWith;

template <std::size_t N>
NameSet compiledSet(const std::array<std::string_view, N>& bases) {
  NameSet set;
  for (auto base : bases) set.insert(compiled(base));
  return set;
}

}  // namespace

// ---- PocketTTS ------------------------------------------------------------

std::string PocketTTS::modelFile(std::string_view model) { return compiled(model); }

const NameSet& PocketTTS::defaultRequiredModels() {
  static const NameSet set{std::string(condPrefillFile), "flowlm_step.mlmodelc", std::string(flowDecoderFusedFile),
                           std::string(mimiDecoderFile), std::string(constantsFolder)};
  return set;
}

std::string_view PocketTTS::flowlmStepFile(bool v2) noexcept {
  return v2 ? "flowlm_stepv2.mlmodelc" : "flowlm_step.mlmodelc";
}

NameSet PocketTTS::requiredModels(bool flowlmV2, PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::gpu:
      return NameSet{std::string(condPrefillFile), std::string(flowlmStepFile(flowlmV2)),
                     std::string(flowDecoderFusedFile), std::string(mimiDecoderFile), std::string(constantsFolder)};
    case PocketTtsModelPlacement::ane:
      return NameSet{std::string(condPrefillAneFile), std::string(flowlmStepAneFile), std::string(flowDecoderFusedFile),
                     std::string(mimiDecoderFile), std::string(constantsFolder)};
    case PocketTtsModelPlacement::aneState:
      return NameSet{std::string(pocketStateFile), std::string(mimiDecoderFile), std::string(constantsFolder)};
  }
  return defaultRequiredModels();
}

// ---- StyleTTS2 ------------------------------------------------------------

const NameSet& StyleTTS2::defaultRequiredModels() {
  static const NameSet set = compiledSet(models);
  return set;
}

const NameSet& StyleTTS2::allRequiredModels() {
  static const NameSet set = [] {
    NameSet s = defaultRequiredModels();
    for (auto file : bucketModelFiles) s.insert(std::string(file));
    return s;
  }();
  return set;
}

NameSet StyleTTS2::bucketFiles(int tokens) {
  if (tokens != 64 && tokens != 128 && tokens != 256) return {};
  const std::string n = hubtext::decimal(tokens);
  return NameSet{"bert_fp16_t" + n + ".mlmodelc", "fused_diffusion_sampler_fp16_t" + n + ".mlmodelc"};
}

// ---- Supertonic3 ----------------------------------------------------------

const NameSet& Supertonic3::modelFiles() {
  static const NameSet set{compiled(textEncoder), compiled(durationPredictor), compiled(vectorEstimator),
                           compiled(vocoder)};
  return set;
}

const NameSet& Supertonic3::repositoryRequiredModels() {
  static const NameSet set = [] {
    NameSet s = modelFiles();
    s.insert(std::string(ttsConfigFile));
    s.insert(std::string(unicodeIndexerFile));
    return s;
  }();
  return set;
}

const NameSet& Supertonic3::baseRequiredModels() {
  static const NameSet set{compiled(textEncoder), compiled(durationPredictor), compiled(vocoder)};
  return set;
}

const NameSet& Supertonic3::configurationFiles() {
  static const NameSet set{std::string(ttsConfigFile), std::string(unicodeIndexerFile)};
  return set;
}

std::string Supertonic3::vectorEstimatorName(std::optional<int> bucketLength, OptionalText quantization) {
  std::string name(vectorEstimator);
  if (bucketLength) name += "_L" + hubtext::decimal(*bucketLength);
  if (quantization) name += "_" + std::string(*quantization);
  return name;
}

std::string Supertonic3::vectorEstimatorFile(std::optional<int> bucketLength, OptionalText quantization) {
  std::string file = vectorEstimatorName(bucketLength, quantization) + ".mlmodelc";
  if (!bucketLength && !quantization) return file;
  return std::string(variantFolder) + "/" + file;
}

NameSet Supertonic3::requiredModels(OptionalText variant) {
  NameSet set = baseRequiredModels();
  set.insert(configurationFiles().begin(), configurationFiles().end());
  if (variant && startsWith(*variant, "dyn-")) {
    const auto q = variant->substr(4);
    set.insert(std::string(variantFolder) + "/" + std::string(vectorEstimator) + "_" + std::string(q) + ".mlmodelc");
  } else if (variant && startsWith(*variant, "ane-")) {
    const auto q = variant->substr(4);
    for (int length : aneBucketLengths) set.insert(vectorEstimatorFile(length, q));
  } else {
    set.insert(compiled(vectorEstimator));
  }
  return set;
}

// ---- Inflect, Paradee -----------------------------------------------------

std::string Inflect::synthesizerFile(int bucket) { return "synthesizer_f" + hubtext::decimal(bucket) + ".mlmodelc"; }

const NameSet& Inflect::requiredModels() {
  static const NameSet set = [] {
    NameSet s{std::string(encoderFile)};
    for (int bucket : synthesizerBuckets) s.insert(synthesizerFile(bucket));
    return s;
  }();
  return set;
}

const NameSet& Paradee::requiredModels() {
  static const NameSet set{std::string(textFile), std::string(acousticFile), std::string(vocabularyFile)};
  return set;
}

const NameSet& Paradee::g2pRequiredModels() {
  static const NameSet set{std::string(g2pFile), std::string(g2pVocabularyFile)};
  return set;
}

// ---- LuxTts ---------------------------------------------------------------

std::optional<std::string> LuxTts::variantFromEnvironment() {
  const char* value = std::getenv(std::string(variantVariable).c_str());
  if (value == nullptr) return std::nullopt;
  const std::string lowered = hubtext::asciiLowercased(hubtext::trimWhitespaceAndNewlines(value));
  if (lowered == "gpu" || lowered == "ane") return lowered;
  return std::nullopt;
}

std::string LuxTts::defaultVariant() { return variantFromEnvironment().value_or("gpu"); }

NameSet LuxTts::requiredModels(OptionalText variant) {
  const std::string v = variant ? std::string(*variant) : defaultVariant();
  return NameSet{v + "/TextEncoder.mlmodelc",   v + "/FmDecoder.mlmodelc",  std::string(vocoder282File),
                 std::string(vocoder555File), std::string(tokensFile), std::string(configFile)};
}

// ---- G2P models -----------------------------------------------------------

const NameSet& MultilingualG2P::requiredModels() {
  static const NameSet set{std::string(encoderFile), std::string(decoderFile)};
  return set;
}

const NameSet& G2P::requiredModels() {
  static const NameSet set{std::string(encoderFile), std::string(decoderFile), std::string(vocabularyFile)};
  return set;
}

// ---- Kokoro on the Neural Engine ----------------------------------------

const NameSet& KokoroAne::stageModels() {
  static const NameSet set{std::string(albertFile),  std::string(postAlbertFile), std::string(alignmentFile),
                           std::string(prosodyFile), std::string(noiseFile),      std::string(vocoderFile),
                           std::string(tailFile)};
  return set;
}

namespace {
NameSet stagesPlus(std::initializer_list<std::string_view> extra) {
  NameSet set = ModelNames::KokoroAne::stageModels();
  for (auto name : extra) set.insert(std::string(name));
  return set;
}
}  // namespace

const NameSet& KokoroAne::requiredModels() {
  static const NameSet set = stagesPlus({vocabularyFile, englishVoiceFile});
  return set;
}

const NameSet& KokoroAne::requiredModelsMandarin() {
  static const NameSet set = stagesPlus({vocabularyFile, mandarinVoiceFile, g2pwFile});
  return set;
}

const NameSet& KokoroAne::requiredModelsJapanese() {
  static const NameSet set = stagesPlus({vocabularyFile, japaneseVoiceFile});
  return set;
}

// ---- NeuTts, Chatterbox ---------------------------------------------------

const NameSet& NeuTts::requiredModels() {
  static const NameSet set{std::string(prefillFile), std::string(decodeFile), std::string(codecDecoderFile)};
  return set;
}

const NameSet& Chatterbox::requiredModels() {
  static const NameSet set{std::string(prefillFile), std::string(decodeFile), std::string(flowFile),
                           std::string(hiftFile)};
  return set;
}

const std::vector<std::string>& Chatterbox::assetFiles() {
  static const std::vector<std::string> list{std::string(tablesFile), std::string(defaultVoiceFile),
                                             std::string(graphemeTokenizerFile)};
  return list;
}

NameSet ChatterboxNano::requiredModels(bool extended) {
  if (extended) {
    return NameSet{std::string(prefillFile), std::string(decodeFile), std::string(flowExtendedFile),
                   std::string(hiftExtendedFile)};
  }
  return NameSet{std::string(prefillFile), std::string(decodeFile), std::string(flowFile), std::string(hiftFile)};
}

const std::vector<std::string>& ChatterboxNano::assetFiles() {
  static const std::vector<std::string> list{std::string(tablesFile), std::string(defaultVoiceFile),
                                             std::string(vocabularyFile), std::string(mergesFile),
                                             std::string(addedTokensFile)};
  return list;
}

}  // namespace dezerezizi::ModelNames
