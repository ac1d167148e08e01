// The seven stage models of the legacy Kokoro pipeline, in running order,
// with the model folder the store loads for each.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dezerezizi {

enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

inline constexpr std::array<KokoroAneStage, 7> allKokoroAneStages = {
    KokoroAneStage::albert, KokoroAneStage::postAlbert, KokoroAneStage::alignment, KokoroAneStage::prosody,
    KokoroAneStage::noise,  KokoroAneStage::vocoder,    KokoroAneStage::tail};

// The case name ("postAlbert").
std::string_view rawValue(KokoroAneStage stage) noexcept;
// Exactly the seven case names.
std::optional<KokoroAneStage> kokoroAneStageFromRawValue(std::string_view raw) noexcept;
// "KokoroAlbert.mlmodelc" and so on; the vocoder's name whatever its precision.
std::string_view modelFileName(KokoroAneStage stage) noexcept;

}  // namespace dezerezizi
