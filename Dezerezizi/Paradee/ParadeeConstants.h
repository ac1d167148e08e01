// Paradee's fixed values: the output rate, the frame size and the limits
// of one pass through the text and acoustic models.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dezerezizi::ParadeeConstants {

inline constexpr int sampleRate = 24000;
inline constexpr std::size_t samplesPerFrame = 600;
// The two boundary ids plus one symbol.
inline constexpr std::size_t minTokens = 3;
inline constexpr std::size_t maxTokens = 512;
// 510 symbols + 2 boundary ids = 512 tokens.
inline constexpr std::size_t maxPhonemeScalars = 510;
// 4000 x 600 = 2,400,000 samples, 100 s.
inline constexpr std::int64_t maxFrames = 4000;
// Channels of "d" / "en" and of "asr_tok" / "asr".
inline constexpr std::size_t durationChannels = 224;
inline constexpr std::size_t asrChannels = 512;

}  // namespace dezerezizi::ParadeeConstants
