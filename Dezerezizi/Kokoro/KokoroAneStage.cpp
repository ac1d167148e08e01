/*
 * Ties each stage to its case name and model folder through one table indexed by the enum's value.
 * The forward lookups read a row directly, and the reverse lookup walks the stages comparing names
 * exactly.
 */
#include "Dezerezizi/Kokoro/KokoroAneStage.h"

namespace dezerezizi {

namespace {

struct StageNames {
  std::string_view raw;
  std::string_view folder;
};

// Row order must match the enum: prosody has the value 3 and so reads the fourth row.
constexpr std::array<StageNames, 7> kStageNames = {{
    {"albert", "KokoroAlbert.mlmodelc"},
    {"postAlbert", "KokoroPostAlbert.mlmodelc"},
    {"alignment", "KokoroAlignment.mlmodelc"},
    {"prosody", "KokoroProsody_v2.mlmodelc"},
    {"noise", "KokoroNoise_v2.mlmodelc"},
    {"vocoder", "KokoroVocoder.mlmodelc"},
    {"tail", "KokoroTail_v2.mlmodelc"},
}};

}  // namespace

std::string_view rawValue(KokoroAneStage stage) noexcept { return kStageNames[static_cast<std::size_t>(stage)].raw; }

std::optional<KokoroAneStage> kokoroAneStageFromRawValue(std::string_view raw) noexcept {
  for (const KokoroAneStage stage : allKokoroAneStages) {
    if (rawValue(stage) == raw) return stage;
  }
  return std::nullopt;
}

std::string_view modelFileName(KokoroAneStage stage) noexcept {
  return kStageNames[static_cast<std::size_t>(stage)].folder;
}

}  // namespace dezerezizi
