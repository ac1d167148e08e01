// Where the build writes the generated voice models (make_voice_models.py):
// the voice-activity probes, the LocalVQE enhancers, the FSMN and CAM++
// model pairs and the option scorers.
#pragma once

#include <filesystem>

namespace dezerezizi::testing {

inline std::filesystem::path voiceModels() { return DEZEREZIZI_VOICE_MODELS_DIR; }

}  // namespace dezerezizi::testing
