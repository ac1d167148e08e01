// The LuxTts engine's fixed numbers: the rates and mel analysis, the models'
// fixed shapes, the solver, the prompt limits and the continuation planner's
// limits. The seed and re-draw defaults are for callers; the engine never
// reads them.
#pragma once

#include <array>
#include <cstdint>

namespace dezerezizi::LuxTtsConstants {

inline constexpr int promptSampleRate = 24000;
inline constexpr int outputSampleRate = 48000;
inline constexpr int nFFT = 1024;
inline constexpr int hopLength = 256;
inline constexpr int nMels = 100;
inline constexpr float melFloor = 1e-7f;
// Prompt features are multiplied by it; the vocoder input by its inverse.
inline constexpr float featureScale = 0.1f;
inline constexpr float vocoderInputScale = 10.0f;
// ln(1e-7) in single precision: the vocoder's padding columns.
inline constexpr float vocoderPadValue = -16.118095f;
// Token slots of the text encoder, the pad slot included.
inline constexpr int maxTokens = 256;
inline constexpr int maxFrames = 1024;
inline constexpr int featureDim = 100;
inline constexpr int numSteps = 4;
inline constexpr double timeShift = 0.5;
inline constexpr float guidanceScale = 3.0f;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr float promptTargetRms = 0.1f;
inline constexpr double maxPromptSeconds = 5.0;
inline constexpr int maxPromptSamples = 120000;
inline constexpr std::array<int, 2> vocoderBuckets{282, 555};
inline constexpr int outputSamplesPerFrame = 512;
inline constexpr std::uint64_t defaultSeed = 42;
// What a seed of 0 stands for.
inline constexpr std::uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEull;
inline constexpr int maxTargetTokensPerPass = 102;
inline constexpr int minSpanTokens = 8;
inline constexpr double maxFramesPerToken = 12.0;
inline constexpr int defaultMaxRedraws = 3;
inline constexpr float silenceThresholdDb = -45.0f;
inline constexpr double minPauseSeconds = 0.08;
inline constexpr double minSpeechRunSeconds = 0.05;
inline constexpr std::uint64_t seedStridePerSpan = 64;
inline constexpr int maxSpanFrames = 468;
inline constexpr double seamMarginSeconds = 0.03;

}  // namespace dezerezizi::LuxTtsConstants
