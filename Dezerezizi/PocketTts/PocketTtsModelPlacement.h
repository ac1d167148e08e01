// Where the PocketTTS models run.
#pragma once

namespace dezerezizi {

enum class PocketTtsModelPlacement { gpu, ane, aneState };

}  // namespace dezerezizi
