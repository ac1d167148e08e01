#include "Dezerezizi/PocketTts/PocketTtsModelSource.h"

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"

namespace dezerezizi {

namespace {

template <typename T>
const T& present(const std::optional<T>& value, const char* message) {
  if (!value) throw PocketTTSError::modelNotFound(message);
  return *value;
}

}  // namespace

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
  return present(pack.constants, "PocketTTS constants not loaded");
}

PocketTtsStepParts requireStepParts(const PocketTtsModelContents& pack) {
  return {requirePackConstants(pack),
          present(pack.condStepModel, "PocketTTS cond_step model not loaded"),
          present(pack.flowlmStepModel, "PocketTTS flowlm_step model not loaded"),
          present(pack.flowDecoderModel, "PocketTTS flow_decoder model not loaded"),
          present(pack.mimiDecoderModel, "PocketTTS mimi_decoder model not loaded"),
          present(pack.condLayerKeys, "PocketTTS cond_step layer keys not discovered"),
          present(pack.flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered"),
          present(pack.mimiDecoderKeys, "PocketTTS mimi_decoder keys not discovered"),
          present(pack.languageRootDirectory, "PocketTTS repository not loaded")};
}

}  // namespace dezerezizi
