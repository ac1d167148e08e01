#include "Dezerezizi/PocketTts/PocketTtsModelSource.h"

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"

namespace dezerezizi {

PocketTtsModelSource& requireModelSource(PocketTtsModelSource* source) {
  if (!source) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
  return *source;
}

float resolvedPocketTtsTemperature(std::optional<float> temperature, PocketTtsLanguage language) {
  const float value = temperature ? *temperature : defaultTemperature(language);
  PocketTtsSynthesizer::checkTemperature(value);
  return value;
}

const PocketTtsConstantsBundle& requirePackConstants(const PocketTtsModelContents& pack) {
  return requirePackPart(pack.constants, "PocketTTS constants not loaded");
}

PocketTtsStepParts requireStepParts(const PocketTtsModelContents& pack) {
  return {requirePackConstants(pack),
          requirePackPart(pack.condStepModel, "PocketTTS cond_step model not loaded"),
          requirePackPart(pack.flowlmStepModel, "PocketTTS flowlm_step model not loaded"),
          requirePackPart(pack.flowDecoderModel, "PocketTTS flow_decoder model not loaded"),
          requirePackPart(pack.mimiDecoderModel, "PocketTTS mimi_decoder model not loaded"),
          requirePackPart(pack.condLayerKeys, "PocketTTS cond_step layer keys not discovered"),
          requirePackPart(pack.flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered"),
          requirePackPart(pack.mimiDecoderKeys, "PocketTTS mimi_decoder keys not discovered"),
          requirePackPart(pack.languageRootDirectory, "PocketTTS repository not loaded")};
}

}  // namespace dezerezizi
