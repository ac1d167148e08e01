// The PocketTts language packs: each language's pack folder, transformer
// depth, default temperature and Mimi encoder for voice cloning.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace dezerezizi {

enum class PocketTtsLanguage {
  english,
  english2026Apr,
  french24L,
  german,
  german24L,
  italian,
  italian24L,
  portuguese,
  portuguese24L,
  spanish,
  spanish24L,
};

inline constexpr std::array<PocketTtsLanguage, 11> allPocketTtsLanguages = {
    PocketTtsLanguage::english,    PocketTtsLanguage::english2026Apr, PocketTtsLanguage::french24L,
    PocketTtsLanguage::german,     PocketTtsLanguage::german24L,      PocketTtsLanguage::italian,
    PocketTtsLanguage::italian24L, PocketTtsLanguage::portuguese,     PocketTtsLanguage::portuguese24L,
    PocketTtsLanguage::spanish,    PocketTtsLanguage::spanish24L};

// "english", "english_2026-04", "french_24l" ...
std::string_view rawValue(PocketTtsLanguage language) noexcept;
// Exact bytes only: "English" and "english " give none.
std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view raw) noexcept;
// The pack's folder inside the repository: "v2.1/" + the raw value, but
// english lives in "v2.1/english_2026-10" and english2026Apr in "v2.1/english".
std::string_view packSubdirectory(PocketTtsLanguage language) noexcept;
// 6, or 24 for the 24L languages.
int layerCount(PocketTtsLanguage language) noexcept;
// 0.3 for english only, 0.7 for every other pack.
float defaultTemperature(PocketTtsLanguage language) noexcept;
// Whether voice cloning uses the pack's own "mimi_encoderv3.mlmodelc"
// (false: the repository's shared "mimi_encoderv2.mlmodelc").
bool usesPackLocalMimiEncoder(PocketTtsLanguage language) noexcept;

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::PocketTtsLanguage> {
  std::size_t operator()(dezerezizi::PocketTtsLanguage language) const noexcept {
    return std::hash<std::string_view>{}(dezerezizi::rawValue(language));
  }
};
