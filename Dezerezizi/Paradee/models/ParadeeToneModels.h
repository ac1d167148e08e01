// The tables of the generated Paradee tone models, our own: per token id
// a duration in frames (fractions among them) with the whole frames it
// becomes at speed 1, and a tone frequency on the 40 Hz grid of a
// 600-sample frame at 24 kHz. The acoustic model sounds each frame at its
// token's frequency with an amplitude that grows with the voice id.
// Generators and tests include this header rather than copy it.
#pragma once

#include <array>
#include <cstdint>

namespace dezerezizi::paradee_models {

inline constexpr std::array<float, 5> toneDurationCycle = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f};
// toneDurationCycle rounded half to even, at least 1.
inline constexpr std::array<std::int64_t, 5> toneFrameCycle = {1, 2, 2, 2, 3};

constexpr float toneDuration(std::int32_t id) { return id == 0 ? 1.0f : toneDurationCycle[id % 5]; }
constexpr std::int64_t toneFrames(std::int32_t id) { return id == 0 ? 1 : toneFrameCycle[id % 5]; }
// 200 to 800 Hz.
constexpr int toneFrequency(std::int32_t id) { return 40 * (5 + id % 16); }
// 0.1 for the models without a voice input.
constexpr float toneAmplitude(std::int32_t voice) { return 0.1f * static_cast<float>(1 + voice); }
inline constexpr float toneNoiseScale = 1e-3f;

// The probe models' planted durations by token id; 1 for the others.
inline constexpr std::array<float, 5> probeDurations = {0.4f, 2.5f, 3.5f, 1999.0f, 2000.0f};
// What a probe frame holds before its noise tail: d channel 0 (the id),
// asr_tok channel 511 (minus the id), d channel 1 (the voice the text model
// got) and the voice the acoustic model got; -1 for a missing voice.
inline constexpr std::size_t probeHeader = 4;

}  // namespace dezerezizi::paradee_models
