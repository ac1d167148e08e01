// Where the build writes the generated voice models (make_voice_models.py):
// the voice-activity probes and the LocalVQE enhancers.
#pragma once

#include <filesystem>

namespace dezerezizi::testing {

inline std::filesystem::path voiceModels() { return DEZEREZIZI_VOICE_MODELS_DIR; }

}  // namespace dezerezizi::testing
