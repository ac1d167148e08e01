// What the synthesis entries read from a loaded PocketTts pack. The entries
// take the source as an argument; a null source is the missing context.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Dezerezizi/PocketTts/PocketTtsConstantsBundle.h"
#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsMimiKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsModelPlacement.h"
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

}  // namespace dezerezizi
