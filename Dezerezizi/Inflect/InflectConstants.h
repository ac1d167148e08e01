// The published constants of the Inflect engine: output rate and frame
// size, the encoder's token positions, the synthesizer models' frame
// buckets, the latent widths of both sizes and the defaults of `make`.
#pragma once

#include <array>

#include "Dezerezizi/Inflect/InflectVariant.h"

namespace dezerezizi::InflectConstants {

inline constexpr int sampleRate = 24000;
// The synthesized audio is cut to frames × this.
inline constexpr int samplesPerFrame = 256;
// A chunk's id sequence holds 1 to this many ids.
inline constexpr int maxTokens = 512;
inline constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
inline constexpr int maxFrames = frameBuckets.back();
inline constexpr int maxPhonemeChunkLength = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
// Published with the others; no operation reads it.
inline constexpr float reservedScale = 5.0f;

// 192 for micro, 128 for nano.
constexpr int latentChannels(InflectVariant variant) noexcept { return variant == InflectVariant::micro ? 192 : 128; }

}  // namespace dezerezizi::InflectConstants
