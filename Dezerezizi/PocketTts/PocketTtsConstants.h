// The published constants of the PocketTts engine.
#pragma once

#include <string_view>

namespace dezerezizi::PocketTtsConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int frameSize = 1920;  // samples per step, 80 ms
inline constexpr int latentDim = 32;
inline constexpr int transformerDim = 1024;
inline constexpr int textVocabSize = 4001;
inline constexpr int embeddingDim = 1024;  // one conditioning row
inline constexpr int condPrefillLength = 256;
inline constexpr float temperature = 0.7f;
inline constexpr float eosThreshold = -4.0f;
inline constexpr int maxTokensPerChunk = 50;
inline constexpr int kvCacheCapacity = 512;
inline constexpr std::string_view defaultVoice = "alba";
inline constexpr int maxVoiceFrames = 125;
inline constexpr std::string_view modelsDirectoryName = "Models";

// Read by the chunk planner and the generator: a sentence start of at most
// four words gets eight leading spaces and 3 frames after end of speech,
// other chunks 1, and every chunk 2 more.
inline constexpr int shortStartPadding = 8;
inline constexpr int shortStartFramesAfterEos = 3;
inline constexpr int framesAfterEos = 1;
inline constexpr int extraFramesAfterEos = 2;

}  // namespace dezerezizi::PocketTtsConstants
