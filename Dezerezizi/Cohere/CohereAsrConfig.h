// The Cohere recogniser's fixed numbers: audio windows and chunks, the
// decoder's cache geometry, the front end's constants, the special tokens
// and the fourteen languages with their ten-token prompts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dezerezizi::CohereAsrConfig {

inline constexpr int sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35;
inline constexpr int maxAudioSamples = 560000;
inline constexpr float windowOverlapSeconds = 5;
inline constexpr float windowStrideSeconds = maxAudioSeconds - windowOverlapSeconds;
inline constexpr float chunkSeconds = 20;
inline constexpr float chunkSearchSeconds = 10;
inline constexpr int energyBlockSamples = 1600;
inline constexpr int decoderLayers = 8;
inline constexpr int decoderHeads = 8;
inline constexpr int decoderHeadDim = 128;

namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemph = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr int unknown = 0;
inline constexpr int noSpeech = 1;
inline constexpr int padding = 2;
inline constexpr int endOfSequence = 3;
inline constexpr int startOfContext = 4;
inline constexpr int emotionUndefined = 7;
inline constexpr int punctuation = 16;
inline constexpr int noInverseNormalisation = 5;
inline constexpr int noTimestamps = 9;
inline constexpr int noDiarization = 11;
inline constexpr int startOfTranscript = 13;
inline constexpr int promptStart = 13764;
}  // namespace SpecialTokens

enum class Language {
  english,
  french,
  german,
  spanish,
  italian,
  portuguese,
  dutch,
  polish,
  greek,
  arabic,
  japanese,
  chinese,
  vietnamese,
  korean,
};

inline constexpr std::array<Language, 14> allLanguages = {
    Language::english, Language::french,   Language::german, Language::spanish, Language::italian,
    Language::portuguese, Language::dutch, Language::polish, Language::greek,   Language::arabic,
    Language::japanese, Language::chinese, Language::vietnamese, Language::korean};

// Exact, case-sensitive two-letter codes: "EN" and "eng" are no language.
std::optional<Language> languageFromRawValue(std::string_view rawValue) noexcept;
std::string_view rawValue(Language language) noexcept;
std::string_view displayName(Language language) noexcept;
int languageTokenId(Language language) noexcept;
// 13764, 7, 4, 16, L, L, 5, 9, 11, 13 with L the language's token.
std::array<int, 10> promptTokens(Language language) noexcept;
// Japanese and Chinese: long audio is cut at quiet points and the chunk
// texts are joined without a separator.
bool isUnspacedScript(Language language) noexcept;

}  // namespace dezerezizi::CohereAsrConfig
