// What the synthesis entries read from a loaded PocketTts pack. The entries
// take the source as an argument; a null source is the missing context.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Dezerezizi/ModelRegistry/PocketTtsModelPlacement.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstantsBundle.h"
#include "Dezerezizi/PocketTts/PocketTtsLanguage.h"
#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsMimiKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsStateModels.h"
#include "Dezerezizi/PocketTts/PocketTtsVoiceData.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

// One consistent copy of every field the entries read; absent what the
// pack has not (yet) provided.
struct PocketTtsModelContents {
  PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu;
  std::optional<platform::ml::Model> condStepModel;
  std::optional<platform::ml::Model> condPrefillModel;
  std::optional<platform::ml::Model> flowlmStepModel;
  std::optional<platform::ml::Model> flowDecoderModel;
  std::optional<platform::ml::Model> mimiDecoderModel;
  std::optional<PocketTtsLayerKeys> condLayerKeys;
  std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
  std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
  std::optional<PocketTtsMimiKeys> mimiDecoderKeys;
  std::optional<PocketTtsConstantsBundle> constants;
  std::optional<PocketTtsStateModels> stateModels;
  std::optional<std::filesystem::path> languageRootDirectory;
};

class PocketTtsModelSource {
 public:
  virtual ~PocketTtsModelSource() = default;
  virtual PocketTtsModelContents contents() const = 0;
  // The named voice; the source's own errors when it has none.
  virtual PocketTtsVoiceData voiceData(const std::string& name) = 0;
};

// The entries' first checks: the source is there, and the temperature (the
// language's default when none is given) is one generation can use.
PocketTtsModelSource& requireModelSource(PocketTtsModelSource* source);
float resolvedPocketTtsTemperature(std::optional<float> temperature, PocketTtsLanguage language);

// What stepping a pack chunk by chunk needs of it, each part required: a
// missing one is modelNotFound naming it, in this order.
struct PocketTtsStepParts {
  const PocketTtsConstantsBundle& constants;
  const platform::ml::Model& condStep;
  const platform::ml::Model& flowlmStep;
  const platform::ml::Model& flowDecoder;
  const platform::ml::Model& mimiDecoder;
  const PocketTtsLayerKeys& condKeys;
  const PocketTtsLayerKeys& flowKeys;
  const PocketTtsMimiKeys& mimiKeys;
  const std::filesystem::path& root;
};
PocketTtsStepParts requireStepParts(const PocketTtsModelContents& pack);

// One part of a pack, required: modelNotFound(message) when absent.
template <typename T>
const T& requirePackPart(const std::optional<T>& part, const char* message) {
  if (!part) throw PocketTTSError::modelNotFound(message);
  return *part;
}
const PocketTtsConstantsBundle& requirePackConstants(const PocketTtsModelContents& pack);

}  // namespace dezerezizi
