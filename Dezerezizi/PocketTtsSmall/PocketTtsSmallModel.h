// The PocketTtsSmall variants: where each pack lies in the model repository
// (and in the local cache below it), its default voice and the names
// callers may use for it; and the two ways a pack decodes its audio.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dezerezizi {

enum class PocketTtsSmallModel {
  english18m,
  english18mRefl,
  english7m,
  english7mRefl,
  english2m,
  english2mRefl,
  phonon31m,
};

inline constexpr std::array<PocketTtsSmallModel, 7> allPocketTtsSmallModels = {
    PocketTtsSmallModel::english18m,    PocketTtsSmallModel::english18mRefl, PocketTtsSmallModel::english7m,
    PocketTtsSmallModel::english7mRefl, PocketTtsSmallModel::english2m,      PocketTtsSmallModel::english2mRefl,
    PocketTtsSmallModel::phonon31m};

// The pack name: "english_18m_2026-10" ... "phonon-31m-en".
std::string_view rawValue(PocketTtsSmallModel model) noexcept;
// "v4/" + the pack name for the English packs, "phonon/phonon-31m-en".
std::string_view packSubpath(PocketTtsSmallModel model) noexcept;
// "alba", or "default" for phonon31m.
std::string_view defaultVoice(PocketTtsSmallModel model) noexcept;
// A pack name or a short form ("7m", "english-7m-refl", "phonon_31m" ...)
// in any ASCII letter case, "_" read as "-".
std::optional<PocketTtsSmallModel> parsePocketTtsSmallModel(std::string_view name);

enum class PocketTtsSmallMimiPrecision {
  fp32,       // a separate float32 "mimi_decoder.mlmodelc"
  fp16Fused,  // the state model's "generate_decode" function
};

inline constexpr std::array<PocketTtsSmallMimiPrecision, 2> allPocketTtsSmallMimiPrecisions = {
    PocketTtsSmallMimiPrecision::fp32, PocketTtsSmallMimiPrecision::fp16Fused};

// "fp32", "fp16-fused".
std::string_view rawValue(PocketTtsSmallMimiPrecision precision) noexcept;
// The case name as messages print it: "fp32", "fp16Fused".
std::string_view caseName(PocketTtsSmallMimiPrecision precision) noexcept;
std::optional<PocketTtsSmallMimiPrecision> pocketTtsSmallMimiPrecisionFromRawValue(std::string_view raw) noexcept;

}  // namespace dezerezizi
