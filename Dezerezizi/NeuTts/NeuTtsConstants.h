// The published constants of the NeuTts engine. The speaker labels name the
// repository's reference files "samples/<label>.json".
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dezerezizi::NeuTtsConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerCode = 480;  // 50 codes a second
inline constexpr int codebookSize = 65536;
inline constexpr int prefillWindow = 768;
inline constexpr int maxContext = 2048;
inline constexpr int maxCodecFrames = 2000;
inline constexpr float defaultTemperature = 1.0f;
inline constexpr int defaultTopK = 50;
// The stop token cannot be drawn before this many tokens exist.
inline constexpr int minNewTokens = 50;
inline constexpr std::array<std::string_view, 4> speakers = {"amber", "basil", "coral", "dune"};
inline constexpr std::array<std::string_view, 7> emotions = {"angry",   "disgusted", "fearful",  "happy",
                                                             "neutral", "sad",       "surprised"};
inline constexpr std::string_view defaultSpeaker = speakers[0];
inline constexpr std::string_view defaultEmotion = "neutral";
inline constexpr int layerCount = 28;
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;
// One layer's key or value cache: 4 heads × 2048 positions × 128.
inline constexpr std::int64_t valuesPerLayer = std::int64_t{kvHeads} * maxContext * headDim;

}  // namespace dezerezizi::NeuTtsConstants
