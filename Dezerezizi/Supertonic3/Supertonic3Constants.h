// The published constants of the Supertonic-3 engine: its 32 languages and
// their chunk limits, the fixed text length of its models, the defaults of
// its configuration, the voice-style shapes and the values offered to
// callers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace dezerezizi::Supertonic3Constants {

inline constexpr std::array<std::string_view, 32> availableLanguages{
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
// These get the shorter chunk limit.
inline constexpr std::array<std::string_view, 2> shortChunkLanguages{"ko", "ja"};

inline constexpr int maxChunkLength = 70;
inline constexpr int maxChunkLengthShort = 57;
// Positions of the text id and mask tensors.
inline constexpr int maxTextLength = 128;

// The configuration's defaults.
inline constexpr std::int64_t sampleRate = 44100;
inline constexpr std::int64_t baseChunkSize = 512;
inline constexpr std::int64_t chunkCompressFactor = 6;
inline constexpr std::int64_t latentDim = 24;

// A voice's tensors after their leading 1.
inline constexpr std::int64_t styleTtlTokens = 50;
inline constexpr std::int64_t styleTtlDim = 256;
inline constexpr std::int64_t styleDpTokens = 8;
inline constexpr std::int64_t styleDpDim = 16;
inline constexpr std::int64_t textEmbedDim = 256;

inline constexpr int defaultSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
// Floor of the speed divisor and of every predicted duration, in seconds.
inline constexpr float minDuration = 0.05f;

// Exact comparison, as the text processor makes it.
constexpr bool isAvailableLanguage(std::string_view code) noexcept {
  return std::find(availableLanguages.begin(), availableLanguages.end(), code) != availableLanguages.end();
}

// 57 for "ko" and "ja" exactly, 70 for every other code.
constexpr int chunkLimit(std::string_view language) noexcept {
  return std::find(shortChunkLanguages.begin(), shortChunkLanguages.end(), language) != shortChunkLanguages.end()
             ? maxChunkLengthShort
             : maxChunkLength;
}

}  // namespace dezerezizi::Supertonic3Constants
