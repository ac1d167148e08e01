// The published constants of the StyleTTS2 engine: output rate and frame
// size, the token buckets of its fixed-shape models, the reference mel
// front end, the diffusion schedule and the style widths and mix.
#pragma once

#include <array>
#include <cstdint>

namespace dezerezizi::StyleTTS2Constants {

inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerFrame = 300;
// Dropped from the end of every synthesized chunk.
inline constexpr int trailingTrimSamples = 50;
// Sequences of up to this many ids run on the fixed-length models.
inline constexpr int fixedTokenLength = 57;
inline constexpr std::array<int, 3> tokenBuckets{64, 128, 256};
// One position of the largest bucket is left for the leading pad id.
inline constexpr int maxPhonemeChunkLength = tokenBuckets.back() - 1 < 63 ? 63 : tokenBuckets.back() - 1;
inline constexpr int batchSize = 1;

// The filterbank spans 0 to 8000 Hz of a nominal 16 kHz signal, whatever
// the rate of the audio analysed.
inline constexpr int melSampleRate = 16000;
inline constexpr int nFFT = 2048;
inline constexpr int winLength = 1200;
inline constexpr int hopLength = 300;
inline constexpr int nMels = 80;
inline constexpr float logEps = 1e-5f;
inline constexpr float melMean = -4.0f;
inline constexpr float melStd = 4.0f;

inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 1e-4;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rho = 9.0;

// Shares of the sampled style in the acoustic and prosodic halves.
inline constexpr float alpha = 0.3f;
inline constexpr float beta = 0.7f;
inline constexpr int styleDim = 256;
inline constexpr int styleHalfDim = 128;

}  // namespace dezerezizi::StyleTTS2Constants
